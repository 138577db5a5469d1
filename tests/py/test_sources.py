"""Water quality sources: records, add/update/delete with undo, cascades and SOURCES lines."""
import ast

import pytest

import api.database as db
import api.injectset as src


@pytest.fixture
def pj(project):
    db.write(project, "delete from sources;")
    return project


def rows(name):
    return [tuple(r.values()) for r in db.read_all(name, "select node, s_type, strength, pattern from sources")]


def last_entry(name):
    return db.read(name, "select * from operation order by id desc limit 1")


def put(name, node, s_type="CONCEN", strength=2, pattern="P1"):
    op = {"node": node, "s_type": s_type, "strength": strength, "pattern": pattern}
    db.write(name, src._add_source(name, db.ChangeSet(op)).redo_sql)


def rec(marker, node="J1", s_type="CONCEN", strength=2.0, pattern="P1", full=True):
    r = {"operation": marker, "type": "source", "node": node}
    if full:
        r.update(s_type=s_type, strength=strength, pattern=pattern)
    return r


def test_constants_schema_record_and_loaded_names():
    assert [src.SOURCE_TYPE_CONCEN, src.SOURCE_TYPE_MASS, src.SOURCE_TYPE_FLOWPACED, src.SOURCE_TYPE_SETPOINT] == [
        "CONCEN", "MASS", "FLOWPACED", "SETPOINT"]
    import api.elemquery as eq
    assert src.execute_command is db.execute_command and src.is_node is eq.is_node
    assert list(src.get_source_schema("x").items()) == [
        ("node", {"type": "str", "optional": False, "readonly": True}),
        ("s_type", {"type": "str", "optional": False, "readonly": False}),
        ("strength", {"type": "float", "optional": False, "readonly": False}),
        ("pattern", {"type": "str", "optional": True, "readonly": False})]
    r = src.Source({"node": "N'1", "s_type": "mass", "strength": "2", "pattern": ""})
    assert (r.type, r.node, r.s_type, r.strength, r.pattern) == ("source", "N'1", "mass", 2.0, "")
    assert (r.f_type, r.f_node, r.f_s_type, r.f_strength, r.f_pattern) == ("'source'", "'N''1'", "'mass'", 2.0, "''")
    assert list(r.as_dict().items()) == [("type", "source"), ("node", "N'1"), ("s_type", "mass"),
                                         ("strength", 2.0), ("pattern", "")]
    assert list(r.as_id_dict().items()) == [("type", "source"), ("node", "N'1")]
    n = src.Source({"node": 12, "s_type": "X", "strength": 1, "pattern": None})
    assert (n.node, n.pattern, n.f_pattern, n.as_dict()["pattern"]) == ("12", None, "null", None)
    for bad, error in (({"s_type": "M", "strength": 1}, KeyError), ({"node": "N", "strength": 1}, KeyError),
                       ({"node": "N", "s_type": "M"}, KeyError), ({"node": "N", "s_type": "M", "strength": "x"},
                       ValueError), ({"node": "N", "s_type": None, "strength": 1}, TypeError),
                       ({"node": "N", "s_type": "M", "strength": None}, TypeError)):
        with pytest.raises(error):
            src.Source(bad)


def test_get_source(pj):
    put(pj, "N'1", "MASS", 5, None)
    got = src.get_source(pj, "N'1")
    assert list(got.items()) == [("node", "N'1"), ("s_type", "MASS"), ("strength", 5.0), ("pattern", None)]
    assert type(got["strength"]) is float
    assert src.get_source(pj, "NONE") == {}
    with pytest.raises(TypeError):
        src.get_source(pj, 5)


CHANGES = [
    # builder, stored (None: no source), operation fields, forward SQL, undo SQL, forward record, undo record
    ("add", None, {"s_type": "CONCEN", "strength": 2, "pattern": "P1"},
     "insert into sources (node, s_type, strength, pattern) values ('J1', 'CONCEN', 2.0, 'P1');",
     "delete from sources where node = 'J1';", rec("add"), rec("delete", full=False)),
    ("add", None, {"s_type": "mass", "strength": "0.00001"},
     "insert into sources (node, s_type, strength, pattern) values ('J1', 'mass', 1e-05, null);",
     "delete from sources where node = 'J1';", rec("add", s_type="mass", strength=1e-05, pattern=None),
     rec("delete", full=False)),
    ("set", ("CONCEN", 2, "P1"), {"pattern": None, "junk": 1},
     "update sources set s_type = 'CONCEN', strength = 2.0, pattern = null where node = 'J1';",
     "update sources set s_type = 'CONCEN', strength = 2.0, pattern = 'P1' where node = 'J1';",
     rec("update", pattern=None), rec("update")),
    ("set", ("CONCEN", 2, None), {"strength": "3", "s_type": "MASS"},
     "update sources set s_type = 'MASS', strength = 3.0, pattern = null where node = 'J1';",
     "update sources set s_type = 'CONCEN', strength = 2.0, pattern = null where node = 'J1';",
     rec("update", s_type="MASS", strength=3.0, pattern=None), rec("update", pattern=None)),
    ("set", ("CONCEN", 2, "P1"), {},
     "update sources set s_type = 'CONCEN', strength = 2.0, pattern = 'P1' where node = 'J1';",
     "update sources set s_type = 'CONCEN', strength = 2.0, pattern = 'P1' where node = 'J1';",
     rec("update"), rec("update")),
    ("delete", ("SETPOINT", 5, None), {},
     "delete from sources where node = 'J1';",
     "insert into sources (node, s_type, strength, pattern) values ('J1', 'SETPOINT', 5.0, null);",
     rec("delete", full=False), rec("add", s_type="SETPOINT", strength=5.0, pattern=None)),
]


