"""Time patterns: the registry row with ordered factor rows, changes with undo, PATTERNS lines."""
import ast

import pytest

import api.database as db
import api.multseries as ms

from series_checks import assert_built, last_entry


@pytest.fixture
def pj(project):
    db.write(project, "delete from patterns;delete from _pattern;")
    return project


def cs_of(**op):
    return db.ChangeSet(op)


def stored(name):
    return [(r["id"], r["factor"]) for r in db.read_all(name, "select id, factor from patterns order by _order")]


def test_module_binds_kind_words_schema_and_database_names():
    assert ms.pattern_v3_types == ["FIXED", "VARIABLE"]
    assert (ms.PATTERN_V3_TYPE_FIXED, ms.PATTERN_V3_TYPE_VARIABLE) == ("FIXED", "VARIABLE")
    for n in ("ChangeSet", "DbChangeSet", "read_all", "execute_command", "g_add_prefix", "API_DELETE"):
        assert getattr(ms, n) is getattr(db, n)
    schema = ms.get_pattern_schema("any")
    assert list(schema.items()) == [("id", {"type": "str", "optional": False, "readonly": True}),
                                    ("factors", {"type": "float_list", "optional": False, "readonly": False})]
    assert list(schema["id"]) == ["type", "optional", "readonly"]
    schema["id"]["readonly"] = False
    assert ms.get_pattern_schema("other")["id"]["readonly"] is True


def test_get_pattern_reads_the_registry_and_the_factors_in_insert_order(pj):
    db.write(pj, "insert into _pattern (id) values ('P''1'), ('E');"
                 "insert into patterns (id, factor) values ('P''1', 1.0), ('P''1', 0.5), ('P''1', 2), ('ORPHAN', 3);")
    got = ms.get_pattern(pj, "P'1")
    assert list(got.items()) == [("id", "P'1"), ("factors", [1.0, 0.5, 2.0])]
    assert all(type(f) is float for f in got["factors"])
    assert ms.get_pattern(pj, "E") == {"id": "E", "factors": []}
    assert ms.get_pattern(pj, "ORPHAN") == {}
    with pytest.raises(TypeError):
        ms.get_pattern(pj, 7)
    with pytest.raises(TypeError):
        ms.get_pattern(None, "E")


