"""Pumps: the record with its keyword parameters, changes with undo, PUMPS lines, pattern and curve cascades."""
import ast

import pytest

import api.database as db
import api.liftlinks as ll

from series_checks import assert_built, last_entry


@pytest.fixture
def pj(project):
    # The ends the pumps of these tests name are nodes of the project, as every link's must be.
    db.write(project, "delete from pumps;delete from _link;delete from _node;" + "".join(
        f"insert into _node (id, type) values ('{n}', 'junction');" for n in ("J1", "J2", "J3", "J9")))
    return project


def cs_of(**op):
    return db.ChangeSet(op)


def rows(name):
    return (db.read_all(name, "select * from _link order by id"), db.read_all(name, "select * from pumps order by id"))


def put(name, *lines):
    db.write(name, "".join(ll.netimport_pump(ln) for ln in lines))


FIELDS = ["id", "node1", "node2", "power", "head", "speed", "pattern"]


def test_module_binds_database_and_registry_names_and_the_schema():
    import api.elemquery as eq
    assert ll.execute_command is db.execute_command and ll.g_update_prefix is db.g_update_prefix
    assert ll.is_link is eq.is_link
    schema = ll.get_pump_schema("any")
    assert list(schema) == FIELDS
    assert [tuple(d.values()) for d in schema.values()] == [
        ("str", False, True), ("str", False, False), ("str", False, False), ("float", True, False),
        ("str", True, False), ("float", True, False), ("str", True, False)]
    assert list(schema["power"]) == ["type", "optional", "readonly"]


RECORDS = [
    # input, (power, head, speed, pattern), (f_power, f_head, f_speed, f_pattern)
    ({}, (None, None, None, None), ("null", "null", "null", "null")),
    ({"power": None, "head": None, "speed": None, "pattern": None}, (None, None, None, None),
     ("null", "null", "null", "null")),
    ({"power": 0.0, "head": ""}, (0.0, "", None, None), ("0.0", "''", "null", "null")),
    ({"power": 10, "speed": "1.5", "pattern": "PT'1"}, (10.0, None, 1.5, "PT'1"), ("10.0", "null", "1.5", "'PT''1'")),
    ({"power": 1e-05, "speed": " 2 ", "head": 7}, (1e-05, "7", 2.0, None), ("1e-05", "'7'", "2.0", "null")),
]


@pytest.mark.parametrize("extra, values, forms", RECORDS)
def test_pump_record_fields_and_sql_forms(extra, values, forms):
    p = ll.Pump({"type": "valve", "id": "P'1", "node1": "J1", "node2": 2} | extra)
    assert (p.type, p.id, p.node1, p.node2) == ("pump", "P'1", "J1", "2")
    assert (p.power, p.head, p.speed, p.pattern) == values
    assert (p.f_type, p.f_id, p.f_node1, p.f_node2) == ("'pump'", "'P''1'", "'J1'", "'2'")
    assert (p.f_power, p.f_head, p.f_speed, p.f_pattern) == forms
    assert list(p.as_dict().items()) == [("type", "pump"), ("id", "P'1"), ("node1", "J1"), ("node2", "2")] + \
        list(zip(["power", "head", "speed", "pattern"], values))
    assert list(p.as_id_dict().items()) == [("type", "pump"), ("id", "P'1")]


@pytest.mark.parametrize("data, error", [
    ({"node1": "J1", "node2": "J2"}, KeyError),
    ({"id": "P1", "node2": "J2"}, KeyError),
    ({"id": "P1", "node1": "J1", "node2": "J2", "speed": "fast"}, ValueError),
    ({"id": "P1", "node1": "J1", "node2": "J2", "power": ""}, ValueError),
    ({"id": "P1", "node1": "J1", "node2": "J2", "power": [1]}, TypeError),
    ({"id": "P1", "node1": "J1", "node2": "J2", "power": float("inf")}, ValueError),
    ({"id": "P1", "node1": None, "node2": "J2"}, TypeError),
    ({"id": None, "node1": "J1", "node2": "J2"}, TypeError),
    ([("id", "P1")], TypeError),
])
def test_pump_record_refusals(data, error):
    with pytest.raises(error):
        ll.Pump(data)


