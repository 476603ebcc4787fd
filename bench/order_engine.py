"""The order engine's targets: the current build beside revision d80102d, side by side in
one run, every case a child process of its own per build (bench/order_case.py).

Usage:  python bench/order_engine.py [--baseline-python PATH] [--current-python PATH | --current-rev REV]
                                     [--only KEY,KEY | --all] [--repeat N] [--keep median|best]
                                     [--threads N] [--timeout S]

The tables are generated (bench/generate.py): the measured flights and diamonds tables are
not on this machine, so `generate_real` gives tables of their shapes. Each table is made
once, saved as a float64 .npy file under .bench/order-tables/ (kept for later runs) and
loaded by every child as an array whose buffer the miner reads, so no child holds the
table as Python lists. Cases (--only takes these keys):

- flights: generate_real(327346, 8) at 0.01, order engine, 1 thread and every core;
- flights-low: the same at 0.002 (long candidates; minutes on one thread, so only
  when named in --only or with --all, as the order engine's one-thread row of many-16);
- diamonds: generate_real(53940, 7, seed=3) at 0.01 and 0.002, order engine, 1 thread
  and every core;
- g1e6: generate(1000000, 8) at 0.05, order engine, 1 thread; its memory is the rise of
  the resident set during load+mine over the resident set just before loading (the
  absolute peak in brackets), and the memory ratio is that of the rises;
- conversion: on the g1e6 table, 1 thread, in one child per build: numpy's stable
  argsort of the 8 columns one after another (each a contiguous float64 column), then
  the native conversion alone, timed between the verbose miner's lines "Converting to
  gradual items..." and "Created ... virtual transactions" as this process reads them
  (the engine choice's scan of the table for short rows and NaN, the index's
  allocation, and each column's sort and ranks), and the whole mine() at a threshold above the row
  count (that conversion, plus the pair bounds, which the order engine skips on a
  table without NaN, and the single items tried at the root);
- many-16: generate(1000, 16) at 15 rows; many-30: generate(300, 30) at 20 rows; each
  with the relation engine, the order engine and the automatic choice, 1 thread and
  every core.

Builds alternate (baseline, current, baseline, current, ...) so that the shared
machine's load falls on both alike. Prints one Markdown table on standard output
(progress on standard error): wall time of mine() per build and their ratio, peak
resident set per build and their ratio, patterns, whether the digests (those of
bench/case.py) agree, and each build's speed-up at every core over one thread.
Without --baseline-python, revision d80102d is built into .bench/order-baseline/venv
the way scripts/bench builds its baseline (again only when that venv holds another
revision, or with --rebuild); --current-rev REV builds a committed current revision
into .bench/order-current/venv the same way.
"""

import argparse
import hashlib
import json
import os
import pathlib
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent
CASE = HERE / "order_case.py"
BASELINE_REV = "d80102d"

# name: (generator in bench/generate.py, rows, attributes, seed)
TABLES = {
    "flights": ("generate_real", 327346, 8, 0),
    "diamonds": ("generate_real", 53940, 7, 3),
    "g1e6": ("generate", 1_000_000, 8, 0),
    "g1000x16": ("generate", 1000, 16, 0),
    "g300x30": ("generate", 300, 30, 0),
}
EVERY_CORE = "every core"
BOTH = (1, EVERY_CORE)
MANY_ENGINES = ("relations", "orders", "auto")

# key: its rows' (table, min_support, engine, thread counts); min_support None is the
# conversion's threshold above the row count.
CASES = {
    "flights": [("flights", 0.01, "orders", BOTH)],
    "flights-low": [("flights", 0.002, "orders", BOTH)],
    "diamonds": [("diamonds", 0.01, "orders", BOTH), ("diamonds", 0.002, "orders", BOTH)],
    "g1e6": [("g1e6", 0.05, "orders", (1,))],
    "conversion": [("g1e6", None, "orders", (1,))],
    "many-16": [("g1000x16", 15, engine, BOTH) for engine in MANY_ENGINES],
    "many-30": [("g300x30", 20, engine, BOTH) for engine in MANY_ENGINES],
}
# Rows of minutes per build: run when their case is named in --only, or with --all.
LONG_ROWS = {("flights-low", None, None), ("many-16", "orders", 1)}  # (key, engine, threads); None: any
MB = 2 ** 20


def is_long(key, engine=None, threads=None):
    return (key, None, None) in LONG_ROWS or (key, engine, threads) in LONG_ROWS


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def monotonic():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


# --- builds ----------------------------------------------------------------------------

