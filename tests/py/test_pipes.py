"""Pipes: schema, reads, record, changes with undo, refusals and PIPES lines."""
import ast
import math

import pytest

import api.conduitset as cs
import api.database as db
from test_nodes import C, entries, last_entry
from test_nodes_lines import section


@pytest.fixture
def pj(project):
    # The ends the pipes of these tests name are nodes of the project, as every link's must be.
    ends = ("'J1'", "'J2'", "'O''Hara'", "'7'", "'J''3'")
    db.write(project, "delete from pipes;delete from _link;delete from _node;" + "".join(
        f"insert into _node (id, type) values ({n}, 'junction');" for n in ends))
    return project


def state(name):
    return (db.read_all(name, "select * from pipes order by id"), db.read_all(name, "select * from _link order by id"))


P1 = {"operation": "add", "type": "pipe", "id": "P1", "node1": "J1", "node2": "J2", "length": 100, "diameter": 300,
      "roughness": 130, "minor_loss": 0, "status": "OPEN"}
STORED = {"id": "P1", "node1": "J1", "node2": "J2", "length": 100.0, "diameter": 300.0, "roughness": 130.0,
          "minor_loss": 0.0, "status": "OPEN"}
INSERT = ("insert into pipes (id, node1, node2, length, diameter, roughness, minor_loss, status) values "
          "('P1', 'J1', 'J2', 100.0, 300.0, 130.0, 0.0, 'OPEN');")
UPDATE = ("update pipes set node1 = {n1}, node2 = 'J2', length = 100.0, diameter = {d}, roughness = 130.0, "
          "minor_loss = 0.0, status = {s} where id = 'P1';")


def test_constants_schema_and_neighbours():
    assert (cs.PIPE_STATUS_OPEN, cs.PIPE_STATUS_CLOSED, cs.PIPE_STATUS_CV) == ("OPEN", "CLOSED", "CV")
    assert cs.execute_command is db.execute_command
    schema = cs.get_pipe_schema("no_such_project")
    assert list(schema) == list(STORED)
    assert [(d["type"], d["optional"], d["readonly"]) for d in schema.values()] == \
        [("str", False, True)] + [("str", False, False)] * 2 + [("float", False, False)] * 4 + [("str", False, False)]


def test_add_read_and_delete_with_the_exact_sql(pj):
    built = cs._add_pipe(pj, C(**P1))
    assert (built.redo_sql, built.undo_sql) == (
        "insert into _link (id, type) values ('P1', 'pipe');\n" + INSERT,
        "delete from pipes where id = 'P1';\ndelete from _link where id = 'P1';")
    assert built.redo_cs == [{"operation": "add", "type": "pipe"} | STORED]
    assert built.undo_cs == [{"operation": "delete", "type": "pipe", "id": "P1"}]
    assert cs.add_pipe(pj, C(**P1)).operations == built.redo_cs
    assert cs.get_pipe(pj, "P1") == STORED and cs.get_all_pipes(pj) == [STORED]
    assert all(type(v) is float for v in list(cs.get_pipe(pj, "P1").values())[3:7])

    gone = cs._delete_pipe(pj, C(id="P1", node1="ignored"))
    assert (gone.redo_sql, gone.undo_sql) == (built.undo_sql, built.redo_sql)
    assert (gone.redo_cs, gone.undo_cs) == (built.undo_cs, built.redo_cs)


@pytest.mark.parametrize("change, n1, d, s, changed", [
    ({}, "'J1'", "300.0", "'OPEN'", {}),
    ({"diameter": "250", "x": 5, "links": [], "type": "valve"}, "'J1'", "250.0", "'OPEN'", {"diameter": 250.0}),
    ({"status": "closed", "node1": "O'Hara"}, "'O''Hara'", "300.0", "'closed'",
     {"status": "closed", "node1": "O'Hara"}),
    ({"node1": 7}, "'7'", "300.0", "'OPEN'", {"node1": "7"}),
])
def test_update_rewrites_every_column(pj, change, n1, d, s, changed):
    cs.add_pipe(pj, C(**P1))
    built = cs._set_pipe(pj, C(id="P1", **change))
    assert built.redo_sql == UPDATE.format(n1=n1, d=d, s=s)
    assert built.undo_sql == UPDATE.format(n1="'J1'", d="300.0", s="'OPEN'")
    assert built.redo_cs == [{"operation": "update", "type": "pipe"} | STORED | changed]
    assert built.undo_cs == [{"operation": "update", "type": "pipe"} | STORED]


def test_changes_and_their_undo_restore_the_tables(pj):
    for fn, op in ((cs.add_pipe, P1), (cs.set_pipe, {"id": "P1", "length": 1e-05, "node2": "J'3"}),
                   (cs.delete_pipe, {"id": "P1"})):
        before = state(pj)
        fn(pj, C(**op))
        after = state(pj)
        assert after != before
        entry = last_entry(pj)
        db.write(pj, entry["undo"])
        assert state(pj) == before
        db.write(pj, entry["redo"])
        assert state(pj) == after
    assert state(pj) == ([], [])
    assert ast.literal_eval(entry["undo_cs"])[0]["length"] == 1e-05


@pytest.mark.parametrize("fn, op", [
    (cs.add_pipe, P1),                          # already a pipe
    (cs.add_pipe, P1 | {"id": "PU1"}),          # a pump's id
    (cs.set_pipe, {"id": "P2"}), (cs.delete_pipe, {"id": "P2"}),
    (cs.add_pipe, {k: v for k, v in P1.items() if k != "id"}),
])
def test_silent_refusals(pj, fn, op):
    cs.add_pipe(pj, C(**P1))
    db.write(pj, "insert into _link values ('PU1', 'pump');")
    before = state(pj), entries(pj)
    assert fn(pj, C(**op)).operations == []
    assert (state(pj), entries(pj)) == before


