"""Virtual districts: records, member list text, and changes with undo."""
import pytest

import api.database as db
import api.logiczones as lz

RING = [[0, 0], [10, 0], [10, 10], [0, 0]]
READ_RING = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 0.0)]
POLY = "polygon((0 0,10 0,10 10,0 0))"


@pytest.fixture
def pj(project):
    db.write(project, "delete from region; delete from region_vd; delete from _node;"
                      "insert into _node (id, type) values ('J1', 'junction'), ('J2', 'junction'), ('J''3', 'junction');")
    return project


def entries(name):
    return db.read(name, "select count(*) as n from operation")["n"]


def cs(**fields):
    return db.ChangeSet(fields)


def test_schema_and_reads(pj):
    assert list(lz.get_virtual_district_schema(pj)) == ["id", "boundary", "center"]
    assert lz.get_all_virtual_district_ids(pj) == [] and lz.get_all_virtual_districts(pj) == []
    db.write(pj, "insert into region (id, boundary, r_type) values ('V''1', '" + POLY + "', 'VD');"
                 "insert into region_vd (id, center, nodes) values ('V''1', 'J1', '[\"J''3\", ''J1'']');"
                 "insert into region_vd (id, center, nodes) values ('V2', 'J1', '[]');"
                 "insert into region (id, boundary) values ('R', '" + POLY + "');")
    assert lz.get_virtual_district(pj, "V'1") == {"id": "V'1", "boundary": READ_RING, "center": "J1",
                                                  "nodes": ["J'3", "J1"]}
    assert lz.get_virtual_district(pj, "V2") == {} and lz.get_virtual_district(pj, "R") == {}
    assert sorted(map(len, lz.get_all_virtual_districts(pj))) == [0, 4]
    db.write(pj, "update region_vd set nodes = '__import__(''os'')' where id = 'V''1';")
    with pytest.raises(ValueError):
        lz.get_virtual_district(pj, "V'1")


def test_add_update_delete_sql_and_records(pj):
    built = lz._add_virtual_district(pj, cs(id="V'1", boundary=RING, center="J'3", nodes=["J1", "J'3"]))
    assert built.redo_sql == ("insert into region (id, boundary, r_type) values ('V''1', '" + POLY + "', 'VD');"
                              "insert into region_vd (id, center, nodes) values ('V''1', 'J''3', '[''J1'', \"J''3\"]');")
    assert built.undo_sql == "delete from region_vd where id = 'V''1';delete from region where id = 'V''1';"

    change = cs(operation="add", type="virtual_district", id="V1", boundary=RING, center="J1")
    out = lz.add_virtual_district(pj, change)
    assert change.operations[0]["nodes"] == []
    assert out.operations == [{"operation": "add", "type": "virtual_district", "id": "V1", "boundary": RING,
                               "center": "J1", "nodes": []}]

    s = lz._set_virtual_district(pj, cs(id="V1", boundary=RING, center="J2", nodes=["J1", "J1"]))
    assert s.redo_sql == ("update region set boundary = st_geomfromtext('" + POLY + "') where id = 'V1';"
                          "update region_vd set center = 'J2', nodes = '[''J1'', ''J1'']' where id = 'V1';")
    assert s.undo_sql == ("update region_vd set center = 'J1', nodes = '[]' where id = 'V1';"
                          "update region set boundary = st_geomfromtext('polygon((0.0 0.0,10.0 0.0,10.0 10.0,0.0 0.0))') where id = 'V1';")
    assert s.undo_cs == [{"operation": "update", "type": "virtual_district", "id": "V1", "boundary": READ_RING,
                          "center": "J1", "nodes": []}]

    d = lz._delete_virtual_district(pj, cs(id="V1"))
    assert d.redo_sql == "delete from region_vd where id = 'V1';delete from region where id = 'V1';"
    assert d.undo_sql == ("insert into region (id, boundary, r_type) values ('V1', 'polygon((0.0 0.0,10.0 0.0,10.0 10.0,0.0 0.0))', 'VD');"
                          "insert into region_vd (id, center, nodes) values ('V1', 'J1', '[]');")
    assert lz.delete_virtual_district(pj, cs(id="V1")).operations == [{"operation": "delete",
                                                                       "type": "virtual_district", "id": "V1"}]
    assert lz.get_all_virtual_district_ids(pj) == []


def test_refusals(pj):
    lz.add_virtual_district(pj, cs(id="V1", boundary=RING, center="J1", nodes=["J2"]))
    before = entries(pj)
    for verb in ("add", "set", "delete"):
        assert getattr(lz, verb + "_virtual_district")(pj, db.ChangeSet()).operations == []
    for fields in [{"id": "V1", "boundary": RING, "center": "J1"},
                   {"id": "V2", "center": "J1"},
                   {"id": "V2", "boundary": [[0, 0], [1, 0], [0, 0]], "center": "J1"},
                   {"id": "V2", "boundary": [[0, 0], [1, 0], [1, 1], [0, 1]], "center": "J1"},
                   {"id": "V2", "boundary": RING},
                   {"id": "V2", "boundary": RING, "center": "X"},
                   {"id": "V2", "boundary": RING, "center": "J1", "nodes": ["J1", "X"]}]:
        assert lz.add_virtual_district(pj, cs(**fields)).operations == [], fields
    assert lz.set_virtual_district(pj, cs(id="NONE")).operations == []
    change = cs(id="V1", nodes=["X"])
    assert lz.set_virtual_district(pj, change).operations == []
    assert change.operations[0] == {"id": "V1", "nodes": ["X"], "boundary": READ_RING, "center": "J1"}
    db.write(pj, "delete from _node where id = 'J1';")
    assert lz.set_virtual_district(pj, cs(id="V1")).operations == []
    assert entries(pj) == before
    with pytest.raises(TypeError):
        lz.add_virtual_district(pj, cs(id="V2", boundary=RING, center=None))
