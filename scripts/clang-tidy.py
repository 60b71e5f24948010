#!/usr/bin/env python3
"""Runs clang-tidy on every source file of a native build, in parallel.

A file whose check came out clean is remembered by a hash of its preprocessed
source (comments kept, so NOLINT counts), its compile command, .clang-tidy and
the clang-tidy version; the next run checks only files whose hash changed.
The memory lives in the build folder, so a fresh clone checks everything once.

    scripts/clang-tidy.py [--build build/linux] [-j 2] [--all] [FILE...]

Exit status 0 when no file has a warning, 1 otherwise.
"""

import argparse
import collections
import concurrent.futures
import hashlib
import json
import os
import re
import shlex
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TIDY_CANDIDATES = ("clang-tidy-19", "clang-tidy")
WARNING = re.compile(r"^(\S+):(\d+):(\d+): (warning|error): .* \[([\w.,-]+)\]$")


def find_tidy():
    for name in TIDY_CANDIDATES:
        path = shutil.which(name)
        if path:
            return path
    sys.exit("clang-tidy-19 is not installed (scripts/deps.sh installs it)")


def entry_args(entry):
    if "arguments" in entry:
        args = list(entry["arguments"])
    else:
        args = shlex.split(entry["command"])
    # The compiler launcher is not part of the command proper.
    while args and os.path.basename(args[0]) in ("ccache", "sccache"):
        args.pop(0)
    return args


def preprocess_args(args):
    """The compile command turned into one that writes the preprocessed source to stdout."""
    out, skip = [], False
    for a in args:
        if skip:
            skip = False
            continue
        if a in ("-o", "-MF", "-MT", "-MQ"):
            skip = True
            continue
        if a in ("-c", "-MD", "-MMD") or a.startswith("-o"):
            continue
        out.append(a)
    return out + ["-E", "-C"]


def our_file(path):
    """The product's own sources: tests, their fakes and support, and the
    benchmarks are left out (GoogleTest's macros and Benchmark's fixtures are
    most of what the checks would say there, at twice the time)."""
    path = os.path.realpath(path)
    if not path.startswith(ROOT + os.sep):
        return False
    rel = os.path.relpath(path, ROOT)
    if rel.split(os.sep)[0] in ("build", "tests", "bench"):
        return False
    return not re.search(r"_test\.cpp$", rel)


def cache_key(entry, salt):
    args = entry_args(entry)
    pre = subprocess.run(preprocess_args(args), cwd=entry["directory"], capture_output=True)
    if pre.returncode != 0:
        return None  # let clang-tidy report why it does not compile
    h = hashlib.sha256()
    h.update(salt)
    h.update("\0".join(args).encode())
    h.update(pre.stdout)
    return h.hexdigest()


def check(entry, tidy, build, cache, salt):
    key = cache_key(entry, salt)
    if key and os.path.exists(os.path.join(cache, key)):
        return entry["file"], True, True, ""
    proc = subprocess.run(
        [tidy, "-p", build, "--quiet", "--extra-arg=-Wno-unknown-warning-option", entry["file"]],
        capture_output=True, text=True)
    out = proc.stdout + proc.stderr
    # clang-tidy counts suppressed warnings in a trailer on stderr; drop those lines.
    out = "\n".join(l for l in out.splitlines() if not re.match(r"^\d+ warnings? (and \d+ errors? )?generated\.$", l)
                    and not l.startswith("Suppressed ") and not l.startswith("Use -header-filter")).strip()
    clean = proc.returncode == 0 and not WARNING.search(out) and "error:" not in out
    if clean and key:
        with open(os.path.join(cache, key), "w"):
            pass
    return entry["file"], clean, False, out


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=os.path.join(ROOT, "build", "linux"))
    p.add_argument("-j", type=int, default=2)
    p.add_argument("--all", action="store_true", help="check every file, ignoring earlier clean results")
    p.add_argument("files", nargs="*", help="only these sources (default: all of ours)")
    a = p.parse_args()

    build = os.path.abspath(a.build)
    db = os.path.join(build, "compile_commands.json")
    if not os.path.exists(db):
        sys.exit(f"{db} is missing: configure the build first (cmake --preset linux)")
    with open(db) as f:
        entries = [e for e in json.load(f) if our_file(e["file"])]
    if a.files:
        wanted = {os.path.realpath(x) for x in a.files}
        entries = [e for e in entries if os.path.realpath(e["file"]) in wanted]

    tidy = find_tidy()
    version = subprocess.run([tidy, "--version"], capture_output=True, text=True).stdout
    with open(os.path.join(ROOT, ".clang-tidy"), "rb") as f:
        salt = version.encode() + f.read()
    cache = os.path.join(build, "clang-tidy-cache")
    if a.all:
        shutil.rmtree(cache, ignore_errors=True)
    os.makedirs(cache, exist_ok=True)

    failed, cached = [], 0
    counts = collections.Counter()
    folders = collections.Counter()
    seen = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.j)) as pool:
        jobs = [pool.submit(check, e, tidy, build, cache, salt) for e in entries]
        for job in concurrent.futures.as_completed(jobs):
            path, clean, was_cached, out = job.result()
            cached += was_cached
            if clean:
                continue
            failed.append(path)
            print(f"== {os.path.relpath(path, ROOT)}")
            print(out, flush=True)
            for line in out.splitlines():
                m = WARNING.match(line)
                # A header's warning shows once per file that includes it: count it once.
                if m and line not in seen:
                    seen.add(line)
                    for name in m.group(5).split(","):
                        if name != "-warnings-as-errors":
                            counts[name] += 1
                    rel = os.path.relpath(m.group(1), ROOT)
                    folders[os.path.dirname(rel)] += 1

    if counts:
        print("== warnings by check")
        for name, n in counts.most_common():
            print(f"{n:5d} {name}")
        print("== warnings by folder")
        for name, n in sorted(folders.items()):
            print(f"{n:5d} {name}")
    print(f"clang-tidy: {len(entries)} files, {cached} unchanged since a clean check, "
          f"{len(failed)} with warnings")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
