"""The history under faults and concurrent writers: a batch that does not finish leaves nothing behind, and two
processes writing one project at once keep one chain of entries."""
import ast
import os
import subprocess
import sys

import pytest

import api.cmdrunner as cr
import api.database as db
import api.plainnodes as pn
from batch_checks import change_set as C, cleared, history

TABLES = "junctions coordinates tags_node demands _node".split()

# A second host process on the same project: "hang" runs one batch of junction adds and stops half-way until
# its standard input is closed; "single" and "batch" wait for a line on standard input, then add their
# junctions one by one or as one batch.
WRITER = r"""
import sys
import api.cmdrunner as cr
import api.database as db
import api.plainnodes as pn
import api.project as p

name, how, tag, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
p.open_project(name)
ops = [{"operation": db.API_ADD, "type": "junction", "id": f"{tag}{i}", "x": 1.0, "y": 2.0, "elevation": 3.0}
       for i in range(count)]


def batch():
    cs = db.ChangeSet()
    for op in ops:
        cs.append(op)
    cr.execute_batch_command(name, cs)


if how == "hang":
    add, done = pn.add_junction, []

    def add_then_wait(n, cs):
        out = add(n, cs)
        done.append(1)
        if len(done) == count // 2:
            print(db.read(n, "select pg_backend_pid() as pid")["pid"], flush=True)
            sys.stdin.read()
        return out

    pn.add_junction = add_then_wait
    batch()
else:
    print("ready", flush=True)
    sys.stdin.readline()
    if how == "batch":
        batch()
    else:
        for op in ops:
            pn.add_junction(name, db.ChangeSet(op))
"""


def writer(name, how, tag, count):
    return subprocess.Popen([sys.executable, "-c", WRITER, name, how, tag, str(count)], cwd=os.getcwd(),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


@pytest.fixture
def pj(project):
    return cleared(project, TABLES)


def J(id):
    return {"operation": db.API_ADD, "type": "junction", "id": id, "x": 1.0, "y": 2.0, "elevation": 3.0}


def junctions(name):
    return sorted(r["id"] for r in db.read_all(name, "select id from _node"))


def state(name):
    return (junctions(name), history(name), db.get_current_operation(name),
            db.read(name, "select option from operation_table")["option"],
            db.read_all(name, "select id from batch_operation"))


def kill(proc, backend, name):
    proc.kill()


def drop_connection(proc, backend, name):
    assert db.read(name, f"select pg_terminate_backend({backend}) as ok")["ok"]
    proc.stdin.close()


@pytest.mark.parametrize("interrupt", [kill, drop_connection], ids=["process killed", "connection dropped"])
def test_a_batch_that_does_not_finish_leaves_the_project_as_before(pj, interrupt):
    pn.add_junction(pj, db.ChangeSet(J("A1")))
    before = state(pj)
    proc = writer(pj, "hang", "H", 600)
    backend = int(proc.stdout.readline())
    assert state(pj) == before  # half the batch has run; nobody else sees any of it
    interrupt(proc, backend, pj)
    proc.wait()
    # the next edit waits for the writer lock until the server has dropped the batch
    out = pn.add_junction(pj, db.ChangeSet(J("A2")))
    assert [r["id"] for r in out.operations] == ["A2"]
    after = state(pj)
    entry = after[1][-1]
    assert after[0] == ["A1", "A2"] and after[1][:-1] == before[1]
    assert entry["parent"] == before[2] and after[2] == entry["id"] and "A2" in entry["redo"]
    assert after[3:] == before[3:] == ("operation", [{"id": 0}])


@pytest.mark.parametrize("first, second", [("single", "single"), ("batch", "single"), ("batch", "batch")])
def test_two_writers_at_once_keep_one_chain_that_undoes_them_both(pj, first, second):
    count = 150
    start, known = db.get_current_operation(pj), {e["id"] for e in history(pj)}
    procs = [writer(pj, how, tag, count) for how, tag in ((first, "A"), (second, "B"))]
    for proc in procs:
        assert proc.stdout.readline() == "ready\n"
    for proc in procs:
        proc.stdin.write("go\n")
        proc.stdin.flush()
    assert [proc.wait() for proc in procs] == [0, 0]

    added = [f"{t}{i}" for t in "AB" for i in range(count)]
    assert junctions(pj) == sorted(added)
    entries = {e["id"]: e for e in history(pj) if e["id"] not in known}
    chain, at = [], db.get_current_operation(pj)
    while at != start:
        chain.append(entries[at])
        at = entries[at]["parent"]
    assert sorted(e["id"] for e in chain) == sorted(entries)
    recorded = []
    for e in chain:
        ids = [r["id"] for r in ast.literal_eval(e["redo_cs"])]
        assert len({i[0] for i in ids}) == 1  # an entry holds the changes of one writer only
        recorded += ids
    assert sorted(recorded) == sorted(added)

    for e in chain:
        db.write(pj, e["undo"])
    assert junctions(pj) == []
