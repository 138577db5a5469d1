"""SCADA cleaning: builders that only read, executors that run them as one batch."""
import pytest

import api.database as db
import api.telemreadings as tr
import api.telemsweep as ts
from batch_checks import cleared, history

SEED = ("insert into scada_device (id, name, address, sd_type) values ('D1', 'a', 'x', 'PRESSURE'), "
        "('D''2', 'b', 'y', 'FLOW'), ('D3', 'c', 'z', 'FLOW');"
        "insert into scada_device_data (device_id, time, value) values ('D1', '2024-01-01 00:00:00', 1.5), "
        "('D1', '2024-01-01 01:00:00', 2.5), ('D9', '2024-01-01 00:00:00', 7.0);"
        "insert into scada_element (id, x, y, device_id, model_id, model_type, status) values "
        "('E1', 1, 2, 'D1', null, null, 'ON'), ('E2', 3, 4, 'D3', null, null, 'OFF');")


@pytest.fixture
def pj(project):
    cleared(project, ["scada_device", "scada_device_data", "scada_element"])
    db.write(project, SEED)
    return project


def rows(name, sql):
    return db.read_all(name, sql)


ALL = {"devices": "select * from scada_device order by id",
       "data": "select * from scada_device_data order by device_id, time",
       "elements": "select * from scada_element order by id"}


def state(name):
    return {k: rows(name, q) for k, q in ALL.items()}


def test_builders_read_and_write_nothing(pj):
    before, hist = state(pj), history(pj)
    devices = ts.clean_scada_device_cs(pj).operations
    assert sorted(devices, key=lambda r: r["id"]) == [
        {"operation": db.API_DELETE, "type": "scada_device", "id": i} for i in ("D'2", "D1", "D3")]
    assert all(list(r) == ["operation", "type", "id"] for r in devices)
    assert sorted(r["id"] for r in ts.clean_scada_element_cs(pj).operations) == ["E1", "E2"]
    data = ts.clean_scada_device_data_cs(pj).operations
    assert sorted(data, key=lambda r: r["device_id"]) == [
        {"operation": db.API_UPDATE, "type": "scada_device_data", "device_id": d, "data": []} for d in ("D1", "D9")]
    assert data[0]["data"] is not data[1]["data"]
    assert state(pj) == before and history(pj) == hist


@pytest.mark.parametrize("clean, emptied", [
    (ts.clean_scada_device, "devices"),
    (ts.clean_scada_element, "elements"),
    (ts.clean_scada_device_data, "data"),
])
def test_each_cleaning_is_one_entry_touching_its_table_alone(pj, clean, emptied):
    before, count = state(pj), len(history(pj))
    out = clean(pj)
    assert len(out.operations) > 0
    after = state(pj)
    assert after[emptied] == [] and {k: v for k, v in after.items() if k != emptied} == {
        k: v for k, v in before.items() if k != emptied}
    assert len(history(pj)) == count + 1
    db.write(pj, history(pj)[-1]["undo"])
    assert state(pj) == before


def test_emptied_series_read_back_empty(pj):
    ts.clean_scada_device_data(pj)
    assert tr.get_scada_device_data(pj, "D1")["data"] == []


def test_empty_tables_give_empty_change_sets_and_no_entry(pj):
    cleared(pj, ["scada_device", "scada_device_data", "scada_element"])
    hist = history(pj)
    for clean in (ts.clean_scada_device, ts.clean_scada_element, ts.clean_scada_device_data):
        assert clean(pj).operations == []
    assert history(pj) == hist


@pytest.mark.parametrize("fn", ["clean_scada_device_cs", "clean_scada_element_cs", "clean_scada_device_data_cs",
                                "clean_scada_device", "clean_scada_element", "clean_scada_device_data"])
def test_the_project_name_must_be_text(fn):
    with pytest.raises(TypeError):
        getattr(ts, fn)(None)


def test_devices_are_deleted_in_read_order_and_restored_in_reverse(pj):
    order = [r["id"].replace("'", "''") for r in ts.clean_scada_device_cs(pj).operations]
    ts.clean_scada_device(pj)
    entry = history(pj)[-1]
    redo = [entry["redo"].index(f"'{i}'") for i in order]
    undo = [entry["undo"].index(f"'{i}'") for i in order]
    assert redo == sorted(redo) and undo == sorted(undo, reverse=True)
