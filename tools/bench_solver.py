#!/usr/bin/env python3
"""Times the simulation library: the steady state with shares of the
317 x 317 grid model (100,489 junctions, one reservoir) and the 24-hour run of
Net3, each through TK_ServiceArea_Start on build/api/toolkit.dll.

    bench_solver.py [--runs N] [--grid N] [--build DIR]

Prints the median and the fastest of N runs of each, and the grid's figure
against the 1 s aim.
"""
import argparse
import ctypes
import os
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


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


def time_start(lib, path, runs):
    """Seconds of each Start on the file, with the node and step counts."""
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
            sys.exit("%s: Start returned %d" % (path, rc))
        counts = (n.value, t.value)
    return times, counts


def report(label, times, counts):
    print("%-28s nodes %7d  steps %3d  median %9.1f ms  fastest %9.1f ms  (%d runs)"
          % (label, counts[0], counts[1], 1e3 * statistics.median(times), 1e3 * min(times), len(times)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--grid", type=int, default=317)
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    a = ap.parse_args()
    lib = load(a.build)
    with tempfile.TemporaryDirectory() as tmp:
        grid = os.path.join(tmp, "grid.inp")
        subprocess.run([sys.executable, os.path.join(ROOT, "tools", "gen_grid.py"), str(a.grid), grid], check=True)
        times, counts = time_start(lib, grid, a.runs)
        report("grid %dx%d steady state" % (a.grid, a.grid), times, counts)
        print("%-28s median %.2f x the 1 s aim" % ("", statistics.median(times) / 1.0))
    net3 = os.path.join(ROOT, "..", "shared", "data", "networks", "Net3.inp")
    if os.path.exists(net3):
        times, counts = time_start(lib, net3, a.runs)
        report("Net3 24-hour run", times, counts)
    else:
        print("Net3.inp not found beside the checkout: skipped")


if __name__ == "__main__":
    main()
