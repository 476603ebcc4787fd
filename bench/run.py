"""Runs the benchmark suite and prints one table (Markdown) on standard output.

Usage:  python bench/run.py --current PYTHON [--baseline PYTHON] [options]

PYTHON is the interpreter of a virtual environment in which the module is installed
(scripts/bench builds them).  Every case runs in a fresh child process (bench/case.py), so
the peak memory is that of the case alone, and the module's own output on fd 1 is kept out
of the table.  Progress goes to standard error.
"""

import argparse
import concurrent.futures
import json
import math
import os
import pathlib
import platform
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
CASE = HERE / "case.py"

GB = 1024 ** 3

# The fixed suite.  "new_only" cases are not run on the baseline; "threads" rows repeat a
# case with a fixed pool size (the pool is sized once per process, so each is a process).
SUITE = [
    dict(key="penguins-5", label="penguins", data="penguins", min_support=0.05),
    dict(key="penguins-2", label="penguins", data="penguins", min_support=0.02),
    dict(key="g500x12", label="generated", data="gen", rows=500, attributes=12, min_support=0.1),
    dict(key="g1000x16", label="generated", data="gen", rows=1000, attributes=16, min_support=0.1),
    dict(key="g2000x8", label="generated", data="gen", rows=2000, attributes=8, min_support=0.05),
    dict(key="g4000x16", label="generated", data="gen", rows=4000, attributes=16, min_support=0.05),
    dict(key="g10000x16", label="generated", data="gen", rows=10000, attributes=16,
         min_support=0.05, new_only=True),
    dict(key="paths", label="path lengths, total order", kind="paths", size=4000),
    dict(key="paths-par", label="path lengths parallel, total order", kind="paths", size=4000,
         parallel=True),
]
THREAD_CASES = ["g1000x16", "g2000x8", "g4000x16", "g10000x16"]


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def child_case(case):
    keep = ("kind", "data", "rows", "attributes", "seed", "min_support", "threads", "verbose",
            "size", "parallel")
    spec = {k: case[k] for k in keep if k in case}
    spec.setdefault("kind", "mine")
    return spec


def found_codes(line):
    """The item codes of a "Found: {1+, 3-}, sup=5" trace line."""
    inside = line[line.index("{") + 1:line.index("}")]
    codes = []
    for item in filter(None, (part.strip() for part in inside.split(","))):
        codes.append((int(item[:-1]) - 1) * 2 + (1 if item[-1] == "-" else 0))
    return codes


def candidates_reaching_support(pattern, num_codes):
    """How many items the miner tries on `pattern` (None: the empty root pattern) past the
    orientation test, that is how many candidate support sets it computes."""
    if not pattern:
        return (num_codes + 1) // 2  # only increasing items start a pattern
    held = set(pattern)
    smallest = min(pattern)
    return sum(1 for code in range(num_codes)
               if code not in held and not (code % 2 == 1 and code < smallest))


