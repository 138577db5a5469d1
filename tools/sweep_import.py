#!/usr/bin/env python3
"""Every model file of the network corpus read in, and its own export read back.

    NETMODEL_TAG=<tag> NETMODEL_PGPORT=<port> tools/sweep_import.py [corpus folder] [name ...]

For each file (every *.inp of the folder, ../shared/data/corpus beside the
checkout unless given; only the named ones when names follow): read_inp into a
scratch project; the node kinds it stored (junctions, reservoirs, tanks)
compared with those of the file's reference results (<name>.json.gz, when
there is one); then, for each version, the project exported, that text
imported into a second project and exported again: the two texts must be
equal. Prints one line per file that fails a step and the totals.
"""
import contextlib
import gzip
import io
import json
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
TAG = "-" + os.environ["NETMODEL_TAG"] if os.environ.get("NETMODEL_TAG") else ""
BUILD = pathlib.Path(os.environ.get("NETMODEL_BUILD", ROOT / f"build{TAG}"))
ENV_FILE = pathlib.Path(os.environ.get("NETMODEL_ENV_FILE", ROOT / f".env{TAG}"))
FIRST, SECOND = "sweep_import_a", "sweep_import_b"


def connect():
    os.chdir(BUILD)
    sys.path.insert(0, str(BUILD))
    for line in ENV_FILE.read_text().splitlines():
        key, sep, value = line.partition("=")
        if sep:
            os.environ[key.strip()] = value.strip()


def node_kinds(path):
    """The reference's count of each node kind, or None without a reference."""
    ref = path.with_suffix(".json.gz")
    if not ref.exists():
        return None
    with gzip.open(ref, "rt") as f:
        types = json.load(f)["node_types"]
    return tuple(types.count(k) for k in ("JUNCTION", "RESERVOIR", "TANK"))


def main():
    args = sys.argv[1:]
    folder = pathlib.Path(args.pop(0)).resolve() if args and pathlib.Path(args[0]).is_dir() else ROOT.parent / "shared" / "data" / "corpus"
    connect()
    import api.database as db
    import api.netexport as ne
    import api.netimport as ni
    import api.project as pm

    def quiet(fn, *a):
        with contextlib.redirect_stdout(io.StringIO()):
            return fn(*a)

    def count(table):
        return db.read(FIRST, f"select count(*) as c from {table}")["c"]

    files = sorted(p for p in folder.glob("*.inp") if not args or p.stem in args)
    imported = kinds_same = kinds_checked = 0
    same = {"2": 0, "3": 0}
    start = time.perf_counter()
    for path in files:
        try:
            quiet(ni.read_inp, FIRST, str(path), "2")
        except Exception as e:
            print(f"{path.stem}: import refused: {type(e).__name__}: {e}")
            continue
        imported += 1
        pm.open_project(FIRST)
        want = node_kinds(path)
        if want is not None:
            kinds_checked += 1
            got = tuple(count(t) for t in ("junctions", "reservoirs", "tanks"))
            if got == want:
                kinds_same += 1
            else:
                print(f"{path.stem}: junctions, reservoirs, tanks {got}, the reference {want}")
        for version in ("2", "3"):
            text = ne.export_inp(FIRST, version).operations[0]["inp"]
            try:
                quiet(ni.import_inp, SECOND, db.ChangeSet({"inp": text}), version)
            except Exception as e:
                print(f"{path.stem}: its version-{version} export refused: {type(e).__name__}: {e}")
                continue
            again = ne.export_inp(SECOND, version).operations[0]["inp"]
            if again == text:
                same[version] += 1
            else:
                a, b = text.splitlines(), again.splitlines()
                first = next((i for i in range(min(len(a), len(b))) if a[i] != b[i]), min(len(a), len(b)))
                print(f"{path.stem}: version-{version} export read back differs at line {first + 1}")
        pm.close_project(FIRST)
    for name in (FIRST, SECOND):
        if pm.is_project_open(name):
            pm.close_project(name)
        if pm.have_project(name):
            pm.delete_project(name)
    print(f"{len(files)} files: {imported} imported; node kinds as the reference {kinds_same} of {kinds_checked}; "
          f"export read back identical: version 2 {same['2']}, version 3 {same['3']} of {imported} "
          f"({time.perf_counter() - start:.0f} s)")
    return 0 if imported == len(files) and same["2"] == same["3"] == imported and kinds_same == kinds_checked else 1


if __name__ == "__main__":
    sys.exit(main())
