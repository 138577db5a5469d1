"""Batches: expansion first, dispatch in order, one folded history entry or one entry per change."""
import ast

import pytest

import api.cmdrunner as cr
import api.conduitset as cd
import api.database as db
import api.plainnodes as pn
from batch_checks import change_set as C, cleared, history

TABLES = ("junctions reservoirs tanks pipes pumps valves coordinates vertices tags_node tags_link status "
          "_node _link").split()


@pytest.fixture
def pj(project):
    return cleared(project, TABLES)


def J(id, **more):
    return {"operation": db.API_ADD, "type": "junction", "id": id, "x": 1.0, "y": 2.0, "elevation": 3.0} | more


def P(id, n1, n2):
    return {"operation": db.API_ADD, "type": "pipe", "id": id, "node1": n1, "node2": n2, "length": 10.0,
            "diameter": 100.0, "roughness": 110.0, "minor_loss": 0.0, "status": "OPEN"}


def mode(name):
    return db.read(name, "select option from operation_table")["option"]


def batch_rows(name):
    return db.read(name, "select count(*) as n from batch_operation")["n"]


def junctions(name):
    return [r["id"] for r in db.read_all(name, "select id from junctions order by id")]


RUNNERS = [cr.execute_batch_command, cr.execute_batch_commands]


@pytest.mark.parametrize("run", RUNNERS)
def test_nothing_recorded_leaves_the_history_alone(pj, run, capsys):
    pn.add_junction(pj, db.ChangeSet(J("J1")))
    before, current = history(pj), db.get_current_operation(pj)
    for cs in (C(), C(J("J1")), C({"operation": "noop", "type": "junction", "id": "J9"})):
        out = run(pj, cs)
        assert out.operations == []
    assert history(pj) == before and db.get_current_operation(pj) == current
    assert mode(pj) == "operation" and batch_rows(pj) == 1 and capsys.readouterr().out == ""


def test_a_batch_is_folded_into_one_entry_child_of_the_current_one(pj):
    parent = db.get_current_operation(pj)
    count = len(history(pj))
    out = cr.execute_batch_command(pj, C(J("O'Hara"), J("J2")))
    assert [(r["type"], r["id"]) for r in out.operations] == [("junction", "O'Hara"), ("junction", "J2")]
    hist = history(pj)
    assert len(hist) == count + 1
    entry = hist[-1]
    assert entry["parent"] == parent and db.get_current_operation(pj) == entry["id"]
    assert mode(pj) == "operation" and batch_rows(pj) == 1

    # the same two changes applied one by one give the pieces the entry is made of
    cleared(pj, TABLES)
    pn.add_junction(pj, db.ChangeSet(J("O'Hara")))
    first = history(pj)[-1]
    pn.add_junction(pj, db.ChangeSet(J("J2")))
    second = history(pj)[-1]
    assert "'O''Hara'" in first["redo"]
    assert entry["redo"] == first["redo"] + "\n" + second["redo"]
    assert entry["undo"] == second["undo"] + "\n" + first["undo"]
    assert ast.literal_eval(entry["redo_cs"]) == ast.literal_eval(first["redo_cs"]) + ast.literal_eval(
        second["redo_cs"])
    assert ast.literal_eval(entry["undo_cs"]) == ast.literal_eval(second["undo_cs"]) + ast.literal_eval(
        first["undo_cs"])


def test_the_folded_undo_reverts_the_whole_batch(pj):
    pn.add_junction(pj, db.ChangeSet(J("J1")))
    cr.execute_batch_command(pj, C(J("J2"), P("P1", "J1", "J2"),
                                   {"operation": db.API_UPDATE, "type": "junction", "id": "J1", "elevation": 7.0}))
    assert pn.get_junction(pj, "J1")["elevation"] == 7.0
    db.write(pj, history(pj)[-1]["undo"])
    assert junctions(pj) == ["J1"] and pn.get_junction(pj, "J1")["elevation"] == 3.0
    assert db.read(pj, "select count(*) as n from pipes")["n"] == 0


