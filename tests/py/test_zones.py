"""Regions: the record, its changes with undo on the region row alone, and the region section lines."""
import pytest

import api.database as db
import api.zonegeom as zg
import api.zoneset as zs

SQUARE = [[0, 0], [10, 0], [10, 10], [0, 0]]
READ_SQUARE = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 0.0)]


@pytest.fixture
def pj(project):
    db.write(project, "delete from region; delete from region_dma;")
    return project


def entries(name):
    return db.read(name, "select count(*) as n from operation")["n"]


def op(**fields):
    return db.ChangeSet({"operation": "add", "type": "region", **fields})


def test_schema_and_missing_region(pj):
    assert zs.get_region_schema(pj) == {
        "id": {"type": "str", "optional": False, "readonly": True},
        "boundary": {"type": "tuple_list", "optional": False, "readonly": False},
    }
    assert zs.get_region(pj, "R1") == {}
    for bad in [(None, "R1"), (pj, None), (pj, 1)]:
        with pytest.raises(TypeError):
            zs.get_region(*bad)


def test_add_update_delete_with_undo(pj):
    built = zs._add_region(pj, op(id="R1", boundary=SQUARE))
    assert built.redo_sql == "insert into region (id, boundary) values ('R1', 'polygon((0 0,10 0,10 10,0 0))');"
    assert built.undo_sql == "delete from region where id = 'R1';"
    assert built.redo_cs == [{"operation": "add", "type": "region", "id": "R1", "boundary": SQUARE}]
    assert built.undo_cs == [{"operation": "delete", "type": "region", "id": "R1"}]

    assert zs.add_region(pj, op(id="R1", boundary=SQUARE)).operations == built.redo_cs
    assert zs.get_region(pj, "R1") == {"id": "R1", "boundary": READ_SQUARE}
    assert db.read(pj, "select r_type from region")["r_type"] is None

    moved = [[0.5, 0.0], [1.0, 0.0], [1.0, 1.0], [0.5, 0.0]]
    s = zs._set_region(pj, op(id="R1", boundary=moved))
    assert s.redo_sql == "update region set boundary = st_geomfromtext('polygon((0.5 0.0,1.0 0.0,1.0 1.0,0.5 0.0))') where id = 'R1';"
    assert s.undo_sql == "update region set boundary = st_geomfromtext('polygon((0.0 0.0,10.0 0.0,10.0 10.0,0.0 0.0))') where id = 'R1';"
    assert s.undo_cs == [{"operation": "update", "type": "region", "id": "R1", "boundary": READ_SQUARE}]
    zs.set_region(pj, op(id="R1", boundary=moved))
    assert zs.get_region(pj, "R1")["boundary"][0] == (0.5, 0.0)

    d = zs._delete_region(pj, op(id="R1"))
    assert d.redo_sql == "delete from region where id = 'R1';"
    assert d.undo_sql == "insert into region (id, boundary) values ('R1', 'polygon((0.5 0.0,1.0 0.0,1.0 1.0,0.5 0.0))');"
    assert d.undo_cs[0]["operation"] == "add" and d.undo_cs[0]["boundary"][0] == (0.5, 0.0)
    zs.delete_region(pj, op(id="R1"))
    assert zs.get_region(pj, "R1") == {}


@pytest.mark.parametrize("verb, fields", [
    ("add", {"boundary": SQUARE}),                                # no id
    ("add", {"id": "R1"}),                                        # no boundary
    ("add", {"id": "R1", "boundary": [[0, 0], [1, 1], [0, 0]]}),  # closed, three points
    ("add", {"id": "R1", "boundary": [[0, 0], [1, 0], [1, 1], [0, 1], [0, 0.5]]}),  # open
    ("add", {"id": "EXISTS", "boundary": SQUARE}),
    ("set", {"id": "NONE", "boundary": SQUARE}),
    ("set", {"id": "EXISTS"}),
    ("delete", {"id": "NONE"}),
    ("delete", {}),
])
def test_refusals_write_nothing(pj, verb, fields):
    zs.add_region(pj, op(id="EXISTS", boundary=SQUARE))
    before = entries(pj)
    assert getattr(zs, verb + "_region")(pj, op(**fields)).operations == []
    assert entries(pj) == before


def test_empty_change_set_and_bad_values_raise(pj):
    with pytest.raises(IndexError):
        zs.add_region(pj, db.ChangeSet())
    with pytest.raises(TypeError):
        zs.add_region(pj, op(id=1, boundary=SQUARE))
    with pytest.raises(TypeError):  # a ring given as a tuple passes the ring test, not the polygon text
        zs.add_region(pj, op(id="R1", boundary=tuple(SQUARE)))
    assert zs.get_region(pj, "R1") == {}


def test_quotes_ring_by_value_and_kind_rows_left_alone(pj):
    zs.add_region(pj, op(id="R'1", boundary=[[0, 0], [1, 0], [1, 1], [0.0, 0.0]]))
    assert zs.get_region(pj, "R'1")["id"] == "R'1"
    assert "'R''1'" in zs._delete_region(pj, op(id="R'1")).redo_sql

    db.write(pj, "insert into region (id, boundary, r_type) values ('D1', 'polygon((0 0,1 0,1 1,0 0))', 'DMA');"
                 "insert into region_dma (id, parent, nodes) values ('D1', null, '[''J9'']');")
    zs.set_region(pj, op(id="D1", boundary=SQUARE))
    assert db.read(pj, "select r_type from region where id = 'D1'")["r_type"] == "DMA"
    undo = zs.delete_region(pj, op(id="D1"))
    assert undo.operations[0]["id"] == "D1"
    assert db.read_all(pj, "select id from region_dma") == [{"id": "D1"}]
    last = db.read(pj, "select undo from operation order by id desc limit 1")["undo"]
    db.write(pj, last)
    # The restored row keeps its kind, and with it the zone's stored member list.
    assert db.read(pj, "select r_type from region where id = 'D1'")["r_type"] == "DMA"
    assert zg.get_nodes_in_region(pj, "D1") == ["J9"]


@pytest.mark.parametrize("line, sql", [
    ("R1 DISTRIBUTION", "insert into _region (id, type) values ('R1', 'DISTRIBUTION');"),
    ("  R2\tdma one two", "insert into _region (id, type) values ('R2', 'dma');"),
    ("R'3 SA ;note", "insert into _region (id, type) values ('R''3', 'SA');"),
])
def test_region_lines(line, sql):
    assert zs.netimport_region(line) == sql


def test_bound_and_node_lines():
    assert zs.netimport_bound("R1 10.5 20.25") == "R1"
    assert zs.netimport_regionnodes("SA_J1 J2") == "SA_J1"
    for reader, line in [(zs.netimport_region, "R1"), (zs.netimport_region, "R1 ;DMA"), (zs.netimport_bound, " ")]:
        with pytest.raises(IndexError):
            reader(line)
    with pytest.raises(TypeError):
        zs.netimport_region(None)
