#!/usr/bin/env python3
"""Installs a tree's headers (the yalo_headers component) into a temporary
folder and compiles each installed header alone, a one-line program that
includes it with the installation's include/ as its only include folder, as
a consumer of the installation would.

Usage: installed_headers.py <build tree> <C++ compiler>
"""
import concurrent.futures
import os
import subprocess
import sys
import tempfile


def main():
    tree, compiler = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="yalo-headers-") as prefix:
        r = subprocess.run(["cmake", "--install", tree, "--prefix", prefix, "--component", "yalo_headers"],
                           capture_output=True, text=True)
        if r.returncode != 0:
            print(r.stdout + r.stderr)
            return 1
        include = os.path.join(prefix, "include")
        headers = sorted(os.path.relpath(os.path.join(top, f), include)
                         for top, _, files in os.walk(include) for f in files if f.endswith((".h", ".hpp")))
        if not headers:
            print("no header installed under %s" % include)
            return 1

        def compile_alone(header):
            # Only the installation's folder: nothing of the source tree.
            r = subprocess.run([compiler, "-std=c++17", "-fsyntax-only", "-x", "c++", "-w",
                                "-I", include, "-"], input='#include "%s"\n' % header,
                               capture_output=True, text=True, cwd=prefix)
            return header, r.returncode, r.stderr

        failed = []
        with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
            for header, code, err in pool.map(compile_alone, headers):
                if code != 0:
                    failed.append(header)
                    print("%s does not compile alone:\n%s" % (header, "\n".join(err.splitlines()[:6])))
        print("%d installed headers, %d compile alone" % (len(headers), len(headers) - len(failed)))
        return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
