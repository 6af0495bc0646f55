#!/usr/bin/env python3
"""ctrfuzz speed: calls per second fuzzing the token example, built with
zo++ -fuzz, on each tier, and built without it (fuzzing blind) for
comparison.  The rate is ctrfuzz's own, from its last progress line: calls
(invariants included) over the time since the contract was loaded, so a
native image's compilation does not count.

usage: bench/fuzz_speed.py [BIN_DIR] [scenarios]
       BIN_DIR holds zo++ and ctrfuzz (default: build/stage/bin)
"""
import os
import re
import subprocess
import sys
import tempfile

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TARGET = 10000


def rate(ctrfuzz, container, tier, runs, cwd):
    r = subprocess.run([ctrfuzz, "-seed=1", f"-runs={runs}", f"-tier={tier}", container],
                       cwd=cwd, capture_output=True, text=True)
    if r.returncode != 0:
        return None, r.stderr.strip().splitlines()[-1]
    done = re.search(r"DONE\tcov: (\d+) .* calls: (\d+) calls/s: (\d+)", r.stderr)
    return int(done.group(3)), f"{done.group(2)} calls, {done.group(1)} edges"


def main():
    bindir = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else \
        os.path.join(TOP, "build", "stage", "bin")
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    zoxx, ctrfuzz = os.path.join(bindir, "zo++"), os.path.join(bindir, "ctrfuzz")
    source = os.path.join(TOP, "examples", "token", "token.cpp")
    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(tmp, "cache"))
        subprocess.run([zoxx, "-fuzz", "-o", "fuzz.ctrx", source], cwd=tmp, check=True)
        subprocess.run([zoxx, "-o", "plain.ctrx", source], cwd=tmp, check=True)
        os.environ.update(env)
        for container, what in (("fuzz.ctrx", "zo++ -fuzz"), ("plain.ctrx", "blind")):
            for tier in ("interp", "native"):
                calls_per_s, detail = rate(ctrfuzz, container, tier, runs, tmp)
                if calls_per_s is None:
                    print(f"{what:10} {tier:6}: not run: {detail}")
                    continue
                print(f"{what:10} {tier:6}: {calls_per_s:6} calls/s "
                      f"({calls_per_s / TARGET:.2f} of {TARGET}; {detail})")


if __name__ == "__main__":
    main()
