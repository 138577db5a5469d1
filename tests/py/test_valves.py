"""Valves: the record, changes with undo and VALVES lines."""
import ast

import pytest

import api.database as db
import api.gatelinks as gl

from series_checks import assert_built, last_entry


@pytest.fixture
def pj(project):
    # The ends the valves of these tests name are nodes of the project, as every link's must be.
    db.write(project, "delete from valves;delete from _link;delete from _node;" + "".join(
        f"insert into _node (id, type) values ('{n}', 'junction');" for n in ("J1", "J2")))
    return project


def rows(name):
    return (db.read_all(name, "select * from _link order by id"), db.read_all(name, "select * from valves order by id"))


def put(name, *lines):
    db.write(name, "".join(gl.netimport_valve(ln) for ln in lines))


FIELDS = ["id", "node1", "node2", "diameter", "v_type", "setting", "minor_loss"]
V1 = {"id": "V1", "node1": "J1", "node2": "J2", "diameter": 12, "v_type": "PRV", "setting": 50, "minor_loss": 0}


def test_module_binds_type_words_names_and_schema():
    import api.elemquery as eq
    assert [gl.VALVES_TYPE_PRV, gl.VALVES_TYPE_PSV, gl.VALVES_TYPE_PBV, gl.VALVES_TYPE_FCV, gl.VALVES_TYPE_TCV,
            gl.VALVES_TYPE_GPV] == ["PRV", "PSV", "PBV", "FCV", "TCV", "GPV"]
    assert gl.read_all is db.read_all and gl.is_link is eq.is_link
    schema = gl.get_valve_schema("any")
    assert list(schema) == FIELDS
    assert [tuple(d.values()) for d in schema.values()] == [("str", False, True)] + [
        (t, False, False) for t in ("str", "str", "float", "str", "str", "float")]


@pytest.mark.parametrize("extra, setting, diameter, minor_loss", [
    ({}, "50", 12.0, 0.0),
    ({"setting": 50.0, "diameter": "12.5", "minor_loss": " 0.25 "}, "50.0", 12.5, 0.25),
    ({"setting": "C1", "v_type": "gpv"}, "C1", 12.0, 0.0),
])
def test_valve_record(extra, setting, diameter, minor_loss):
    v = gl.Valve(V1 | {"id": "V'1", "type": "pump", "note": "x"} | extra)
    assert (v.type, v.id, v.setting, v.diameter, v.minor_loss) == ("valve", "V'1", setting, diameter, minor_loss)
    assert type(v.diameter) is float and type(v.minor_loss) is float
    assert (v.f_type, v.f_id, v.f_node1, v.f_setting) == ("'valve'", "'V''1'", "'J1'", "'" + setting + "'")
    assert (v.f_diameter, v.f_minor_loss) == (diameter, minor_loss)
    assert v.f_v_type == "'" + v.v_type + "'" and v.v_type == extra.get("v_type", "PRV")
    assert list(v.as_dict().items()) == [("type", "valve"), ("id", "V'1"), ("node1", "J1"), ("node2", "J2"),
                                         ("diameter", diameter), ("v_type", v.v_type), ("setting", setting),
                                         ("minor_loss", minor_loss)]
    assert list(v.as_id_dict().items()) == [("type", "valve"), ("id", "V'1")]


@pytest.mark.parametrize("change, error", [
    ({"minor_loss": ...}, KeyError), ({"id": ...}, KeyError), ({"diameter": "wide"}, ValueError),
    ({"diameter": None}, TypeError), ({"minor_loss": float("nan")}, ValueError), ({"setting": None}, TypeError),
    ({"node2": None}, TypeError),
])
def test_valve_record_refusals(change, error):
    data = {k: v for k, v in (V1 | change).items() if v is not ...}
    with pytest.raises(error):
        gl.Valve(data)


