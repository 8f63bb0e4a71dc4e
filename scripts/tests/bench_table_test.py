#!/usr/bin/env python3
"""The benchmark table's verdicts from hand-made Google Benchmark files: CPU
time decides, a spread across the goal gives no verdict, and the load a run
had does not change a verdict."""
import json
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "bench_table.py")


def repetitions(name, cpu_us, real_factor=1.0):
    return [{"name": name, "run_name": name, "run_type": "iteration", "repetition_index": i,
             "real_time": t * real_factor, "cpu_time": t, "time_unit": "us"} for i, t in enumerate(cpu_us)]


def table(programs, pairs, load=1.0):
    """The table's rows by project benchmark: (ratio, min..max, verdict)."""
    with tempfile.TemporaryDirectory() as d:
        for program, benchmarks in programs.items():
            doc = {"context": {"load_avg": [load, load, load], "num_cpus": 16}, "benchmarks": benchmarks}
            with open(os.path.join(d, program + ".json"), "w") as f:
                json.dump(doc, f)
        pairs_file = os.path.join(d, "pairs.txt")
        with open(pairs_file, "w") as f:
            f.write("\n".join(pairs) + "\n")
        out = subprocess.run([sys.executable, SCRIPT, pairs_file, d], check=True, capture_output=True, text=True)
    rows = {}
    for line in out.stdout.splitlines():
        cells = [c for c in line.split("  ") if c.strip()]
        for i, c in enumerate(cells):
            if c.strip().startswith("p: "):
                rest = [x.strip() for x in cells[i + 1:]]
                # anchor, project, anchor time, ratio, min..max, goal, verdict
                rows[c.strip()[3:]] = (rest[3], rest[4], rest[6] if len(rest) > 6 else "")
    return rows