@pytest.mark.parametrize("fn, op, error", [
    (cs.add_pipe, P1 | {"id": "P2", "node1": None}, TypeError),
    (cs.add_pipe, P1 | {"id": "P2", "status": None}, TypeError),
    (cs.add_pipe, P1 | {"id": None}, TypeError),
    (cs.add_pipe, {k: v for k, v in P1.items() if k != "minor_loss"} | {"id": "P2"}, KeyError),
    (cs.add_pipe, P1 | {"id": "P2", "length": math.inf}, ValueError),
    (cs.set_pipe, {"id": "P1", "length": None}, TypeError),
    (cs.set_pipe, {"id": "P1", "node2": None}, TypeError),
    (cs.set_pipe, {"id": "P1", "roughness": "-nan"}, ValueError),
    (cs._delete_pipe, {"id": "P9"}, KeyError),
])
def test_errors_before_anything_is_written(pj, fn, op, error):
    cs.add_pipe(pj, C(**P1))
    before = state(pj), entries(pj)
    with pytest.raises(error):
        fn(pj, C(**op))
    assert (state(pj), entries(pj)) == before


def test_a_registered_id_without_row_reads_empty(pj):
    db.write(pj, "insert into _link values ('P5', 'pipe');")
    assert cs.get_pipe(pj, "P5") == {} and cs.get_all_pipes(pj) == []
    with pytest.raises(Exception):
        cs.execute_command(pj, cs._add_pipe(pj, C(**(P1 | {"id": "P5"}))))
    assert cs.get_pipe(pj, "P5") == {}


def test_record_fields_and_sql_forms():
    p = cs.Pipe(P1 | {"type": "x", "id": "P'1", "length": "1e3", "roughness": True, "extra": 1})
    assert (p.type, p.id, p.length, p.roughness) == ("pipe", "P'1", 1000.0, 1.0)
    assert (p.f_type, p.f_id, p.f_node1, p.f_length, p.f_status) == ("'pipe'", "'P''1'", "'J1'", 1000.0, "'OPEN'")
    assert list(p.as_dict()) == ["type"] + list(STORED) and p.as_id_dict() == {"type": "pipe", "id": "P'1"}


LINE = ("insert into _link (id, type) values ('P1', 'pipe');insert into pipes (id, node1, node2, length, diameter, "
        "roughness, minor_loss, status) values ('P1', 'J1', 'J2', 1000.0, 12.0, 100.0, 0.0, {});")


@pytest.mark.parametrize("line, status", [
    ("P1 J1 J2 1000 12 100 0 Open", "'OPEN'"),
    ("P1 J1 J2 1000 12 100 0", "'OPEN'"),
    ("P1 J1 J2 1000 12 100 0 ;", "'OPEN'"),
    ("P1 J1 J2 1000 12 100 0 Closed", "'CLOSED'"),
    ("P1 J1 J2 1000 12 100 0 cv ;", "'CV'"),
    ("P1 J1 J2 1000 12 100 0 open extra", "'OPEN'"),
    ("P1 J1 J2 1000 12 100 0 shut", "'SHUT'"),
    ("P1 J1 J2 1e3 12 100 0 ;main pipe", "'OPEN'"),  # a comment is never a status
    ("P1 J1 J2 1000 12 100", "'OPEN'"),  # no minor loss: 0.0
    ("P1 J1 J2 1000 12 100 ;", "'OPEN'"),
    ("P1 J1 J2 1000 12 100 closed", "'CLOSED'"),  # a status in place of the minor loss
    (" P1\tJ1  J2 1000.0 12 100 0.0\t", "'OPEN'"),
])
def test_pipe_lines(line, status):
    assert cs.netimport_pipe(line) == LINE.format(status)


@pytest.mark.parametrize("line, error", [
    ("P1 J1 J2 1000 12", IndexError), ("P1 J1 J2 1000 12 ;", IndexError), ("P1 J1 J2 1000 12 100 shut", ValueError),
    ("P1 J1 J2 long 12 100 0", ValueError), ("P1 J1 J2 1000 12 100 nan", ValueError), (None, TypeError),
])
def test_pipe_line_refusals(line, error):
    with pytest.raises(error):
        cs.netimport_pipe(line)


def test_pipe_lines_quotes_export_and_real_files(pj, networks):
    assert cs.netimport_pipe("O'P J'1 J2 1 1 1 0").count("''") == 3
    assert cs.netexport_pipe(pj) == []
    db.write(pj, cs.netimport_pipe("P1 J1 J2 1000 12 100 0 cv"))
    assert cs.netexport_pipe(pj) == ["P1 J1 J2 1000.0 12.0 100.0 0.0 CV ;"]
    assert cs.netimport_pipe(cs.netexport_pipe(pj)[0]) == cs.netimport_pipe("P1 J1 J2 1000 12 100 0 CV")
    for model, count, closed in (("Net1.inp", 12, 0), ("Net3.inp", 117, 1)):
        db.write(pj, "delete from pipes;delete from _link;")
        lines = section(networks / model, "[PIPES]")
        db.write(pj, "".join(cs.netimport_pipe(ln) for ln in lines))
        pipes = cs.get_all_pipes(pj)
        assert len(pipes) == count and sum(p["status"] == "CLOSED" for p in pipes) == closed
        assert all(p["status"] in ("OPEN", "CLOSED", "CV") for p in pipes)
        assert len(cs.netexport_pipe(pj)) == count