def run_child(python, case, timeout, memory_limit, count_testing=False, env=None):
    """Runs one case in a child; returns its result dict, or {"error": ...}."""
    with tempfile.TemporaryDirectory(prefix="vgn-bench-") as tmp:
        out_path = os.path.join(tmp, "result.json")
        spec = child_case(case)
        if count_testing:
            spec["verbose"] = True
        proc = subprocess.Popen(
            [python, str(CASE), json.dumps(spec), out_path],
            stdout=subprocess.PIPE if count_testing else subprocess.DEVNULL,
            stderr=subprocess.PIPE, env=env, cwd=tmp)
        state = {"reason": None, "peak_seen": 0}

        def watch():
            # Kills the child when it exceeds the time or memory limit.
            started = time.monotonic()
            while proc.poll() is None:
                if time.monotonic() - started > timeout:
                    state["reason"] = "timeout"
                    proc.kill()
                    return
                try:
                    with open(f"/proc/{proc.pid}/status", encoding="ascii") as status:
                        for line in status:
                            if line.startswith("VmRSS:"):
                                rss = int(line.split()[1]) * 1024
                                state["peak_seen"] = max(state["peak_seen"], rss)
                                if rss > memory_limit:
                                    state["reason"] = "memory"
                                    proc.kill()
                                    return
                except (OSError, ValueError):
                    pass
                time.sleep(0.1)

        watcher = threading.Thread(target=watch, daemon=True)
        watcher.start()
        testing = 0
        tested = 0
        num_codes = 2 * case.get("attributes", 4)
        stderr_chunks = []
        reader = threading.Thread(target=lambda: stderr_chunks.append(proc.stderr.read()),
                                  daemon=True)
        reader.start()
        if count_testing:
            # Every recorded pattern is extended once; the root, the empty pattern, too.
            tested = candidates_reaching_support(None, num_codes)
            for line in proc.stdout:
                text = line.lstrip()
                if text.startswith(b"Testing "):
                    testing += 1
                elif text.startswith(b"Found: "):
                    tested += candidates_reaching_support(found_codes(text.decode()), num_codes)
        proc.wait()
        watcher.join()
        reader.join()
        if state["reason"]:
            return {"error": state["reason"]}
        if proc.returncode != 0 or not os.path.exists(out_path):
            text = b"".join(c for c in stderr_chunks if c).decode(errors="replace").strip()
            tail = text.splitlines()[-1] if text else f"exit status {proc.returncode}"
            if "MemoryError" in text or "bad_alloc" in text:
                return {"error": "memory"}
            if proc.returncode < 0:
                return {"error": "failed", "detail": f"killed by signal {-proc.returncode}"}
            return {"error": "failed", "detail": tail}
        with open(out_path, encoding="utf-8") as handle:
            result = json.load(handle)
        if count_testing:
            result["candidates"] = tested
            result["accepted"] = testing
        return result


def timed(python, case, args, env, repeats, timeout=None):
    """Best wall time over `repeats` child runs (fewer when a run is long)."""
    best = None
    for attempt in range(repeats):
        result = run_child(python, case, timeout or args.timeout, args.memory_limit * GB, env=env)
        if "error" in result:
            return result if best is None else best
        if best is None:
            best = result
        else:
            best["peak"] = max(best["peak"], result["peak"])
            best["and_ns"] = min(best["and_ns"], result["and_ns"])
            if result["wall"] < best["wall"]:
                best["wall"] = result["wall"]
            if result["digest"] != best["digest"]:
                best["unstable"] = True
        if result["wall"] > args.repeat_below:
            break
    return best


def fmt_time(seconds):
    if seconds is None:
        return "—"
    if seconds >= 100:
        return f"{seconds:.0f} s"
    if seconds >= 1:
        return f"{seconds:.2f} s"
    if seconds >= 1e-3:
        return f"{seconds * 1e3:.3g} ms"
    return f"{seconds * 1e6:.3g} µs"


def fmt_speed(x):
    return f"{x:,.0f}×" if x >= 10 else f"{x:.2f}×"


def fmt_ratio(x):
    return f"{x:.1f}" if x < 100 else f"{x:,.0f}"


def cpu_model():
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def fmt_bytes(n):
    if n >= GB:
        return f"{n / GB:.2f} GB"
    return f"{n / 1024 ** 2:.0f} MB"