def test_commands_one_by_one_leave_an_entry_each(pj):
    count, current = len(history(pj)), db.get_current_operation(pj)
    out = cr.execute_batch_commands(pj, C(J("J1"), J("J2"), J("J3")))
    assert [r["id"] for r in out.operations] == ["J1", "J2", "J3"]
    hist = history(pj)
    assert len(hist) == count + 3 and hist[-3]["parent"] == current
    assert [ast.literal_eval(e["redo_cs"])[0]["id"] for e in hist[-3:]] == ["J1", "J2", "J3"]


@pytest.mark.parametrize("run, new_entries", [(cr.execute_batch_command, 1), (cr.execute_batch_commands, 2)])
def test_the_first_failure_prints_its_operation_and_ends_the_run(pj, run, new_entries, capsys):
    count = len(history(pj))
    bad = {"operation": db.API_ADD, "type": "junction", "id": "J3", "y": 1.0, "elevation": 1.0}   # no "x"
    cs = C(J("J1"), {"operation": "skip", "type": "junction"}, J("J2"), bad, J("J4"), J("J5"))
    out = run(pj, cs)
    assert capsys.readouterr().out == "ERROR: Fail to execute " + repr(bad) + "\n"
    assert [r["id"] for r in out.operations] == ["J1", "J2"]
    assert junctions(pj) == ["J1", "J2"] and len(history(pj)) == count + new_entries
    assert mode(pj) == "operation"


@pytest.mark.parametrize("run", RUNNERS)
@pytest.mark.parametrize("op", [{"type": "junction", "id": "J1"}, {"operation": db.API_ADD, "id": "J1"},
                                {"operation": "export", "inp": ""}, {"operation": db.API_DELETE, "type": "pipe"}])
def test_an_operation_the_expansion_cannot_read_fails_the_call_before_anything_runs(pj, run, op, capsys):
    count = len(history(pj))
    with pytest.raises(KeyError):
        run(pj, C(J("J1"), op))
    assert junctions(pj) == [] and len(history(pj)) == count
    assert mode(pj) == "operation" and capsys.readouterr().out == ""


@pytest.mark.parametrize("run", RUNNERS)
def test_a_delete_is_expanded_after_the_add_it_follows_has_run(pj, run):
    run(pj, C(J("J1"), {"operation": db.API_DELETE, "type": "junction", "id": "J1"}))
    assert junctions(pj) == []


MODEL_TABLES = TABLES + ("demands sources energy_pump_pattern energy_pump_effic patterns curves _pattern _curve "
                         "reservoirs").split()


@pytest.fixture
def model(pj):
    """J1, J2, J3, R1; P1 J1-J2, PU1 R1-J1; PU1's energy uses pattern PAT and curve CV; J1 has a demand on PAT,
    a source and a tag."""
    cleared(pj, MODEL_TABLES)
    cr.execute_batch_commands(pj, C(J("J1"), J("J2"), J("J3"), P("P1", "J1", "J2")))
    db.write(pj, "insert into _node values ('R1', 'reservoir'); insert into reservoirs values ('R1', 10, null);"
                 "insert into _link values ('PU1', 'pump'); insert into pumps (id, node1, node2, power) "
                 "values ('PU1', 'R1', 'J1', 5);"
                 "insert into _pattern values ('PAT'); insert into patterns (id, factor) values ('PAT', 1), "
                 "('PAT', 2); insert into _curve values ('CV', 'EFFICIENCY');"
                 "insert into curves (id, x, y) values ('CV', 1, 80);"
                 "insert into energy_pump_pattern values ('PU1', 'PAT');"
                 "insert into energy_pump_effic values ('PU1', 'CV');"
                 "insert into demands (junction, demand, pattern, category) values ('J1', 2, 'PAT', 'old');"
                 "insert into sources values ('J1', 'CONCEN', 1, null); insert into tags_node values ('J1', 'a');")
    return pj


def snapshot(name):
    """Every row of the model tables, in stored order, without the ordering keys."""
    out = {}
    for t in MODEL_TABLES:
        rows = db.read_all(name, f"select * from {t}")
        if rows and "_order" in rows[0]:
            rows = [{k: v for k, v in r.items() if k != "_order"} for r in sorted(rows, key=lambda r: r["_order"])]
        else:
            rows = sorted(rows, key=repr)
        out[t] = rows
    return out


