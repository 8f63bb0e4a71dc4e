#!/usr/bin/env python3
"""Checks the floors of the tree and the include folders of every target.

Floors, bottom up: the ground (deps/, then platform/), the shared media pieces
(media_shared/, the frame classes), the stand-ins of outside libraries
(standins/), the system's libraries (media core and engines), then plug-ins,
the add-on and programs. testing/ stands beside them all.

Fails when
- an include runs up a floor: a file of one floor includes a header of a
  floor above it (the dependency layers' own test programs may drive a module
  with a stand-in as its peer; the stand-ins' and the shared pieces' tests may
  check them against the system's libraries they serve);
- a target compiles with an include folder of a floor above its own;
- two of this tree's include folders that one target compiles with hold a
  header of the same relative path;
- an include line of the tree's own code resolves in more than one folder
  (its own folder for a quoted include, then the target's include folders),
  so the line alone does not tell which header it means;
- the folder a product include line names ("ori/" of "ori/X.h") holds
  headers in more than one of those folders, so the line alone does not tell
  which folder the header comes from (tests and test support beside the
  floors are not held to this).

Usage: check_floors.py <source dir> <targets listing>
The listing has one line per target: name, type, source folder, sources and
include folders (the last two '|'-separated), tab-separated.
"""
import os
import re
import sys

