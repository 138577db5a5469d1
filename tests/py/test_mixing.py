"""Tank mixing models: records, guarded add/update/delete with undo, the tank cascade and MIXING lines."""
import ast

import pytest

import api.blendmodel as bm
import api.database as db


@pytest.fixture
def pj(project):
    db.write(project, "delete from mixing;")
    return project


def rows(name):
    return [tuple(r.values()) for r in db.read_all(name, "select tank, model, value from mixing")]


def last_entry(name):
    return db.read(name, "select * from operation order by id desc limit 1")


def put(name, tank, model, value=None):
    db.write(name, bm._add_mixing(name, db.ChangeSet({"tank": tank, "model": model, "value": value})).redo_sql)


def rec(marker, model=None, value=None, full=True):
    r = {"operation": marker, "type": "mixing", "tank": "T1"}
    if full:
        r.update(model=model, value=value)
    return r


def test_constants_schema_and_record():
    assert [bm.MIXING_MODEL_MIXED, bm.MIXING_MODEL_2COMP, bm.MIXING_MODEL_FIFO, bm.MIXING_MODEL_LIFO] == [
        "MIXED", "2COMP", "FIFO", "LIFO"]
    import api.elemquery as eq
    assert bm.g_delete_prefix is db.g_delete_prefix and bm.is_tank is eq.is_tank
    assert list(bm.get_mixing_schema("no such project").items()) == [
        ("tank", {"type": "str", "optional": False, "readonly": True}),
        ("model", {"type": "str", "optional": False, "readonly": False}),
        ("value", {"type": "float", "optional": True, "readonly": False})]
    r = bm.Mixing({"tank": "T'1", "model": "2comp", "value": "0.25"})
    assert (r.type, r.tank, r.model, r.value) == ("mixing", "T'1", "2comp", 0.25)
    assert (r.f_type, r.f_tank, r.f_model, r.f_value) == ("'mixing'", "'T''1'", "'2comp'", "0.25")
    assert list(r.as_dict().items()) == [("type", "mixing"), ("tank", "T'1"), ("model", "2comp"), ("value", 0.25)]
    assert list(r.as_id_dict().items()) == [("type", "mixing"), ("tank", "T'1")]
    n = bm.Mixing({"tank": "T", "model": "FIFO"})
    assert (n.value, n.f_value, n.as_dict()["value"]) == (None, "null", None)
    assert bm.Mixing({"tank": "T", "model": "M", "value": 1}).f_value == "1.0"
    for bad, error in (({"model": "M"}, KeyError), ({"tank": "T"}, KeyError), ({"tank": "T", "model": "M",
                       "value": ""}, ValueError), ({"tank": "T", "model": None}, TypeError)):
        with pytest.raises(error):
            bm.Mixing(bad)


def test_get_mixing(pj):
    put(pj, "T'1", "2COMP", 0.5)
    put(pj, "T2", "FIFO")
    assert list(bm.get_mixing(pj, "T'1").items()) == [("tank", "T'1"), ("model", "2COMP"), ("value", 0.5)]
    assert bm.get_mixing(pj, "T2") == {"tank": "T2", "model": "FIFO", "value": None}
    assert bm.get_mixing(pj, "NONE") == {}
    with pytest.raises(TypeError):
        bm.get_mixing(pj, None)


CHANGES = [
    # verb, stored (None: no record), operation fields, forward SQL, undo SQL, forward record, undo record
    ("add", None, {"model": "FIFO"}, "insert into mixing (tank, model, value) values ('T1', 'FIFO', null);",
     "delete from mixing where tank = 'T1';", rec("add", "FIFO"), rec("delete", full=False)),
    ("add", None, {"model": "2COMP", "value": 1}, "insert into mixing (tank, model, value) values ('T1', '2COMP', 1.0);",
     "delete from mixing where tank = 'T1';", rec("add", "2COMP", 1.0), rec("delete", full=False)),
    ("set", ("FIFO", None), {"value": "0.25"}, "update mixing set model = 'FIFO', value = 0.25 where tank = 'T1';",
     "update mixing set model = 'FIFO', value = null where tank = 'T1';", rec("update", "FIFO", 0.25),
     rec("update", "FIFO")),
    ("set", ("2COMP", 0.5), {"value": None, "junk": 1},
     "update mixing set model = '2COMP', value = null where tank = 'T1';",
     "update mixing set model = '2COMP', value = 0.5 where tank = 'T1';", rec("update", "2COMP"),
     rec("update", "2COMP", 0.5)),
    ("set", ("MIXED", None), {"model": "lifo", "value": 0.00001},
     "update mixing set model = 'lifo', value = 1e-05 where tank = 'T1';",
     "update mixing set model = 'MIXED', value = null where tank = 'T1';", rec("update", "lifo", 1e-05),
     rec("update", "MIXED")),
    ("set", ("FIFO", None), {}, "update mixing set model = 'FIFO', value = null where tank = 'T1';",
     "update mixing set model = 'FIFO', value = null where tank = 'T1';", rec("update", "FIFO"), rec("update", "FIFO")),
    ("delete", ("2COMP", 0.5), {}, "delete from mixing where tank = 'T1';",
     "insert into mixing (tank, model, value) values ('T1', '2COMP', 0.5);", rec("delete", full=False),
     rec("add", "2COMP", 0.5)),
]


