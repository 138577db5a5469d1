"""The database layer: typed reads, writes, change sets and the history entry of a change."""
import datetime
import decimal

import pytest

import api.connection as connection
import api.database as db


def history(name):
    return db.read_all(name, "select id, redo, undo, parent, redo_cs, undo_cs from operation order by id")


def node_change(node_id):
    return db.DbChangeSet(
        f"insert into _node (id, type) values ('{node_id}', 'junction');",
        f"delete from _node where id = '{node_id}';",
        [{"operation": "add", "type": "junction", "id": node_id}],
        [{"operation": "delete", "type": "junction", "id": node_id}])


def test_reads_give_host_values(project):
    row = db.read(project, "select true as b, 2::int2 as s, 3 as i, 4::int8 as l, 1.5::float4 as f4,"
                           " 0.1::float8 as f8, 1.25::numeric as n, null as z, 'x''y' as t,"
                           " '2024-05-01 10:20:30'::timestamp as ts, '2024-05-01'::date as d")
    assert row == {"b": True, "s": 2, "i": 3, "l": 4, "f4": 1.5, "f8": 0.1, "n": decimal.Decimal("1.25"),
                   "z": None, "t": "x'y", "ts": datetime.datetime(2024, 5, 1, 10, 20, 30),
                   "d": datetime.date(2024, 5, 1)}
    assert list(row) == ["b", "s", "i", "l", "f4", "f8", "n", "z", "t", "ts", "d"]
    assert db.try_read(project, "select 1 where false") is None
    assert db.read_all(project, "select 1 as a where false") == []
    with pytest.raises(IndexError):
        db.read(project, "select 1 where false")
    assert db.read_all(project, "select g as v from generate_series(1, 3) g") == [{"v": 1}, {"v": 2}, {"v": 3}]


def test_write_runs_several_statements_outside_the_history(project):
    db.write(project, "create table scratch_w (v text);insert into scratch_w values ('a');"
                      "insert into scratch_w values ('b');")
    db.write(project, "")
    assert [r["v"] for r in db.read_all(project, "select v from scratch_w order by v")] == ["a", "b"]
    assert len(history(project)) == 1
    with pytest.raises(connection.DatabaseError, match="scratch_missing"):
        db.write(project, "select * from scratch_missing")
    # The server quotes the text up to a byte inside a character: the message is kept, that byte escaped.
    with pytest.raises(connection.DatabaseError) as caught:
        db.write(project, "select st_geomfromtext('point(1 3中文)')")
    assert caught.value.args == (str(caught.value),)
    assert "parse error" in str(caught.value) and '"point(1 3\\x' in str(caught.value)


def test_calls_on_a_project_that_is_not_open():
    with pytest.raises(KeyError, match="not_open_here"):
        db.read_all("not_open_here", "select 1")
    with pytest.raises(TypeError):
        db.read_all(None, "select 1")
    with pytest.raises(TypeError):
        db.write(b"x", "select 1")


def test_change_set_keeps_the_records_it_is_given():
    rec = {"type": "junction", "id": "J1", "operation": "stale"}
    cs = db.ChangeSet()
    assert cs.operations == []
    cs.add(rec)
    assert cs.operations[0] is rec and list(rec.items()) == [("operation", "add"), ("type", "junction"), ("id", "J1")]
    other = db.ChangeSet({"type": "pipe", "id": "P1"})
    other.update(u := {"type": "pipe", "id": "P2"})
    other.delete(d := {"type": "pipe", "id": "P3"})
    other.append(a := {"anything": 1})
    cs.merge(other)
    assert [r["operation"] if "operation" in r else None for r in cs.operations] == ["add", None, "update",
                                                                                      "delete", None]
    assert cs.operations[2] is u and cs.operations[3] is d and cs.operations[4] is a
    ops = cs.operations
    ops.append({"x": 1})
    assert len(cs.operations) == 6  # the set's own list
    assert (db.API_ADD, db.API_UPDATE, db.API_DELETE) == ("add", "update", "delete")
    assert db.g_add_prefix == {"operation": "add"} and db.g_delete_prefix == {"operation": "delete"}
    assert (db.g_update_prefix | {"id": "J1"}) == {"operation": "update", "id": "J1"}


def test_execute_command_records_and_moves_the_current_entry(project):
    first = db.get_current_operation(project)
    cs = node_change("HJ1")
    out = db.execute_command(project, cs)
    assert isinstance(out, db.ChangeSet) and out.operations == cs.redo_cs
    assert out.operations[0] is cs.redo_cs[0]
    entry = history(project)[-1]
    assert entry == {"id": entry["id"], "redo": cs.redo_sql, "undo": cs.undo_sql, "parent": first,
                     "redo_cs": "[{'operation': 'add', 'type': 'junction', 'id': 'HJ1'}]",
                     "undo_cs": "[{'operation': 'delete', 'type': 'junction', 'id': 'HJ1'}]"}
    assert db.get_current_operation(project) == entry["id"] and entry["id"] > 0
    db.execute_command(project, db.DbChangeSet("", "", [], []), "extra")  # empty SQL still recorded
    assert history(project)[-1]["parent"] == entry["id"]


def test_execute_command_in_a_batch(project):
    before_ops, current = len(history(project)), db.get_current_operation(project)
    db.write(project, "delete from batch_operation;update operation_table set option = 'batch_operation';")
    try:
        db.execute_command(project, node_change("BJ1"))
        db.execute_command(project, node_change("BJ2"))
    finally:
        db.write(project, "update operation_table set option = 'operation';")
    batch = db.read_all(project, "select id, redo, redo_cs from batch_operation order by id")
    assert [b["redo"] for b in batch] == [node_change("BJ1").redo_sql, node_change("BJ2").redo_sql]
    assert 0 < batch[0]["id"] < batch[1]["id"]
    assert len(history(project)) == before_ops and db.get_current_operation(project) == current


def test_execute_command_is_all_or_nothing(project):
    before, current = history(project), db.get_current_operation(project)
    bad = node_change("AJ1")
    bad.redo_sql += "insert into no_such_table values (1);"
    with pytest.raises(connection.DatabaseError):
        db.execute_command(project, bad)
    assert history(project) == before and db.get_current_operation(project) == current
    assert db.try_read(project, "select id from _node where id = 'AJ1'") is None


@pytest.mark.parametrize("record", [{"id": object()}, {"x": float("nan")}, {"s": {1, 2}.__iter__()}])
def test_records_without_a_literal_text_are_refused(project, record):
    before = history(project)
    cs = node_change("LJ1")
    cs.undo_cs = [record]
    with pytest.raises(ValueError):
        db.execute_command(project, cs)
    assert history(project) == before
    assert db.try_read(project, "select id from _node where id = 'LJ1'") is None


def test_db_change_set_checks_its_parts():
    with pytest.raises(TypeError):
        db.DbChangeSet(None, "", [], [])
    with pytest.raises(TypeError):
        db.DbChangeSet("", "", ({},), [])
    lst = [{"a": 1}]
    assert db.DbChangeSet("r", "u", lst, []).redo_cs is lst