def built_python(name, rev, rebuild):
    """The interpreter of .bench/order-NAME/venv holding `rev`, built as scripts/bench
    builds its baseline: the revision's sources from git archive, its build requirements
    and numpy in a fresh venv, then pip install without build isolation."""
    import tomllib

    work = ROOT / ".bench" / f"order-{name}"
    venv = work / "venv"
    python = venv / "bin" / "python"
    full = subprocess.run(["git", "-C", str(ROOT), "rev-parse", rev], capture_output=True, text=True,
                          check=True).stdout.strip()
    stamp = venv / "vgn-revision"
    if not rebuild and python.exists() and stamp.exists() and stamp.read_text().strip() == full:
        return python
    log(f"=== building {rev} into {venv}")
    src = work / "src"
    shutil.rmtree(src, ignore_errors=True)
    shutil.rmtree(venv, ignore_errors=True)
    src.mkdir(parents=True)
    archive = subprocess.Popen(["git", "-C", str(ROOT), "archive", full], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", str(src)], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        sys.exit(f"git archive {rev} failed")
    requires = tomllib.loads((src / "pyproject.toml").read_text())["build-system"]["requires"]
    import numpy

    # This interpreter's numpy, so that both builds' children argsort with the same one.
    subprocess.run([sys.executable, "-m", "venv", str(venv)], check=True)
    pip = [str(venv / "bin" / "pip"), "install", "-q", "--disable-pip-version-check"]
    subprocess.run(pip + list(requires) + [f"numpy=={numpy.__version__}"], check=True)
    env = dict(os.environ)
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", "6")
    subprocess.run(pip + ["--no-build-isolation", "-C", f"build-dir={work / 'build'}", str(src)], check=True, env=env)
    stamp.write_text(full + "\n")
    return python


def revision_of_tree():
    head = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short", "HEAD"], capture_output=True,
                          text=True).stdout.strip()
    return f"working tree at {head}" if head else "working tree"


# --- tables ----------------------------------------------------------------------------

def table_path(name):
    """The .npy file of a table, generated on first use. Its name carries a hash of the
    generator's source, so a changed generator makes new tables."""
    import numpy as np

    sys.path.insert(0, str(HERE))
    import generate

    maker, rows, attributes, seed = TABLES[name]
    source = hashlib.sha256((HERE / "generate.py").read_bytes()).hexdigest()[:12]
    folder = ROOT / ".bench" / "order-tables"
    path = folder / f"{maker}-{rows}x{attributes}-s{seed}-{source}.npy"
    if not path.exists():
        log(f"generating {name}: {maker}({rows}, {attributes}, seed={seed}) ...")
        folder.mkdir(parents=True, exist_ok=True)
        table = np.array(getattr(generate, maker)(rows, attributes, seed), dtype=np.float64)
        partial = path.with_suffix(".partial.npy")
        np.save(partial, table)
        os.replace(partial, path)
    return path


# --- children --------------------------------------------------------------------------

def run_child(python, spec, timeout):
    """One child; its result dict with the moments (CLOCK_MONOTONIC) at which this process
    read each of its progress lines, or {"error": ...}."""
    with tempfile.TemporaryDirectory(prefix="vgn-order-") as tmp:
        out = os.path.join(tmp, "result.json")
        proc = subprocess.Popen([python, str(CASE), json.dumps(spec), out], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=tmp)
        lines = []
        errors = []

        def read_lines():
            # Raw reads: a line is stamped as soon as the child's write lands.
            pending = b""
            while True:
                chunk = os.read(proc.stdout.fileno(), 1 << 16)
                if not chunk:
                    return
                stamp = monotonic()
                pending += chunk
                *done, pending = pending.split(b"\n")
                lines.extend((stamp, line.decode(errors="replace")) for line in done)

        readers = [threading.Thread(target=read_lines, daemon=True),
                   threading.Thread(target=lambda: errors.append(proc.stderr.read()), daemon=True)]
        for reader in readers:
            reader.start()
        try:
            proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
            return {"error": f"over {timeout:.0f} s"}
        except BaseException:
            # Interrupted or terminated: the child must not go on loading the machine.
            proc.kill()
            proc.wait()
            raise
        finally:
            for reader in readers:
                reader.join()
        if proc.returncode != 0 or not os.path.exists(out):
            text = b"".join(errors).decode(errors="replace").strip()
            tail = text.splitlines()[-1] if text else f"exit status {proc.returncode}"
            return {"error": "failed", "detail": tail}
        with open(out, encoding="utf-8") as handle:
            result = json.load(handle)
        result["lines"] = lines
        return result


def line_moment(result, prefix):
    return next((stamp for stamp, text in result["lines"] if text.startswith(prefix)), None)


def with_conversion(result):
    """The conversion's time from the moments its two progress lines were read."""
    if "error" in result:
        return result
    started = line_moment(result, "Converting to gradual items...")
    ended = line_moment(result, "Created ")
    if started is None or ended is None or not started < ended:
        return {"error": "conversion lines not read apart"}
    return dict(result, conversion=ended - started)


