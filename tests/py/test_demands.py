"""Junction demand lists: ordered rows replaced whole with undo, their cascades and DEMANDS lines."""
import ast
import math

import pytest

import api.consumeset as cm
import api.database as db


@pytest.fixture
def pj(project):
    db.write(project, "delete from demands;")
    return project


def put(name, *rows):
    """Insert (junction, demand, pattern, category) rows in the given order."""
    for j, d, p, c in rows:
        db.write(name, cm.netimport_demand(f"{j} {d} {p or ''}" + (f" ;{c}" if c else "")))


def stored(name):
    return [(r["junction"], r["demand"], r["pattern"], r["category"])
            for r in db.read_all(name, "select * from demands order by _order")]


def last_entry(name):
    return db.read(name, "select * from operation order by id desc limit 1")


def entry(demand, pattern=None, category=None):
    return {"demand": demand, "pattern": pattern, "category": category}


def test_schema_names_the_list_and_its_entries():
    schema = cm.get_demand_schema("any")
    assert list(schema.items()) == [
        ("junction", {"type": "str", "optional": False, "readonly": True}),
        ("demands", {"type": "list", "optional": False, "readonly": False, "element": {
            "demand": {"type": "float", "optional": False, "readonly": False},
            "pattern": {"type": "str", "optional": True, "readonly": False},
            "category": {"type": "str", "optional": True, "readonly": False}}}),
    ]
    assert list(schema["demands"]) == ["type", "optional", "readonly", "element"]
    schema["junction"]["readonly"] = False
    assert cm.get_demand_schema("other")["junction"]["readonly"] is True
    for n in ("ChangeSet", "DbChangeSet", "read_all", "try_read", "execute_command", "g_update_prefix"):
        assert getattr(cm, n) is getattr(db, n)


def test_get_demand_reads_entries_in_insert_order(pj):
    put(pj, ("J'1", 2, "P1", None), ("J2", 5, None, None), ("J'1", 1.5, None, "fire flow"), ("J'1", 2, "P1", None))
    got = cm.get_demand(pj, "J'1")
    assert list(got) == ["junction", "demands"]
    assert got == {"junction": "J'1", "demands": [entry(2.0, "P1"), entry(1.5, None, "fire flow"), entry(2.0, "P1")]}
    assert list(got["demands"][0]) == ["demand", "pattern", "category"]
    assert all(type(e["demand"]) is float for e in got["demands"])
    assert cm.get_demand(pj, "NONE") == {"junction": "NONE", "demands": []}
    for bad in ((pj, 1), (None, "J2")):
        with pytest.raises(TypeError):
            cm.get_demand(*bad)


def test_set_demand_builds_the_whole_list_anew(pj):
    put(pj, ("J1", 3, "P1", "dom"), ("J1", 1, None, None))
    ops = [entry(10), {"demand": "2.5", "pattern": "P'2", "category": "a'b"}, {"demand": 0.00001, "pattern": None}]
    built = cm._set_demand(pj, db.ChangeSet({"operation": "update", "type": "demand", "junction": "J1",
                                             "demands": ops, "other": 1}))
    assert built.redo_sql == (
        "delete from demands where junction = 'J1';\n"
        "insert into demands (junction, demand, pattern, category) values ('J1', 10.0, null, null);\n"
        "insert into demands (junction, demand, pattern, category) values ('J1', 2.5, 'P''2', 'a''b');\n"
        "insert into demands (junction, demand, pattern, category) values ('J1', 1e-05, null, null);")
    assert built.undo_sql == (
        "delete from demands where junction = 'J1';\n"
        "insert into demands (junction, demand, pattern, category) values ('J1', 3.0, 'P1', 'dom');\n"
        "insert into demands (junction, demand, pattern, category) values ('J1', 1.0, null, null);")
    fwd, = built.redo_cs
    back, = built.undo_cs
    assert list(fwd) == ["operation", "type", "junction", "demands"]
    assert fwd == {"operation": "update", "type": "demand", "junction": "J1",
                   "demands": [entry(10.0), entry(2.5, "P'2", "a'b"), entry(1e-05)]}
    assert type(fwd["demands"][0]["demand"]) is float
    assert back == {"operation": "update", "type": "demand", "junction": "J1",
                    "demands": [entry(3.0, "P1", "dom"), entry(1.0)]}
    assert stored(pj) == [("J1", 3.0, "P1", "dom"), ("J1", 1.0, None, None)]  # the builder writes nothing


def test_set_demand_executes_and_its_undo_restores_rows_and_order(pj):
    put(pj, ("J0", 7, None, None), ("J1", 3, "P1", "dom"), ("J1", 1, None, None), ("J1", 3, "P1", "dom"))
    before = cm.get_demand(pj, "J1")
    out = cm.set_demand(pj, db.ChangeSet({"junction": "J1", "demands": []}))
    assert out.operations == [{"operation": "update", "type": "demand", "junction": "J1", "demands": []}]
    assert cm.get_demand(pj, "J1")["demands"] == []
    entry_row = last_entry(pj)
    assert entry_row["redo"] == "delete from demands where junction = 'J1';"
    assert ast.literal_eval(entry_row["undo_cs"]) == [{"operation": "update", "type": "demand", **before}]
    db.write(pj, entry_row["undo"])
    assert cm.get_demand(pj, "J1") == before
    # The same list again is still recorded, forward and undo alike.
    cm.set_demand(pj, db.ChangeSet(before))
    again = last_entry(pj)
    assert again["id"] == entry_row["id"] + 1 and again["redo"] == again["undo"]
    # An id that names no junction is written all the same.
    cm.set_demand(pj, db.ChangeSet({"junction": "GHOST", "demands": [{"demand": 1}]}))
    assert cm.get_demand(pj, "GHOST")["demands"] == [entry(1.0)]