class Verdicts(unittest.TestCase):
    def test_cases(self):
        # (what, project CPU µs, anchor CPU µs, anchor's wall clock over its CPU, goal, ratio, spread, verdict)
        cases = [
            ("anchor descheduled: CPU time decides", [44, 45, 43, 44, 46], [23.3, 23.4, 23.2, 23.3, 23.5], 2.0, "1.2",
             "1.89x", "1.85..1.96", "OVER GOAL"),
            ("every repetition under the goal", [10, 10.5, 10.2, 9.9, 10.1], [10, 10, 10, 10, 10], 1.0, "1.2",
             "1.01x", "0.99..1.05", "meets goal"),
            ("spread across the goal", [10, 13, 11, 12.5, 11.8], [10, 10, 10, 10, 10], 1.0, "1.2",
             "1.18x", "1.00..1.30", "no verdict (spread)"),
            ("no goal", [20, 21, 22], [10, 10, 10], 1.0, "-", "2.10x", "2.00..2.20", ""),
        ]
        for load, stretch in ((0.5, 1.0), (24.0, 3.0)):
            programs, pairs, expect = {"p": []}, [], {}
            for i, (what, tp, ta, real, goal, ratio, spread, verdict) in enumerate(cases):
                programs["p"] += repetitions(f"BM_P{i}", tp, stretch) + repetitions(f"BM_A{i}", ta, real * stretch)
                pairs.append(f"p | BM_P{i} | BM_A{i} | {goal} | {what}")
                expect[f"BM_P{i}"] = (ratio, spread, verdict)
            rows = table(programs, pairs, load)
            for name, want in expect.items():
                with self.subTest(load=load, case=name):
                    self.assertEqual(rows.get(name), want)

    def test_sides_run_in_turn_are_compared_within_each_repetition(self):
        # Each repetition ran at its own speed (1x, 1.6x, ...), both sides of
        # it alike: the project costs 1.1x the anchor in every one of them.
        speeds_p, speeds_a = [1.0, 1.6, 1.0, 1.5, 1.1], [1.6, 1.0, 1.0, 1.0, 1.5]

        def turns(name, own_us, other_us, speeds):
            return [{"name": name, "run_name": name, "run_type": "iteration", "repetition_index": i,
                     "real_time": own_us * k, "cpu_time": 1.0, "time_unit": "us", "other_s": other_us * k * 1e-6}
                    for i, k in enumerate(speeds)]

        programs = {"p": turns("BM_P/manual_time", 11.0, 10.0, speeds_p) +
                    turns("BM_A/manual_time", 10.0, 11.0, speeds_a)}
        self.assertEqual(table(programs, ["p | BM_P | BM_A | 1.3 | in turn | turns"])["BM_P/manual_time"],
                         ("1.10x", "1.10..1.10", "meets goal"))
        # Side by side across repetitions, the same figures cross the goal.
        self.assertEqual(table(programs, ["p | BM_P | BM_A | 1.3 | in turn | own"])["BM_P/manual_time"][2],
                         "no verdict (spread)")
        # Without the other side's times there is nothing to compare.
        for b in programs["p"]:
            del b["other_s"]
        self.assertEqual(table(programs, ["p | BM_P | BM_A | 1.3 | in turn | turns"])["BM_P/manual_time"][2],
                         "not run")

    def test_argument_sets_pair_with_the_anchors_of_the_same_arguments(self):
        programs = {"p": repetitions("BM_P/w:1", [10, 10, 10]) + repetitions("BM_A/w:1", [20, 20, 20]) +
                    repetitions("BM_P/w:2", [30, 30, 30]) + repetitions("BM_A/w:2", [10, 10, 10])}
        rows = table(programs, ["p | BM_P | BM_A | 1.5 | sizes"])
        self.assertEqual(rows["BM_P/w:1"], ("0.50x", "0.50..0.50", "meets goal"))
        self.assertEqual(rows["BM_P/w:2"], ("3.00x", "3.00..3.00", "OVER GOAL"))
        # One argument set named alone, its benchmarks on manual time.
        manual = {"p": repetitions("BM_P/w:1/manual_time", [10, 10, 10]) +
                  repetitions("BM_A/w:1/manual_time", [20, 20, 20])}
        self.assertEqual(table(manual, ["p | BM_P/w:1 | BM_A/w:1 | 1.5 | one size"])["BM_P/w:1/manual_time"],
                         ("0.50x", "0.50..0.50", "meets goal"))

    def test_a_figure_without_repetitions_or_a_wall_clock_pair_under_load_gets_no_verdict(self):
        medians = [{"name": n + "_median", "run_name": n, "run_type": "aggregate", "aggregate_name": "median",
                    "real_time": t, "cpu_time": t, "time_unit": "ns"} for n, t in (("BM_P", 10), ("BM_A", 20))]
        rows = table({"p": medians}, ["p | BM_P | BM_A | 1.5 | medians only"])
        self.assertEqual(rows["BM_P"], ("0.50x", "-", "no verdict (no spread)"))
        reps = {"p": repetitions("BM_P", [10, 10, 10]) + repetitions("BM_A", [20, 20, 20])}
        quiet = table(reps, ["p | BM_P | BM_A | 1.5 | latency | real"], load=2.0)
        busy = table(reps, ["p | BM_P | BM_A | 1.5 | latency | real"], load=12.0)
        self.assertEqual(quiet["BM_P"], ("0.50x", "0.50..0.50", "meets goal"))
        self.assertEqual(busy["BM_P"], ("0.50x", "0.50..0.50", "no verdict (load)"))

    def test_subscriber_benchmarks_show_least_pictures_and_median_resident_set_of_each_side(self):
        def subscribers(name, pictures, rss):
            reps = repetitions(name, [10] * len(rss))
            for b, p, r in zip(reps, pictures, rss):
                b.update({"pictures_min_pct": p, "rss_mb": r})
            return reps

        programs = {"p": subscribers("BM_P", [99.8, 99.5, 100.0], [150.0, 170.0, 160.0]) +
                    subscribers("BM_A", [99.0, 99.9, 99.6], [68.0, 69.0, 67.0])}
        with tempfile.TemporaryDirectory() as d:
            with open(os.path.join(d, "p.json"), "w") as f:
                json.dump({"benchmarks": programs["p"]}, f)
            pairs = os.path.join(d, "pairs.txt")
            with open(pairs, "w") as f:
                f.write("p | BM_P | BM_A | 1.2 | pulls | own\n")
            out = subprocess.run([sys.executable, SCRIPT, pairs, d], check=True, capture_output=True, text=True)
        row = [line for line in out.stdout.splitlines() if "p: BM_P" in line]
        self.assertEqual(len(row), 1, out.stdout)
        self.assertTrue(row[0].rstrip().endswith(
            "project pictures >= 99.5 %, RSS 160 MB; anchor pictures >= 99.0 %, RSS 68 MB"), row[0])


if __name__ == "__main__":
    unittest.main()