# --- the run ---------------------------------------------------------------------------

def keep(values, how):
    return min(values) if how == "best" else statistics.median_low(values)


def summary(runs, how):
    """One build's kept figures over its runs (the first error if any run failed)."""
    failed = next((r for r in runs if "error" in r), None)
    if failed:
        return failed
    digests = {r["digest"] for r in runs}
    kept = {"digest": digests.pop() if len(digests) == 1 else "unstable", "patterns": runs[0]["patterns"],
            "threshold": runs[0]["threshold"]}
    for figure in ("wall", "peak", "peak_rise", "conversion", "argsort"):
        if figure in runs[0]:
            kept[figure] = keep([r[figure] for r in runs], how)
    kept["peak_was_reset"] = all(r.get("peak_was_reset", True) for r in runs)
    return kept


def measure(pythons, spec, args):
    """Both builds' runs of one row, alternating; the kept figures of each."""
    runs = {name: [] for name in pythons}
    for attempt in range(args.repeat):
        for name, python in pythons.items():
            log(f"  {name} ({attempt + 1}/{args.repeat}) ...")
            result = run_child(python, spec, args.timeout)
            if spec["mode"] == "conversion":
                result = with_conversion(result)
            runs[name].append(result)
    return {name: summary(r, args.keep) for name, r in runs.items()}


def seconds(value):
    return f"{value:.3f} s" if value < 10 else f"{value:.1f} s"


def wall_cell(result):
    return result["error"] if "error" in result else seconds(result["wall"])


def memory_cell(result, rise):
    if "error" in result:
        return ""
    if rise:
        return f"+{result['peak_rise'] / MB:.0f} MB ({result['peak'] / MB:.0f} MB)"
    return f"{result['peak'] / MB:.0f} MB"


def ratio(current, baseline):
    return f"{current / baseline:.2f}" if baseline else ""


def table_row(cells):
    return "| " + " | ".join(str(c) for c in cells) + " |"


def key_rows(key, measured):
    """The table's rows of one case key, from (label, support, engine, threads, results)."""
    # Every engine, thread count and build must find the same patterns at one threshold.
    digests = {}
    for _, support, _, _, results in measured:
        digests.setdefault(support, set()).update(r["digest"] for r in results.values() if "digest" in r)
    one_thread = {}
    rise = key == "g1e6"
    for label, support, engine, threads, results in measured:
        base, cur = results["baseline"], results["current"]
        done = "error" not in base and "error" not in cur
        notes = []
        speedups = ["", ""]
        for side, name in enumerate(("baseline", "current")):
            result = results[name]
            if "error" in result:
                if result.get("detail"):
                    notes.append(f"{name}: {result['detail']}")
                continue
            if threads == 1:
                one_thread[label, name] = result["wall"]
            elif (label, name) in one_thread:
                speedups[side] = f"{one_thread[label, name] / result['wall']:.2f}×"
        if rise:
            notes.append("memory: rise of load+mine over the RSS before loading (absolute peak)")
            if not all(r.get("peak_was_reset", True) for r in (base, cur)):
                notes.append("peak not reset: the rise is an upper bound")
        equal = ("yes" if len(digests[support]) == 1 and "unstable" not in digests[support] else "NO") if done else ""
        patterns = next((r["patterns"] for r in (cur, base) if "patterns" in r), "")
        memory_key = "peak_rise" if rise else "peak"
        memory_ratio = ratio(cur[memory_key], base[memory_key]) if done else ""
        if key != "conversion":
            yield table_row([label, threads, wall_cell(base), wall_cell(cur),
                             ratio(cur["wall"], base["wall"]) if done else "",
                             memory_cell(base, rise), memory_cell(cur, rise), memory_ratio, patterns, equal,
                             *speedups, "; ".join(notes)])
            continue
        # One child per build gives the three conversion rows.
        yield table_row(["conversion: numpy argsort(kind=\"stable\") of the 8 columns", threads,
                         *figure_cells(base, cur, "argsort"), "", "", "", "", "",
                         "", "", "the yardstick of the row below, timed in the same child"])
        against = [f"{name}: {results[name]['conversion'] / results[name]['argsort']:.2f} × argsort"
                   for name in ("baseline", "current") if "error" not in results[name]]
        yield table_row(["conversion: native (between its verbose lines)", threads,
                         *figure_cells(base, cur, "conversion"),
                         memory_cell(base, False), memory_cell(cur, False), memory_ratio, patterns, equal,
                         "", "", "; ".join(against + notes + ["peak RSS: the whole child"])])
        yield table_row([f"conversion: mine() at threshold {base.get('threshold', cur.get('threshold', ''))} (none reached)",
                         threads, *figure_cells(base, cur, "wall"), "", "", "", patterns, equal, "", "",
                         "conversion + pair bounds (skipped by the order engine without NaN) + single items at the root"])


