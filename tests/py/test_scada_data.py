"""Readings of SCADA devices: schema, series read, series replacement and point changes with undo."""
import pytest

import api.database as db
import api.telemreadings as tr
from series_checks import assert_built, last_entry
from test_nodes import C, entries

T = "scada_device_data"


@pytest.fixture
def pj(project):
    db.write(project, "delete from scada_device_data;")
    return project


def rows(name):
    return db.read_all(name, "select * from scada_device_data order by device_id, time, value")


def ins(dev, time, value):
    return f"insert into scada_device_data (device_id, time, value) values ('{dev}', '{time}', {value});"


def test_schema_and_neighbours():
    assert tr.execute_command is db.execute_command and tr.DbChangeSet is db.DbChangeSet
    schema = tr.get_scada_device_data_schema("any")
    assert list(schema.items()) == [
        ("device_id", {"type": "str", "optional": False, "readonly": True}),
        ("data", {"type": "list", "optional": False, "readonly": False,
                  "element": {"time": {"type": "str", "optional": False, "readonly": False},
                              "value": {"type": "float", "optional": False, "readonly": False}}})]
    assert list(schema["data"]) == ["type", "optional", "readonly", "element"]
    with pytest.raises(TypeError):
        tr.get_scada_device_data_schema(None)


def test_read_orders_by_time(pj):
    assert tr.get_scada_device_data(pj, "D1") == {"device_id": "D1", "data": []}
    db.write(pj, ins("D1", "2024-01-02", 2) + ins("D1", "2024-01-01", 1.5) + ins("D2", "2024-01-01", 9))
    got = tr.get_scada_device_data(pj, "D1")
    assert got == {"device_id": "D1", "data": [{"time": "2024-01-01", "value": 1.5},
                                               {"time": "2024-01-02", "value": 2.0}]}
    assert type(got["data"][1]["value"]) is float
    for bad in (1, None):
        with pytest.raises(TypeError):
            tr.get_scada_device_data(pj, bad)


def test_series_replacement_with_undo(pj):
    db.write(pj, ins("D1", "b", 2) + ins("D1", "a", 1) + ins("D2", "a", 5))
    stored = tr.get_scada_device_data(pj, "D1")
    op = {"operation": "update", "type": T, "device_id": "D1",
          "data": [{"time": "z", "value": 3}, {"time": 7, "value": "0.00001"}]}
    built = tr._set_scada_device_data(pj, C(**op))
    delete = "delete from scada_device_data where device_id = 'D1';"
    assert_built(built, "\n".join([delete, ins("D1", "z", "3.0"), ins("D1", "7", "1e-05")]),
                 "\n".join([delete, ins("D1", "a", "1.0"), ins("D1", "b", "2.0")]),
                 {"operation": "update", "type": T, "device_id": "D1",
                  "data": [{"time": "z", "value": 3.0}, {"time": "7", "value": 1e-05}]},
                 {"operation": "update", "type": T} | stored)
    before = entries(pj)
    out = tr.set_scada_device_data(pj, C(**op))
    assert out.operations == built.redo_cs and entries(pj) == before + 1
    assert tr.get_scada_device_data(pj, "D1")["data"] == [{"time": "7", "value": 1e-05}, {"time": "z", "value": 3.0}]
    db.write(pj, last_entry(pj)["undo"])
    assert tr.get_scada_device_data(pj, "D1") == stored
    assert tr.get_scada_device_data(pj, "D2")["data"] == [{"time": "a", "value": 5.0}]


def test_empty_series_clears_and_always_executes(pj):
    db.write(pj, ins("D1", "a", 1))
    built = tr._set_scada_device_data(pj, C(device_id="D1", data=[]))
    delete = "delete from scada_device_data where device_id = 'D1';"
    assert (built.redo_sql, built.undo_sql) == (delete, delete + "\n" + ins("D1", "a", "1.0"))
    assert built.redo_cs[0]["data"] == [] and built.undo_cs[0]["data"] == [{"time": "a", "value": 1.0}]
    tr.set_scada_device_data(pj, C(device_id="D1", data=[]))
    assert rows(pj) == []
    before = entries(pj)
    tr.set_scada_device_data(pj, C(device_id="none", data=[]))
    assert entries(pj) == before + 1
    assert (last_entry(pj)["redo"], last_entry(pj)["undo"]) == (
        "delete from scada_device_data where device_id = 'none';",) * 2


