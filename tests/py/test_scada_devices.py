"""SCADA devices: type words, schema, reads, record class, changes with undo and refusals."""
import pytest

import api.database as db
import api.telemunits as tu
from series_checks import assert_built, last_entry
from test_nodes import C, entries


@pytest.fixture
def pj(project):
    db.write(project, "delete from scada_device;")
    return project


def rows(name):
    return db.read_all(name, "select * from scada_device order by id")


INSERT_D1 = "insert into scada_device (id, name, address, sd_type) values ('D1', 'N', 'A', 'FLOW');"
D1 = {"id": "D1", "name": "N", "address": "A", "sd_type": "FLOW"}


def test_constants_schema_and_neighbours():
    assert [tu.SCADA_DEVICE_TYPE_PRESSURE, tu.SCADA_DEVICE_TYPE_DEMAND, tu.SCADA_DEVICE_TYPE_QUALITY,
            tu.SCADA_DEVICE_TYPE_LEVEL, tu.SCADA_DEVICE_TYPE_FLOW, tu.SCADA_DEVICE_TYPE_UNKNOWN] == \
        ["PRESSURE", "DEMAND", "QUALITY", "LEVEL", "FLOW", "UNKNOWN"]
    assert tu.execute_command is db.execute_command and tu.g_add_prefix is db.g_add_prefix
    schema = tu.get_scada_device_schema("no_such_project")
    assert [(k, list(d.items())) for k, d in schema.items()] == [
        ("id", [("type", "str"), ("optional", False), ("readonly", True)]),
        ("name", [("type", "str"), ("optional", True), ("readonly", False)]),
        ("address", [("type", "str"), ("optional", True), ("readonly", False)]),
        ("sd_type", [("type", "str"), ("optional", True), ("readonly", False)])]
    assert schema is not tu.get_scada_device_schema("x")
    with pytest.raises(TypeError):
        tu.get_scada_device_schema(None)


def test_record_class_forms():
    r = tu.ScadaDevice({"id": 7, "name": 10.0, "address": None, "x": 1})
    assert (r.type, r.id, r.name, r.address, r.sd_type) == ("scada_device", "7", "10.0", None, None)
    assert (r.f_type, r.f_id, r.f_name, r.f_address, r.f_sd_type) == ("'scada_device'", "'7'", "'10.0'", "null", "null")
    assert list(r.as_dict().items()) == [("type", "scada_device"), ("id", "7"), ("name", "10.0"),
                                         ("address", None), ("sd_type", None)]
    assert r.as_id_dict() == {"type": "scada_device", "id": "7"}
    assert tu.ScadaDevice({"id": "D'1", "name": "Pump 'A'"}).f_name == "'Pump ''A'''"
    empty = tu.ScadaDevice({"id": "D", "name": ""})
    assert (empty.name, empty.f_name) == ("", "''")
    with pytest.raises(KeyError):
        tu.ScadaDevice({"name": "N"})
    with pytest.raises(TypeError):
        tu.ScadaDevice(None)
    with pytest.raises(TypeError):
        tu.ScadaDevice({"id": None})