BUILDS = [
    # builder, stored factors (None: not registered), operation, forward SQL, undo SQL, forward rec, undo rec
    ("_add_pattern", None, {"id": "P1", "factors": [1, 2.0, 1e-05, "0.5"]},
     "insert into _pattern (id) values ('P1');\n"
     "insert into patterns (id, factor) values ('P1', 1);\n"
     "insert into patterns (id, factor) values ('P1', 2.0);\n"
     "insert into patterns (id, factor) values ('P1', 1e-05);\n"
     "insert into patterns (id, factor) values ('P1', '0.5');",
     "delete from patterns where id = 'P1';\ndelete from _pattern where id = 'P1';",
     {"operation": "add", "type": "pattern", "id": "P1", "factors": [1, 2.0, 1e-05, "0.5"]},
     {"operation": "delete", "type": "pattern", "id": "P1"}),
    ("_add_pattern", None, {"operation": "add", "type": "pattern", "id": "P'1", "factors": []},
     "insert into _pattern (id) values ('P''1');",
     "delete from patterns where id = 'P''1';\ndelete from _pattern where id = 'P''1';",
     {"operation": "add", "type": "pattern", "id": "P'1", "factors": []},
     {"operation": "delete", "type": "pattern", "id": "P'1"}),
    ("_set_pattern", [1.0, 1.5], {"id": "P1", "factors": [3, 0.25]},
     "delete from patterns where id = 'P1';\n"
     "insert into patterns (id, factor) values ('P1', 3);\n"
     "insert into patterns (id, factor) values ('P1', 0.25);",
     "delete from patterns where id = 'P1';\n"
     "insert into patterns (id, factor) values ('P1', 1.0);\n"
     "insert into patterns (id, factor) values ('P1', 1.5);",
     {"operation": "update", "type": "pattern", "id": "P1", "factors": [3, 0.25]},
     {"operation": "update", "type": "pattern", "id": "P1", "factors": [1.0, 1.5]}),
    ("_set_pattern", [1.0, 1.5], {"id": "P1"},
     "delete from patterns where id = 'P1';\n"
     "insert into patterns (id, factor) values ('P1', 1.0);\n"
     "insert into patterns (id, factor) values ('P1', 1.5);",
     "delete from patterns where id = 'P1';\n"
     "insert into patterns (id, factor) values ('P1', 1.0);\n"
     "insert into patterns (id, factor) values ('P1', 1.5);",
     {"operation": "update", "type": "pattern", "id": "P1", "factors": [1.0, 1.5]},
     {"operation": "update", "type": "pattern", "id": "P1", "factors": [1.0, 1.5]}),
    ("_set_pattern", [2.0], {"id": "P1", "factors": (4, 0.5)},
     "delete from patterns where id = 'P1';\n"
     "insert into patterns (id, factor) values ('P1', 4);\n"
     "insert into patterns (id, factor) values ('P1', 0.5);",
     "delete from patterns where id = 'P1';\ninsert into patterns (id, factor) values ('P1', 2.0);",
     {"operation": "update", "type": "pattern", "id": "P1", "factors": (4, 0.5)},
     {"operation": "update", "type": "pattern", "id": "P1", "factors": [2.0]}),
    ("_set_pattern", [2.0], {"id": "P1", "factors": []},
     "delete from patterns where id = 'P1';",
     "delete from patterns where id = 'P1';\ninsert into patterns (id, factor) values ('P1', 2.0);",
     {"operation": "update", "type": "pattern", "id": "P1", "factors": []},
     {"operation": "update", "type": "pattern", "id": "P1", "factors": [2.0]}),
    ("_delete_pattern", [1.0, 1e+16], {"id": "P1", "type": "pattern"},
     "delete from patterns where id = 'P1';\ndelete from _pattern where id = 'P1';",
     "insert into _pattern (id) values ('P1');\n"
     "insert into patterns (id, factor) values ('P1', 1.0);\n"
     "insert into patterns (id, factor) values ('P1', 1e+16);",
     {"operation": "delete", "type": "pattern", "id": "P1"},
     {"operation": "add", "type": "pattern", "id": "P1", "factors": [1.0, 1e+16]}),
    ("_delete_pattern", [], {"id": "P1"},
     "delete from patterns where id = 'P1';\ndelete from _pattern where id = 'P1';",
     "insert into _pattern (id) values ('P1');",
     {"operation": "delete", "type": "pattern", "id": "P1"},
     {"operation": "add", "type": "pattern", "id": "P1", "factors": []}),
]


@pytest.mark.parametrize("builder, factors, op, redo, undo, fwd, back", BUILDS)
def test_builders_give_exact_sql_and_records(pj, builder, factors, op, redo, undo, fwd, back):
    if factors is not None:
        db.write(pj, "insert into _pattern (id) values ('P1');" + "".join(
            f"insert into patterns (id, factor) values ('P1', {f!r});" for f in factors))
    before = stored(pj)
    b = getattr(ms, builder)(pj, db.ChangeSet(op))
    assert_built(b, redo, undo, fwd, back)
    assert stored(pj) == before  # builders write nothing