def assert_consistent(name):
    dangling = {
        "link end": "select id from pipes where node1 not in (select id from _node) or node2 not in "
                    "(select id from _node) union all select id from pumps where node1 not in (select id from _node)"
                    " or node2 not in (select id from _node)",
        "attachment": "select junction as id from demands where junction not in (select id from _node) union all "
                      "select node from sources where node not in (select id from _node) union all "
                      "select id from tags_node where id not in (select id from _node)",
        "pattern": "select pattern as id from demands where pattern <> '' and pattern not in (select id from "
                   "_pattern) union all select pattern from energy_pump_pattern where pattern <> '' and pattern "
                   "not in (select id from _pattern)",
        "curve": "select effic as id from energy_pump_effic where effic <> '' and effic not in (select id from _curve)",
    }
    assert {k: db.read_all(name, q) for k, q in dangling.items()} == {k: [] for k in dangling}


def D(type_word, id):
    return {"operation": db.API_DELETE, "type": type_word, "id": id}


def rows(sql):
    return lambda name: db.read_all(name, sql)


# Each cascade reads the model as the earlier operations of the batch left it.
@pytest.mark.parametrize("ops, probe, expected", [
    ([P("P9", "J2", "J3"), D("junction", "J2")],
     rows("select id from _link order by id"), [{"id": "PU1"}]),
    ([D("pattern", "PAT"), D("curve", "CV")],
     rows("select (select count(*) from _pattern) + (select count(*) from _curve) as n"), [{"n": 0}]),
    ([{"operation": db.API_UPDATE, "type": "demand", "junction": "J1",
       "demands": [{"demand": 9.0, "pattern": "PAT", "category": "new"}]}, D("pattern", "PAT")],
     rows("select demand, category from demands"), [{"demand": 9.0, "category": "new"}]),
    ([{"operation": db.API_DELETE, "type": "source", "node": "J1"}, D("junction", "J1")],
     rows("select id from _node order by id"), [{"id": "J2"}, {"id": "J3"}, {"id": "R1"}]),
    ([J("J9"), D("junction", "J9")], rows("select id from _node where id = 'J9'"), []),
], ids=["link added then its node deleted", "pattern then curve of one pump", "demands set then their pattern",
        "source then its junction", "junction added then deleted"])
def test_each_cascade_reads_the_model_its_earlier_operations_left(model, ops, probe, expected, capsys):
    before, current = snapshot(model), db.get_current_operation(model)
    cr.execute_batch_command(model, C(*ops))
    assert capsys.readouterr().out == ""
    assert probe(model) == expected
    assert_consistent(model)
    entry = history(model)[-1]
    assert entry["parent"] == current and db.get_current_operation(model) == entry["id"]
    db.write(model, entry["undo"])
    assert snapshot(model) == before


def test_a_node_delete_takes_its_links_along_in_one_entry(pj):
    cr.execute_batch_commands(pj, C(J("J1"), J("J2"), J("J3"), P("P1", "J1", "J2"), P("P2", "J2", "J3")))
    count = len(history(pj))
    out = cr.execute_batch_command(pj, C({"operation": db.API_DELETE, "type": "junction", "id": "J2"}))
    assert [(r["type"], r["id"]) for r in out.operations if r["type"] in ("pipe", "junction")] == [
        ("pipe", "P1"), ("pipe", "P2"), ("junction", "J2")]
    assert junctions(pj) == ["J1", "J3"] and cd.get_all_pipes(pj) == []
    assert len(history(pj)) == count + 1


def test_a_command_the_database_refuses_is_rolled_back_alone(pj, capsys):
    db.write(pj, "create or replace function _refuse_bad() returns trigger language plpgsql as $$ begin "
                 "if new.id = 'BAD' then raise exception 'refused'; end if; return new; end $$;"
                 "create trigger _refuse_bad before insert on junctions for each row execute function _refuse_bad()")
    try:
        count = len(history(pj))
        out = cr.execute_batch_command(pj, C(J("J1"), J("BAD"), J("J3")))
    finally:
        db.write(pj, "drop trigger _refuse_bad on junctions; drop function _refuse_bad()")
    assert capsys.readouterr().out == "ERROR: Fail to execute " + repr(J("BAD")) + "\n"
    assert [r["id"] for r in out.operations] == ["J1"] and len(history(pj)) == count + 1
    assert [r["id"] for r in db.read_all(pj, "select id from _node")] == ["J1"]  # nothing of BAD half-written
    assert mode(pj) == "operation" and batch_rows(pj) == 1


