#!/usr/bin/env python3
"""Zone generation against the calculations it stores, over the network corpus.

    NETMODEL_TAG=<tag> NETMODEL_PGPORT=<port> tools/bench_zones.py [--only NAME ...]
        [--max-nodes N] [--timeout S] [--digests FILE] [--compare FILE]

For each model file of the corpus (../shared/data/corpus beside the checkout,
or NETMODEL_CORPUS) and of the networks folder beside it, a fresh host process imports it as version 2 into a new
project and times:
  - the service-area calculation and the service-area generation, which
    calculates, outlines and stores the areas as one history entry;
  - the virtual-district calculation and generation around every reservoir and
    tank and three junctions (the first, middle and last junction of the
    registry's order).
It prints one line per network and the goals' ratios: service-area generation
over its calculation (goal at most 20), virtual-district calculation plus
generation over the import (goal at most 20).

What the generations store is summed up in a digest per network: every history
entry (forward and undo SQL, parent, both record lists), every region row and
every service-area and virtual-district row, read back as text, plus the
outcome of each call (its error's kind and text when it raised). --digests
writes them to FILE; --compare reads such a file and reports each network whose
stored texts differ (a run of another build of the same networks).
"""
import argparse
import csv
import hashlib
import json
import math
import os
import pathlib
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from bench_import import BUILD, ROOT, settings  # noqa: E402  (the build and the private cluster's settings)

CORPUS = pathlib.Path(os.environ.get("NETMODEL_CORPUS", ROOT.parent / "shared" / "data" / "corpus"))
NETWORKS = CORPUS.parent / "networks"
PROJECT = os.environ.get("NETMODEL_BENCH_PROJECT", "bench_zones")
GOAL = 20.0

STORED = [
    "select id, redo, undo, parent, redo_cs, undo_cs from operation order by id",
    "select id, st_astext(boundary) as boundary, r_type from region order by id",
    "select id, time_index, source, nodes from region_sa order by id",
    "select id, center, nodes from region_vd order by id",
]


