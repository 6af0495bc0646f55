#!/usr/bin/env python3
"""ctrfuzz speed: calls per second fuzzing the token example, built with
zo++ -fuzz, on each tier, and built without it (fuzzing blind) for
comparison.  Two rates per run: calls (invariants included) per second of
ctrfuzz's CPU time, the whole run with its start, which a busy machine does
not change; and ctrfuzz's own rate from its last progress line, calls over
the wall-clock time since the contract was loaded.  A native image is
compiled, and cached, before the runs that are measured.

usage: bench/fuzz_speed.py [BIN_DIR] [scenarios]
       BIN_DIR holds zo++ and ctrfuzz (default: build/stage/bin)
"""
import os
import re
import resource
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET = 10000


def cpu_seconds():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def fuzz(ctrfuzz, container, tier, runs, cwd):
    """(calls, calls per CPU second, ctrfuzz's calls/s), or None and why."""
    before = cpu_seconds()
    r = subprocess.run([ctrfuzz, "-seed=1", f"-runs={runs}", f"-tier={tier}", container],
                       cwd=cwd, capture_output=True, text=True)
    spent = cpu_seconds() - before
    if r.returncode != 0:
        return None, r.stderr.strip().splitlines()[-1]
    done = re.search(r"DONE\tcov: \d+ .* calls: (\d+) calls/s: (\d+)", r.stderr)
    calls = int(done.group(1))
    return (calls, calls / spent, int(done.group(2))), None


def main():
    bindir = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else \
        os.path.join(TOP, "build", "stage", "bin")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    zoxx, ctrfuzz = os.path.join(bindir, "zo++"), os.path.join(bindir, "ctrfuzz")
    source = os.path.join(TOP, "examples", "token", "token.cpp")
    with tempfile.TemporaryDirectory() as tmp:
        os.environ["XDG_CACHE_HOME"] = os.path.join(tmp, "cache")
        subprocess.run([zoxx, "-fuzz", "-o", "fuzz.ctrx", source], cwd=tmp, check=True)
        subprocess.run([zoxx, "-o", "plain.ctrx", source], cwd=tmp, check=True)
        for container, what in (("fuzz.ctrx", "zo++ -fuzz"), ("plain.ctrx", "blind")):
            for tier in ("interp", "native"):
                fuzz(ctrfuzz, container, tier, 1, tmp)  # compiles and caches native code
                measured, why = fuzz(ctrfuzz, container, tier, runs, tmp)
                if not measured:
                    print(f"{what:10} {tier:6}: not run: {why}")
                    continue
                calls, per_cpu_second, reported = measured
                print(f"{what:10} {tier:6}: {per_cpu_second:6.0f} calls per CPU second "
                      f"({per_cpu_second / TARGET:.2f} of {TARGET}); ctrfuzz: {reported} calls/s; "
                      f"{calls} calls")


if __name__ == "__main__":
    main()
