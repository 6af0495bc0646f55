#!/usr/bin/env python3
"""Native images against the interpreter and against native C++.

Three CPU-heavy workloads (bench/contracts/): SHA-256 of 1 MiB computed in
contract code (not the host's sha256), std::sort of 200,000 generated
integers, and 100,000 std::map operations (insert or update,
lookup, an erase every eighth).  Each is one header, compiled two ways:
  - as a contract, `zo++ -aot` (its action `run(reps, n)`), run by ctrrun
    on the interpreter (`--tier=interp`, the container's module) and on its
    native image (`--tier=native`): the same module on both tiers.  The
    image is built with zo++'s defaults plus --aot-flags (none by default).
    The column `guard` is the same module compiled by wamrc with
    -skip-mem-bound-check (the runner's guard pages instead of explicit
    bounds checks), repacked with ctrpack: not what zo++ builds, shown to
    say how much of the image's time the checks take;
  - as native C++ with `clang++-14 -O2` and a tiny main (the reference;
    it uses libstdc++ where the contract has libc++), and again with
    libc++'s headers (those of the wasm32 package, header-only:
    -D_LIBCPP_DISABLE_EXTERN_TEMPLATE) as a second reference, the column
    `libc++`, which tells the library's share from the tier's.
Every run is a whole process; its CPU time (user + system, the kernel's
own accounting from wait4, children included) is what is measured.  The
workload repeats REPS times inside one process (each time on new data);
a run with REPS = 0 does everything else (process start, reading and
mapping the container, instantiating the module, decoding the call), and
its CPU time is subtracted:  per workload = (cpu(REPS) - cpu(0)) / REPS,
medians of --runs runs each, all kinds taken in turn (interp, image,
native, ...) so that drift on the machine hits them alike.  The
interpreter runs the workload once (REPS = 1), the native image and
native C++ --reps times.  The start-up runs are printed separately.
Targets: native image >= 30x faster than the interpreter, and at most
1.3x native C++.

Before timing, the outputs are checked: for each workload, the -aot
container on both tiers, the plain container (`zo++` without -aot) on the
interpreter and on the native tier (which compiles it once into the cache,
here a fresh $XDG_CACHE_HOME) print the same result, and each container's
two tiers print the same `instructions:` line; native C++ prints the same
result too.  Every timed run's output is checked against it as well.

Then the token example (examples/token/token.cpp):
  - wamrc on its module (`zo++ -o token.wasm`), with the options that
    `zo++ -aot` gives it (taken from `zo++ -v`): wall and CPU time of the
    whole compile, clang and ld.lld included; target under 2 s (CPU time
    is the steadier figure when other work shares the processors);
  - one `balance` call on a store made by `create` and `transfer` (the
    README's quick start), from the plain container's module in the
    interpreter and from the -aot container's native image: CPU of the
    whole process, and CPU per call beyond the first, from
    `--calls=CALLS` against `--calls=1` (each call is a fresh instance:
    for the image that is a new instance, memory reservation and the
    thread the image runs on); target: native less CPU.

usage: bench/aot_speed.py [--stage DIR] [--runs N] [--reps R] [--calls N]
                          [--clang PATH] [--aot-flags 'ZO++ OPTIONS']
"""
import argparse
import os
import shlex
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CONTRACTS = os.path.join(TOP, "bench", "contracts")
MAX_INSTRUCTIONS = str(10**12)

# name, header, n
WORKLOADS = [
    ("sha256", "sha256.hpp", 1 << 20),
    ("sort", "sort.hpp", 200000),
    ("map", "map.hpp", 100000),
]


