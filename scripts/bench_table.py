#!/usr/bin/env python3
"""One table of every benchmark pair: the project's path beside the library
people would use instead, from the Google Benchmark JSON files that
scripts/bench.sh wrote (one per program). Usage: bench_table.py <pairs file>
<folder of <program>.json>.

A pair's line in the pairs file: program | project benchmark | anchor
benchmark | goal | what [| clock]. A benchmark named without arguments (no
"/") pairs every argument set of the project's benchmark with the anchor's of
the same arguments; anchor "-": a benchmark with no fair anchor (its source
says why), shown alone; goal "-": none set.

Pairs are compared on CPU time: a side descheduled by other work on the
machine loses wall-clock time, not CPU time. Clock "real" compares wall-clock
time instead, for pairs whose cost is a latency that CPU time cannot show;
such a pair gets a verdict only from a quiet run (load average below half the
machine's CPUs). Clock "own" takes the time a benchmark sets itself (manual
time: the growth benchmarks report the CPU their subscriber processes cost),
judged like CPU time. Clock "turns" is for a pair whose two benchmarks each
run both sides in turn, batch after batch, and report their own side's time
(manual time) and the other side's time per iteration in the same repetition
(counter "other_s", seconds): each repetition's ratio is taken between the two
sides of that repetition, so a change in what the machine lets a CPU do from
one repetition to the next falls on both sides alike. The ratio is project
time over anchor time (below 1: the project is faster), taken for each
repetition (the project's n-th beside the anchor's n-th; with clock "turns",
every repetition of either benchmark on its own); the table prints the median
ratio and its min..max, and a verdict only when the whole min..max lies on one
side of the goal.

Benchmarks of subscriber processes (the growth benchmarks) also count each
process's pictures and resident set: the last column gives, for the project
and the anchor, the least pictures of any subscriber (% of those due) and the
median resident set per subscriber process (counters "pictures_min_pct",
"rss_mb")."""
import json
import os
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
PER_SUBSCRIBER = ("pictures_min_pct", "rss_mb")
CLOCKS = {"cpu": "cpu_time", "real": "real_time", "own": "real_time", "turns": "real_time"}


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


def read_run(path):
    """Per benchmark and clock, the times of its repetitions in order (ns);
    a file holding only aggregates gives its median as the one repetition.
    Also the run's load: (1-minute load average, CPUs), None when unknown,
    and per benchmark the repetitions' per-subscriber counters."""
    with open(path) as f:
        doc = json.load(f)
    reps, medians, counters = {}, {}, {}
    for b in doc.get("benchmarks", []):
        name = b.get("run_name") or b["name"]
        scale = UNIT_NS.get(b.get("time_unit", "ns"), 1.0)
        times = {clock: b[key] * scale for clock, key in CLOCKS.items() if key in b}
        if "cpu" not in times:
            times["cpu"] = times.get("real")
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                medians[name] = times
        elif "error_occurred" not in b:
            if "other_s" in b:
                times["other"] = float(b["other_s"]) * 1e9
            for key in PER_SUBSCRIBER:
                if key in b:
                    counters.setdefault(name, {}).setdefault(key, []).append(float(b[key]))
            for clock, t in times.items():
                reps.setdefault(name, {}).setdefault(clock, []).append(t)
    for name, times in medians.items():
        if name not in reps:
            reps[name] = {clock: [t] for clock, t in times.items()}
    context = doc.get("context", {})
    load = None
    if context.get("load_avg") and context.get("num_cpus"):
        load = (float(context["load_avg"][0]), int(context["num_cpus"]))
    return reps, load, counters


