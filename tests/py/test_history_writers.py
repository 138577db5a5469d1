"""The history under faults and concurrent writers: a batch that does not finish leaves nothing behind, and two
processes writing one project at once keep one chain of entries."""
import ast
import contextlib
import os
import subprocess
import sys
import time

import pytest

import api.cmdrunner as cr
import api.database as db
import api.plainnodes as pn
from batch_checks import change_set as C, cleared, history

TABLES = "junctions coordinates tags_node demands _node".split()

# A second host process on the same project: "hang" runs one batch of junction adds and stops half-way, in front
# of an add, until its standard input is closed, and prints the error the batch ends with; "single" and "batch"
# wait for a line on standard input, then add their junctions one by one or as one batch.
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

    def wait_then_add(n, cs):
        if len(done) == count // 2:
            print(db.read(n, "select pg_backend_pid() as pid")["pid"], flush=True)
            sys.stdin.read()
        done.append(1)
        return add(n, cs)

    pn.add_junction = wait_then_add
    try:
        batch()
    except db.DatabaseError as e:
        print(f"DatabaseError: {e}", flush=True)
else:
    print("ready", flush=True)
    sys.stdin.readline()
    if how == "batch":
        batch()
    else:
        for op in ops:
            pn.add_junction(name, db.ChangeSet(op))
"""


# A host that makes one change as soon as it starts and prints how many records it returned: "add" adds J1,
# "set" sets its elevation.
CHANGE = r"""
import sys
import api.database as db
import api.plainnodes as pn
import api.project as p

name, how, elevation = sys.argv[1], sys.argv[2], float(sys.argv[3])
p.open_project(name)
op = {"type": "junction", "id": "J1", "elevation": elevation}
if how == "add":
    out = pn.add_junction(name, db.ChangeSet(dict(op, operation=db.API_ADD, x=1.0, y=2.0)))
else:
    out = pn.set_junction(name, db.ChangeSet(dict(op, operation=db.API_UPDATE)))
print(len(out.operations), flush=True)
"""


# A third session that holds the project's writer lock until its standard input is closed.
HOLDER = r"""
import sys
import api.database as db
import api.project as p

p.open_project(sys.argv[1])
db.write(sys.argv[1], "begin")
db.read(sys.argv[1], "select pg_advisory_xact_lock(7310582461) as held")
print("held", flush=True)
sys.stdin.read()
"""


def writer(name, how, tag, count):
    return subprocess.Popen([sys.executable, "-c", WRITER, name, how, tag, str(count)], cwd=os.getcwd(),
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)


@contextlib.contextmanager
def writer_lock_held(name):
    """This process holds the project's writer lock until the block ends."""
    db.write(name, "begin")
    db.read(name, "select pg_advisory_xact_lock(7310582461) as held")
    try:
        yield
    finally:
        db.write(name, "rollback")


def wait_for_queued(name, count):
    """Until `count` other sessions wait for an advisory lock."""
    waiting = "select count(*) as n from pg_locks where locktype = 'advisory' and not granted"
    deadline = time.monotonic() + 60
    while db.read(name, waiting)["n"] < count:
        assert time.monotonic() < deadline, "the hosts never queued for the writer lock"
        time.sleep(0.01)


def queued_changes(name, how, elevations):
    """One host per elevation making its change; all of them queued behind the writer lock before any runs."""
    with writer_lock_held(name):
        procs = [subprocess.Popen([sys.executable, "-c", CHANGE, name, how, str(e)], cwd=os.getcwd(),
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True) for e in elevations]
        wait_for_queued(name, len(procs))
    outs = [proc.communicate() for proc in procs]
    assert [proc.returncode for proc in procs] == [0] * len(procs), [err for _, err in outs]
    return sorted(out for out, _ in outs)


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
    # the add that meets the cut did nothing wrong: the batch ends with the loss itself and blames no operation
    out = proc.stdout.read()
    assert out.startswith("DatabaseError: ") and "Fail to execute" not in out, out
    assert "server closed the connection" in out or "terminating connection" in out, out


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


def test_queued_updates_each_undo_to_what_the_entry_before_left(pj):
    pn.add_junction(pj, db.ChangeSet(J("J1")))
    start = db.get_current_operation(pj)
    assert queued_changes(pj, "set", [10.0, 20.0]) == ["1\n", "1\n"]
    entries = {e["id"]: e for e in history(pj)}
    second = entries[db.get_current_operation(pj)]
    first = entries[second["parent"]]
    assert first["parent"] == start
    left = ast.literal_eval(first["redo_cs"])[0]["elevation"]
    assert ast.literal_eval(second["undo_cs"])[0]["elevation"] == left
    db.write(pj, second["undo"])  # undoing the later entry alone gives the model the earlier one made
    assert db.read(pj, "select elevation from junctions where id = 'J1'")["elevation"] == left


def test_queued_adds_of_one_id_give_one_row_one_entry_and_a_silent_refusal(pj):
    before = history(pj)
    assert queued_changes(pj, "add", [10.0, 20.0]) == ["0\n", "1\n"]
    assert junctions(pj) == ["J1"] and len(history(pj)) == len(before) + 1


# An update or delete of an element that does not exist, with every key some executor reads before it looks.
MISSING = {"type": "x", "id": "nope", "x": 1.0, "y": 2.0, "node": "nope", "link": "nope", "junction": "nope",
           "pipe": "nope", "pump": "nope", "tank": "nope", "device_id": "nope", "key": "nope", "t_type": "NODE",
           "tag": "t", "label": "l", "value": "v", "time": "2020-01-01 00:00:00", "demands": [],
           "boundary": [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 0.0)]}


def test_every_update_and_delete_executor_waits_for_the_writer_lock_before_it_looks(pj):
    holder = subprocess.Popen([sys.executable, "-c", HOLDER, pj], cwd=os.getcwd(), stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline() == "held\n"
        db.write(pj, "set lock_timeout = '10ms'")
        executors = [n for n in dir(cr) if n.startswith(("set_", "delete_"))]
        assert {"set_junction", "delete_region", "set_tag", "delete_scada_device_data"} <= set(executors)

        def outcome(fn):
            marker = db.API_UPDATE if fn.startswith("set_") else db.API_DELETE
            try:
                getattr(cr, fn)(pj, db.ChangeSet(dict(MISSING, operation=marker)))
            except Exception as e:  # noqa: BLE001 - reported by the assertion below
                return "waited" if "lock timeout" in str(e) else repr(e)
            return "looked without the lock"

        assert {fn: o for fn in executors if (o := outcome(fn)) != "waited"} == {}
    finally:
        db.write(pj, "reset lock_timeout")
        holder.stdin.close()
        holder.wait()