@pytest.mark.parametrize("op, error", [
    ({"demands": []}, KeyError),
    ({"junction": "J1"}, KeyError),
    ({"junction": 5, "demands": []}, TypeError),
    ({"junction": "J1", "demands": 5}, TypeError),
    ({"junction": "J1", "demands": [{"pattern": "P"}]}, KeyError),
    ({"junction": "J1", "demands": [{"demand": "abc"}]}, ValueError),
    ({"junction": "J1", "demands": [{"demand": math.inf}]}, ValueError),
    ({"junction": "J1", "demands": [{"demand": None}]}, TypeError),
])
def test_set_demand_refuses_malformed_requests_and_writes_nothing(pj, op, error):
    put(pj, ("J1", 3, None, None))
    top = last_entry(pj)["id"]
    with pytest.raises(error):
        cm.set_demand(pj, db.ChangeSet(op))
    with pytest.raises(IndexError):
        cm.set_demand(pj, db.ChangeSet())
    assert stored(pj) == [("J1", 3.0, None, None)] and last_entry(pj)["id"] == top


@pytest.mark.parametrize("line, values", [
    ("J1 10", "'J1', 10.0, null, null"),
    ("J1\t0.00001\tPat", "'J1', 1e-05, 'Pat', null"),
    ("J1 2 * ;Res", "'J1', 2.0, '*', 'Res'"),
    ("J1 2 ; Fire  flow ", "'J1', 2.0, null, 'Fire  flow'"),
    ("J1 2 P1 ;", "'J1', 2.0, 'P1', null"),
    ("J'1 1.5 P1 extra", "'J''1', 1.5, 'P1', null"),
])
def test_netimport_demand_lines(line, values):
    assert cm.netimport_demand(line) == (
        "insert into demands (junction, demand, pattern, category) values (" + values + ");")


@pytest.mark.parametrize("line, error", [("J1", IndexError), ("J1 ;2", IndexError), ("J1 x", ValueError),
                                         ("J1 nan", ValueError), (None, TypeError)])
def test_netimport_demand_refuses_bad_lines(line, error):
    with pytest.raises(error):
        cm.netimport_demand(line)


def test_netexport_demand_lines_read_back_as_the_same_entries(pj):
    assert cm.netexport_demand(pj) == []
    put(pj, ("J2", 1, None, None), ("J1", 2.5, "P1", "Residential use"), ("J2", 3, "P2", None))
    db.write(pj, "insert into demands (junction, demand, pattern, category) values ('J3', 4, '', 'c');")
    lines = cm.netexport_demand(pj)
    assert lines == ["J2 1.0  ;", "J1 2.5 P1 ;Residential use", "J2 3.0 P2 ;", "J3 4.0  ;c"]
    before = stored(pj)
    db.write(pj, "delete from demands;" + "".join(cm.netimport_demand(l) for l in lines))
    assert stored(pj) == before[:3] + [("J3", 4.0, None, "c")]  # an empty pattern comes back as null


def test_delete_demand_by_junction(pj):
    put(pj, ("J1", 1, "P1", None), ("J1", 2, None, None))
    assert cm.delete_demand_by_junction(pj, "J9").operations == []
    out = cm.delete_demand_by_junction(pj, "J1")
    assert out.operations == [{"operation": "update", "type": "demand", "junction": "J1", "demands": []}]
    assert len(stored(pj)) == 2  # nothing executed


def test_unset_demand_by_pattern_clears_only_the_entries_on_that_pattern(pj):
    put(pj, ("J1", 1, "P1", "a"), ("J2", 5, "P1", None), ("J1", 2, "P2", None), ("J2", 6, "P1", "b"),
        ("J3", 9, "P2", None), ("J1", 3, "P1", None))
    out = cm.unset_demand_by_pattern(pj, "P1")
    got = sorted(out.operations, key=lambda r: r["junction"])
    assert got == [
        {"operation": "update", "type": "demand", "junction": "J1",
         "demands": [entry(1.0, None, "a"), entry(2.0, "P2"), entry(3.0)]},
        {"operation": "update", "type": "demand", "junction": "J2",
         "demands": [entry(5.0), entry(6.0, None, "b")]},
    ]
    assert all(list(r) == ["operation", "type", "junction", "demands"] for r in got)
    assert cm.unset_demand_by_pattern(pj, "NONE").operations == []
    # Executed, each update leaves the other patterns in place.
    for op in got:
        cm.set_demand(pj, db.ChangeSet(op))
    assert [e["pattern"] for e in cm.get_demand(pj, "J1")["demands"]] == [None, "P2", None]
    assert cm.get_demand(pj, "J3")["demands"] == [entry(9.0, "P2")]
    assert cm.unset_demand_by_pattern(pj, "P1").operations == []