def test_reads(pj):
    assert ll.get_pump(pj, "P'1") == {} and ll.get_all_pumps(pj) == []
    put(pj, "P'1 J1 J2 POWER 0", "P2 J2 J3 HEAD C1 SPEED 1.2 PATTERN PT")
    assert list(ll.get_pump(pj, "P'1").items()) == [
        ("id", "P'1"), ("node1", "J1"), ("node2", "J2"), ("power", 0.0), ("head", None), ("speed", None),
        ("pattern", None)]
    assert sorted(ll.get_all_pumps(pj), key=lambda d: d["id"]) == [
        ll.get_pump(pj, "P'1"), {"id": "P2", "node1": "J2", "node2": "J3", "power": None, "head": "C1",
                                  "speed": 1.2, "pattern": "PT"}]
    with pytest.raises(TypeError):
        ll.get_pump(pj, 1)


STORED = "P1 J1 J2 POWER 7.5 HEAD C1 SPEED 1 PATTERN PT"
FULL = {"type": "pump", "id": "P1", "node1": "J1", "node2": "J2", "power": 7.5, "head": "C1", "speed": 1.0,
        "pattern": "PT"}
INSERTS = "insert into _link (id, type) values ('P1', 'pump');\n" \
          "insert into pumps (id, node1, node2, power, head, speed, pattern) values "
DELETES = "delete from pumps where id = 'P1';\ndelete from _link where id = 'P1';"
UPDATE = "update pumps set node1 = {}, node2 = 'J2', power = {}, head = 'C1', speed = 1.0, pattern = {} where id = 'P1';"
BUILDS = [
    # builder, stored line, operation, forward SQL, undo SQL, forward record, undo record
    ("_add_pump", None, {"operation": "add", "type": "pump", "id": "P1", "node1": "J1", "node2": "J2", "power": 5},
     INSERTS + "('P1', 'J1', 'J2', 5.0, null, null, null);", DELETES,
     {"operation": "add", "type": "pump", "id": "P1", "node1": "J1", "node2": "J2", "power": 5.0, "head": None,
      "speed": None, "pattern": None},
     {"operation": "delete", "type": "pump", "id": "P1"}),
    ("_delete_pump", STORED, {"id": "P1"}, DELETES, INSERTS + "('P1', 'J1', 'J2', 7.5, 'C1', 1.0, 'PT');",
     {"operation": "delete", "type": "pump", "id": "P1"}, {"operation": "add"} | FULL),
    ("_set_pump", STORED, {"type": "pump", "id": "P1", "pattern": None, "note": "x"},
     UPDATE.format("'J1'", "7.5", "null"), UPDATE.format("'J1'", "7.5", "'PT'"),
     {"operation": "update"} | FULL | {"pattern": None}, {"operation": "update"} | FULL),
    ("_set_pump", STORED, {"id": "P1"},
     UPDATE.format("'J1'", "7.5", "'PT'"), UPDATE.format("'J1'", "7.5", "'PT'"),
     {"operation": "update"} | FULL, {"operation": "update"} | FULL),
    ("_set_pump", STORED, {"id": "P1", "node1": "J9", "power": 3},
     UPDATE.format("'J9'", "3.0", "'PT'"), UPDATE.format("'J1'", "7.5", "'PT'"),
     {"operation": "update"} | FULL | {"node1": "J9", "power": 3.0}, {"operation": "update"} | FULL),
]


@pytest.mark.parametrize("builder, line, op, redo, undo, fwd, back", BUILDS)
def test_builders_give_exact_sql_and_records(pj, builder, line, op, redo, undo, fwd, back):
    if line:
        put(pj, line)
    before = rows(pj)
    b = getattr(ll, builder)(pj, db.ChangeSet(op))
    assert_built(b, redo, undo, fwd, back)
    assert rows(pj) == before


