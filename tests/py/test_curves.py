"""Curves: the registry row with its type word and ordered point rows, changes with undo, CURVES lines."""
import ast

import pytest

import api.database as db
import api.xygraphs as xy

from series_checks import assert_built, last_entry


@pytest.fixture
def pj(project):
    db.write(project, "delete from curves;delete from _curve;")
    return project


def cs_of(**op):
    return db.ChangeSet(op)


def stored(name):
    return ([tuple(r.values()) for r in db.read_all(name, "select id, type from _curve order by id")],
            [tuple(r.values()) for r in db.read_all(name, "select id, x, y from curves order by _order")])


def pts(*xy_pairs):
    return [{"x": x, "y": y} for x, y in xy_pairs]


def test_module_binds_type_words_and_schema():
    assert xy.curve_types == ["PUMP", "EFFICIENCY", "VOLUME", "HEADLOSS"]
    assert (xy.CURVE_TYPE_PUMP, xy.CURVE_TYPE_EFFICIENCY, xy.CURVE_TYPE_VOLUME, xy.CURVE_TYPE_HEADLOSS) == \
        tuple(xy.curve_types)
    assert xy.execute_command is db.execute_command and xy.ChangeSet is db.ChangeSet
    f = {"type": "float", "optional": False, "readonly": False}
    schema = xy.get_curve_schema("any")
    assert list(schema.items()) == [
        ("id", {"type": "str", "optional": False, "readonly": True}),
        ("c_type", {"type": "str", "optional": False, "readonly": False}),
        ("coords", {"type": "list", "optional": False, "readonly": False, "element": {"x": f, "y": f}})]
    assert list(schema["coords"]) == ["type", "optional", "readonly", "element"]
    schema["coords"]["element"]["x"]["type"] = "int"
    assert xy.get_curve_schema("any")["coords"]["element"]["x"]["type"] == "float"


def test_get_curve_reads_type_and_points_in_insert_order(pj):
    db.write(pj, "insert into _curve (id, type) values ('C''1', 'pump'), ('E', 'VOLUME');"
                 "insert into curves (id, x, y) values ('C''1', 50, 90), ('C''1', 0, 120.5), ('ORPHAN', 1, 1);")
    got = xy.get_curve(pj, "C'1")
    assert list(got.items()) == [("id", "C'1"), ("c_type", "pump"), ("coords", pts((50.0, 90.0), (0.0, 120.5)))]
    assert all(type(v) is float for p in got["coords"] for v in p.values())
    assert xy.get_curve(pj, "E") == {"id": "E", "c_type": "VOLUME", "coords": []}
    assert xy.get_curve(pj, "ORPHAN") == {}
    with pytest.raises(TypeError):
        xy.get_curve(pj, None)