def pretty(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def judge(ratios, goal, clock, load):
    """The verdict of one pair from its per-repetition ratios."""
    if goal == "-":
        return ""
    if len(ratios) < 2:
        return "no verdict (no spread)"
    if clock == "real" and (load is None or load[0] > load[1] / 2):
        return "no verdict (load)"
    g = float(goal)
    if max(ratios) <= g:
        return "meets goal"
    if min(ratios) > g:
        return "OVER GOAL"
    return "no verdict (spread)"


def per_subscriber(counters):
    """The last column's text of one side: its least pictures and median
    resident set per subscriber process, or "" without those counters."""
    parts = []
    if counters.get("pictures_min_pct"):
        parts.append(f"pictures >= {min(counters['pictures_min_pct']):.1f} %")
    if counters.get("rss_mb"):
        parts.append(f"RSS {median(counters['rss_mb']):.0f} MB")
    return ", ".join(parts)


def row_of(what, program, p, a, goal, clock, times, load, counters=None):
    cells = row_cells(what, program, p, a, goal, clock, times, load)
    counters = counters or {}
    sides = [per_subscriber(counters.get(p, {})), per_subscriber(counters.get(a, {}))]
    note = "" if not any(sides) else f"project {sides[0] or '-'}; anchor {sides[1] or '-'}"
    return cells + [note]


def row_cells(what, program, p, a, goal, clock, times, load):
    tp = times.get(p, {}).get(clock)
    ta = times.get(a, {}).get(clock)
    cells = [what, f"{program}: {p}", a, pretty(median(tp)) if tp else "-", pretty(median(ta)) if ta else "-"]
    if a == "-":
        return cells + ["-", "-", "-", "no anchor" if tp else "not run"]
    if not tp or not ta:
        return cells + ["-", "-", "-" if goal == "-" else f"<= {goal}x", "not run"]
    ratios = [x / y for x, y in zip(tp, ta) if y]
    if clock == "turns":
        # Both sides of one repetition: the project's beside the anchor it ran
        # in turn with, and the project it ran in turn with beside the anchor.
        op, oa = times[p].get("other"), times[a].get("other")
        if op and oa and len(op) == len(tp) and len(oa) == len(ta):
            ratios = [x / y for x, y in zip(tp, op) if y] + [y / x for x, y in zip(ta, oa) if x]
        else:
            ratios = []
    if not ratios:
        return cells + ["-", "-", "-" if goal == "-" else f"<= {goal}x", "not run"]
    spread = f"{min(ratios):.2f}..{max(ratios):.2f}" if len(ratios) > 1 else "-"
    return cells + [f"{median(ratios):.2f}x", spread, "-" if goal == "-" else f"<= {goal}x",
                    judge(ratios, goal, clock, load)]


def main():
    pairs_file, folder = sys.argv[1], sys.argv[2]
    runs, loads, counters = {}, {}, {}
    for f in os.listdir(folder):
        if f.endswith(".json"):
            try:
                runs[f[:-5]], loads[f[:-5]], counters[f[:-5]] = read_run(os.path.join(folder, f))
            except (ValueError, KeyError) as e:
                print(f"bench table: {f} unreadable ({e})", file=sys.stderr)
    header = ["path", "project benchmark", "anchor benchmark", "project", "anchor", "ratio", "min..max", "goal", "",
              "per subscriber"]
    table = [header]
    with open(pairs_file) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split("|")]
            if len(fields) == 5:
                fields.append("cpu")
            if len(fields) != 6 or fields[5] not in CLOCKS:
                print(f"bench table: bad line: {line}", file=sys.stderr)
                continue
            program, project, anchor, goal, what, clock = fields
            times = runs.get(program, {})
            if "/" in project:
                # One argument set; a benchmark on manual time carries "/manual_time" after it.
                manual = project not in times and project + "/manual_time" in times
                suffix = "/manual_time" if manual else ""
                matches = [(project + suffix, anchor if anchor == "-" else anchor + suffix)]
            else:
                matches = [(n, anchor if anchor == "-" else anchor + n[len(project):]) for n in sorted(times)
                           if n == project or n.startswith(project + "/")] or [(project, anchor)]
            for p, a in matches:
                label = what + {"cpu": "", "real": " (wall clock)", "own": "", "turns": ""}[clock]
                table.append(row_of(label, program, p, a, goal, clock, times, loads.get(program),
                                    counters.get(program)))
    widths = [max(len(r[i]) for r in table) for i in range(len(header))]
    known = [l for l in loads.values() if l]
    print()
    if known:
        print(f"Load average {min(l[0] for l in known):.1f}..{max(l[0] for l in known):.1f} "
              f"on {known[0][1]} CPUs while the programs ran.")
    print("Pairs (median CPU time of the repetitions; ratio = project / anchor, each repetition beside the "
          "anchor's, median and min..max; a verdict only where the whole min..max is on one side of the goal):")
    for i, r in enumerate(table):
        print("  ".join(c.ljust(widths[k]) for k, c in enumerate(r)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))


if __name__ == "__main__":
    main()
