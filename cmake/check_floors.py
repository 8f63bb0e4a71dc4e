#!/usr/bin/env python3
"""Fails when an include runs up a floor: from rtc_library/ or platform/ into
the media core's sources, or from deps/ into platform/.

Usage: check_floors.py <source dir> <targets listing>
The listing has one line per target: name, type, source folder, sources and
include folders (the last two '|'-separated), tab-separated.
"""
import os
import re
import sys

RULES = [  # (folder, folder its code must not include from, test programs too)
    ("rtc_library", "media_core/src", True),
    ("platform", "media_core/src", True),
    # The dependency layers' own tests may drive a module with a stand-in as
    # its peer (an encoder, a device); the layers themselves may not.
    ("deps", "platform", False),
]
SOURCE_EXT = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def under(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def rule_of(path, root):
    for folder, banned, programs in RULES:
        if under(path, os.path.join(root, folder)):
            return folder, os.path.join(root, banned), programs
    return None


def resolve(name, quoted, here, dirs):
    tries = ([here] if quoted else []) + dirs
    for d in tries:
        p = os.path.normpath(os.path.join(d, name))
        if os.path.isfile(p):
            return p
    return None


def main():
    root = os.path.realpath(sys.argv[1])
    build = os.path.realpath(os.path.dirname(sys.argv[2]))
    faults = []
    for line in open(sys.argv[2], encoding="utf-8"):
        parts = line.rstrip("\n").split("\t")
        if len(parts) != 5:
            continue
        target, kind, srcdir, sources, incdirs = parts
        srcdir = os.path.realpath(srcdir)
        rule = rule_of(srcdir, root)
        if not rule:
            continue
        folder, banned, programs = rule
        if kind == "EXECUTABLE" and not programs:
            continue
        dirs = [os.path.realpath(d) for d in incdirs.split("|") if d]
        for d in dirs:
            if under(d, banned):
                faults.append("%s (%s/): include folder %s" % (target, folder, os.path.relpath(d, root)))
        todo = []
        for s in sources.split("|"):
            if not s or "$<" in s:
                continue
            p = os.path.realpath(os.path.join(srcdir, s))
            if p.endswith(SOURCE_EXT) and not under(p, build):
                todo.append(p)
        seen = set()
        while todo:
            f = todo.pop()
            if f in seen or not os.path.isfile(f):
                continue
            seen.add(f)
            text = open(f, encoding="utf-8", errors="replace").read()
            for m in INCLUDE.finditer(text):
                quoted, name = m.group(1) == '"', m.group(2)
                if "media_core/src" in name and banned.endswith("media_core/src"):
                    faults.append("%s: includes %s" % (os.path.relpath(f, root), name))
                    continue
                p = resolve(name, quoted, os.path.dirname(f), dirs)
                if p is None:
                    continue
                if under(p, banned):
                    faults.append("%s (%s): includes %s from %s" % (
                        os.path.relpath(f, root), target, name, os.path.relpath(p, root)))
                elif under(p, os.path.join(root, folder)):
                    todo.append(p)
    for f in sorted(set(faults)):
        print(f)
    if faults:
        print("%d include(s) run up a floor" % len(set(faults)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