INS = "insert into curves (id, x, y) values "
BUILDS = [
    # builder, stored (type, points) or None, operation, forward SQL, undo SQL, forward rec, undo rec
    ("_add_curve", None, {"id": "C1", "c_type": "PUMP", "coords": [{"x": 0, "y": "120", "note": 1}, {"x": 1e-5, "y": 2.5}]},
     "insert into _curve (id, type) values ('C1', 'PUMP');\n"
     f"{INS}('C1', 0.0, 120.0);\n{INS}('C1', 1e-05, 2.5);",
     "delete from curves where id = 'C1';\ndelete from _curve where id = 'C1';",
     {"operation": "add", "type": "curve", "id": "C1", "c_type": "PUMP", "coords": pts((0.0, 120.0), (1e-05, 2.5))},
     {"operation": "delete", "type": "curve", "id": "C1"}),
    ("_add_curve", None, {"id": "C'1", "c_type": "pump", "coords": []},
     "insert into _curve (id, type) values ('C''1', 'pump');",
     "delete from curves where id = 'C''1';\ndelete from _curve where id = 'C''1';",
     {"operation": "add", "type": "curve", "id": "C'1", "c_type": "pump", "coords": []},
     {"operation": "delete", "type": "curve", "id": "C'1"}),
    ("_set_curve", ("PUMP", [(0.0, 120.0), (50.0, 90.0)]), {"id": "C1", "coords": [{"x": 10, "y": "2.5", "k": 0}]},
     f"delete from curves where id = 'C1';\nupdate _curve set type = 'PUMP' where id = 'C1';\n{INS}('C1', 10, '2.5');",
     f"delete from curves where id = 'C1';\nupdate _curve set type = 'PUMP' where id = 'C1';\n"
     f"{INS}('C1', 0.0, 120.0);\n{INS}('C1', 50.0, 90.0);",
     {"operation": "update", "type": "curve", "id": "C1", "coords": [{"x": 10, "y": "2.5", "k": 0}], "c_type": "PUMP"},
     {"operation": "update", "type": "curve", "id": "C1", "c_type": "PUMP", "coords": pts((0.0, 120.0), (50.0, 90.0))}),
    ("_set_curve", ("PUMP", [(0.0, 120.0)]), {"id": "C1", "c_type": "EFFICIENCY"},
     f"delete from curves where id = 'C1';\nupdate _curve set type = 'EFFICIENCY' where id = 'C1';\n"
     f"{INS}('C1', 0.0, 120.0);",
     f"delete from curves where id = 'C1';\nupdate _curve set type = 'PUMP' where id = 'C1';\n"
     f"{INS}('C1', 0.0, 120.0);",
     {"operation": "update", "type": "curve", "id": "C1", "coords": pts((0.0, 120.0)), "c_type": "EFFICIENCY"},
     {"operation": "update", "type": "curve", "id": "C1", "c_type": "PUMP", "coords": pts((0.0, 120.0))}),
    ("_set_curve", ("HEADLOSS", [(1.0, 2.0)]), {"id": "C1", "coords": ({"x": 3.0, "y": 4},)},
     f"delete from curves where id = 'C1';\nupdate _curve set type = 'HEADLOSS' where id = 'C1';\n{INS}('C1', 3.0, 4);",
     f"delete from curves where id = 'C1';\nupdate _curve set type = 'HEADLOSS' where id = 'C1';\n"
     f"{INS}('C1', 1.0, 2.0);",
     {"operation": "update", "type": "curve", "id": "C1", "coords": ({"x": 3.0, "y": 4},), "c_type": "HEADLOSS"},
     {"operation": "update", "type": "curve", "id": "C1", "c_type": "HEADLOSS", "coords": pts((1.0, 2.0))}),
    ("_set_curve", ("HEADLOSS", [(1.0, 2.0)]), {"id": "C1", "coords": []},
     "delete from curves where id = 'C1';\nupdate _curve set type = 'HEADLOSS' where id = 'C1';",
     f"delete from curves where id = 'C1';\nupdate _curve set type = 'HEADLOSS' where id = 'C1';\n"
     f"{INS}('C1', 1.0, 2.0);",
     {"operation": "update", "type": "curve", "id": "C1", "coords": [], "c_type": "HEADLOSS"},
     {"operation": "update", "type": "curve", "id": "C1", "c_type": "HEADLOSS", "coords": pts((1.0, 2.0))}),
    ("_delete_curve", ("VOLUME", [(0.0, 1e+16), (2.0, 3.0)]), {"id": "C1"},
     "delete from curves where id = 'C1';\ndelete from _curve where id = 'C1';",
     f"insert into _curve (id, type) values ('C1', 'VOLUME');\n{INS}('C1', 0.0, 1e+16);\n{INS}('C1', 2.0, 3.0);",
     {"operation": "delete", "type": "curve", "id": "C1"},
     {"operation": "add", "type": "curve", "id": "C1", "c_type": "VOLUME", "coords": pts((0.0, 1e+16), (2.0, 3.0))}),
    ("_delete_curve", ("PUMP", []), {"id": "C1"},
     "delete from curves where id = 'C1';\ndelete from _curve where id = 'C1';",
     "insert into _curve (id, type) values ('C1', 'PUMP');",
     {"operation": "delete", "type": "curve", "id": "C1"},
     {"operation": "add", "type": "curve", "id": "C1", "c_type": "PUMP", "coords": []}),
]


@pytest.mark.parametrize("builder, before, op, redo, undo, fwd, back", BUILDS)
def test_builders_give_exact_sql_and_records(pj, builder, before, op, redo, undo, fwd, back):
    if before is not None:
        db.write(pj, f"insert into _curve (id, type) values ('C1', '{before[0]}');"
                 + "".join(f"{INS}('C1', {x!r}, {y!r});" for x, y in before[1]))
    rows = stored(pj)
    b = getattr(xy, builder)(pj, db.ChangeSet(op))
    assert_built(b, redo, undo, fwd, back)
    assert stored(pj) == rows


