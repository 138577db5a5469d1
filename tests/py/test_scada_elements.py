"""SCADA elements: constants, record class, model binding check, reads, changes with undo and refusals."""
import pytest

import api.database as db
import api.telemlinks as tl
from series_checks import assert_built, last_entry
from test_nodes import C, entries


@pytest.fixture
def pj(project):
    db.write(project, "delete from scada_element;delete from _node;delete from _link;"
                      "insert into _node (id, type) values ('J1', 'junction'), ('R1', 'reservoir'), ('T1', 'tank');"
                      "insert into _link (id, type) values ('P1', 'pipe'), ('U1', 'pump'), ('V1', 'valve');")
    return project


def rows(name):
    return db.read_all(name, "select * from scada_element order by id")


S1 = {"id": "S1", "x": 10.0, "y": 2.5, "device_id": "D7", "model_id": None, "model_type": None, "status": "OFF"}
INSERT_S1 = ("insert into scada_element (id, x, y, device_id, model_id, model_type, status) values "
             "('S1', 10.0, 2.5, 'D7', null, null, 'OFF');")


def test_constants_and_schema():
    assert [tl.SCADA_TYPE_PRESSURE, tl.SCADA_TYPE_DEMAND, tl.SCADA_TYPE_QUALITY, tl.SCADA_TYPE_LEVEL,
            tl.SCADA_TYPE_FLOW] == ["PRESSURE", "DEMAND", "QUALITY", "LEVEL", "FLOW"]
    words = ["JUNCTION", "RESERVOIR", "TANK", "PIPE", "PUMP", "VALVE"]
    assert [getattr(tl, "SCADA_MODEL_TYPE_" + w) for w in words] == words == tl._scada_model_types
    assert (tl.SCADA_ELEMENT_STATUS_OFFLINE, tl.SCADA_ELEMENT_STATUS_ONLINE) == ("OFF", "ON")
    assert tl.read_all is db.read_all
    schema = tl.get_scada_element_schema("any")
    assert [(k, d["type"], d["optional"], d["readonly"]) for k, d in schema.items()] == [
        ("id", "str", False, True), ("x", "float", False, False), ("y", "float", False, False),
        ("device_id", "str", True, False), ("model_id", "str", True, False), ("model_type", "str", True, False),
        ("status", "str", True, False)]
    assert all(list(d) == ["type", "optional", "readonly"] for d in schema.values())


def test_record_class():
    r = tl.ScadaModel({"id": "S1", "x": 3, "y": "2.5", "extra": 1})
    assert (r.type, r.id, r.x, r.y, r.device_id, r.model_id, r.model_type, r.status) == \
        ("scada_element", "S1", 3.0, 2.5, None, None, None, "OFF")
    assert type(r.x) is float
    assert (r.f_type, r.f_id, r.f_device_id, r.f_model_id, r.f_model_type, r.f_status) == \
        ("'scada_element'", "'S1'", "null", "null", "null", "'OFF'")
    assert list(r.as_dict()) == ["type", "id", "x", "y", "device_id", "model_id", "model_type", "status"]
    assert r.as_id_dict() == {"type": "scada_element", "id": "S1"}
    assert tl.ScadaModel({"id": "S'1", "x": 0, "y": 0, "status": "BROKEN", "model_type": "junction"}).f_id == "'S''1'"
    r = tl.ScadaModel({"id": "S", "x": 0, "y": 0, "status": "ON", "model_type": "junction"})
    assert (r.status, r.model_type) == ("ON", "junction")
    for bad, err in [({"x": 1, "y": 1}, KeyError), ({"id": "S", "x": 1}, KeyError),
                     ({"id": "S", "x": "abc", "y": 1}, ValueError), ({"id": "S", "x": None, "y": 1}, TypeError),
                     ({"id": "S", "x": float("nan"), "y": 1}, ValueError)]:
        with pytest.raises(err):
            tl.ScadaModel(bad)
    with pytest.raises(TypeError):
        tl.ScadaModel([("id", "S")])


@pytest.mark.parametrize("binding, ok", [
    ({}, True),
    ({"model_id": "J1"}, False),
    ({"model_type": "JUNCTION"}, False),
    ({"model_id": None, "model_type": None}, False),
    ({"model_id": "J1", "model_type": "JUNCTION"}, True),
    ({"model_id": "R1", "model_type": "RESERVOIR"}, True),
    ({"model_id": "T1", "model_type": "TANK"}, True),
    ({"model_id": "P1", "model_type": "PIPE"}, True),
    ({"model_id": "U1", "model_type": "PUMP"}, True),
    ({"model_id": "V1", "model_type": "VALVE"}, True),
    ({"model_id": "U1", "model_type": "PIPE"}, False),
    ({"model_id": "nope", "model_type": "PIPE"}, False),
    ({"model_id": "J1", "model_type": "junction"}, False),
    ({"model_id": "J1", "model_type": 3}, False),
])
def test_model_check(pj, binding, ok):
    assert tl._check_model(pj, C(id="S1", **binding)) is ok


def test_model_check_errors(pj):
    with pytest.raises(TypeError):
        tl._check_model(pj, C(model_id=None, model_type="PIPE"))
    with pytest.raises(IndexError):
        tl._check_model(pj, db.ChangeSet())


