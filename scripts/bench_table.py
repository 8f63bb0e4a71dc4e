#!/usr/bin/env python3
"""One table of every benchmark pair: the project's path beside the library
people would use instead, from the Google Benchmark JSON files that
scripts/bench.sh wrote (one per program). Usage: bench_table.py <pairs file>
<folder of <program>.json>.

A pair's line in the pairs file: program | project benchmark | anchor
benchmark | goal | what. A benchmark named without arguments (no "/")
pairs every argument set of the project's benchmark with the anchor's of the
same arguments; anchor "-": a benchmark with no fair anchor (its source says
why), shown alone. The time of a benchmark is the median of its repetitions
(the run itself when it ran once), wall-clock; the ratio is project time
over anchor time (below 1: the project is faster); goal "-": none set."""
import json
import os
import sys

UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def medians(path):
    with open(path) as f:
        doc = json.load(f)
    single, median = {}, {}
    for b in doc.get("benchmarks", []):
        name = b.get("run_name") or b["name"]
        t = b["real_time"] * UNIT_NS.get(b.get("time_unit", "ns"), 1.0)
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                median[name] = t
        elif "error_occurred" not in b:
            single.setdefault(name, []).append(t)
    out = {}
    for name, ts in single.items():
        ts = sorted(ts)
        out[name] = ts[len(ts) // 2]
    out.update(median)
    return out


def pretty(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return f"{ns / scale:.3g} {unit}"
    return f"{ns:.3g} ns"


def main():
    pairs_file, folder = sys.argv[1], sys.argv[2]
    runs = {}
    for f in os.listdir(folder):
        if f.endswith(".json"):
            try:
                runs[f[:-5]] = medians(os.path.join(folder, f))
            except (ValueError, KeyError) as e:
                print(f"bench table: {f} unreadable ({e})", file=sys.stderr)
    rows = []
    with open(pairs_file) as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            fields = [x.strip() for x in line.split("|")]
            if len(fields) != 5:
                print(f"bench table: bad line: {line}", file=sys.stderr)
                continue
            program, project, anchor, goal, what = fields
            times = runs.get(program)
            if times is None:
                rows.append((what, program, project, anchor, None, None, goal))
                continue
            if "/" in project:
                matches = [(project, anchor)]
            else:
                matches = [(n, anchor if anchor == "-" else anchor + n[len(project):]) for n in sorted(times)
                           if n == project or n.startswith(project + "/")]
            if not matches:
                rows.append((what, program, project, anchor, None, None, goal))
            for p, a in matches:
                rows.append((what, program, p, a, times.get(p), times.get(a), goal))
    header = ("path", "project benchmark", "anchor benchmark", "project", "anchor", "ratio", "goal", "")
    table = [header]
    for what, program, p, a, tp, ta, goal in rows:
        ratio = tp / ta if tp is not None and ta else None
        verdict = ""
        if ratio is not None and goal != "-":
            verdict = "meets goal" if ratio <= float(goal) else "OVER GOAL"
        elif a == "-" and tp is not None:
            verdict = "no anchor"
        elif ratio is None:
            verdict = "not run"
        table.append((what, f"{program}: {p}", a, pretty(tp) if tp is not None else "-",
                      pretty(ta) if ta is not None else "-", f"{ratio:.2f}x" if ratio is not None else "-",
                      "-" if goal == "-" else f"<= {goal}x", verdict))
    widths = [max(len(r[i]) for r in table) for i in range(len(header))]
    print()
    print("Pairs (median wall-clock time; ratio = project / anchor):")
    for i, r in enumerate(table):
        print("  ".join(c.ljust(widths[k]) for k, c in enumerate(r)).rstrip())
        if i == 0:
            print("  ".join("-" * w for w in widths))


if __name__ == "__main__":
    main()