def test_add_update_delete_with_undo(pj):
    empty = rows(pj)
    out = ll.add_pump(pj, cs_of(id="P1", node1="J1", node2="J2", head="C1"))
    assert out.operations[0]["head"] == "C1"
    add_entry = last_entry(pj)
    assert ast.literal_eval(add_entry["redo_cs"]) == out.operations
    added = rows(pj)
    assert added[0] == [{"id": "P1", "type": "pump"}]

    ll.set_pump(pj, db.ChangeSet({"id": "P1", "power": 4, "head": None}))
    assert ll.get_pump(pj, "P1")["power"] == 4.0 and ll.get_pump(pj, "P1")["head"] is None
    db.write(pj, last_entry(pj)["undo"])
    assert rows(pj) == added

    ll.delete_pump(pj, cs_of(id="P1"))
    assert rows(pj) == empty
    db.write(pj, last_entry(pj)["undo"])
    assert rows(pj) == added
    db.write(pj, add_entry["undo"])
    assert rows(pj) == empty


@pytest.mark.parametrize("executor, op", [
    ("add_pump", {"node1": "J1", "node2": "J2"}),
    ("set_pump", {"power": 1}),
    ("delete_pump", {}),
    ("add_pump", {"id": "P1", "node1": "J1", "node2": "J2"}),
    ("add_pump", {"id": "L1", "node1": "J1", "node2": "J2"}),
    ("set_pump", {"id": "L1", "power": 1}),
    ("delete_pump", {"id": "L1"}),
])
def test_executors_refuse_silently(pj, executor, op):
    put(pj, "P1 J1 J2")
    db.write(pj, "insert into _link (id, type) values ('L1', 'pipe');")
    before, entry = rows(pj), db.get_current_operation(pj)
    assert getattr(ll, executor)(pj, db.ChangeSet(op)).operations == []
    assert rows(pj) == before and db.get_current_operation(pj) == entry


def test_only_the_first_operation_counts(pj):
    cs = db.ChangeSet({"id": "P1", "node1": "J1", "node2": "J2"})
    cs.append({"id": "P2", "node1": "J1", "node2": "J2"})
    assert [r["id"] for r in ll.add_pump(pj, cs).operations] == ["P1"]
    assert [p["id"] for p in ll.get_all_pumps(pj)] == ["P1"]


@pytest.mark.parametrize("call, op, error", [
    ("add_pump", None, IndexError),
    ("_set_pump", None, IndexError),
    ("add_pump", {"id": None, "node1": "J1", "node2": "J2"}, TypeError),
    ("add_pump", {"id": "N", "node1": "J1"}, KeyError),
    ("add_pump", {"id": "N", "node1": "J1", "node2": "J2", "power": "x"}, ValueError),
    ("set_pump", {"id": "P1", "speed": float("nan")}, ValueError),
    ("set_pump", {"id": "P1", "node2": None}, TypeError),
    ("_set_pump", {"id": "N"}, KeyError),
    ("_delete_pump", {"id": "N"}, KeyError),
])
def test_errors_reach_the_caller_and_nothing_is_written(pj, call, op, error):
    put(pj, "P1 J1 J2")
    before, entry = rows(pj), db.get_current_operation(pj)
    with pytest.raises(error):
        getattr(ll, call)(pj, db.ChangeSet() if op is None else db.ChangeSet(op))
    assert rows(pj) == before and db.get_current_operation(pj) == entry


def sql_of(id_, n1, n2, power="null", head="null", speed="null", pattern="null"):
    return (f"insert into _link (id, type) values ('{id_}', 'pump');insert into pumps (id, node1, node2, power, head,"
            f" speed, pattern) values ('{id_}', '{n1}', '{n2}', {power}, {head}, {speed}, {pattern});")