def test_add_update_delete_with_undo_restores_type_points_and_order(pj):
    out = xy.add_curve(pj, cs_of(operation="add", type="curve", id="C1", c_type="PUMP",
                                 coords=pts((50, 90), (0, 120))))
    assert out.operations[0]["coords"] == pts((50.0, 90.0), (0.0, 120.0))
    add_entry = last_entry(pj)
    assert ast.literal_eval(add_entry["redo_cs"]) == out.operations
    original = xy.get_curve(pj, "C1")
    assert original == {"id": "C1", "c_type": "PUMP", "coords": pts((50.0, 90.0), (0.0, 120.0))}

    xy.set_curve(pj, cs_of(id="C1", c_type="pump", coords=pts((1, 2))))
    assert xy.get_curve(pj, "C1") == {"id": "C1", "c_type": "pump", "coords": pts((1.0, 2.0))}
    db.write(pj, last_entry(pj)["undo"])
    assert xy.get_curve(pj, "C1") == original

    xy.delete_curve(pj, cs_of(id="C1"))
    assert xy.get_curve(pj, "C1") == {} and stored(pj) == ([], [])
    db.write(pj, last_entry(pj)["undo"])
    assert xy.get_curve(pj, "C1") == original
    db.write(pj, add_entry["undo"])
    assert stored(pj) == ([], [])


@pytest.mark.parametrize("executor, op", [
    ("add_curve", {"c_type": "PUMP", "coords": []}),
    ("set_curve", {"c_type": "PUMP"}),
    ("delete_curve", {}),
    ("add_curve", {"id": "REG", "c_type": "PUMP", "coords": []}),
    ("set_curve", {"id": "ORPHAN", "coords": []}),
    ("delete_curve", {"id": "ORPHAN"}),
])
def test_executors_refuse_silently(pj, executor, op):
    db.write(pj, "insert into _curve (id, type) values ('REG', 'PUMP');"
                 "insert into curves (id, x, y) values ('ORPHAN', 1, 1);")
    rows, entry = stored(pj), db.get_current_operation(pj)
    assert getattr(xy, executor)(pj, db.ChangeSet(op)).operations == []
    assert stored(pj) == rows and db.get_current_operation(pj) == entry


@pytest.mark.parametrize("call, op, error", [
    ("add_curve", None, IndexError),
    ("_set_curve", None, IndexError),
    ("set_curve", {"id": 3}, TypeError),
    ("add_curve", {"id": "N", "coords": []}, KeyError),
    ("add_curve", {"id": "N", "c_type": "PUMP"}, KeyError),
    ("add_curve", {"id": "N", "c_type": "PUMP", "coords": None}, TypeError),
    ("add_curve", {"id": "N", "c_type": "PUMP", "coords": [{"x": 1}]}, KeyError),
    ("add_curve", {"id": "N", "c_type": "PUMP", "coords": [{"x": "a", "y": 1}]}, ValueError),
    ("add_curve", {"id": "N", "c_type": "PUMP", "coords": [{"x": float("inf"), "y": 1}]}, ValueError),
    ("add_curve", {"id": "N", "c_type": None, "coords": []}, TypeError),
    ("_set_curve", {"id": "N"}, KeyError),
    ("_delete_curve", {"id": "N"}, KeyError),
])
def test_errors_reach_the_caller_and_nothing_is_written(pj, call, op, error):
    entry = db.get_current_operation(pj)
    with pytest.raises(error):
        getattr(xy, call)(pj, db.ChangeSet() if op is None else db.ChangeSet(op))
    assert xy.get_curve(pj, "N") == {} and db.get_current_operation(pj) == entry


@pytest.mark.parametrize("op, error", [
    ({"id": "C1", "coords": [{"x": 1}]}, KeyError),
    ({"id": "C1", "coords": [{"x": "wide", "y": 1}]}, db.DatabaseError),
    ({"id": "C1", "c_type": None}, TypeError),
    ({"id": "C1", "coords": [{"x": 1, "y": "inf"}]}, ValueError),
])
def test_set_refusals_leave_the_curve(pj, op, error):
    db.write(pj, "insert into _curve (id, type) values ('C1', 'PUMP');insert into curves (id, x, y) values ('C1', 1, 2);")
    rows = stored(pj)
    with pytest.raises(error):
        xy.set_curve(pj, db.ChangeSet(op))
    assert stored(pj) == rows


