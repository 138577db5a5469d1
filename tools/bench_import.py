#!/usr/bin/env python3
"""Model-file import against PostgreSQL's own bulk load, on grid models.

    NETMODEL_PGPORT=<port> tools/bench_import.py [N ...]     (default: 100 200 317)

For each N, tools/gen_grid.py writes the N x N grid model; a fresh host process
runs read_inp on it twice: into a project that does not exist yet ("new"), then
over that project ("replace", which also drops the old database: the server
writes out the new one's pages in the checkpoint of that drop). It reports both
times and the process's peak resident memory. Then the rows the import stored
in its element tables are copied out and loaded again with one COPY FROM per
table over a single connection (psql) into a fresh copy of the template
database. Prints the times and the ratios to the COPY time. It runs on the user's cluster, whose
durable settings an import meets; it refuses to start when a project of either of its names
exists, and drops only what it made.
"""
import json
import os
import pathlib
import resource
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]
TAG = "-" + os.environ["NETMODEL_TAG"] if os.environ.get("NETMODEL_TAG") else ""
BUILD = pathlib.Path(os.environ.get("NETMODEL_BUILD", ROOT / f"build{TAG}"))
ENV_FILE = pathlib.Path(os.environ.get("NETMODEL_ENV_FILE", ROOT / f".env{TAG}"))
PROJECT = "bench_import"
COPY_TARGET = "bench_import_copy"
TABLES = ["_node", "_link", "junctions", "demands", "reservoirs", "tanks", "pipes", "pumps", "valves",
          "coordinates", "vertices", "_pattern", "patterns", "_curve", "curves"]


def settings():
    env = {}
    for line in ENV_FILE.read_text().splitlines():
        key, sep, value = line.partition("=")
        if sep:
            env[key.strip()] = value.strip()
    return env


def child(path):
    """Runs in a fresh process: one import, its time and peak memory."""
    os.chdir(BUILD)
    sys.path.insert(0, str(BUILD))
    os.environ.update(settings())
    import contextlib
    import io

    import api.netimport as ni
    import api.project as pm
    seconds = []
    for _ in range(2):
        start = time.perf_counter()
        with contextlib.redirect_stdout(io.StringIO()):
            ni.read_inp(PROJECT, path)
        seconds.append(time.perf_counter() - start)
    peak_kb = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    print(json.dumps({"new": seconds[0], "replace": seconds[1], "peak_mb": peak_kb / 1024.0}))


def psql(env, database, *args, **kw):
    cmd = ["psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-h", env["DB_HOST"], "-p", env["DB_PORT"],
           "-U", env["DB_USER"], "-d", database, *args]
    return subprocess.run(cmd, check=True, capture_output=True, text=True,
                          env=dict(os.environ, PGPASSWORD=env.get("DB_PASSWORD", "")), **kw).stdout


def columns(env, table):
    out = psql(env, PROJECT, "-At", "-c",
               "select column_name from information_schema.columns where table_name = '%s' "
               "and column_name <> '_order' order by ordinal_position" % table)
    return [c for c in out.split() if c]


def copy_baseline(env, work):
    """Seconds of a single-connection COPY FROM of the imported rows into the template's tables."""
    psql(env, env.get("DB_NAME", "postgres"), "-c", 'drop database if exists "%s"' % COPY_TARGET)
    psql(env, env.get("DB_NAME", "postgres"), "-c", 'create database "%s" with template = project' % COPY_TARGET)
    script = []
    rows = 0
    for t in TABLES:
        cols = ", ".join(columns(env, t))
        data = work / (t + ".copy")
        psql(env, PROJECT, "-c", "\\copy %s (%s) to '%s'" % (t, cols, data))
        rows += sum(1 for _ in open(data, "rb"))
        script.append("\\copy %s (%s) from '%s'" % (t, cols, data))
    (work / "load.sql").write_text("\n".join(script) + "\n")
    start = time.perf_counter()
    psql(env, COPY_TARGET, "-f", str(work / "load.sql"))
    seconds = time.perf_counter() - start
    psql(env, env.get("DB_NAME", "postgres"), "-c", 'drop database if exists "%s"' % COPY_TARGET)
    return seconds, rows


def main(sizes):
    env = settings()
    taken = psql(env, env.get("DB_NAME", "postgres"), "-At", "-c",
                 "select datname from pg_database where datname in ('%s', '%s')" % (PROJECT, COPY_TARGET)).split()
    if taken:
        sys.exit("bench_import.py: the project %s exists already; the benchmark makes and drops its own" %
                 " and ".join('"%s"' % t for t in taken))
    print("%5s %7s %7s %8s %8s %8s %8s %8s %8s" % ("N", "nodes", "rows", "COPY s", "new s", "ratio", "replace", "ratio",
                                                   "peak MB"))
    with tempfile.TemporaryDirectory() as tmp:
        work = pathlib.Path(tmp)
        for n in sizes:
            model = work / ("grid_%d.inp" % n)
            subprocess.run([sys.executable, str(ROOT / "tools" / "gen_grid.py"), str(n), str(model)], check=True)
            out = subprocess.run([sys.executable, __file__, "--child", str(model)], check=True,
                                 capture_output=True, text=True).stdout
            got = json.loads(out.strip().splitlines()[-1])
            copy_seconds, rows = copy_baseline(env, work)
            print("%5d %7d %7d %8.2f %8.2f %8.2f %8.2f %8.2f %8.1f" % (
                n, n * n + 1, rows, copy_seconds, got["new"], got["new"] / copy_seconds, got["replace"],
                got["replace"] / copy_seconds, got["peak_mb"]))
            sys.stdout.flush()
            model.unlink()
    psql(env, env.get("DB_NAME", "postgres"), "-c", 'drop database if exists "%s"' % PROJECT)


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--child":
        child(sys.argv[2])
    else:
        main([int(a) for a in sys.argv[1:]] or [100, 200, 317])