def fmt_error(result):
    reason = result.get("error")
    if reason == "timeout":
        return "n/a (timeout)"
    if reason == "memory":
        return "n/a (memory)"
    if reason == "skipped-memory":
        return f"n/a (memory: needs ~{result['estimate'] / GB:.0f} GB)"
    if reason == "new-only":
        return "n/a (not run)"
    if "detail" in result:
        return f"n/a (failed: {result['detail'][:60]})"
    return "n/a (failed)"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--current", required=True, help="python of the current build")
    parser.add_argument("--baseline", help="python of the baseline build")
    parser.add_argument("--current-name", default="current tree")
    parser.add_argument("--baseline-name", default="baseline")
    parser.add_argument("--and-lib", help="shared library with the C AND kernel")
    parser.add_argument("--and-desc", default="", help="how the AND kernel was built")
    parser.add_argument("--timeout", type=float, default=300.0, help="seconds per case run")
    parser.add_argument("--baseline-timeout", type=float, default=600.0,
                        help="seconds per baseline case run")
    parser.add_argument("--baseline-jobs", type=int, default=4,
                        help="baseline cases run at the same time")
    parser.add_argument("--memory-limit", type=float, default=8.0, help="GB per case run")
    parser.add_argument("--repeats", type=int, default=3, help="timed runs of a short case")
    parser.add_argument("--repeat-below", type=float, default=5.0,
                        help="repeat a case only while its runs take less than this (s)")
    parser.add_argument("--only", help="comma-separated case keys to run")
    parser.add_argument("--no-threads", action="store_true", help="skip the 1/2-thread rows")
    args = parser.parse_args()

    env = dict(os.environ)
    if args.and_lib:
        env["VGN_BENCH_AND_LIB"] = args.and_lib
    else:
        env.pop("VGN_BENCH_AND_LIB", None)

    suite = SUITE
    if args.only:
        wanted = set(args.only.split(","))
        suite = [c for c in SUITE if c["key"] in wanted]
    thread_keys = [] if args.no_threads else [k for k in THREAD_CASES
                                              if any(c["key"] == k for c in suite)]

    # The current build first, one case at a time; then the baseline, whose cases are long
    # and single-threaded, a few at a time (never while a current case is timed).
    rows = []
    for case in suite:
        kind = case.get("kind", "mine")
        log(f"[{case['key']}] current ...")
        cur = timed(args.current, case, args, env, args.repeats)
        if kind == "mine" and "error" not in cur:
            log(f"[{case['key']}] current, verbose run to count candidates ...")
            counted = run_child(args.current, case, args.timeout, args.memory_limit * GB,
                                count_testing=True, env=env)
            cur["candidates"] = counted.get("candidates")
            if "error" in counted:
                cur["candidates_error"] = counted["error"]
        log(f"[{case['key']}] current: {cur.get('wall', cur.get('error'))}")
        rows.append([case, cur, None, None])
        for threads in (1, 2) if case["key"] in thread_keys else ():
            tcase = dict(case, threads=threads)
            log(f"[{case['key']}] current, {threads} thread(s) ...")
            rows.append([tcase, timed(args.current, tcase, args, env, args.repeats), None, cur])

    def baseline_of(case):
        kind = case.get("kind", "mine")
        if args.baseline is None or case.get("new_only"):
            return {"error": "new-only"}
        d = case.get("rows") or case.get("size") or 342
        a = case.get("attributes", 4)
        estimate = 16 * a * d * d if kind == "mine" else d * d
        if estimate > args.memory_limit * GB:
            return {"error": "skipped-memory", "estimate": estimate}
        log(f"[{case['key']}] baseline ...")
        base = timed(args.baseline, case, args, env, 1 if kind == "mine" else args.repeats,
                     timeout=args.baseline_timeout)
        log(f"[{case['key']}] baseline: {base.get('wall', base.get('error'))}")
        return base

    main_rows = [row for row in rows if row[3] is None]
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.baseline_jobs)) as pool:
        for row, base in zip(main_rows, pool.map(baseline_of, [row[0] for row in main_rows])):
            row[2] = base

    print_table(rows, args)


