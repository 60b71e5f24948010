#!/usr/bin/env python3
"""Runs clang-tidy on every source file of a native build, in parallel.

A file whose check came out clean is remembered by a hash of its preprocessed
source (comments kept, so NOLINT counts), its compile command, .clang-tidy and
the clang-tidy version, with the checkout's own folder taken out so that the
hash is the same in any clone; the next run checks only files whose hash
changed. The memory lives in the build folder, and the hashes of the files
that are clean now are also written to scripts/clang-tidy-clean.txt: committed
with the change, it lets a fresh clone (CI) skip what was checked already.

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


MEMORY = os.path.join(ROOT, "scripts", "clang-tidy-clean.txt")


def cache_key(entry, salt):
    args = entry_args(entry)
    pre = subprocess.run(preprocess_args(args), cwd=entry["directory"], capture_output=True)
    if pre.returncode != 0:
        return None  # let clang-tidy report why it does not compile
    # Paths inside the checkout (in the command and in the line markers) are
    # made relative to it: the same sources hash alike wherever they are cloned.
    root = ROOT.encode()
    h = hashlib.sha256()
    h.update(salt)
    h.update("\0".join(args).encode().replace(root, b"@ROOT@"))
    h.update(pre.stdout.replace(root, b"@ROOT@"))
    return h.hexdigest()


def read_memory():
    try:
        with open(MEMORY) as f:
            return {line.strip() for line in f if re.fullmatch(r"[0-9a-f]{64}", line.strip())}
    except OSError:
        return set()


def check(entry, tidy, build, cache, salt, remembered):
    key = cache_key(entry, salt)
    if key and (key in remembered or os.path.exists(os.path.join(cache, key))):
        if key in remembered and not os.path.exists(os.path.join(cache, key)):
            with open(os.path.join(cache, key), "w"):
                pass
        return entry["file"], True, True, "", key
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
    return entry["file"], clean, False, out, key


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

    remembered = set() if a.all else read_memory()
    failed, cached, clean_keys = [], 0, set()
    counts = collections.Counter()
    folders = collections.Counter()
    seen = set()
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, a.j)) as pool:
        jobs = [pool.submit(check, e, tidy, build, cache, salt, remembered) for e in entries]
        for job in concurrent.futures.as_completed(jobs):
            path, clean, was_cached, out, key = job.result()
            cached += was_cached
            if clean:
                if key:
                    clean_keys.add(key)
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
    # Only a whole run knows every file that is clean now; the memory holds
    # those and nothing else, so it never grows with old hashes.
    if not a.files:
        lines = "".join(k + "\n" for k in sorted(clean_keys))
        old = None
        try:
            with open(MEMORY) as f:
                old = f.read()
        except OSError:
            pass
        if old != lines:
            with open(MEMORY, "w") as f:
                f.write(lines)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
