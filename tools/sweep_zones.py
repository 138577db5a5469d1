#!/usr/bin/env python3
"""Zone generation over the real networks: does every generator store an outline round every member?

    NETMODEL_TAG=<tag> NETMODEL_PGPORT=<port> tools/sweep_zones.py [--jobs N] [--timeout S] [--build DIR]
                                                                  [--only GEN] [model files ...]

By default every model file of the network corpus (its cases folder included) and of the networks folder.
For each network and generator a fresh host process imports the file as version 2 into a project of its own
and runs the generator: district metering areas of 8 recursive-bisection parts (n / 2 parts below 16 nodes),
service areas, and virtual districts round every reservoir and tank and the first three junctions. It counts
the zones the calculation gave, the zones stored, the zones the call named as left out, and the members of
each stored zone with a map position that its outline does not hold (PostGIS ST_Covers), and records the
error of a generation that fails. A generation past the timeout counts as such, not as a failure.

Prints one line per network with anything amiss, then per generator: networks swept, generations failed
(geometry, other, timeout), members outside their own outline, zones left out silently. --build runs the
modules of another build folder (the same database cluster).
"""
import argparse
import collections
import concurrent.futures
import json
import os
import pathlib
import re
import subprocess
import sys
import time
import warnings

ROOT = pathlib.Path(__file__).resolve().parents[1]
TAG = "-" + os.environ["NETMODEL_TAG"] if os.environ.get("NETMODEL_TAG") else ""
BUILD = pathlib.Path(os.environ.get("NETMODEL_BUILD", ROOT / f"build{TAG}"))
ENV_FILE = pathlib.Path(os.environ.get("NETMODEL_ENV_FILE", ROOT / f".env{TAG}"))
DATA = ROOT.parent / "shared" / "data"
GENERATORS = ("dma", "sa", "vd")
TABLE = {"dma": "region_dma", "sa": "region_sa", "vd": "region_vd"}
# Errors of the outline itself, as opposed to the calculation before it.
GEOMETRY = ("boundary walk", "no link to walk", "not a closed ring", "division by zero", "math domain",
            "polygon", "outline")


def default_files():
    corpus = DATA / "corpus"
    files = sorted(corpus.glob("*.inp")) + sorted((corpus / "cases").glob("*.inp"))
    return files + sorted((DATA / "networks").glob("*.inp"))


def environment():
    env = dict(os.environ)
    for line in ENV_FILE.read_text().splitlines():
        key, sep, value = line.partition("=")
        if sep:
            env[key.strip()] = value.strip()
    return env


def record_calls(module, attr, into):
    """Has module.attr keep what it returns in `into`; returns what puts it back."""
    real = getattr(module, attr)
    setattr(module, attr, lambda *a, **k: into.append(real(*a, **k)) or into[-1])
    return lambda: setattr(module, attr, real)