def test_an_empty_batch_writes_no_entry_without_the_placeholder_row(pj):
    count = len(history(pj))
    db.write(pj, "delete from batch_operation")
    try:
        assert cr.execute_batch_command(pj, C()).operations == []
    finally:
        db.write(pj, "insert into batch_operation (id, redo, undo, redo_cs, undo_cs) values (0, '', '', '', '')")
    assert len(history(pj)) == count and mode(pj) == "operation"


def test_a_batch_left_half_done_is_cleared_and_the_new_one_folds(pj):
    db.write(pj, "update operation_table set option = 'batch_operation'")
    db.write(pj, "insert into batch_operation (redo, undo, redo_cs, undo_cs) values ('select 1', 'select 2', "
                 "'[]', '[]')")
    count = len(history(pj))
    cr.execute_batch_command(pj, C(J("J1")))
    entry = history(pj)[-1]
    assert len(history(pj)) == count + 1 and "select 1" not in entry["redo"]
    assert mode(pj) == "operation" and batch_rows(pj) == 1


def test_a_stored_record_text_that_is_no_list_fails_the_fold_and_restores_the_mode(pj, monkeypatch):
    count = len(history(pj))
    # a change recorded behind the batch's back whose record text is no list
    db.write(pj, "create or replace function _bad_batch_row() returns trigger language plpgsql as $$ begin "
                 "new.redo_cs := '{1: 2}'; return new; end $$")
    db.write(pj, "create trigger _bad_batch_row before insert on batch_operation for each row "
                 "execute function _bad_batch_row()")
    try:
        with pytest.raises(ValueError):
            cr.execute_batch_command(pj, C(J("J1")))
    finally:
        db.write(pj, "drop trigger _bad_batch_row on batch_operation")
        db.write(pj, "drop function _bad_batch_row()")
    assert mode(pj) == "operation" and len(history(pj)) == count


def test_a_batch_begun_by_an_operation_of_a_running_batch_joins_its_entry(pj, monkeypatch):
    count, start = len(history(pj)), db.get_current_operation(pj)
    add = pn.add_junction

    def add_then_batch(name, cs):
        out = add(name, cs)
        if cs.operations[0]["id"] == "J2":
            monkeypatch.setattr(pn, "add_junction", add)
            assert [r["id"] for r in cr.execute_batch_command(name, C(J("I1"), J("I2"))).operations] == ["I1", "I2"]
        return out

    monkeypatch.setattr(pn, "add_junction", add_then_batch)
    cr.execute_batch_command(pj, C(J("J1"), J("J2"), J("J3")))
    entry = history(pj)[-1]
    assert len(history(pj)) == count + 1 and entry["parent"] == start
    assert [r["id"] for r in ast.literal_eval(entry["redo_cs"])] == ["J1", "J2", "I1", "I2", "J3"]
    assert mode(pj) == "operation" and batch_rows(pj) == 1
    db.write(pj, entry["undo"])
    assert junctions(pj) == []


@pytest.mark.parametrize("end, kept", [("commit", ["J1"]), ("rollback", [])])
def test_a_batch_inside_an_open_transaction_ends_with_it(pj, end, kept, capsys):
    count = len(history(pj))
    db.write(pj, "begin")
    try:
        cr.execute_batch_command(pj, C(J("J1"), J("J 2")))  # the second add is refused and rolled back alone
    finally:
        db.write(pj, end)
    assert capsys.readouterr().out == "ERROR: Fail to execute " + repr(J("J 2")) + "\n"
    assert junctions(pj) == kept and len(history(pj)) == count + len(kept)
    assert mode(pj) == "operation" and batch_rows(pj) == 1