def figure_cells(base, cur, figure):
    done = "error" not in base and "error" not in cur
    cells = [seconds(r[figure]) if "error" not in r else r["error"] for r in (base, cur)]
    return cells + [ratio(cur[figure], base[figure]) if done else ""]


def main():
    first, _, rest = __doc__.partition("\n\n")
    parser = argparse.ArgumentParser(description=" ".join(first.split()), epilog=rest.partition("\n\n")[2],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--baseline-python", help=f"interpreter of a venv holding the baseline build "
                                                  f"(default: {BASELINE_REV} built into .bench/order-baseline/venv)")
    parser.add_argument("--baseline-name", default=BASELINE_REV, help="the baseline's revision, for the header")
    parser.add_argument("--current-python", help="interpreter of a venv holding the current build (default: "
                                                 "this one)")
    parser.add_argument("--current-name", help="the current build's revision, for the header (default: this "
                                               "working tree's HEAD when the current build is this interpreter's)")
    parser.add_argument("--current-rev", help="build this committed revision into .bench/order-current/venv and "
                                              "use it as the current build")
    parser.add_argument("--rebuild", action="store_true", help="build the revisions again even where their venv "
                                                                "already holds them")
    parser.add_argument("--only", help="comma-separated case keys (%s)" % ", ".join(CASES))
    parser.add_argument("--all", action="store_true", help="every case and row, the long ones too")
    parser.add_argument("--repeat", type=int, default=1, help="runs of each build per row (default 1)")
    parser.add_argument("--keep", choices=("median", "best"), default="median",
                        help="which of the runs a figure keeps (default: median; the lower middle one "
                             "for an even count)")
    parser.add_argument("--threads", type=int, default=len(os.sched_getaffinity(0)),
                        help="the pool size of 'every core' (default: the cores this process may run on)")
    parser.add_argument("--timeout", type=float, default=1800, help="seconds one child may take (default 1800)")
    args = parser.parse_args()
    if args.only:
        keys = args.only.split(",")
        unknown = [k for k in keys if k not in CASES]
        if unknown:
            parser.error("unknown case %s (known: %s)" % (", ".join(unknown), ", ".join(CASES)))
    else:
        keys = [k for k in CASES if args.all or not is_long(k)]
    run_long = bool(args.only) or args.all
    if args.repeat < 1:
        parser.error("--repeat must be at least 1")

    if args.current_python and args.current_rev:
        parser.error("--current-python and --current-rev name two current builds")
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(128 + signal.SIGTERM))
    baseline = args.baseline_python or str(built_python("baseline", BASELINE_REV, args.rebuild))
    if args.current_rev:
        current = str(built_python("current", args.current_rev, args.rebuild))
        current_name = args.current_name or args.current_rev
    else:
        current = args.current_python or sys.executable
        current_name = args.current_name or (
            "the build of --current-python" if args.current_python else revision_of_tree())
    pythons = {"baseline": baseline, "current": current}
    cores = len(os.sched_getaffinity(0))
    print(f"{cores} cores (os.sched_getaffinity; os.cpu_count {os.cpu_count()}), every core = {args.threads} "
          f"threads; baseline {args.baseline_name} ({baseline}), current {current_name} ({current}); "
          f"{args.keep} of {args.repeat} run(s) per build; load average at the start "
          + " ".join(f"{x:.1f}" for x in os.getloadavg()))
    print()
    print(table_row(["case", "threads", "baseline wall", "current wall", "current / baseline",
                     "baseline peak RSS", "current peak RSS", "current / baseline", "patterns", "digest equal",
                     "baseline every-core speed-up", "current every-core speed-up", "notes"]))
    print("|" + "---|" * 13, flush=True)
    for key in keys:
        measured = []
        for table, support, engine, counts in CASES[key]:
            path = str(table_path(table))
            mode = "conversion" if key == "conversion" else "mine"
            label = key if support is None else f"{key} @ {support}"
            if key.startswith("many"):
                label += f" ({engine})"
            for count in counts:
                threads = args.threads if count == EVERY_CORE else count
                if count == EVERY_CORE and threads == 1 and 1 in counts:
                    continue
                if not run_long and is_long(key, engine, count):
                    skipped = {"error": "long: not run (--all)"}
                    measured.append((label, support, engine, threads, {"baseline": skipped, "current": skipped}))
                    continue
                spec = dict(table=path, min_support=support, engine=engine, threads=threads, mode=mode)
                log(f"[{label}] {threads} thread(s)")
                measured.append((label, support, engine, threads, measure(pythons, spec, args)))
        for line in key_rows(key, measured):
            print(line, flush=True)
    print()
    print("load average at the end " + " ".join(f"{x:.1f}" for x in os.getloadavg()))


if __name__ == "__main__":
    main()
