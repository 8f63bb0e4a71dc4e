// The two sides of a benchmark pair measured in turn (the pair's clock "turns"
// in scripts/bench-pairs.txt): each iteration runs a batch of the side the
// benchmark reports and a batch of the other side, either first in every other
// turn, so a change in how fast the machine lets a CPU run from one repetition
// to the next falls on both sides alike. The benchmark's time is its own
// side's batches (manual time); the counter "other_s" is the other side's time
// per batch in the same repetition, in seconds.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>

namespace bench_in_turn {

// The time `batch` takes on `clock` (CLOCK_THREAD_CPUTIME_ID for a side that
// runs on the calling thread alone, CLOCK_PROCESS_CPUTIME_ID for one that uses
// threads, CLOCK_MONOTONIC for a latency), in seconds.
template <class Batch>
double timed(clockid_t clock, Batch batch) {
    timespec t0, t1;
    clock_gettime(clock, &t0);
    batch();
    clock_gettime(clock, &t1);
    return static_cast<double>(t1.tv_sec - t0.tv_sec) + static_cast<double>(t1.tv_nsec - t0.tv_nsec) * 1e-9;
}

// Runs the state's iterations as turns of `own` and `other`, each returning
// its batch's time in seconds, or a negative time when the batch failed (the
// turn's other batch is then not run). `afterTurn` (optional) returns false
// to stop early, the error already set on the state. False when a batch
// failed: the caller says why on the state.
template <class Own, class Other, class AfterTurn>
bool run(benchmark::State& state, Own own, Other other, AfterTurn afterTurn) {
    double otherTotal = 0;
    bool ownFirst = true, failed = false;
    for (auto _ : state) {
        double mine, theirs;
        if (ownFirst) {
            mine = own();
            theirs = mine < 0 ? -1 : other();
        } else {
            theirs = other();
            mine = theirs < 0 ? -1 : own();
        }
        ownFirst = !ownFirst;
        if (mine < 0 || theirs < 0) {
            failed = true;
            break;
        }
        if (!afterTurn()) break;
        otherTotal += theirs;
        state.SetIterationTime(mine);
    }
    state.counters["other_s"] =
        otherTotal / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    return !failed;
}

template <class Own, class Other>
bool run(benchmark::State& state, Own own, Other other) {
    return run(state, own, other, [] { return true; });
}

}  // namespace bench_in_turn