def test_reads(pj):
    assert gl.get_valve(pj, "V'1") == {} and gl.get_all_valves(pj) == []
    put(pj, "V'1 J1 J2 12 prv 50", "V2 J2 J3 8 GPV C1 0.5")
    got = gl.get_valve(pj, "V'1")
    assert list(got.items()) == [("id", "V'1"), ("node1", "J1"), ("node2", "J2"), ("diameter", 12.0),
                                 ("v_type", "PRV"), ("setting", "50"), ("minor_loss", 0.0)]
    assert sorted(v["id"] for v in gl.get_all_valves(pj)) == ["V'1", "V2"]
    assert gl.Valve(got).as_dict() == {"type": "valve"} | got


INSERTS = "insert into _link (id, type) values ('V1', 'valve');\n" \
          "insert into valves (id, node1, node2, diameter, v_type, setting, minor_loss) values "
DELETES = "delete from valves where id = 'V1';\ndelete from _link where id = 'V1';"
UPDATE = "update valves set node1 = 'J1', node2 = 'J2', diameter = 12.0, v_type = 'PRV', setting = {}, " \
         "minor_loss = 0.0 where id = 'V1';"
STORED = {"type": "valve", "id": "V1", "node1": "J1", "node2": "J2", "diameter": 12.0, "v_type": "PRV",
          "setting": "50", "minor_loss": 0.0}
BUILDS = [
    ("_add_valve", False, {"operation": "add", "type": "valve"} | V1 | {"desc": "x"},
     INSERTS + "('V1', 'J1', 'J2', 12.0, 'PRV', '50', 0.0);", DELETES,
     {"operation": "add"} | STORED, {"operation": "delete", "type": "valve", "id": "V1"}),
    ("_delete_valve", True, {"id": "V1"}, DELETES, INSERTS + "('V1', 'J1', 'J2', 12.0, 'PRV', '50', 0.0);",
     {"operation": "delete", "type": "valve", "id": "V1"}, {"operation": "add"} | STORED),
    ("_set_valve", True, {"id": "V1", "setting": 60, "extra": 1},
     UPDATE.format("'60'"), UPDATE.format("'50'"),
     {"operation": "update"} | STORED | {"setting": "60"}, {"operation": "update"} | STORED),
    ("_set_valve", True, {"id": "V1", "type": "valve"},
     UPDATE.format("'50'"), UPDATE.format("'50'"), {"operation": "update"} | STORED, {"operation": "update"} | STORED),
]


@pytest.mark.parametrize("builder, stored, op, redo, undo, fwd, back", BUILDS)
def test_builders_give_exact_sql_and_records(pj, builder, stored, op, redo, undo, fwd, back):
    if stored:
        put(pj, "V1 J1 J2 12 PRV 50 0")
    before = rows(pj)
    b = getattr(gl, builder)(pj, db.ChangeSet(op))
    assert_built(b, redo, undo, fwd, back)
    assert rows(pj) == before


def test_add_update_delete_with_undo(pj):
    empty = rows(pj)
    out = gl.add_valve(pj, db.ChangeSet(dict(V1)))
    add_entry = last_entry(pj)
    assert ast.literal_eval(add_entry["redo_cs"]) == out.operations == [{"operation": "add"} | STORED]
    added = rows(pj)
    gl.set_valve(pj, db.ChangeSet({"id": "V1", "v_type": "GPV", "setting": "C1", "diameter": "10"}))
    assert gl.get_valve(pj, "V1") | {} == {k: v for k, v in STORED.items() if k != "type"} | {
        "v_type": "GPV", "setting": "C1", "diameter": 10.0}
    db.write(pj, last_entry(pj)["undo"])
    assert rows(pj) == added
    gl.delete_valve(pj, db.ChangeSet({"id": "V1"}))
    assert rows(pj) == empty
    db.write(pj, last_entry(pj)["undo"])
    assert rows(pj) == added
    db.write(pj, add_entry["undo"])
    assert rows(pj) == empty