@pytest.mark.parametrize("verb, stored, fields, redo, undo, fwd, back", CHANGES)
def test_changes_build_execute_and_undo(pj, verb, stored, fields, redo, undo, fwd, back):
    if stored:
        put(pj, "J1", *stored)
    before = rows(pj)
    op = {"operation": "x", "type": "source", "node": "J1", **fields}
    built = getattr(src, f"_{verb}_source")(pj, db.ChangeSet(op))
    assert (built.redo_sql, built.undo_sql) == (redo, undo)
    assert (built.redo_cs, built.undo_cs) == ([fwd], [back])
    assert list(built.redo_cs[0]) == list(fwd) and list(built.undo_cs[0]) == list(back)
    assert rows(pj) == before
    assert getattr(src, f"{verb}_source")(pj, db.ChangeSet(op)).operations == [fwd]
    entry = last_entry(pj)
    assert (entry["redo"], entry["undo"]) == (redo, undo)
    assert ast.literal_eval(entry["undo_cs"]) == [back]
    db.write(pj, entry["undo"])
    assert rows(pj) == before


def test_add_of_a_node_with_a_source_is_refused_and_writes_nothing(pj):
    put(pj, "12")
    top = last_entry(pj)["id"]
    assert src.add_source(pj, db.ChangeSet({"node": 12, "s_type": "MASS", "strength": 1})).operations == []
    assert src.add_source(pj, db.ChangeSet({"node": "12", "s_type": "MASS", "strength": 1})).operations == []
    assert rows(pj) == [("12", "CONCEN", 2.0, "P1")] and last_entry(pj)["id"] == top
    # The key backs it: an add built anyway is refused by the database.
    with pytest.raises(db.DatabaseError):
        db.execute_command(pj, src._add_source(pj, db.ChangeSet({"node": "12", "s_type": "M", "strength": 1})))
    assert last_entry(pj)["id"] == top


@pytest.mark.parametrize("verb, op, error", [
    ("add", {"s_type": "M", "strength": 1}, KeyError),
    ("add", {"node": "J2", "s_type": "M"}, KeyError),
    ("add", {"node": "J2", "s_type": "M", "strength": None}, TypeError),
    ("add", {"node": None, "s_type": "M", "strength": 1}, TypeError),
    ("set", {"node": "J1", "strength": "much"}, ValueError),
    ("set", {"node": "NONE", "strength": 1}, KeyError),
    ("set", {"node": 1}, TypeError),
    ("delete", {"node": "NONE"}, KeyError),
    ("delete", {}, KeyError),
])
def test_change_errors_write_nothing(pj, verb, op, error):
    put(pj, "J1")
    top = last_entry(pj)["id"]
    with pytest.raises(error):
        getattr(src, f"{verb}_source")(pj, db.ChangeSet(op))
    with pytest.raises(IndexError):
        getattr(src, f"{verb}_source")(pj, db.ChangeSet())
    assert rows(pj) == [("J1", "CONCEN", 2.0, "P1")] and last_entry(pj)["id"] == top


def test_cascades(pj):
    put(pj, "N'1", pattern="P'1")
    put(pj, "N2", pattern="P'1")
    put(pj, "N3", pattern="P2")
    assert src.delete_source_by_node(pj, "N9").operations == []
    assert src.delete_source_by_node(pj, "N'1").operations == [{"operation": "delete", "type": "source", "node": "N'1"}]
    assert src.unset_source_by_pattern(pj, "NONE").operations == []
    cleared = src.unset_source_by_pattern(pj, "P'1").operations
    assert sorted(cleared, key=lambda r: r["node"]) == [
        {"operation": "update", "type": "source", "node": n, "pattern": None} for n in ("N'1", "N2")]
    assert len(rows(pj)) == 3
    for op in cleared:
        src.set_source(pj, db.ChangeSet(op))
    assert sorted(rows(pj)) == [("N'1", "CONCEN", 2.0, None), ("N2", "CONCEN", 2.0, None), ("N3", "CONCEN", 2.0, "P2")]


@pytest.mark.parametrize("line, values", [
    ("N1 concen 1 ;src", "'N1', 'CONCEN', 1.0, null"),
    ("N1 MASS 2.50 P1", "'N1', 'MASS', 2.5, 'P1'"),
    ("N1\tSETPOINT 0.00001 P1 ;d", "'N1', 'SETPOINT', 1e-05, 'P1'"),
    ("N1 FLOWPACED 3 P1 X", "'N1', 'FLOWPACED', 3.0, 'P1'"),
    ("N'1 foo 1 ;two word note", "'N''1', 'FOO', 1.0, null"),
    ("N1 1.7 ;no type", "'N1', 'CONCEN', 1.7, null"),  # a number second: the type left out
    ("N1\t0.64 1", "'N1', 'CONCEN', 0.64, '1'"),
])
def test_netimport_source_lines(line, values):
    assert src.netimport_source(line) == "insert into sources (node, s_type, strength, pattern) values (" + values + ");"


@pytest.mark.parametrize("line, error", [("N1 CONCEN", IndexError), ("N1 CONCEN ;x", IndexError), ("", IndexError),
                                         ("N1 CONCEN x", ValueError), (None, TypeError)])
def test_netimport_source_refuses_bad_lines(line, error):
    with pytest.raises(error):
        src.netimport_source(line)


def test_netexport_source_reads_back(pj):
    assert src.netexport_source(pj) == []
    put(pj, "N1", "MASS", 2, None)
    put(pj, "N2", "CONCEN", 0.5, "P1")
    lines = src.netexport_source(pj)
    assert lines == ["N1 MASS 2.0 ", "N2 CONCEN 0.5 P1"]
    before = rows(pj)
    db.write(pj, "delete from sources;" + "".join(src.netimport_source(l) for l in lines))
    assert rows(pj) == before