# Bottom up. A folder belongs to the floor of its longest listed prefix.
FLOORS = [
    ("dependency layers", ["deps"]),
    ("platform layers", ["platform"]),
    ("shared media pieces", ["media_shared", "yalo_media_framework/YaloMediaBase"]),
    ("stand-ins", ["standins"]),
    ("media core and engines", ["common", "yalo_media_framework", "media_core", "rtc_library",
                                "player_support", "streaming_engine"]),
    ("plug-ins and tools", ["YmsNode", "plugins", "vision", "tools"]),
]
# Beside the floors: test support, which may use any floor.
BESIDE = ["testing", "media_shared/testing"]
# The public interface headers a stand-in implements or is handed, though
# they belong to the system's libraries above it: (stand-in folder, header).
INTERFACES = [
    ("standins/companions/YaloAVEngine", "media_core/include/IYaloAVEngine.h"),
    ("standins/companions/YaloAVEngine", "yalo_media_framework/YaloVideoCapture/include/IYaloVideoCapture.h"),
]
# Whose inner sources nobody outside it includes, test programs neither.
INNER = ("media_core/src", ["rtc_library", "media_shared", "standins", "platform", "deps"])
SOURCE_EXT = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp", ".inc", ".ipp")
HEADER_EXT = (".h", ".hh", ".hpp", ".inc", ".ipp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]', re.M)


def under(path, folder):
    return path == folder or path.startswith(folder + os.sep)


def floor_of(path, root):
    """(level, name) of a path in the tree, or None beside the floors."""
    best = None
    for level, (name, folders) in enumerate(FLOORS):
        for f in folders:
            full = os.path.join(root, f)
            if under(path, full) and (best is None or len(full) > best[2]):
                best = (level, name, len(full))
    for f in BESIDE:
        full = os.path.join(root, f)
        if under(path, full) and (best is None or len(full) > best[2]):
            return None
    return best[:2] if best else None


def test_code(path, root):
    """Tests, benchmarks and fuzz harnesses drive a layer against its users."""
    parts = os.path.relpath(path, root).split(os.sep)
    return any(p in ("tests", "bench", "fuzz") for p in parts)


def interface(path, header, root):
    return any(under(path, os.path.join(root, f)) and header == os.path.join(root, h) for f, h in INTERFACES)


def interface_folder(path, d, root):
    return any(under(path, os.path.join(root, f)) and under(os.path.join(root, h), d) for f, h in INTERFACES)


def in_tree(path, root, build):
    return under(path, root) and not under(path, build) and os.sep + "node_modules" not in path


_headers = {}


def headers_of(d):
    """Relative paths of the headers under an include folder."""
    if d not in _headers:
        found = set()
        for top, dirs, files in os.walk(d):
            # Build trees (a CMake cache) and installed packages are not the tree's.
            dirs[:] = [x for x in dirs if x not in ("node_modules", ".git")
                       and not os.path.isfile(os.path.join(top, x, "CMakeCache.txt"))]
            for f in files:
                if f.endswith(HEADER_EXT):
                    found.add(os.path.relpath(os.path.join(top, f), d))
        _headers[d] = found
    return _headers[d]


def holds_headers(d):
    return os.path.isdir(d) and any(f.endswith(HEADER_EXT) for f in os.listdir(d))


def resolutions(name, quoted, here, dirs):
    found = []
    for d in ([here] if quoted else []) + dirs:
        p = os.path.normpath(os.path.join(d, name))
        if os.path.isfile(p) and p not in found:
            found.append(p)
    return found


def main():
    root = os.path.realpath(sys.argv[1])
    build = os.path.realpath(os.path.dirname(sys.argv[2]))
    rel = lambda p: os.path.relpath(p, root)
    faults = []
    for line in open(sys.argv[2], encoding="utf-8"):
        parts = line.rstrip("\n").split("\t")
        if len(parts) != 5:
            continue
        target, kind, srcdir, sources, incdirs = parts
        srcdir = os.path.realpath(srcdir)
        if not in_tree(srcdir, root, build):
            continue
        own = floor_of(srcdir, root)
        tests = kind == "EXECUTABLE" or test_code(srcdir, root)
        ceiling = own[0] if own and not tests else None
        inner = os.path.join(root, INNER[0])
        outside = any(under(srcdir, os.path.join(root, f)) for f in INNER[1])
        dirs = []
        for d in incdirs.split("|"):
            d = os.path.realpath(d) if d else None
            if d and d not in dirs:
                dirs.append(d)
        tree_dirs = [d for d in dirs if in_tree(d, root, build)]

        # Include folders of a floor above the target's own.
        for d in tree_dirs:
            f = floor_of(d, root)
            if outside and under(d, inner):
                faults.append("%s: include folder %s is inside %s" % (target, rel(d), INNER[0]))
            elif ceiling is not None and f and f[0] > ceiling and not interface_folder(srcdir, d, root):
                faults.append("%s (%s): include folder %s is on the floor of the %s" % (
                    target, own[1], rel(d), f[1]))

        # Two include folders holding a header of the same relative path.
        for i, a in enumerate(tree_dirs):
            for b in tree_dirs[i + 1:]:
                # A folder inside another: the same file under two names is
                # not a clash; only a file both folders name alike is.
                for h in sorted(headers_of(a) & headers_of(b)):
                    if os.path.realpath(os.path.join(a, h)) != os.path.realpath(os.path.join(b, h)):
                        faults.append("%s: %s is in both %s and %s" % (target, h, rel(a), rel(b)))

        # The target's own code: each include line, where it resolves.
        todo = []
        for s in sources.split("|"):
            if not s or "$<" in s:
                continue
            p = os.path.realpath(os.path.join(srcdir, s))
            if p.endswith(SOURCE_EXT) and in_tree(p, root, build):
                todo.append(p)
        seen = set()
        while todo:
            f = todo.pop()
            if f in seen or not os.path.isfile(f):
                continue
            seen.add(f)
            file_floor = floor_of(f, root)
            text = open(f, encoding="utf-8", errors="replace").read()
            here = os.path.dirname(f)
            for m in INCLUDE.finditer(text):
                quoted, name = m.group(1) == '"', m.group(2)
                if outside and INNER[0] in name:
                    faults.append("%s: includes %s" % (rel(f), name))
                    continue
                found = resolutions(name, quoted, here, dirs)
                found = [p for p in found if in_tree(p, root, build)]
                if len(found) > 1:
                    faults.append("%s (%s): %s resolves in %s" % (
                        rel(f), target, name, " and ".join(rel(os.path.dirname(p)) for p in found)))
                # The folder a name gives ("ori/" of "ori/X.h") names one
                # folder of headers among those the line may resolve in.
                folder = os.path.dirname(name)
                if folder and file_floor and not test_code(f, root):
                    holders = []
                    for d in ([here] if quoted else []) + tree_dirs:
                        full = os.path.normpath(os.path.join(d, folder))
                        if holds_headers(full) and full not in holders:
                            holders.append(full)
                    if len(holders) > 1:
                        faults.append("%s (%s): the folder of %s is %s" % (
                            rel(f), target, name, " and ".join(rel(h) for h in holders)))
                if not found:
                    continue
                p = found[0]
                if outside and under(p, inner):
                    faults.append("%s (%s): includes %s from %s" % (rel(f), target, name, rel(p)))
                    continue
                hf = floor_of(p, root)
                if test_code(f, root):
                    limit = None
                elif file_floor == own:
                    limit = ceiling
                else:
                    limit = file_floor[0] if file_floor else None
                if limit is not None and hf and hf[0] > limit and not interface(f, p, root):
                    faults.append("%s (%s): includes %s from the floor of the %s (%s)" % (
                        rel(f), target, name, hf[1], rel(p)))
                elif under(p, root):
                    todo.append(p)
    for f in sorted(set(faults)):
        print(f)
    if faults:
        print("%d fault(s) in the floors and include folders" % len(set(faults)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