def child(path):
    """Runs in a fresh process: one network's import, calculations and generations."""
    os.chdir(BUILD)
    sys.path.insert(0, str(BUILD))
    os.environ.update(settings())
    os.makedirs("db_inp", exist_ok=True)  # where the service-area calculation writes its model file
    import contextlib
    import io

    import api.database as db
    import api.logiczonemake as vdmake
    import api.logiczonesolve as vdsolve
    import api.netimport as ni
    import api.project as pm
    import api.supplyzonemake as samake
    import api.supplyzonesolve as sasolve

    out = {"calls": {}, "seconds": {}}
    digest = hashlib.sha256()

    def timed(key, fn, *args):
        start = time.perf_counter()
        try:
            with contextlib.redirect_stdout(io.StringIO()) as printed:
                value = fn(*args)
            outcome = "ok"
        except Exception as e:  # the outcome is part of what is compared
            value, outcome = None, f"{type(e).__name__}: {e}"
            printed = None
        out["seconds"][key] = time.perf_counter() - start
        out["calls"][key] = outcome
        # What the calls print and raise, but the import's report of its own
        # progress, and without the project's name (runs of two builds side by side).
        said = f"{key}: {outcome}\n" + (printed.getvalue() if printed is not None and key != "import" else "")
        digest.update(said.replace(PROJECT, "<project>").encode())
        return value

    def stored():
        for sql in STORED:
            for row in db.read_all(PROJECT, sql):
                digest.update(repr(sorted(row.items())).encode())
                digest.update(b"\n")

    if pm.have_project(PROJECT):
        pm.delete_project(PROJECT)
    timed("import", ni.read_inp, PROJECT, str(path), "2")
    if out["calls"]["import"] != "ok":  # a model file the import refuses
        out["digest"] = digest.hexdigest()
        print(json.dumps(out))
        return
    pm.open_project(PROJECT)
    try:
        out["nodes"] = len(db.read_all(PROJECT, "select id from _node"))
        timed("sa_calc", sasolve.calculate_service_area, PROJECT)
        timed("sa_gen", samake.generate_service_area, PROJECT)
        stored()
        kinds = db.read_all(PROJECT, "select id, type from _node")
        junctions = [r["id"] for r in kinds if r["type"] == "junction"]
        centres = [r["id"] for r in kinds if r["type"] in ("reservoir", "tank")]
        if junctions:
            centres += list(dict.fromkeys([junctions[0], junctions[len(junctions) // 2], junctions[-1]]))
        timed("vd_calc", vdsolve.calculate_virtual_district, PROJECT, centres)
        timed("vd_gen", vdmake.generate_virtual_district, PROJECT, centres)
        stored()
    finally:
        pm.close_project(PROJECT)
        pm.delete_project(PROJECT)
    out["digest"] = digest.hexdigest()
    print(json.dumps(out))


def run_one(path, timeout):
    try:
        done = subprocess.run([sys.executable, __file__, "--child", str(path)], capture_output=True, text=True,
                              timeout=timeout)
    except subprocess.TimeoutExpired:
        return {"error": f"past {timeout:g} s"}
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode != 0 or not lines:
        return {"error": (done.stderr.strip().splitlines() or ["exit %d" % done.returncode])[-1]}
    return json.loads(lines[-1])


def ratio(a, b):
    return a / b if b > 0 else math.inf


def fmt(x):
    return "-" if x is None else f"{x:8.2f}"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--child")
    parser.add_argument("--only", nargs="*", default=[])
    parser.add_argument("--max-nodes", type=int, default=0, help="skip networks of more nodes (manifest)")
    parser.add_argument("--timeout", type=float, default=None, help="seconds per network")
    parser.add_argument("--digests")
    parser.add_argument("--compare")
    args = parser.parse_args()
    if args.child:
        child(pathlib.Path(args.child))
        return

    files = sorted([*CORPUS.glob("*.inp"), *NETWORKS.glob("*.inp")], key=lambda p: p.stat().st_size)
    sizes = {}
    manifest = CORPUS / "manifest.csv"
    if manifest.exists():
        for row in csv.DictReader(manifest.open()):
            sizes[row["name"]] = sum(int(row[k] or 0) for k in ("junctions", "reservoirs", "tanks"))
    if args.only:
        files = [p for p in files if p.stem in args.only]
    print(f"{'network':24} {'nodes':>6} {'import':>8} {'sa_calc':>8} {'sa_gen':>8} {'ratio':>7} "
          f"{'vd_calc':>8} {'vd_gen':>8} {'ratio':>7}  outcome")
    results, sa_ratios, vd_ratios = {}, [], []
    for path in files:
        if args.max_nodes and sizes.get(path.stem, 0) > args.max_nodes:
            continue
        r = run_one(path, args.timeout)
        results[path.stem] = r
        if "error" in r or "nodes" not in r:
            print(f"{path.stem:24} {'':>6} {r.get('error') or 'import ' + r['calls']['import']}"[:160])
            continue
        s = r["seconds"]
        sa = ratio(s["sa_gen"], s["sa_calc"])
        vd = ratio(s["vd_calc"] + s["vd_gen"], s["import"])
        sa_ratios.append((sa, path.stem))
        vd_ratios.append((vd, path.stem))
        failed = [f"{k} {v}" for k, v in r["calls"].items() if v != "ok"]
        print(f"{path.stem:24} {r['nodes']:6d} {fmt(s['import'])} {fmt(s['sa_calc'])} {fmt(s['sa_gen'])} {sa:7.1f} "
              f"{fmt(s['vd_calc'])} {fmt(s['vd_gen'])} {vd:7.1f}  {'; '.join(failed)[:120] or 'ok'}", flush=True)

    for what, ratios in (("service areas: generation / calculation", sa_ratios),
                         ("virtual districts: (calculation + generation) / import", vd_ratios)):
        if ratios:
            worst = max(ratios)
            above = [n for v, n in ratios if v > GOAL]
            print(f"{what}: worst {worst[0]:.1f} ({worst[1]}), geometric mean "
                  f"{math.exp(sum(math.log(max(v, 1e-9)) for v, _ in ratios) / len(ratios)):.2f}, "
                  f"above {GOAL:g}: {len(above)}{' (' + ', '.join(above) + ')' if above else ''}")

    if args.digests:
        pathlib.Path(args.digests).write_text(
            json.dumps({k: v.get("digest") for k, v in results.items()}, indent=1, sort_keys=True))
    if args.compare:
        before = json.loads(pathlib.Path(args.compare).read_text())
        common = [k for k in results if before.get(k) and results[k].get("digest")]
        differ = [k for k in common if before[k] != results[k]["digest"]]
        print(f"stored texts compared with {args.compare}: {len(common)} networks, "
              f"{len(differ)} differ{': ' + ', '.join(differ) if differ else ''}")
        if differ:
            sys.exit(1)


if __name__ == "__main__":
    main()