@pytest.mark.parametrize("executor, op", [
    ("add_valve", {k: v for k, v in V1.items() if k != "id"}),
    ("set_valve", {"setting": 1}),
    ("delete_valve", {}),
    ("add_valve", V1),
    ("add_valve", V1 | {"id": "L1"}),
    ("set_valve", {"id": "L1", "setting": 1}),
    ("delete_valve", {"id": "L1"}),
])
def test_executors_refuse_silently(pj, executor, op):
    put(pj, "V1 J1 J2 12 PRV 50")
    db.write(pj, "insert into _link (id, type) values ('L1', 'pump');")
    before, entry = rows(pj), db.get_current_operation(pj)
    assert getattr(gl, executor)(pj, db.ChangeSet(dict(op))).operations == []
    assert rows(pj) == before and db.get_current_operation(pj) == entry


@pytest.mark.parametrize("call, op, error", [
    ("set_valve", None, IndexError),
    ("add_valve", V1 | {"id": 1}, TypeError),
    ("add_valve", {k: v for k, v in V1.items() if k != "minor_loss"} | {"id": "N"}, KeyError),
    ("set_valve", {"id": "V1", "diameter": None}, TypeError),
    ("set_valve", {"id": "V1", "minor_loss": "low"}, ValueError),
    ("_set_valve", {"id": "N"}, KeyError),
    ("_delete_valve", {"id": "N"}, KeyError),
])
def test_errors_reach_the_caller_and_nothing_is_written(pj, call, op, error):
    put(pj, "V1 J1 J2 12 PRV 50")
    before, entry = rows(pj), db.get_current_operation(pj)
    with pytest.raises(error):
        getattr(gl, call)(pj, db.ChangeSet() if op is None else db.ChangeSet(dict(op)))
    assert rows(pj) == before and db.get_current_operation(pj) == entry


def line_sql(id_, diameter, v_type, setting, minor_loss):
    return (f"insert into _link (id, type) values ('{id_}', 'valve');insert into valves (id, node1, node2, diameter,"
            f" v_type, setting, minor_loss) values ('{id_}', 'J1', 'J2', {diameter}, '{v_type}', '{setting}',"
            f" {minor_loss});")


@pytest.mark.parametrize("line, sql", [
    ("V1 J1 J2 12 PRV 50", line_sql("V1", "12.0", "PRV", "50", "0.0")),
    ("V1 J1 J2 12 PRV 50 ;x", line_sql("V1", "12.0", "PRV", "50", "0.0")),
    ("V1 J1 J2 12 PRV 50 ;upper zone valve", line_sql("V1", "12.0", "PRV", "50", "0.0")),
    ("V1\tJ1 J2 12 prv 50 0.25 ;", line_sql("V1", "12.0", "PRV", "50", "0.25")),
    ("V1 J1 J2 1e-5 gpv Cv 2 9 9", line_sql("V1", "1e-05", "GPV", "Cv", "2.0")),
])
def test_netimport_valve(line, sql):
    assert gl.netimport_valve(line) == sql


@pytest.mark.parametrize("line, error", [
    ("V1 J1 J2 12 PRV", IndexError), ("", IndexError), ("V1 J1 J2 12 PRV ;50", IndexError),
    ("V1 J1 J2 wide PRV 50", ValueError), ("V1 J1 J2 12 PRV 50 low", ValueError), (None, TypeError),
])
def test_netimport_valve_refuses(line, error):
    with pytest.raises(error):
        gl.netimport_valve(line)


def test_netexport_valve_lines_read_back(pj):
    assert gl.netexport_valve(pj) == []
    put(pj, "V1 J1 J2 12 prv 50", "V2 J1 J2 8 GPV C'1 0.5 ;x")
    out = sorted(gl.netexport_valve(pj))
    assert out == ["V1 J1 J2 12.0 PRV 50 0.0 ;", "V2 J1 J2 8.0 GPV C'1 0.5 ;"]
    before = rows(pj)
    db.write(pj, "delete from valves;delete from _link;")
    put(pj, *out)
    assert rows(pj) == before
