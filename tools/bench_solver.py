#!/usr/bin/env python3
"""Times the simulation library: the steady state with shares of the
317 x 317 grid model (100,489 junctions, one reservoir) and the 24-hour run of
Net3, each through TK_ServiceArea_Start on build/api/toolkit.dll.

    bench_solver.py [--runs N] [--grid N] [--build DIR]
    bench_solver.py --corpus [--runs N] [--names a,b,...] [--grid N] [--build DIR]

Prints the median and the fastest of N runs of each, and the grid's figure
against the 1 s aim.

With --corpus it runs every network of the corpus beside the checkout
(<root>/../shared/data/corpus), one at a time, and prints for each the median
of N Starts (reading, the whole run and the shares; N = 3 by default) and its
ratio to the manifest's solver_seconds; then the geometric mean and the
largest of the ratios over the networks whose solver_seconds is 10 ms or
more, against the goals (at most 0.5 x as a geometric mean, none above
0.8 x), and the grid against its 1 s aim. Run it on a quiet
machine: the figures are of one process on a shared one.
"""
import argparse
import csv
import ctypes
import glob
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "..", "shared", "data", "corpus")
TIMED_FROM = 0.010  # solver_seconds from which a network counts in the mean
GOAL_MEAN, GOAL_MAX = 0.5, 0.8


def load(build):
    lib = ctypes.CDLL(os.path.join(build, "api", "toolkit.dll"))
    lib.TK_ServiceArea_Start.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_uint64)]
    lib.TK_ServiceArea_Start.restype = ctypes.c_int32
    for name in ("TK_ServiceArea_GetNodeCount", "TK_ServiceArea_GetTimeCount"):
        getattr(lib, name).argtypes = [ctypes.c_uint64, ctypes.POINTER(ctypes.c_size_t)]
        getattr(lib, name).restype = ctypes.c_int32
    lib.TK_ServiceArea_End.argtypes = [ctypes.c_uint64]
    lib.TK_ServiceArea_End.restype = ctypes.c_int32
    return lib


def time_start(lib, path, runs, fail=True):
    """Seconds of each Start on the file, with the node and step counts; with
    fail false, a Start error gives (None, code) instead of ending the run."""
    times = []
    counts = None
    for _ in range(runs):
        h = ctypes.c_uint64(0)
        t0 = time.perf_counter()
        rc = lib.TK_ServiceArea_Start(path.encode(), ctypes.byref(h))
        times.append(time.perf_counter() - t0)
        n, t = ctypes.c_size_t(0), ctypes.c_size_t(0)
        lib.TK_ServiceArea_GetNodeCount(h, ctypes.byref(n))
        lib.TK_ServiceArea_GetTimeCount(h, ctypes.byref(t))
        lib.TK_ServiceArea_End(h)
        if rc != 0:
            if not fail:
                return None, rc
            sys.exit("%s: Start returned %d" % (path, rc))
        counts = (n.value, t.value)
    return times, counts


def report(label, times, counts):
    print("%-28s nodes %7d  steps %3d  median %9.1f ms  fastest %9.1f ms  (%d runs)"
          % (label, counts[0], counts[1], 1e3 * statistics.median(times), 1e3 * min(times), len(times)))


def bench_grid(lib, size, runs):
    with tempfile.TemporaryDirectory() as tmp:
        grid = os.path.join(tmp, "grid.inp")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gen_grid.py"), str(size), grid], check=True)
        times, counts = time_start(lib, grid, runs)
        report("grid %dx%d steady state" % (size, size), times, counts)
        print("%-28s median %.2f x the 1 s aim" % ("", statistics.median(times) / 1.0))


def bench_corpus(lib, runs, names):
    with open(os.path.join(CORPUS, "manifest.csv"), newline="", encoding="utf-8") as f:
        solver = {row["name"]: float(row["solver_seconds"]) for row in csv.DictReader(f)}
    paths = sorted(glob.glob(os.path.join(CORPUS, "*.inp")))
    if names:
        wanted = set(names.split(","))
        paths = [p for p in paths if os.path.basename(p)[:-4] in wanted]
    print("corpus %s: %d networks, median of %d Starts each, one network at a time"
          % (os.path.normpath(CORPUS), len(paths), runs))
    print("%-28s %7s %5s %11s %11s %7s" % ("network", "nodes", "steps", "Start ms", "solver ms", "ratio"))
    ratios, failed = {}, []
    for path in paths:
        name = os.path.basename(path)[:-4]
        times, counts = time_start(lib, path, runs, fail=False)
        ref = solver.get(name)
        if times is None:
            print("%-28s Start error %d" % (name, counts))
            if ref is not None and ref >= TIMED_FROM:
                failed.append(name)
            continue
        med = statistics.median(times)
        ratio = med / ref if ref else float("nan")
        timed = ref is not None and ref >= TIMED_FROM
        if timed:
            ratios[name] = ratio
        print("%-28s %7d %5d %11.1f %11.1f %7.2f%s" % (name, counts[0], counts[1], 1e3 * med,
                                                       1e3 * ref if ref else float("nan"), ratio,
                                                       "" if timed else "  (under 10 ms)"))
    if ratios:
        mean = math.exp(sum(math.log(r) for r in ratios.values()) / len(ratios))
        worst = max(ratios, key=ratios.get)
        print("over the %d networks of %d ms or more: geometric mean %.3f x (goal %.1f x), "
              "largest %.2f x (%s; goal %.1f x)" % (len(ratios), round(1e3 * TIMED_FROM), mean, GOAL_MEAN,
                                                    ratios[worst], worst, GOAL_MAX))
        over = sorted(n for n, r in ratios.items() if r > GOAL_MAX)
        if over:
            print("above %.1f x: %s" % (GOAL_MAX, ", ".join(over)))
    if failed:
        print("not counted, Start failed: %s" % ", ".join(failed))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, help="runs of each (default 5; 3 with --corpus)")
    ap.add_argument("--grid", type=int, default=317)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--corpus", action="store_true", help="every corpus network against the manifest's seconds")
    ap.add_argument("--names", help="with --corpus: only these networks (comma-separated)")
    a = ap.parse_args()
    lib = load(a.build)
    if a.corpus:
        runs = a.runs or 3
        bench_corpus(lib, runs, a.names)
        if not a.names:
            bench_grid(lib, a.grid, runs)
        return
    bench_grid(lib, a.grid, a.runs or 5)
    net3 = os.path.join(ROOT, "..", "shared", "data", "networks", "Net3.inp")
    if os.path.exists(net3):
        times, counts = time_start(lib, net3, a.runs or 5)
        report("Net3 24-hour run", times, counts)
    else:
        print("Net3.inp not found beside the checkout: skipped")


if __name__ == "__main__":
    main()