@pytest.mark.parametrize("verb, stored, fields, redo, undo, fwd, back", CHANGES)
def test_changes_build_execute_and_undo(pj, verb, stored, fields, redo, undo, fwd, back):
    if stored:
        put(pj, "T1", *stored)
    before = rows(pj)
    op = {"operation": "x", "type": "other", "tank": "T1", **fields}
    built = getattr(bm, f"_{verb}_mixing")(pj, db.ChangeSet(op))
    assert (built.redo_sql, built.undo_sql) == (redo, undo)
    assert (built.redo_cs, built.undo_cs) == ([fwd], [back])
    assert list(built.redo_cs[0]) == list(fwd) and list(built.undo_cs[0]) == list(back)
    assert rows(pj) == before
    assert getattr(bm, f"{verb}_mixing")(pj, db.ChangeSet(op)).operations == [fwd]
    entry = last_entry(pj)
    assert (entry["redo"], entry["undo"]) == (redo, undo)
    assert ast.literal_eval(entry["redo_cs"]) == [fwd]
    db.write(pj, entry["undo"])
    assert rows(pj) == before


@pytest.mark.parametrize("verb, stored, op", [
    ("add", True, {"tank": "T1", "model": "FIFO"}),
    ("set", False, {"tank": "T1", "model": "FIFO"}),
    ("delete", False, {"tank": "T1"}),
    ("add", False, {"model": "FIFO"}),
    ("set", True, {"model": "FIFO"}),
    ("delete", True, {}),
])
def test_executors_refuse_silently(pj, verb, stored, op):
    if stored:
        put(pj, "T1", "FIFO")
    before, top = rows(pj), last_entry(pj)["id"]
    assert getattr(bm, f"{verb}_mixing")(pj, db.ChangeSet(op)).operations == []
    assert rows(pj) == before and last_entry(pj)["id"] == top


@pytest.mark.parametrize("verb, op, error", [
    ("add", {"tank": "T2"}, KeyError),
    ("add", {"tank": "T2", "model": "M", "value": "x"}, ValueError),
    ("set", {"tank": "T1", "value": "x"}, ValueError),
    ("set", {"tank": 1}, TypeError),
    ("delete", {"tank": None}, TypeError),
])
def test_executor_errors_write_nothing(pj, verb, op, error):
    put(pj, "T1", "FIFO")
    top = last_entry(pj)["id"]
    with pytest.raises(error):
        getattr(bm, f"{verb}_mixing")(pj, db.ChangeSet(op))
    with pytest.raises(IndexError):
        getattr(bm, f"{verb}_mixing")(pj, db.ChangeSet())
    assert rows(pj) == [("T1", "FIFO", None)] and last_entry(pj)["id"] == top


def test_builders_called_directly_skip_the_checks(pj):
    for verb in ("set", "delete"):
        with pytest.raises(KeyError, match="tank"):
            getattr(bm, f"_{verb}_mixing")(pj, db.ChangeSet({"tank": "T1", "model": "FIFO"}))
    put(pj, "T1", "FIFO")
    assert bm._add_mixing(pj, db.ChangeSet({"tank": "T1", "model": "LIFO"})).redo_sql == (
        "insert into mixing (tank, model, value) values ('T1', 'LIFO', null);")


def test_delete_mixing_by_tank(pj):
    put(pj, "T'1", "FIFO")
    assert bm.delete_mixing_by_tank(pj, "T9").operations == []
    out = bm.delete_mixing_by_tank(pj, "T'1")
    assert out.operations == [{"operation": "delete", "type": "mixing", "tank": "T'1"}]
    assert rows(pj) == [("T'1", "FIFO", None)]
    bm.delete_mixing(pj, db.ChangeSet(out.operations[0]))
    assert rows(pj) == []
    assert last_entry(pj)["redo"] == "delete from mixing where tank = 'T''1';"


@pytest.mark.parametrize("line, values", [
    ("T1 fifo", "'T1', 'FIFO', null"),
    ("T1 2comp 0.5", "'T1', '2COMP', 0.5"),
    ("T1\tMIXED ;note", "'T1', 'MIXED', null"),
    ("T'1 2COMP 1 ;note", "'T''1', '2COMP', 1.0"),
    ("T1 2COMP 0.00001 9 x", "'T1', '2COMP', 1e-05"),
])
def test_netimport_mixing_lines(line, values):
    assert bm.netimport_mixing(line) == "insert into mixing (tank, model, value) values (" + values + ");"


@pytest.mark.parametrize("line, error", [("T1", IndexError), ("T1 ;FIFO", IndexError), ("T1 2COMP x", ValueError),
                                         (None, TypeError)])
def test_netimport_mixing_refuses_bad_lines(line, error):
    with pytest.raises(error):
        bm.netimport_mixing(line)


def test_netexport_mixing_reads_back(pj):
    assert bm.netexport_mixing(pj) == []
    put(pj, "T1", "FIFO")
    put(pj, "T2", "2comp", 0.25)
    lines = bm.netexport_mixing(pj)
    assert lines == ["T1 FIFO ", "T2 2comp 0.25"]
    db.write(pj, "delete from mixing;" + "".join(bm.netimport_mixing(l) for l in lines))
    assert rows(pj) == [("T1", "FIFO", None), ("T2", "2COMP", 0.25)]
