#!/usr/bin/env python3
"""Writes a synthetic grid model file for the benchmarks.

    gen_grid.py N OUT.inp [--duration SECONDS]

An N x N grid of junctions (each with a small demand and a position), pipes between
horizontal and vertical neighbours, and one reservoir feeding the corner
junction through one pipe. N = 317 gives 100,489 junctions and 200,545 pipes.
"""
import argparse


def write_grid(n, path, duration=0):
    spacing = 100.0
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        w = f.write
        w("[TITLE]\nGrid %d x %d\n\n" % (n, n))
        w("[JUNCTIONS]\n;ID\tElev\tDemand\tPattern\n")
        for i in range(n):
            for j in range(n):
                # Elevations vary a little so that heads are not all alike.
                w("J%d_%d\t%g\t%g\n" % (i, j, ((i * 7 + j * 3) % 11) * 0.5, 0.005 + ((i + j) % 5) * 0.0025))
        w("\n[RESERVOIRS]\n;ID\tHead\tPattern\nR1\t200\n")
        w("\n[PIPES]\n;ID\tNode1\tNode2\tLength\tDiameter\tRoughness\tMinorLoss\tStatus\n")
        w("P_R1\tR1\tJ0_0\t10\t48\t130\t0\tOpen\n")
        for i in range(n):
            for j in range(n):
                if j + 1 < n:
                    w("PH%d_%d\tJ%d_%d\tJ%d_%d\t%g\t12\t120\t0\tOpen\n" % (i, j, i, j, i, j + 1, spacing))
                if i + 1 < n:
                    w("PV%d_%d\tJ%d_%d\tJ%d_%d\t%g\t12\t120\t0\tOpen\n" % (i, j, i, j, i + 1, j, spacing))
        w("\n[TIMES]\nDuration\t%d\nHydraulic Timestep\t1:00\n" % duration)
        w("\n[OPTIONS]\nUnits\tGPM\nHeadloss\tH-W\nTrials\t40\nAccuracy\t0.001\n")
        w("\n[COORDINATES]\n;Node\tX-Coord\tY-Coord\n")
        for i in range(n):
            for j in range(n):
                w("J%d_%d\t%g\t%g\n" % (i, j, j * spacing, i * spacing))
        w("R1\t%g\t%g\n" % (-spacing, -spacing))
        w("\n[END]\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("n", type=int)
    ap.add_argument("out")
    ap.add_argument("--duration", type=int, default=0)
    a = ap.parse_args()
    write_grid(a.n, a.out, a.duration)


if __name__ == "__main__":
    main()