def run_one(path, gen, project, all_steps=False):
    """In the worker process (working directory: the build folder): one generation, its figures as a dict."""
    sys.path.insert(0, os.getcwd())
    import api.database as db
    import api.netimport as netimport
    import api.project as p
    import api.zonegeom as zg

    restore = lambda: None
    out = {"zones": 0, "stored": 0, "named": 0, "members": 0, "outside": 0, "error": None}
    if p.have_project(project):
        p.delete_project(project)
    p.create_project(project)
    try:
        text = pathlib.Path(path).read_text(encoding="latin-1")
        if gen == "sa" and not all_steps:
            # The first time step alone: storing the areas of every step is a matter of speed, not of outlines.
            text = re.sub(r"(?im)^(\s*DURATION\s+)\S+.*$", r"\g<1>0", text)
        try:
            netimport.import_inp(project, db.ChangeSet({"inp": text}), "2")
        except Exception as e:  # a file the import refuses is no zone figure
            out["error"] = f"import: {type(e).__name__}: {str(e)[:160]}"
            return out
        p.open_project(project)
        computed = []
        if gen == "dma":
            import api.meterzonemake as make
            import api.meterzonesolve as solve
            n = len(db.read_all(project, "select id from _node"))
            count = 8 if n >= 16 else max(1, n // 2)
            restore = record_calls(solve, "calculate_district_metering_area_for_network", computed)
            call = lambda: make.generate_district_metering_area(project, count)
            zones = lambda: [part for part in computed[0] if part] if computed else []
        elif gen == "sa":
            import api.supplyzonemake as make
            import api.supplyzonesolve as solve
            restore = record_calls(solve, "calculate_service_area", computed)
            call = lambda: make.generate_service_area(project)
            zones = lambda: [m for step in computed[0] for m in step.values()] if computed else []
        else:
            import api.logiczonemake as make
            import api.logiczonesolve as solve
            centres = [r["id"] for r in db.read_all(project, "select id from _node where type in "
                                                             "('reservoir', 'tank') order by id")]
            centres += [r["id"] for r in db.read_all(project, "select id from _node where type = 'junction'"
                                                              " order by id limit 3")]
            restore = record_calls(solve, "calculate_virtual_district", computed)
            call = lambda: make.generate_virtual_district(project, centres)
            zones = lambda: [d["nodes"] for d in computed[0]["virtual_districts"]] if computed else []
        with warnings.catch_warnings(record=True) as said:
            warnings.simplefilter("always")
            try:
                call()
            except Exception as e:  # the figure is the failure itself
                out["error"] = f"{type(e).__name__}: {str(e)[:200]}"
        out["named"] = sum("left out" in str(w.message) for w in said)
        out["zones"] = len(zones())
        rows = db.read_all(project, f"select id from {TABLE[gen]}")
        out["stored"] = len(rows)
        positioned = {r["node"] for r in db.read_all(project, "select node from coordinates where coord is not null")}
        for row in rows:
            members = set(zg.get_nodes_in_region(project, row["id"])) & positioned
            outside = db.read_all(project, "select c.node from coordinates c, region r where r.id = "
                                           + db_literal(row["id"]) + " and not st_covers(r.boundary, c.coord)")
            out["members"] += len(members)
            out["outside"] += sum(1 for o in outside if o["node"] in members)
    finally:
        restore()  # the calculation as it was, for whoever runs in this process next
        p.close_project(project)
        p.delete_project(project)
    return out


def db_literal(text):
    return "'" + text.replace("'", "''") + "'"


def sweep_one(args):
    path, gen, k, build, timeout, all_steps = args
    cmd = [sys.executable, str(pathlib.Path(__file__).resolve()), "--worker", str(path), gen, f"sweep_zones_{k}"]
    cmd += ["all-steps"] if all_steps else []
    started = time.monotonic()
    try:
        done = subprocess.run(cmd, cwd=build, env=environment(), capture_output=True, text=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        subprocess.run([sys.executable, str(pathlib.Path(__file__).resolve()), "--drop", f"sweep_zones_{k}"],
                       cwd=build, env=environment(), capture_output=True)
        return path, gen, {"error": "timeout"}, time.monotonic() - started
    lines = [line for line in done.stdout.splitlines() if line.startswith("{")]
    if done.returncode != 0 or not lines:
        return path, gen, {"error": "crash: " + (done.stderr.strip().splitlines() or ["?"])[-1][:200]}, 0.0
    return path, gen, json.loads(lines[-1]), time.monotonic() - started


def drop(project):
    sys.path.insert(0, os.getcwd())
    import api.project as p
    if p.is_project_open(project):
        p.close_project(project)
    if p.have_project(project):
        p.delete_project(project)


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--worker":
        print(json.dumps(run_one(sys.argv[2], sys.argv[3], sys.argv[4], len(sys.argv) > 5)))
        return
    if len(sys.argv) > 1 and sys.argv[1] == "--drop":
        drop(sys.argv[2])
        return
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("files", nargs="*", type=pathlib.Path)
    parser.add_argument("--jobs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=300.0)
    parser.add_argument("--build", type=pathlib.Path, default=BUILD)
    parser.add_argument("--only", choices=GENERATORS, action="append")
    parser.add_argument("--all-steps", action="store_true", help="service areas of every time step")
    opts = parser.parse_args()
    files = opts.files or default_files()
    gens = opts.only or list(GENERATORS)
    tasks = [(f, g, k, opts.build.resolve(), opts.timeout, opts.all_steps) for k, (f, g) in
             enumerate((f, g) for f in files for g in gens)]

    totals = {g: collections.Counter() for g in gens}
    started = time.monotonic()
    with concurrent.futures.ThreadPoolExecutor(opts.jobs) as pool:
        for path, gen, got, seconds in pool.map(sweep_one, tasks):
            t = totals[gen]
            t["networks"] += 1
            error = got.get("error")
            if error == "timeout":
                t["timeout"] += 1
            elif error and error.startswith("import: "):
                t["not imported"] += 1
            elif error:
                t["failed geometry" if any(w in error for w in GEOMETRY) else "failed other"] += 1
            for key in ("zones", "stored", "named", "members", "outside"):
                t[key] += got.get(key, 0)
            # Zones missing after a call that returned (a failed call stores nothing, and says so).
            silent = 0 if error else got.get("zones", 0) - got.get("stored", 0) - got.get("named", 0)
            t["silent"] += max(0, silent)
            if error or got.get("outside") or silent > 0:
                print(f"{path.stem:32} {gen:3} zones {got.get('zones', 0):5} stored {got.get('stored', 0):5} "
                      f"outside {got.get('outside', 0):5}/{got.get('members', 0):<6} {seconds:6.1f} s  {error or ''}",
                      flush=True)
    print(f"\n{len(files)} networks, {time.monotonic() - started:.0f} s, {opts.jobs} at once (a shared machine:"
          f" the times are noisy)")
    for gen, t in totals.items():
        share = 100.0 * t["outside"] / t["members"] if t["members"] else 0.0
        print(f"{gen:3}: {t['networks']} networks, {t['not imported']} not imported; failed:"
              f" {t['failed geometry']} on geometry, {t['failed other']}"
              f" other, {t['timeout']} past the timeout; zones {t['zones']}, stored {t['stored']}, named as left out"
              f" {t['named']}, left out silently {t['silent']}; members outside their outline {t['outside']} of"
              f" {t['members']} ({share:.2f} %)")


if __name__ == "__main__":
    main()