def test_add_read_and_delete_with_undo(pj):
    op = {"operation": "add", "type": "scada_element", "id": "S1", "x": 10, "y": 2.5, "device_id": "D7"}
    built = tl._add_scada_element(pj, C(**op))
    assert_built(built, INSERT_S1, "delete from scada_element where id = 'S1';",
                 {"operation": "add", "type": "scada_element"} | S1,
                 {"operation": "delete", "type": "scada_element", "id": "S1"})
    assert rows(pj) == []
    assert tl.get_all_scada_elements(pj) == [] and tl.get_all_scada_element_ids(pj) == []
    out = tl.add_scada_element(pj, C(**op, status=None))
    assert out.operations == built.redo_cs
    assert last_entry(pj)["redo"] == INSERT_S1
    assert tl.get_scada_element(pj, "S1") == S1 and list(tl.get_scada_element(pj, "S1")) == list(S1)
    tl.add_scada_element(pj, C(id="A0", x=1, y=2, model_id="P1", model_type="PIPE", status="ON"))
    assert tl.get_all_scada_elements(pj) == [
        {"id": "A0", "x": 1.0, "y": 2.0, "device_id": None, "model_id": "P1", "model_type": "PIPE", "status": "ON"},
        S1]
    assert tl.get_all_scada_element_ids(pj) == ["A0", "S1"]
    assert tl.get_scada_element(pj, "nope") == {}

    gone = tl._delete_scada_element(pj, C(id="S1"))
    assert_built(gone, "delete from scada_element where id = 'S1';", INSERT_S1,
                 {"operation": "delete", "type": "scada_element", "id": "S1"},
                 {"operation": "add", "type": "scada_element"} | S1)
    # A delete needs no model check: the bound element may be gone.
    db.write(pj, "delete from _link where id = 'P1';")
    tl.delete_scada_element(pj, C(id="A0"))
    tl.delete_scada_element(pj, C(id="S1"))
    assert rows(pj) == []
    db.write(pj, last_entry(pj)["undo"])
    assert tl.get_scada_element(pj, "S1") == S1


UPD = ("update scada_element set x = {x}, y = 2.5, device_id = 'D7', model_id = {mid}, model_type = {mt}, "
       "status = {st} where id = 'S1';")


@pytest.mark.parametrize("change, sql, fwd", [
    ({"x": 4}, {"x": "4.0"}, {"x": 4.0}),
    ({"status": None}, {}, {}),
    ({"status": "ON", "id": "S9", "links": [], "operation": "add"}, {"st": "'ON'"}, {"status": "ON"}),
    ({"model_id": "J1", "model_type": "JUNCTION"}, {"mid": "'J1'", "mt": "'JUNCTION'"},
     {"model_id": "J1", "model_type": "JUNCTION"}),
])
def test_update_merges_over_the_stored_element(pj, change, sql, fwd):
    db.write(pj, INSERT_S1)
    op = {"id": "S1"} | change
    op["id"] = "S1"
    base = {"x": "10.0", "mid": "null", "mt": "null", "st": "'OFF'"}
    built = tl._set_scada_element(pj, C(**op))
    assert_built(built, UPD.format(**(base | sql)), UPD.format(**base),
                 {"operation": "update", "type": "scada_element"} | S1 | fwd,
                 {"operation": "update", "type": "scada_element"} | S1)
    before = entries(pj)
    tl.set_scada_element(pj, C(**op))
    assert entries(pj) == before + 1
    assert tl.get_scada_element(pj, "S1") == S1 | fwd and tl.get_all_scada_element_ids(pj) == ["S1"]


def test_refusals_and_errors(pj):
    db.write(pj, INSERT_S1 + "update scada_element set model_id = 'J1', model_type = 'JUNCTION';")
    db.write(pj, "delete from _node where id = 'J1';")
    # A stored binding whose element is gone does not block an update that leaves it alone.
    tl.set_scada_element(pj, C(id="S1", status="ON"))
    snapshot = (entries(pj), rows(pj))
    for fn, op in [
        (tl.add_scada_element, {"id": "S1", "x": 0, "y": 0}),
        (tl.add_scada_element, {"id": "S2", "x": 0, "y": 0, "model_id": "P1"}),
        (tl.add_scada_element, {"id": "S2", "x": 0, "y": 0, "model_id": "J1", "model_type": "JUNCTION"}),
        (tl.set_scada_element, {"id": "S1", "model_type": "PIPE"}),
        (tl.set_scada_element, {"id": "S1", "model_id": None, "model_type": None}),
        (tl.set_scada_element, {"id": "S2", "x": 1}),
        (tl.delete_scada_element, {"id": "S2"}),
    ]:
        out = fn(pj, C(**op))
        assert isinstance(out, db.ChangeSet) and out.operations == []
    assert (entries(pj), rows(pj)) == snapshot
    for fn, cs, err in [
        (tl.add_scada_element, db.ChangeSet(), IndexError),
        (tl.set_scada_element, C(x=1), KeyError),
        (tl.add_scada_element, C(id="S3", x=1), KeyError),
        (tl.add_scada_element, C(id="S3", x="abc", y=1), ValueError),
        (tl.set_scada_element, C(id="S1", y=None), TypeError),
    ]:
        with pytest.raises(err):
            fn(pj, cs)
    with pytest.raises(TypeError):
        tl.get_scada_element(pj, 1)
    with pytest.raises(TypeError):
        tl.add_scada_element(None, C(id="S3", x=1, y=1))
    assert (entries(pj), rows(pj)) == snapshot


def test_only_the_first_operation_is_applied(pj):
    cs = C(id="S1", x=1, y=1)
    cs.operations.append({"id": "S2", "x": 1, "y": 1})
    tl.add_scada_element(pj, cs)
    assert tl.get_all_scada_element_ids(pj) == ["S1"]
