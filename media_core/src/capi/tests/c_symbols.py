#!/usr/bin/env python3
"""Writes a C header that names the decorated symbol of every yalo_c function
a shared library exports: one line `#define YALO_C_SYM_<name> "<symbol>"`.

  c_symbols.py LIBRARY HEADER
"""
import subprocess
import sys


def names(lib, demangle):
    cmd = ["nm", "-D", "--defined-only"] + (["-C"] if demangle else []) + [lib]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    return [line.split(None, 2)[2] for line in out.splitlines() if len(line.split(None, 2)) == 3]


def main():
    lib, header = sys.argv[1], sys.argv[2]
    raw, dem = names(lib, False), names(lib, True)
    if len(raw) != len(dem):
        raise SystemExit("nm gave %d names and %d demangled ones" % (len(raw), len(dem)))
    lines = ["/* Generated from the dynamic symbols of %s; do not edit. */" % lib.rsplit("/", 1)[-1],
             "#pragma once"]
    seen = set()
    for r, d in sorted(zip(raw, dem), key=lambda p: p[1]):
        if not d.startswith("yalo_c::") or "(" not in d:
            continue
        short = d[len("yalo_c::"):d.index("(")]
        if "::" in short:
            continue  # members of the API's classes
        if short in seen:
            raise SystemExit("two exports named yalo_c::%s" % short)
        seen.add(short)
        lines.append('#define YALO_C_SYM_%s "%s"' % (short, r))
    with open(header, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