def test_add_update_delete_with_undo_restores_rows_and_order(pj):
    first = db.get_current_operation(pj)
    out = ms.add_pattern(pj, cs_of(operation="add", type="pattern", id="P1", factors=[1, 0.5, "1.5"]))
    assert out.operations == [{"operation": "add", "type": "pattern", "id": "P1", "factors": [1, 0.5, "1.5"]}]
    assert ms.get_pattern(pj, "P1") == {"id": "P1", "factors": [1.0, 0.5, 1.5]}
    entry = last_entry(pj)
    assert entry["id"] == db.get_current_operation(pj) != first
    assert ast.literal_eval(entry["redo_cs"]) == out.operations

    ms.set_pattern(pj, cs_of(id="P1", factors=[9.0]))
    assert ms.get_pattern(pj, "P1")["factors"] == [9.0]
    db.write(pj, last_entry(pj)["undo"])
    assert ms.get_pattern(pj, "P1")["factors"] == [1.0, 0.5, 1.5]

    ms.delete_pattern(pj, cs_of(id="P1"))
    assert ms.get_pattern(pj, "P1") == {} and stored(pj) == []
    db.write(pj, last_entry(pj)["undo"])
    assert ms.get_pattern(pj, "P1") == {"id": "P1", "factors": [1.0, 0.5, 1.5]}
    db.write(pj, db.read(pj, f"select undo from operation where id = {entry['id']}")["undo"])
    assert ms.get_pattern(pj, "P1") == {} and stored(pj) == []


@pytest.mark.parametrize("executor, op", [
    ("add_pattern", {"factors": [1.0]}),
    ("set_pattern", {"factors": [1.0]}),
    ("delete_pattern", {}),
    ("add_pattern", {"id": "REG", "factors": [1.0]}),
    ("set_pattern", {"id": "ORPHAN", "factors": [1.0]}),
    ("delete_pattern", {"id": "ORPHAN"}),
])
def test_executors_refuse_silently(pj, executor, op):
    db.write(pj, "insert into _pattern (id) values ('REG');insert into patterns (id, factor) values ('ORPHAN', 1);")
    before, entry = stored(pj), db.get_current_operation(pj)
    out = getattr(ms, executor)(pj, db.ChangeSet(op))
    assert out.operations == []
    assert stored(pj) == before and db.get_current_operation(pj) == entry


@pytest.mark.parametrize("call, op, error", [
    ("add_pattern", None, IndexError),
    ("_add_pattern", None, IndexError),
    ("_delete_pattern", None, IndexError),
    ("add_pattern", {"id": 7, "factors": []}, TypeError),
    ("delete_pattern", {"id": None}, TypeError),
    ("add_pattern", {"id": "N"}, KeyError),
    ("add_pattern", {"id": "N", "factors": None}, TypeError),
    ("_set_pattern", {"id": "N", "factors": [1]}, KeyError),
    ("_delete_pattern", {"id": "N"}, KeyError),
    ("_add_pattern", {"id": None, "factors": [1]}, TypeError),
    ("add_pattern", {"id": "N", "factors": [float("nan")]}, ValueError),
    ("add_pattern", {"id": "N", "factors": [1, " NaN"]}, ValueError),
    ("add_pattern", {"id": "N", "factors": ["-Infinity"]}, ValueError),
    ("add_pattern", {"id": "N", "factors": ["x"]}, db.DatabaseError),
    ("add_pattern", {"id": "N", "factors": [True]}, db.DatabaseError),
])
def test_errors_reach_the_caller_and_nothing_is_written(pj, call, op, error):
    entry = db.get_current_operation(pj)
    with pytest.raises(error):
        getattr(ms, call)(pj, db.ChangeSet() if op is None else db.ChangeSet(op))
    assert ms.get_pattern(pj, "N") == {} and db.get_current_operation(pj) == entry


def test_factors_are_taken_once_and_written_from_their_value(pj):
    class Odd(float):
        def __repr__(self):
            return "1; drop table patterns"
        __str__ = __repr__

    class Whole(int):
        def __str__(self):
            return "2) --"
        __repr__ = __str__

    b = ms._add_pattern(pj, cs_of(id="G", factors=(f for f in [1.5, 2])))
    assert b.redo_sql.splitlines()[1:] == ["insert into patterns (id, factor) values ('G', 1.5);",
                                           "insert into patterns (id, factor) values ('G', 2);"]
    assert b.redo_cs[0]["factors"] == [1.5, 2]
    ms.add_pattern(pj, cs_of(id="G", factors=iter([0.5])))
    assert ms.get_pattern(pj, "G")["factors"] == [0.5]
    b = ms._set_pattern(pj, cs_of(id="G", factors=[Odd(0.25), Whole(3)]))
    assert b.redo_sql.splitlines()[1:] == ["insert into patterns (id, factor) values ('G', 0.25);",
                                           "insert into patterns (id, factor) values ('G', 3);"]