def test_points_are_taken_once_and_set_writes_numbers_from_their_value(pj):
    class Loud(float):
        def __repr__(self):
            return "0); drop table curves; --"
        __str__ = __repr__

    b = xy._add_curve(pj, cs_of(id="G", c_type="PUMP", coords=(p for p in pts((1, 2)))))
    assert b.redo_sql.splitlines()[1] == f"{INS}('G', 1.0, 2.0);" and b.redo_cs[0]["coords"] == pts((1.0, 2.0))
    xy.add_curve(pj, cs_of(id="G", c_type="PUMP", coords=iter(pts((3, 4)))))
    assert xy.get_curve(pj, "G")["coords"] == pts((3.0, 4.0))
    b = xy._set_curve(pj, cs_of(id="G", coords=iter(pts((Loud(0.5), 7)))))
    assert b.redo_sql.splitlines()[2] == f"{INS}('G', 0.5, 7);"
    assert isinstance(b.redo_cs[0]["coords"], list) and len(b.redo_cs[0]["coords"]) == 1


@pytest.mark.parametrize("line, x, y", [
    ("C1 0 120", 0.0, 120.0),
    ("C1\t1e-5  2", 1e-05, 2.0),
    ("C1 0 120 ;rated point", 0.0, 120.0),
    ("C1 2000. 92. 7", 2000.0, 92.0),
])
def test_netimport_curve(line, x, y):
    assert xy.netimport_curve(line) == f"{INS}('C1', {x!r}, {y!r});"


@pytest.mark.parametrize("line, error", [
    ("C1 0", IndexError), ("C1 0 ;120", IndexError), ("", IndexError), ("C1 x", ValueError),
    ("C1 0 nan", ValueError), (b"C1 0 1", TypeError),
])
def test_netimport_curve_refuses(line, error):
    with pytest.raises(error):
        xy.netimport_curve(line)


def test_export_writes_registered_curves_as_blocks(pj):
    assert xy.netexport_curve(pj) == [] and xy.netexport_curve_v3(pj) == []
    db.write(pj, "insert into _curve (id, type) values ('C1', 'PUMP'), ('E', 'pump');"
             + xy.netimport_curve("C1 0 120") + xy.netimport_curve("ORPHAN 1 1") + xy.netimport_curve("C1 50 90"))
    assert xy.netexport_curve(pj) == [";PUMP:", "C1 0.0 120.0", "C1 50.0 90.0", ";pump:"]
    assert xy.netexport_curve_v3(pj) == ["C1 PUMP", "C1 0.0 120.0", "C1 50.0 90.0", "E pump"]


def test_net3_curves_round_trip(pj, networks):
    body = (networks / "Net3.inp").read_text().split("[CURVES]")[1].split("[")[0]
    lines = [ln.strip() for ln in body.splitlines() if ln.strip() and not ln.strip().startswith(";")]
    db.write(pj, "insert into _curve (id, type) values ('1', 'PUMP'), ('2', 'PUMP');"
             + "".join(xy.netimport_curve(ln) for ln in lines))
    assert xy.get_curve(pj, "2") == {"id": "2", "c_type": "PUMP",
                                     "coords": pts((0.0, 200.0), (8000.0, 138.0), (14000.0, 86.0))}
    v2 = xy.netexport_curve(pj)
    assert sorted(v2) == sorted([";PUMP:", "1 0.0 104.0", "1 2000.0 92.0", "1 4000.0 63.0",
                                 ";PUMP:", "2 0.0 200.0", "2 8000.0 138.0", "2 14000.0 86.0"])
    first = v2.index("1 0.0 104.0")
    assert v2[first - 1:first + 3] == [";PUMP:", "1 0.0 104.0", "1 2000.0 92.0", "1 4000.0 63.0"]
    v3 = xy.netexport_curve_v3(pj)
    assert [ln for ln in v3 if ln.endswith("PUMP")] in (["1 PUMP", "2 PUMP"], ["2 PUMP", "1 PUMP"])
    assert [ln for ln in v3 if not ln.endswith("PUMP")] == [ln for ln in v2 if not ln.startswith(";")]