def test_add_read_list_and_delete_with_undo(pj):
    built = tu._add_scada_device(pj, C(operation="add", type="scada_device", id="D1"))
    assert_built(built, "insert into scada_device (id, name, address, sd_type) values ('D1', null, null, null);",
                 "delete from scada_device where id = 'D1';",
                 {"operation": "add", "type": "scada_device", "id": "D1", "name": None, "address": None,
                  "sd_type": None},
                 {"operation": "delete", "type": "scada_device", "id": "D1"})
    assert rows(pj) == []  # a builder writes nothing
    before = entries(pj)
    out = tu.add_scada_device(pj, C(**D1))
    assert out.operations == [{"operation": "add", "type": "scada_device"} | D1]
    assert entries(pj) == before + 1 and last_entry(pj)["redo"] == INSERT_D1
    tu.add_scada_device(pj, C(id="C0", sd_type="NOT_A_TYPE"))
    assert tu.get_scada_device(pj, "D1") == D1
    assert list(tu.get_scada_device(pj, "D1")) == ["id", "name", "address", "sd_type"]
    assert tu.get_scada_device(pj, "nope") == {}
    assert tu.get_all_scada_devices(pj) == [
        {"id": "C0", "name": None, "address": None, "sd_type": "NOT_A_TYPE"}, D1]
    assert tu.get_all_scada_device_ids(pj) == ["C0", "D1"]
    # The order is that of the id text; a quote in an id is found through its doubled literal.
    tu.add_scada_device(pj, C(id="D10"))
    tu.add_scada_device(pj, C(id="D'2", name="Pump 'A'"))
    assert tu.get_all_scada_device_ids(pj) == ["C0", "D'2", "D1", "D10"]
    assert last_entry(pj)["redo"] == \
        "insert into scada_device (id, name, address, sd_type) values ('D''2', 'Pump ''A''', null, null);"
    assert tu.get_scada_device(pj, "D'2")["name"] == "Pump 'A'"
    for gone_id in ("D10", "D'2"):
        tu.delete_scada_device(pj, C(id=gone_id))

    gone = tu._delete_scada_device(pj, C(id="D1"))
    assert_built(gone, "delete from scada_device where id = 'D1';", INSERT_D1,
                 {"operation": "delete", "type": "scada_device", "id": "D1"},
                 {"operation": "add", "type": "scada_device"} | D1)
    tu.delete_scada_device(pj, C(id="D1"))
    assert tu.get_all_scada_device_ids(pj) == ["C0"]
    db.write(pj, last_entry(pj)["undo"])
    assert tu.get_scada_device(pj, "D1") == D1


@pytest.mark.parametrize("change, redo_vals, fwd", [
    ({"name": None}, "name = null, address = 'A', sd_type = 'FLOW'", {"name": None}),
    ({}, "name = 'N', address = 'A', sd_type = 'FLOW'", {}),
    ({"device_id": "X", "id": "D9", "address": 5, "type": "other"}, "name = 'N', address = '5', sd_type = 'FLOW'",
     {"address": "5"}),
])
def test_update_merges_over_the_stored_device(pj, change, redo_vals, fwd):
    tu.add_scada_device(pj, C(**D1))
    op = {"id": "D1"} | change
    op["id"] = "D1"
    built = tu._set_scada_device(pj, C(**op))
    undo = "update scada_device set name = 'N', address = 'A', sd_type = 'FLOW' where id = 'D1';"
    assert_built(built, f"update scada_device set {redo_vals} where id = 'D1';", undo,
                 {"operation": "update", "type": "scada_device"} | D1 | fwd,
                 {"operation": "update", "type": "scada_device"} | D1)
    tu.set_scada_device(pj, C(**op))
    assert tu.get_scada_device(pj, "D1") == D1 | fwd
    assert tu.get_all_scada_device_ids(pj) == ["D1"]


def test_refusals_and_errors(pj):
    tu.add_scada_device(pj, C(**D1))
    before = (entries(pj), rows(pj))
    for fn, op in [(tu.add_scada_device, {"id": "D1", "name": "other"}), (tu.set_scada_device, {"id": "D2"}),
                   (tu.delete_scada_device, {"id": "D2"})]:
        out = fn(pj, C(**op))
        assert isinstance(out, db.ChangeSet) and out.operations == []
    assert (entries(pj), rows(pj)) == before
    with pytest.raises(IndexError):
        tu.add_scada_device(pj, db.ChangeSet())
    with pytest.raises(KeyError):
        tu.set_scada_device(pj, C(name="N"))
    for bad in (1, None):
        with pytest.raises(TypeError):
            tu.delete_scada_device(pj, C(id=bad))
        with pytest.raises(TypeError):
            tu.get_scada_device(pj, bad)
    with pytest.raises(KeyError):
        tu._delete_scada_device(pj, C(id="D2"))
    with pytest.raises(TypeError):
        tu.get_all_scada_devices(None)
    assert (entries(pj), rows(pj)) == before