@pytest.mark.parametrize("line, fixed, factors", [
    ("P1 1 1.2 0.5", True, [1.0, 1.2, 0.5]),
    ("P1 1 1.2 0.5", False, [1.0, 0.5]),
    ("P1\t2", True, [2.0]),
    ("P1 1e-5", True, [1e-05]),
    ("P1 .76", True, [0.76]),
    ("P1 0.5 0.75", False, [0.5]),
    ("P1 0.5 0.75", None, [0.5]),
    ("P1 0.5 0.75", 0, [0.5]),
    ("P1 0.5 0.75", "no", [0.5, 0.75]),
    ("P1 1.0 ;peak", True, [1.0]),
    ("P1 1.0 ;peak hour 2", False, [1.0]),
    ("P1", True, []),
    ("P1", False, []),
    ("", True, []),
])
def test_netimport_pattern(line, fixed, factors):
    sql = ms.netimport_pattern(line, fixed)
    assert sql == "".join(f"insert into patterns (id, factor) values ('P1', {f!r});" for f in factors)


@pytest.mark.parametrize("line, error", [("P1 1 x", ValueError), ("P1 inf", ValueError), (None, TypeError)])
def test_netimport_pattern_refuses(line, error):
    with pytest.raises(error):
        ms.netimport_pattern(line)


def test_export_follows_order_across_patterns(pj):
    assert ms.netexport_pattern(pj) == [] and ms.netexport_pattern_v3(pj) == []
    db.write(pj, "insert into _pattern (id) values ('P1'), ('P2'), ('EMPTY');"
                 + ms.netimport_pattern("P1 1") + ms.netimport_pattern("P2 0.5") + ms.netimport_pattern("P1 1.2"))
    assert ms.netexport_pattern(pj) == ["P1 1.0", "P2 0.5", "P1 1.2"]
    assert ms.netexport_pattern_v3(pj) == ["P1 FIXED", "P1 1.0", "P2 FIXED", "P2 0.5", "P1 1.2"]


def test_net3_patterns_round_trip(pj, networks):
    text = (networks / "Net3.inp").read_text()
    body = text.split("[PATTERNS]")[1].split("[")[0]
    lines = [ln.strip() for ln in body.splitlines() if ln.strip() and not ln.strip().startswith(";")]
    ids = list(dict.fromkeys(ln.split()[0] for ln in lines))
    db.write(pj, "".join(f"insert into _pattern (id) values ('{i}');" for i in ids)
             + "".join(ms.netimport_pattern(ln) for ln in lines))
    expected = {i: [float(t) for ln in lines if ln.split()[0] == i for t in ln.split()[1:]] for i in ids}
    assert ids == ["1", "2", "3", "4", "5"]
    assert {i: ms.get_pattern(pj, i)["factors"] for i in ids} == expected
    assert expected["1"][:6] == [1.34, 1.94, 1.46, 1.44, 0.76, 0.92] and len(expected["5"]) == 24
    v2 = ms.netexport_pattern(pj)
    assert v2 == [f"{i} {f!r}" for i in ids for f in expected[i]]
    v3 = ms.netexport_pattern_v3(pj)
    assert [ln for ln in v3 if ln.endswith(" FIXED")] == [f"{i} FIXED" for i in ids]
    assert [ln for ln in v3 if not ln.endswith(" FIXED")] == v2
    assert v3[0] == "1 FIXED" and v3[25] == "2 FIXED"