def timed(argv, cwd, env=None):
    """Runs one process to its end; returns (cpu s, wall s, stdout, stderr)."""
    start = time.perf_counter()
    p = subprocess.Popen(argv, cwd=cwd, env=env, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    # Read both pipes to their end, then reap the process ourselves to get
    # its resource usage.
    out = p.stdout.read()
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    wall = time.perf_counter() - start
    p.returncode = os.waitstatus_to_exitcode(status)
    p.stdout.close()
    p.stderr.close()
    if p.returncode != 0:
        sys.exit(f"{shlex.join(argv)}: status {p.returncode}\n{err.decode(errors='replace')}")
    return usage.ru_utime + usage.ru_stime, wall, out, err


def instructions_line(err):
    lines = [l for l in err.decode(errors="replace").splitlines()
             if l.startswith("instructions:")]
    if len(lines) != 1:
        sys.exit(f"no single instructions line in:\n{err.decode(errors='replace')}")
    return lines[0]


def ctrrun_argv(ctrrun, container, tier, reps, n, extra=()):
    return [ctrrun, f"--tier={tier}", f"--max-instructions={MAX_INSTRUCTIONS}", *extra,
            container, "run", f'{{"reps": {reps}, "n": {n}}}']


def median(values):
    return statistics.median(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--stage", default=os.path.join(TOP, "build/stage"))
    parser.add_argument("--runs", type=int, default=7, help="timed runs of each kind")
    parser.add_argument("--reps", type=int, default=50,
                        help="repetitions of a workload in one native run")
    parser.add_argument("--calls", type=int, default=201,
                        help="calls in one process, for the cost per token call")
    parser.add_argument("--clang", default="clang++-14")
    parser.add_argument("--libcxx", default="/usr/lib/llvm-14/include/wasm32-wasi/c++/v1",
                        help="libc++ headers for the second native reference")
    parser.add_argument("--aot-flags", default="",
                        help="zo++ options beside -aot for the timed images (one string)")
    args = parser.parse_args()
    aot_flags = shlex.split(args.aot_flags)
    bin_dir = os.path.join(args.stage, "bin")
    zoxx, ctrrun = os.path.join(bin_dir, "zo++"), os.path.join(bin_dir, "ctrrun")

    with tempfile.TemporaryDirectory() as tmp:
        env = dict(os.environ, XDG_CACHE_HOME=os.path.join(tmp, "cache"))

        # Build: the contracts plain and -aot, and the native references.
        for name, header, _ in WORKLOADS:
            source = os.path.join(CONTRACTS, f"{name}_contract.cpp")
            subprocess.run([zoxx, f"-I{CONTRACTS}", "-o", f"{name}.ctrx", source],
                           cwd=tmp, check=True)
            shown = subprocess.run([zoxx, "-v", "-save-temps", "-aot", *aot_flags,
                                    f"-I{CONTRACTS}", "-o", f"{name}_aot.ctrx", source],
                                   cwd=tmp, check=True, capture_output=True, text=True).stderr
            # The same image without explicit bounds checks (guard pages), packed
            # with the same module: how much of the image's time they take.
            wamrc = shlex.split(next(l for l in shown.splitlines()
                                     if l.startswith(os.path.join(bin_dir, "wamrc"))))
            wamrc[wamrc.index("-o") + 1] = f"{name}_guard.aot"
            subprocess.run(wamrc[:1] + ["-skip-mem-bound-check"] + wamrc[1:], cwd=tmp, check=True)
            subprocess.run([os.path.join(bin_dir, "ctrpack"), "-o", f"{name}_guard.ctrx",
                            f"{name}_guard.aot", f"{name}_aot.abi", f"{name}_aot.wasm", "-aot"],
                           cwd=tmp, check=True, stdout=subprocess.DEVNULL)
            subprocess.run([zoxx, "-aot", f"-I{CONTRACTS}", "-o", f"{name}_default.ctrx", source],
                           cwd=tmp, check=True)
            subprocess.run([args.clang, "-O2", "-std=c++17", f"-I{CONTRACTS}",
                            f'-DWORKLOAD="{header}"', "-o", f"{name}_native",
                            os.path.join(CONTRACTS, "native_main.cpp")], cwd=tmp, check=True)
            # The same with libc++'s headers, the library the contracts use.
            subprocess.run([args.clang, "-O2", "-std=c++17", "-nostdinc++", "-isystem",
                            args.libcxx, "-D_LIBCPP_DISABLE_EXTERN_TEMPLATE", f"-I{CONTRACTS}",
                            f'-DWORKLOAD="{header}"', "-o", f"{name}_libcxx",
                            os.path.join(CONTRACTS, "native_main.cpp")], cwd=tmp, check=True)

        # Agreement: one repetition on every tier.
        expected = {}
        print("agreement (reps=1):")
        for name, _, n in WORKLOADS:
            seen = {}
            for container in (f"{name}_aot.ctrx", f"{name}_guard.ctrx", f"{name}.ctrx"):
                for tier in ("interp", "native"):
                    _, _, out, err = timed(ctrrun_argv(ctrrun, container, tier, 1, n), tmp, env)
                    seen[container, tier] = (out, instructions_line(err))
            _, _, native_out, _ = timed([f"./{name}_native", "1", str(n)], tmp)
            outs = {out for out, _ in seen.values()} | {native_out}
            if len(outs) != 1:
                sys.exit(f"{name}: the tiers disagree: {seen} native C++ {native_out!r}")
            for container in (f"{name}_aot.ctrx", f"{name}_guard.ctrx", f"{name}.ctrx"):
                a, b = seen[container, "interp"][1], seen[container, "native"][1]
                if a != b:
                    sys.exit(f"{name}: {container}: interp {a!r} but native {b!r}")
            expected[name] = native_out
            # The image of a plain `zo++ -aot`: checked and reported, not timed.
            default = {}
            for tier in ("interp", "native"):
                r = subprocess.run(ctrrun_argv(ctrrun, f"{name}_default.ctrx", tier, 1, n),
                                   cwd=tmp, env=env, capture_output=True)
                last = r.stderr.decode(errors="replace").strip().splitlines()
                default[tier] = (r.returncode, r.stdout, last)
            if default["interp"] != default["native"] or default["native"][1] != native_out:
                print(f"  {name:<7} plain `zo++ -aot` image DISAGREES with its module: "
                      f"native status {default['native'][0]}, {default['native'][2]}; "
                      f"interp status {default['interp'][0]}, {default['interp'][2]}")
            print(f"  {name:<7} output {native_out.decode().strip()}  "
                  f"-aot: {seen[f'{name}_aot.ctrx', 'interp'][1]} on both tiers; "
                  f"plain: {seen[f'{name}.ctrx', 'interp'][1]} on both tiers")

        # Timing.
        def expect(name, reps, n):
            # The result of REPS repetitions, from native C++ once.
            key = (name, reps)
            if key not in expected:
                expected[key] = timed([f"./{name}_native", str(reps), str(n)], tmp)[2]
            return expected[key]

        print()
        print(f"CPU seconds per workload (median of {args.runs} runs, start-up subtracted); "
              f"interp runs it once, the image and native C++ {args.reps} times")
        print(f"{'workload':<8} {'interp':>8} {'image':>8} {'guard':>8} {'native':>8} "
              f"{'libc++':>8} {'interp/image':>12} {'image/native':>12} {'guard/native':>12} "
              f"{'image/libc++':>12}   reps=0 runs: interp/image/native (ms)")
        verdicts = []
        for name, _, n in WORKLOADS:
            aot = f"{name}_aot.ctrx"
            kinds = {
                "interp": lambda r: ctrrun_argv(ctrrun, aot, "interp", r, n),
                "image": lambda r: ctrrun_argv(ctrrun, aot, "native", r, n),
                "guard": lambda r: ctrrun_argv(ctrrun, f"{name}_guard.ctrx", "native", r, n),
                "native": lambda r: [f"./{name}_native", str(r), str(n)],
                "libc++": lambda r: [f"./{name}_libcxx", str(r), str(n)],
            }
            reps = {k: args.reps for k in kinds}
            reps["interp"] = 1
            cpu = {(k, r): [] for k in kinds for r in (0, reps[k])}
            for _ in range(args.runs):
                for kind, argv in kinds.items():
                    for r in (reps[kind], 0):
                        t, _, out, _ = timed(argv(r), tmp, env)
                        if out != expect(name, r, n):
                            sys.exit(f"{name} {kind} reps={r}: {out!r}")
                        cpu[kind, r].append(t)
            per = {k: (median(cpu[k, reps[k]]) - median(cpu[k, 0])) / reps[k] for k in kinds}
            start = {k: median(cpu[k, 0]) for k in kinds}
            speedup = per["interp"] / per["image"]
            slowdown = per["image"] / per["native"]
            verdicts.append((name, speedup, slowdown))
            print(f"{name:<8} {per['interp']:>8.4f} {per['image']:>8.4f} {per['guard']:>8.4f} "
                  f"{per['native']:>8.4f} {per['libc++']:>8.4f} {speedup:>12.1f} {slowdown:>12.2f} "
                  f"{per['guard'] / per['native']:>12.2f} "
                  f"{per['image'] / per['libc++']:>12.2f}   "
                  f"{start['interp'] * 1e3:.1f} / {start['image'] * 1e3:.1f} / "
                  f"{start['native'] * 1e3:.1f}")
        for name, speedup, slowdown in verdicts:
            print(f"  {name}: image {speedup:.1f}x faster than interp (target >= 30: "
                  f"{'met' if speedup >= 30 else 'MISSED'}), {slowdown:.2f}x native C++ "
                  f"(target <= 1.3: {'met' if slowdown <= 1.3 else 'MISSED'})")

        # The token example: wamrc's compile time and one call.
        token = os.path.join(TOP, "examples/token/token.cpp")
        shown = subprocess.run([zoxx, "-v", "-aot", "-save-temps", "-o", "token_aot.ctrx", token],
                               cwd=tmp, check=True, capture_output=True, text=True).stderr
        wamrc_lines = [l for l in shown.splitlines() if l.startswith(os.path.join(bin_dir, "wamrc"))]
        if len(wamrc_lines) != 1:
            sys.exit(f"zo++ -v -aot ran no single wamrc:\n{shown}")
        wamrc_argv = shlex.split(wamrc_lines[0])
        subprocess.run([zoxx, "-o", "token.wasm", token], cwd=tmp, check=True)
        # The same command on the module of `zo++ -o token.wasm`.
        out_at = wamrc_argv.index("-o") + 1
        wamrc_argv[out_at] = "bench_token.aot"
        wamrc_argv[-1] = "token.wasm"
        timed(wamrc_argv, tmp)  # warm the caches
        compiles = [timed(wamrc_argv, tmp)[:2] for _ in range(args.runs)]
        wall = median(w for _, w in compiles)
        cpu_s = median(c for c, _ in compiles)
        print()
        print(f"wamrc on the token module ({os.path.getsize(os.path.join(tmp, 'token.wasm'))} "
              f"bytes; {shlex.join(wamrc_argv[1:])}):")
        print(f"  median wall {wall:.3f} s, cpu {cpu_s:.3f} s "
              f"(min/max wall {min(w for _, w in compiles):.3f}/"
              f"{max(w for _, w in compiles):.3f}); target < 2 s: "
              f"{'met' if wall < 2 else 'MISSED'} by wall, {'met' if cpu_s < 2 else 'MISSED'} "
              f"by cpu (wall waits for the processor on a loaded machine)")

        # A store as in the quick start, then `balance` calls on it.
        subprocess.run([zoxx, "-o", "token.ctrx", token], cwd=tmp, check=True)
        for action, arguments in (("create", '{"issuer": "alice", "supply": 1000}'),
                                  ("transfer", '{"to": "bob", "amount": 5}')):
            timed([ctrrun, "--storage=token.db", "token.ctrx", action, arguments], tmp, env)
        call_kinds = {
            "module (interp)": ("token.ctrx", "interp"),
            "image (native)": ("token_aot.ctrx", "native"),
        }

        def balance_argv(container, tier, calls):
            return [ctrrun, f"--tier={tier}", "--storage=token.db", f"--calls={calls}",
                    container, "balance", '{"account": "bob"}']

        call_cpu = {(k, c): [] for k in call_kinds for c in (1, args.calls)}
        counts = {}
        for _ in range(args.runs * 2):
            for kind, (container, tier) in call_kinds.items():
                for calls in (1, args.calls):
                    t, _, out, err = timed(balance_argv(container, tier, calls), tmp, env)
                    if out != b"5\n" * calls:
                        sys.exit(f"token {kind}: {out[:100]!r}")
                    call_cpu[kind, calls].append(t)
                    if calls == 1:
                        counts[kind] = instructions_line(err)
        print()
        print(f"token `balance` call (median of {args.runs * 2} runs; "
              f"per call: (cpu(--calls={args.calls}) - cpu(--calls=1)) / {args.calls - 1}):")
        per_call = {}
        for kind in call_kinds:
            one = median(call_cpu[kind, 1])
            per_call[kind] = (median(call_cpu[kind, args.calls]) - one) / (args.calls - 1)
            print(f"  {kind:<16} one-call process {one * 1e3:7.2f} ms cpu; "
                  f"per further call {per_call[kind] * 1e6:8.1f} us cpu; {counts[kind]}")
        m, i = median(call_cpu["module (interp)", 1]), median(call_cpu["image (native)", 1])
        pm, pi = per_call["module (interp)"], per_call["image (native)"]
        print(f"  ratio image/module: one-call process {i / m:.3f}, per call {pi / pm:.3f}; "
              f"target < 1: {'met' if i < m else 'MISSED'} (process), "
              f"{'met' if pi < pm else 'MISSED'} (per call)")


if __name__ == "__main__":
    main()