@pytest.mark.parametrize("line, sql", [
    ("P1 J1 J2", sql_of("P1", "J1", "J2")),
    ("P1 J1 J2 ;", sql_of("P1", "J1", "J2")),
    ("P1 J1 J2 ;main pump", sql_of("P1", "J1", "J2")),
    ("P1\tJ1  J2 POWER 5", sql_of("P1", "J1", "J2", power="5.0")),
    ("P1 J1 J2 power 0 Head Cv pAtTeRn Pt", sql_of("P1", "J1", "J2", power="0.0", head="'Cv'", pattern="'Pt'")),
    ("P1 J1 J2 SPEED 1e-5 SPEED 2", sql_of("P1", "J1", "J2", speed="2.0")),
    ("P1 J1 J2 COLOR red HEAD C1 ;x", sql_of("P1", "J1", "J2", head="'C1'")),
    ("P'1 J1 J2 HEAD C'1", "insert into _link (id, type) values ('P''1', 'pump');insert into pumps (id, node1, node2,"
                           " power, head, speed, pattern) values ('P''1', 'J1', 'J2', null, 'C''1', null, null);"),
    ("10 Lake 10 HEAD 1\t;", sql_of("10", "Lake", "10", head="'1'")),
])
def test_netimport_pump(line, sql):
    assert ll.netimport_pump(line) == sql


@pytest.mark.parametrize("line, error", [
    ("P1 J1", IndexError), ("P1 J1 J2 HEAD", IndexError), ("P1 J1 J2 POWER ;x", IndexError),
    ("P1 J1 J2 POWER high", ValueError), ("P1 J1 J2 SPEED inf", ValueError), (None, TypeError),
])
def test_netimport_pump_refuses(line, error):
    with pytest.raises(error):
        ll.netimport_pump(line)


def test_netexport_pump_lines_read_back(pj, networks):
    assert ll.netexport_pump(pj) == []
    body = (networks / "Net3.inp").read_text().split("[PUMPS]")[1].split("[")[0]
    lines = [ln.strip() for ln in body.splitlines() if ln.strip() and not ln.strip().startswith(";")]
    assert lines == ["10              \tLake            \t10              \tHEAD 1\t;",
                     "335             \t60              \t61              \tHEAD 2\t;"]
    put(pj, *lines, "P3 J1 J2", "P4 J1 J2 pattern PT speed 1 power 5 ;x")
    out = sorted(ll.netexport_pump(pj))
    assert out == ["10 Lake 10  HEAD 1   ;", "335 60 61  HEAD 2   ;", "P3 J1 J2     ;",
                   "P4 J1 J2 POWER 5.0  SPEED 1.0 PATTERN PT ;"]
    before = rows(pj)[1]
    db.write(pj, "delete from pumps;delete from _link;")
    put(pj, *out)
    assert rows(pj)[1] == before


def test_unset_by_pattern_and_by_curve(pj):
    put(pj, "A J1 J2 POWER 7.5 HEAD C1 PATTERN PT", "B J1 J2 HEAD C1", "C J1 J2 POWER 0 HEAD C1",
        "D J1 J2 HEAD C2 PATTERN PT2", "E'1 J1 J2 HEAD C'1 PATTERN P'1")
    before, entry = rows(pj), db.get_current_operation(pj)
    cs = ll.unset_pump_by_curve(pj, "C1")
    got = sorted(cs.operations, key=lambda op: op["id"])
    assert [list(op.items()) for op in got] == [
        [("operation", "update"), ("type", "pump"), ("id", "A"), ("head", None)],
        [("operation", "update"), ("type", "pump"), ("id", "B"), ("head", None), ("power", 0.0)],
        [("operation", "update"), ("type", "pump"), ("id", "C"), ("head", None)]]
    assert ll.unset_pump_by_pattern(pj, "PT").operations == [
        {"operation": "update", "type": "pump", "id": "A", "pattern": None}]
    assert ll.unset_pump_by_pattern(pj, "P'1").operations[0]["id"] == "E'1"
    assert ll.unset_pump_by_curve(pj, "C'1").operations[0]["id"] == "E'1"
    assert ll.unset_pump_by_pattern(pj, "NONE").operations == [] == ll.unset_pump_by_curve(pj, "PT").operations
    assert rows(pj) == before and db.get_current_operation(pj) == entry
    for op in cs.operations:
        ll.set_pump(pj, db.ChangeSet(op))
    assert {p["id"]: (p["power"], p["head"]) for p in ll.get_all_pumps(pj) if p["id"] in "ABC"} == {
        "A": (7.5, None), "B": (0.0, None), "C": (0.0, None)}
    with pytest.raises(TypeError):
        ll.unset_pump_by_curve(pj, None)
