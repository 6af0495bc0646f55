#!/usr/bin/env python3
"""vetter's accuracy and speed on the corpus of vulnerable and fixed
contracts in tests/vetter/corpus.

Each contract marks the lines where a finding is expected with
`// expect: ID` (several IDs separated by commas).  Every contract goes
through `zo++ -vetter` with a JSON report; a finding of the expected
detector on an expected line is a true positive, any other finding a false
positive, an expected finding that is missing a false negative.  Prints
precision and recall per detector and in all, and the time vetter alone
takes per contract (the median of several runs on the contract's IR), with
its size in lines.  Targets: precision and recall of at least 95 %, and
under 1 s per contract of 1,000 lines.

usage: bench/vetter_accuracy.py [path/to/zo++] [-O LEVEL] [--runs N]
"""
import argparse
import collections
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(TOP, "tests", "vetter", "corpus")
EXPECT = re.compile(r"//\s*expect:\s*([a-z0-9-]+(?:\s*,\s*[a-z0-9-]+)*)")


def expected_findings(path):
    found = set()
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            match = EXPECT.search(line)
            if match:
                for detector in match.group(1).split(","):
                    found.add((detector.strip(), number))
    return found


def analyse(zo, source, work, level):
    name = os.path.basename(source)
    shutil.copy(source, os.path.join(work, name))
    report = name + ".json"
    argv = [zo, "-vetter", "-vetterOtherOption=--format=json -o " + report, name]
    if level:
        argv.insert(1, "-O" + level)
    subprocess.run(argv, cwd=work, check=True, stdout=subprocess.DEVNULL)
    with open(os.path.join(work, report), encoding="utf-8") as text:
        findings = json.load(text)["findings"]
    actual = {(f["detector"], f["location"]["line"]) for f in findings
              if f["location"]["file"].endswith(name)}
    stem = name[: -len(".cpp")]
    return actual, os.path.join(work, stem + ".ll"), os.path.join(work, stem + ".abi")


def vetter_seconds(vetter, ll, abi, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run([vetter, "--abi", abi, "-m", ll], check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


ACTION = """
void deposit{n}(const std::string &account, uint64_t amount) {{
  corvane::require_auth(corvane::self());
  uint64_t have = balances.get(account).value_or(0);
  corvane::check(have + amount >= have, "balance overflow");
  balances.set(account, have + amount);
  deposited.emit(account, amount);
}}

uint64_t spread{n}(const std::vector<std::string> &accounts, uint64_t amount) {{
  std::string from = corvane::caller();
  corvane::require_auth(from);
  corvane::check(accounts.size() <= 20 && !accounts.empty(), "1 to 20 accounts");
  uint64_t have = balances.get(from).value_or(0);
  uint64_t share = amount / accounts.size();
  corvane::check(have >= amount, "overdrawn");
  balances.set(from, have - share * accounts.size());
  for (const std::string &account : accounts)
    deposit_to(account, share);
  return share;
}}
"""


def synthetic_contract(lines):
    """A contract of about `lines` lines: pairs of actions like the corpus's."""
    head = ["#include <corvane/actions.hpp>", "", "#include <cstdint>", "#include <string>",
            "#include <vector>", "", "CORVANE_TABLE(balances, std::string, uint64_t);",
            "CORVANE_EVENT(deposited, std::string, uint64_t);", "",
            "static void deposit_to(const std::string &account, uint64_t amount) {",
            "  uint64_t have = balances.get(account).value_or(0);",
            "  corvane::check(have + amount >= have, \"balance overflow\");",
            "  balances.set(account, have + amount);", "}"]
    body, names, n = [], [], 0
    while len(head) + len(body) + 2 < lines:
        body += ACTION.format(n=n).splitlines()
        names += [f"deposit{n}", f"spread{n}"]
        n += 1
    return "\n".join(head + body + ["", f"CORVANE_ACTIONS({', '.join(names)})", ""])


def ratio(hits, total):
    return 100.0 * hits / total if total else 100.0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("zo", nargs="?", default=os.path.join(TOP, "build", "stage", "bin", "zo++"))
    parser.add_argument("-O", dest="level", default="", help="optimisation level for zo++")
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    vetter = os.path.join(os.path.dirname(args.zo), "vetter")

    counts = collections.defaultdict(lambda: [0, 0, 0])  # tp, fp, fn
    timings = []
    with tempfile.TemporaryDirectory(prefix="vetter-accuracy-") as work:
        for name in sorted(os.listdir(CORPUS)):
            if not name.endswith(".cpp"):
                continue
            source = os.path.join(CORPUS, name)
            expected = expected_findings(source)
            actual, ll, abi = analyse(args.zo, source, work, args.level)
            for detector, line in actual | expected:
                slot = counts[detector]
                if (detector, line) in actual and (detector, line) in expected:
                    slot[0] += 1
                elif (detector, line) in actual:
                    slot[1] += 1
                    print(f"false positive: {name}:{line} [{detector}]")
                else:
                    slot[2] += 1
                    print(f"false negative: {name}:{line} [{detector}]")
            with open(source, encoding="utf-8") as text:
                lines = sum(1 for _ in text)
            with open(ll, encoding="utf-8") as text:
                ir_lines = sum(1 for _ in text)
            timings.append((vetter_seconds(vetter, ll, abi, args.runs), lines, ir_lines, name))

    print(f"{'detector':<18} {'tp':>4} {'fp':>4} {'fn':>4} {'precision':>10} {'recall':>8}")
    total = [0, 0, 0]
    for detector in sorted(counts):
        tp, fp, fn = counts[detector]
        total = [total[0] + tp, total[1] + fp, total[2] + fn]
        print(f"{detector:<18} {tp:>4} {fp:>4} {fn:>4} {ratio(tp, tp + fp):>9.1f}% "
              f"{ratio(tp, tp + fn):>7.1f}%")
    tp, fp, fn = total
    print(f"{'all':<18} {tp:>4} {fp:>4} {fn:>4} {ratio(tp, tp + fp):>9.1f}% "
          f"{ratio(tp, tp + fn):>7.1f}%")

    seconds = [t for t, _, _, _ in timings]
    slowest = max(timings)
    with tempfile.TemporaryDirectory(prefix="vetter-speed-") as work:
        source = os.path.join(work, "generated", "large.cpp")
        os.mkdir(os.path.dirname(source))
        with open(source, "w", encoding="utf-8") as out:
            out.write(synthetic_contract(1000))
        actual, ll, abi = analyse(args.zo, source, work, args.level)
        with open(source, encoding="utf-8") as text:
            lines = sum(1 for _ in text)
        large = vetter_seconds(vetter, ll, abi, args.runs)
        print(f"vetter on a generated contract of {lines} lines: {large * 1000:.0f} ms, "
              f"{len(actual)} findings")

    print(f"vetter per contract: median {statistics.median(seconds) * 1000:.0f} ms, "
          f"slowest {slowest[0] * 1000:.0f} ms ({slowest[3]}, {slowest[1]} source lines, "
          f"{slowest[2]} IR lines), {len(timings)} contracts")
    return 0 if fp == 0 and fn == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
