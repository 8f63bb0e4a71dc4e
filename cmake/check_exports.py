#!/usr/bin/env python3
"""Export lists of the deliverables.

A list holds one pattern a line ('*' and '?' as wildcards, '#' starts a
comment; '[' stands for itself, as in "[abi:cxx11]"). A pattern with "::" is matched against demangled C++ names; any
other (a C name, or a mangled name such as _ZTIN4Yalo6Common*) against the
names as they stand in the library.

  check_exports.py --version-script LIST MAP   write a linker version script
  check_exports.py --check LIBRARY LIST        compare a library's dynamic symbols with LIST
"""
import re
import subprocess
import sys


def read_patterns(path):
    out = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                out.append(line)
    return out


def has_wildcard(p):
    return any(c in p for c in "*?")


def glob_regex(p):
    return re.compile("".join(".*" if c == "*" else "." if c == "?" else re.escape(c) for c in p) + r"\Z")


def is_cxx(p):
    return "::" in p


def version_script(listfile, mapfile):
    pats = read_patterns(listfile)
    lines = ["{", "  global:"]
    for p in pats:
        if not is_cxx(p):
            lines.append("    %s;" % p)
    cxx = [p for p in pats if is_cxx(p)]
    if cxx:
        lines.append('    extern "C++" {')
        for p in cxx:
            if has_wildcard(p) and " " in p:
                raise SystemExit("a demangled pattern with a wildcard cannot hold a space: %s" % p)
            if has_wildcard(p) and "[" in p:
                p = p.replace("[", "[[]")
            lines.append('      %s;' % (p if has_wildcard(p) else '"%s"' % p))
        lines.append("    };")
    lines.append("  local: *;")
    lines.append("};")
    text = "\n".join(lines) + "\n"
    # Written only when it changes: every library that exports a list links
    # against its map, so a new time stamp alone would relink them all (and
    # everything linked against them) after each configure.
    try:
        with open(mapfile, encoding="utf-8") as f:
            if f.read() == text:
                return 0
    except OSError:
        pass
    with open(mapfile, "w", encoding="utf-8") as f:
        f.write(text)
    return 0


# Names the toolchain adds to any shared object.
TOOLCHAIN = {"_init", "_fini", "_edata", "_end", "__bss_start"}


def nm_names(lib, demangle):
    cmd = ["nm", "-D", "--defined-only"] + (["-C"] if demangle else []) + [lib]
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    names = []
    for line in out.splitlines():
        parts = line.split(None, 2)
        if len(parts) == 3:
            names.append(parts[2])
    return names


def exported(lib):
    """(raw, demangled) pairs of the library's defined dynamic symbols."""
    raw = nm_names(lib, False)
    dem = nm_names(lib, True)
    if len(raw) != len(dem):
        dem = raw
    return sorted((r, d) for r, d in zip(raw, dem) if r not in TOOLCHAIN)


def matches(sym, p):
    raw, dem = sym
    return glob_regex(p).match(dem if is_cxx(p) else raw) is not None


def check(lib, listfile):
    pats = read_patterns(listfile)
    names = exported(lib)
    extra = sorted(d for r, d in names if not any(matches((r, d), p) for p in pats))
    missing = sorted(p for p in pats if not has_wildcard(p) and not any(matches(s, p) for s in names))
    for n in extra:
        print("exported but not listed: %s" % n)
    for p in missing:
        print("listed but not exported: %s" % p)
    print("%s: %d exported symbols, %d unlisted, %d missing" % (lib, len(names), len(extra), len(missing)))
    return 1 if extra or missing else 0


def main(argv):
    if len(argv) == 4 and argv[1] == "--version-script":
        return version_script(argv[2], argv[3])
    if len(argv) == 4 and argv[1] == "--check":
        return check(argv[2], argv[3])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