def print_table(rows, args):
    cores = os.cpu_count()
    try:
        usable = len(os.sched_getaffinity(0))
    except AttributeError:
        usable = cores
    and_kind = None
    mismatches, checks = [], 0
    header = ["case", "rows × attrs", "min support (threshold)", "patterns", "candidates",
              "wall time", "time / candidate", "peak memory", "speed-up", "time / cand. ÷ AND"]
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    one_thread = {}
    for case, cur, base, parent in rows:
        kind = case.get("kind", "mine")
        name = case["label"]
        if "threads" in case:
            name += f", {case['threads']} thread{'s' if case['threads'] > 1 else ''}"
        if kind == "mine":
            shape = f"{cur.get('rows', case.get('rows', 342))} × {cur.get('attributes', case.get('attributes', 4))}"
            support = f"{case['min_support']:g}"
            if "threshold" in cur:
                support += f" ({cur['threshold']})"
        else:
            shape = f"{case['size']} nodes"
            support = "—"
        if "error" in cur:
            cells = [name, shape, support, fmt_error(cur)] + ["—"] * 6
            lines.append("| " + " | ".join(cells) + " |")
            continue
        and_kind = cur.get("and_kind", and_kind)
        source = parent if parent is not None else cur
        candidates = source.get("candidates")
        patterns = cur["patterns"] if cur["patterns"] is not None else "—"
        if kind == "mine":
            if candidates:
                per = cur["wall"] / candidates
                per_text = fmt_time(per)
                ratio = fmt_ratio(per * 1e9 / cur["and_ns"])
            else:
                per_text = ratio = "n/a" if candidates is None else "—"
            cand_text = str(candidates) if candidates is not None else \
                fmt_error({"error": source.get("candidates_error", "failed")})
        else:
            cand_text, per_text = "—", "—"
            ratio = fmt_ratio(cur["wall"] * 1e9 / cur["and_ns"]) + " (whole call)"
            if not cur.get("correct", True):
                mismatches.append(f"{name}: wrong path lengths")
        if parent is not None:
            # A thread row: its speed-up is over the 1-thread run of the same case.
            if case["threads"] == 1:
                one_thread[case["key"]] = cur["wall"]
                speed = "1.00× (reference)"
            elif case["key"] in one_thread:
                speed = f"{one_thread[case['key']] / cur['wall']:.2f}× over 1 thread"
            else:
                speed = "—"
            checks += 1
            if cur["digest"] != parent["digest"]:
                mismatches.append(f"{name}: results differ from the default-thread run")
        elif base.get("error") == "timeout":
            speed = f"> {fmt_speed(args.baseline_timeout / cur['wall'])} (baseline timed out)"
        elif "error" in base:
            speed = fmt_error(base)
        else:
            speed = fmt_speed(base["wall"] / cur["wall"])
            checks += 1
            if base["digest"] != cur["digest"]:
                mismatches.append(f"{name} {support}: results differ from the baseline")
        if cur.get("unstable"):
            mismatches.append(f"{name} {support}: results differ between repeated runs")
        cells = [name, shape, support, str(patterns), cand_text, fmt_time(cur["wall"]), per_text,
                 fmt_bytes(cur["peak"]), speed, ratio]
        lines.append("| " + " | ".join(cells) + " |")

    kernel = {"C": f"a C loop ({args.and_desc or 'bench/and_kernel.c'})",
              "numpy": "numpy.bitwise_and on uint64 arrays"}.get(and_kind, "n/a")
    print(f"Machine: {cpu_model()}, {cores} cores ({usable} usable), Python "
          f"{platform.python_version()}; current: {args.current_name}; "
          f"baseline: {args.baseline_name if args.baseline else 'not run'}.")
    print()
    print("\n".join(lines))
    print()
    print("- wall time: the `mine()` call (or the path-length call) alone; each run is a fresh "
          "process on the default pool size unless a thread count is named; a case whose run "
          f"takes under {args.repeat_below:g} s is run up to {args.repeats} times and the best "
          "time is kept.")
    print("- candidates: the candidates tested, i.e. whose support set the miner computes: every "
          "item tried on the root and on each recorded pattern once its smallest item is an "
          "increase, counted from the trace of one extra verbose run (not timed); "
          "time / candidate = wall time ÷ candidates.")
    print("- peak memory: the child process's peak resident set (ru_maxrss), interpreter "
          "included.")
    print("- speed-up: baseline wall time ÷ current wall time, same case, same machine, same "
          f"run; limits per run: {args.timeout:.0f} s (baseline {args.baseline_timeout:.0f} s, "
          f"whose bound gives the \"> N×\" entries) and {args.memory_limit:g} GB resident (a "
          "baseline case estimated above it at 16·A·D² bytes is not started). The baseline "
          f"cases ran {max(1, args.baseline_jobs)} at a time, after all current cases. "
          "Thread rows compare with the 1-thread run of the same case.")
    print(f"- time / cand. ÷ AND: time per candidate ÷ the time of one word-wise AND of two D × D "
          f"bit relations (D·⌈D/64⌉ 64-bit words, best of 25 warm-cache samples), measured in "
          f"the same process by {kernel}.")
    if mismatches:
        print("- RESULT MISMATCH: " + "; ".join(mismatches) + ".")
    else:
        print(f"- results (digest of every pattern, its codes and support, in order) identical in "
              f"all {checks} comparisons with the baseline and between thread counts.")


if __name__ == "__main__":
    main()
