#!/usr/bin/env python3
"""Checks the lock rules of the whole tree with clang's thread-safety analysis.

Every C++ file of compile_commands.json is compiled by clang with -fsyntax-only (nothing is
built) and -Werror=thread-safety, in parallel. The check fails when any file breaks a lock rule
or does not compile under clang. Usage:

    python3 scripts/thread_safety.py <build folder> [-j N]
"""
import argparse
import concurrent.futures
import json
import os
import shlex
import shutil
import subprocess
import sys
import time

# Flags of the build that only matter to code generation or to gcc; the check drops them.
DROPPED_PREFIXES = ("-o", "-c", "-M", "-W", "-fsanitize", "-fno-sanitize", "-g", "-O")


def clang_command(entry, clang, root):
    args = entry["arguments"] if "arguments" in entry else shlex.split(entry["command"])
    # Only the lock rules are reported: every other warning is the normal build's business.
    out = [clang, "-fsyntax-only", "-Wno-everything", "-Wthread-safety", "-Werror=thread-safety"]
    skip_next = False
    for arg in args[1:]:
        if skip_next:
            skip_next = False
            continue
        if arg in ("-o", "-MF", "-MT", "-MQ"):
            skip_next = True
            continue
        if arg == "-c" or arg.startswith(DROPPED_PREFIXES) and not arg.startswith("-Wl"):
            continue
        if arg == entry["file"] or os.path.abspath(os.path.join(entry["directory"], arg)) == entry["file"]:
            continue
        out.append(arg)
    out.append(entry["file"])
    return out


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("-j", type=int, default=os.cpu_count() or 4)
    options = parser.parse_args()

    clang = shutil.which("clang++") or shutil.which("clang++-14")
    if clang is None:
        print("thread-safety check: clang++ is not installed", file=sys.stderr)
        return 2
    database = os.path.join(options.build, "compile_commands.json")
    with open(database) as f:
        entries = json.load(f)
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))
    build = os.path.abspath(options.build)
    # The tree's own C++ files (not files generated in the build folder), each once.
    seen = {}
    for entry in entries:
        path = os.path.abspath(os.path.join(entry["directory"], entry["file"]))
        if not path.startswith(root + os.sep) or path.startswith(build + os.sep):
            continue
        if not path.endswith((".cpp", ".cc", ".cxx")):
            continue
        entry = dict(entry, file=path)
        seen.setdefault(path, entry)

    def check(entry):
        command = clang_command(entry, clang, root)
        result = subprocess.run(command, cwd=entry["directory"], stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, text=True)
        return entry["file"], result.returncode, result.stdout

    start = time.monotonic()
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=options.j) as pool:
        for path, code, output in pool.map(check, sorted(seen.values(), key=lambda e: e["file"])):
            if code != 0:
                failed.append(path)
                sys.stdout.write(output)
    seconds = time.monotonic() - start
    print(f"thread-safety check: {len(seen)} files, {len(failed)} failed, {seconds:.0f} s")
    for path in failed:
        print(f"  failed: {os.path.relpath(path, root)}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