@pytest.mark.parametrize("op, err", [
    ({"device_id": "D1", "data": [{"time": "a", "value": 1}, {"time": "b", "value": "x"}]}, ValueError),
    ({"device_id": "D1", "data": [{"time": "a", "value": None}]}, TypeError),
    ({"device_id": "D1", "data": [{"time": "a", "value": float("inf")}]}, ValueError),
    ({"device_id": "D1", "data": [{"time": "a"}]}, KeyError),
    ({"device_id": "D1", "data": [{"time": 7, "value": 1}, {"time": "b", "value": 2}, {"time": "7", "value": 3}]},
     ValueError),
    ({"device_id": "D1", "data": [{"time": None, "value": 1}]}, TypeError),
    ({"device_id": "D1"}, KeyError),
    ({"data": []}, KeyError),
    ({"device_id": 5, "data": []}, TypeError),
])
def test_series_replacement_errors_write_nothing(pj, op, err):
    db.write(pj, ins("D1", "a", 1))
    before = (entries(pj), rows(pj))
    with pytest.raises(err):
        tr.set_scada_device_data(pj, C(**op))
    assert (entries(pj), rows(pj)) == before


def test_a_point_is_stored_once(pj):
    db.write(pj, ins("D1", "a", 1))
    with pytest.raises(db.DatabaseError):
        db.write(pj, ins("D1", "a", 2))
    db.write(pj, ins("D2", "a", 2))
    assert [(r["device_id"], r["value"]) for r in rows(pj)] == [("D1", 1.0), ("D2", 2.0)]


def test_point_add_and_delete_with_undo(pj):
    op = {"operation": "add", "type": T, "device_id": "D'1", "time": "t'1", "value": 3}
    built = tr._add_scada_device_data(pj, C(**op))
    delete = "delete from scada_device_data where device_id = 'D''1' and time = 't''1';"
    assert_built(built, ins("D''1", "t''1", "3.0"), delete,
                 {"operation": "add", "type": T, "device_id": "D'1", "time": "t'1", "value": 3.0},
                 {"operation": "delete", "type": T, "device_id": "D'1", "time": "t'1"})
    assert tr.add_scada_device_data(pj, C(**op)).operations == built.redo_cs
    assert tr.get_scada_device_data(pj, "D'1")["data"] == [{"time": "t'1", "value": 3.0}]
    # A stored point is not added again, whatever the value.
    before = (entries(pj), rows(pj))
    assert tr.add_scada_device_data(pj, C(**(op | {"value": 9}))).operations == []
    assert tr.delete_scada_device_data(pj, C(device_id="D'1", time="other")).operations == []
    assert (entries(pj), rows(pj)) == before

    gone = tr._delete_scada_device_data(pj, C(device_id="D'1", time="t'1"))
    assert_built(gone, delete, ins("D''1", "t''1", "3.0"),
                 {"operation": "delete", "type": T, "device_id": "D'1", "time": "t'1"},
                 {"operation": "add", "type": T, "device_id": "D'1", "time": "t'1", "value": 3.0})
    tr.delete_scada_device_data(pj, C(device_id="D'1", time="t'1"))
    assert rows(pj) == []
    # The undo record, run as an operation, restores the point.
    tr.add_scada_device_data(pj, db.ChangeSet(gone.undo_cs[0]))
    assert tr.get_scada_device_data(pj, "D'1")["data"] == [{"time": "t'1", "value": 3.0}]


def test_point_numbers_keep_their_value_in_records(pj):
    built = tr._add_scada_device_data(pj, C(device_id=12, time=5, value="2.5"))
    assert built.redo_sql == ins("12", "5", "2.5")
    assert built.redo_cs[0] == {"operation": "add", "type": T, "device_id": 12, "time": 5, "value": 2.5}
    tr.add_scada_device_data(pj, C(device_id=12, time=5, value="2.5"))
    assert tr.delete_scada_device_data(pj, C(device_id=12, time=5)).operations[0]["device_id"] == 12
    assert rows(pj) == []


@pytest.mark.parametrize("fn, op, err", [
    (tr.add_scada_device_data, {"device_id": "D1", "time": "a"}, KeyError),
    (tr.add_scada_device_data, {"device_id": "D1", "value": 1}, KeyError),
    (tr.add_scada_device_data, {"time": "a", "value": 1}, KeyError),
    (tr.add_scada_device_data, {"device_id": "D1", "time": "a", "value": "x"}, ValueError),
    (tr.add_scada_device_data, {"device_id": None, "time": "a", "value": 1}, TypeError),
    (tr.delete_scada_device_data, {"device_id": "D1"}, KeyError),
    (tr._delete_scada_device_data, {"device_id": "D1", "time": "none"}, IndexError),
])
def test_point_errors(pj, fn, op, err):
    with pytest.raises(err):
        fn(pj, C(**op))
    assert rows(pj) == []
    with pytest.raises(IndexError):
        fn(pj, db.ChangeSet())
