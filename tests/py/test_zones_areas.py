"""District metering areas and service areas: records, the parent tree, and changes with undo."""
import ast

import pytest

import api.database as db
import api.meterzones as mz
import api.supplyzones as sz
import api.zonegeom as zg
from zonegeom_net import lit

RING = [[0, 0], [10, 0], [10, 10], [0, 0]]
READ_RING = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 0.0)]
POLY = "polygon((0 0,10 0,10 10,0 0))"


@pytest.fixture
def pj(project):
    db.write(project, "delete from region; delete from region_dma; delete from region_sa; delete from _node;"
                      "insert into _node (id, type) values ('J1', 'junction'), ('J2', 'junction'),"
                      " ('J''3', 'junction'), ('R1', 'reservoir');")
    return project


def entries(name):
    return db.read(name, "select count(*) as n from operation")["n"]


def cs(**fields):
    return db.ChangeSet(fields)


def dma(name, id, parent=None, nodes=("J1",)):
    out = mz.add_district_metering_area(name, cs(id=id, boundary=RING, parent=parent, nodes=list(nodes)))
    assert out.operations, id


def test_schemas():
    d = {"type": "str", "optional": False, "readonly": True}
    assert mz.get_district_metering_area_schema("x") == {
        "id": d, "boundary": {"type": "tuple_list", "optional": False, "readonly": False},
        "parent": {"type": "str", "optional": True, "readonly": False},
        "level": {"type": "int", "optional": False, "readonly": True}}
    assert list(sz.get_service_area_schema("x")) == ["id", "boundary", "source", "time_index"]
    assert not any(f["optional"] for f in sz.get_service_area_schema("x").values())


def test_dma_add_fills_and_sql(pj):
    op = {"operation": "add", "type": "district_metering_area", "id": "D'1", "boundary": RING}
    built = mz._add_district_metering_area(pj, cs(**op, parent=None, nodes=["J1", "J'3"]))
    assert built.redo_sql == ("insert into region (id, boundary, r_type) values ('D''1', '" + POLY + "', 'DMA');"
                              "insert into region_dma (id, parent, nodes) values ('D''1', null, '[''J1'', \"J''3\"]');")
    assert built.undo_sql == "delete from region_dma where id = 'D''1';delete from region where id = 'D''1';"
    assert built.undo_cs == [{"operation": "delete", "type": "district_metering_area", "id": "D'1"}]

    change = cs(**op)
    out = mz.add_district_metering_area(pj, change)
    assert change.operations[0] == {**op, "parent": None, "nodes": []}
    assert out.operations == [{"operation": "add", "type": "district_metering_area", "id": "D'1",
                               "boundary": RING, "parent": None, "nodes": []}]
    assert mz.get_district_metering_area(pj, "D'1") == {"id": "D'1", "boundary": READ_RING, "parent": None,
                                                         "nodes": [], "level": 1}
    assert db.read(pj, "select r_type, nodes from region join region_dma using (id)") == {"r_type": "DMA", "nodes": "[]"}


@pytest.mark.parametrize("fields, filled", [
    ({}, {}),
    ({"id": "D1"}, {}),
    ({"id": "TOP", "boundary": RING}, {}),                                  # exists already
    ({"id": "D1", "boundary": [[0, 0], [1, 1], [0, 0]]}, {}),
    ({"id": "D1", "boundary": [[0, 0], [1, 0], [1, 1], [0, 1], [0, 2]]}, {}),
    ({"id": "D1", "boundary": RING, "parent": "NONE"}, {}),
    ({"id": "D1", "boundary": RING, "parent": "D1"}, {}),
    ({"id": "D1", "boundary": RING, "nodes": ["J1", "X"]}, {"parent": None}),
])
def test_dma_add_refusals(pj, fields, filled):
    dma(pj, "TOP")
    before = entries(pj)
    change = cs(**fields) if fields else db.ChangeSet()
    assert mz.add_district_metering_area(pj, change).operations == []
    assert entries(pj) == before
    if fields:
        assert change.operations[0] == {**fields, **filled}


def test_tree_levels_children_and_delete(pj):
    dma(pj, "A")
    dma(pj, "B", parent="A")
    dma(pj, "C", parent="B")
    dma(pj, "B2", parent="A")
    assert [mz.get_district_metering_area(pj, i)["level"] for i in ("A", "B", "C")] == [1, 2, 3]
    assert sorted(mz.get_all_district_metering_area_ids(pj)) == ["A", "B", "B2", "C"]
    assert len(mz.get_all_district_metering_areas(pj)) == 4
    assert (mz._has_child(pj, "A"), mz._has_child(pj, "C"), mz._has_child(pj, "NONE")) == (True, False, False)
    assert mz.is_descendant_of(pj, "C", "A") and mz.is_descendant_of(pj, "C", "B")
    assert not any([mz.is_descendant_of(pj, "A", "A"), mz.is_descendant_of(pj, "A", "C"),
                    mz.is_descendant_of(pj, "B", "B2")])

    assert mz.delete_district_metering_area(pj, cs(id="B")).operations == []
    gone = mz.delete_district_metering_area(pj, cs(id="C"))
    assert gone.operations == [{"operation": "delete", "type": "district_metering_area", "id": "C"}]
    undo = db.read(pj, "select undo from operation order by id desc limit 1")["undo"]
    assert undo == ("insert into region (id, boundary, r_type) values ('C', 'polygon((0.0 0.0,10.0 0.0,10.0 10.0,0.0 0.0))', 'DMA');"
                    "insert into region_dma (id, parent, nodes) values ('C', 'B', '[''J1'']');")
    built = mz._delete_district_metering_area(pj, cs(id="A"))
    assert built.undo_cs[0] == {"operation": "add", "type": "district_metering_area", "id": "A",
                                "boundary": READ_RING, "parent": None, "nodes": ["J1"]}
    assert "values ('A', null," in built.undo_sql
    db.write(pj, undo)
    assert mz.get_district_metering_area(pj, "C")["level"] == 3


def test_reads_need_both_rows(pj):
    db.write(pj, "insert into region (id, boundary) values ('ONLY', 'polygon((0 0,1 0,1 1,0 0))');"
                 "insert into region_dma (id, parent, nodes) values ('SIDE', null, '(''J1'',)');")
    assert mz.get_district_metering_area(pj, "ONLY") == {}
    assert mz.get_district_metering_area(pj, "SIDE") == {}
    assert mz.get_all_district_metering_areas(pj) == [{}]
    with pytest.raises(TypeError):
        mz.get_district_metering_area(pj, None)


# Stored member texts of every form the host's parser reads, and one it refuses.
MEMBER_TEXTS = ["[]", "['J1']", "['J1', 'J2']", "[\"J'3\"]", "['a\"b', 'é x']", "['a\\\\b']", "['a\\'b']",
                "['J1',  'J2']", "[ 'J1']", "['J1',]", "('J1', 'J2')", "('J1',)", "['J1'\n]", "['J1' 'J2']",
                "[\"J1', 'J2\"]", "['J1", "['J1', ]"]


@pytest.mark.parametrize("text", MEMBER_TEXTS)
def test_stored_members_read_as_the_hosts_parser_reads_them(pj, text):
    db.write(pj, f"insert into region (id, boundary) values ('SA', {lit(POLY)});"
                 f"insert into region_sa (id, time_index, source, nodes) values ('SA', 0, 'J1', {lit(text)})")
    try:
        expected = list(ast.literal_eval(text))
    except SyntaxError:
        with pytest.raises(SyntaxError):
            sz.get_service_area(pj, "SA")
        return
    assert sz.get_service_area(pj, "SA")["nodes"] == expected


def test_dma_update(pj):
    dma(pj, "A")
    dma(pj, "B", parent="A", nodes=["J1", "J2"])
    dma(pj, "C", parent="B")
    change = cs(operation="update", type="district_metering_area", id="B")
    built_before = entries(pj)
    out = mz.set_district_metering_area(pj, change)
    assert change.operations[0] == {"operation": "update", "type": "district_metering_area", "id": "B",
                                    "boundary": READ_RING, "parent": "A", "nodes": ["J1", "J2"]}
    assert out.operations == [change.operations[0]]
    assert entries(pj) == built_before + 1
    last = db.read(pj, "select redo, undo from operation order by id desc limit 1")
    side = "update region_dma set parent = 'A', nodes = '[''J1'', ''J2'']' where id = 'B';"
    assert last["redo"].endswith(side) and last["undo"].startswith(side)

    moved = mz.set_district_metering_area(pj, cs(id="B", parent=None, boundary=[[0, 0], [2, 0], [2, 2], [0, 0]]))
    assert moved.operations[0]["parent"] is None
    assert mz.get_district_metering_area(pj, "C")["level"] == 2
    assert db.read(pj, "select r_type from region where id = 'B'")["r_type"] == "DMA"

    before = entries(pj)
    for fields in [{"id": "NONE"}, {"id": "B", "parent": "NONE"}, {"id": "B", "parent": "C"},
                   {"id": "B", "parent": "B"}, {"id": "B", "nodes": ["X"]},
                   {"id": "B", "boundary": [[0, 0], [1, 0], [0, 0]]}]:
        assert mz.set_district_metering_area(pj, cs(**fields)).operations == [], fields
    assert entries(pj) == before


def sa(name, id, source="J1", **extra):
    return sz.add_service_area(name, cs(id=id, boundary=RING, source=source, time_index=0, **extra))


def test_sa_add_read_update_delete(pj):
    built = sz._add_service_area(pj, cs(id="SA_J1", boundary=RING, time_index=3, source="J1", nodes=["J2"]))
    assert built.redo_sql == ("insert into region (id, boundary, r_type) values ('SA_J1', '" + POLY + "', 'SA');"
                              "insert into region_sa (id, time_index, source, nodes) values ('SA_J1', 3, 'J1', '[''J2'']');")
    assert list(built.redo_cs[0]) == ["operation", "type", "id", "boundary", "time_index", "source", "nodes"]

    out = sa(pj, "SA_J1")
    assert out.operations[0]["nodes"] == []
    assert sz.get_service_area(pj, "SA_J1") == {"id": "SA_J1", "boundary": READ_RING, "source": "J1",
                                                "nodes": [], "time_index": 0}
    assert sz.get_all_service_area_ids(pj) == ["SA_J1"]

    assert sz.set_service_area(pj, cs(id="SA_J1", time_index=5, nodes=("J2",))).operations
    assert sz.get_service_area(pj, "SA_J1")["time_index"] == 5
    assert sz.get_service_area(pj, "SA_J1")["nodes"] == ["J2"]
    assert db.read(pj, "select nodes from region_sa")["nodes"] == "('J2',)"
    assert zg.get_nodes_in_region(pj, "SA_J1") == ["J2"]

    d = sz._delete_service_area(pj, cs(id="SA_J1"))
    assert d.redo_sql == "delete from region_sa where id = 'SA_J1';delete from region where id = 'SA_J1';"
    assert d.undo_sql.endswith("insert into region_sa (id, time_index, source, nodes) values ('SA_J1', 5, 'J1', '[''J2'']');")
    assert list(d.undo_cs[0]) == ["operation", "type", "id", "boundary", "time_index", "source", "nodes"]
    assert sz.delete_service_area(pj, cs(id="SA_J1")).operations
    assert sz.get_all_service_areas(pj) == []


def test_sa_refusals_and_errors(pj):
    sa(pj, "S1")
    mz.add_district_metering_area(pj, cs(id="D1", boundary=RING))
    before = entries(pj)
    for fields in [{"id": "S2", "boundary": RING, "source": "J1"},
                   {"id": "S2", "boundary": RING, "time_index": 0},
                   {"id": "S2", "boundary": RING, "time_index": 0, "source": "X"},
                   {"id": "S1", "boundary": RING, "time_index": 0, "source": "J1"}]:
        assert sz.add_service_area(pj, cs(**fields)).operations == [], fields
    assert sz.delete_service_area(pj, cs(id="D1")).operations == []
    assert mz.delete_district_metering_area(pj, cs(id="S1")).operations == []
    assert entries(pj) == before

    db.write(pj, "delete from _node where id = 'J1';")
    assert sz.set_service_area(pj, cs(id="S1")).operations == []
    assert sz.set_service_area(pj, cs(id="S1", source="J2")).operations
    # The time index is a whole number: an int only.
    for fields in [{"time_index": "0"}, {"time_index": float("nan")}, {"time_index": 1.5}, {"time_index": 2.0},
                   {"time_index": True}, {"time_index": None}, {"source": 1}, {"nodes": None}]:
        with pytest.raises(TypeError):
            sz.add_service_area(pj, cs(**{"id": "S3", "boundary": RING, "time_index": 0, "source": "J2", **fields}))
        with pytest.raises(TypeError):
            sz.set_service_area(pj, cs(**{"id": "S1", **fields}))
    assert entries(pj) == before + 1 and sz.get_all_service_area_ids(pj) == ["S1"]
    assert sz.get_service_area(pj, "S1")["time_index"] == 0


def test_forward_record_adds_the_zone_again(pj):
    dma(pj, "A")
    record = mz.add_district_metering_area(pj, cs(id="B", boundary=RING, parent="A")).operations[0]
    mz.delete_district_metering_area(pj, cs(id="B"))
    assert mz.add_district_metering_area(pj, db.ChangeSet(record)).operations == [record]
    assert mz.get_district_metering_area(pj, "B")["parent"] == "A"


def test_builders_on_missing_fields_or_zones_raise_and_write_nothing(pj):
    before = entries(pj)
    for build, fields in [(mz._add_district_metering_area, {"id": "D1", "boundary": RING, "parent": None}),
                          (sz._add_service_area, {"id": "S1", "boundary": RING, "source": "J1", "nodes": []}),
                          (mz._delete_district_metering_area, {"id": "NONE"}),
                          (sz._set_service_area, {"id": "NONE", "boundary": RING, "time_index": 0,
                                                  "source": "J1", "nodes": []})]:
        with pytest.raises(KeyError):
            build(pj, cs(**fields))
    with pytest.raises(IndexError):
        mz._add_district_metering_area(pj, db.ChangeSet())
    assert entries(pj) == before and mz.get_all_district_metering_area_ids(pj) == []


@pytest.mark.parametrize("source, nodes, outcome", [
    ("J1", ["J1", "J2", "J1"], "stored"),
    ("J1", ("J2", "J1"), "stored"),
    ("J1", ["J1", "X", 5], "refused"),   # the member that is no node comes first
    ("J1", ["J1", 5, "X"], TypeError),   # the member that is not text comes first
    ("J1", ["X", "J\0"], "refused"),
    ("J1", ["J1", "J\0"], ValueError),    # no statement holds a NUL
    ("J1", ["J1", "J2", "j1"], "refused"),
    ("J1", {"J1": 0}, "stored"),         # any sized iterable, taken member by member
    ("X", ["J1", 5], "refused"),         # the source is tested before the members
    (5, ["J1"], TypeError),
])
def test_members_are_tested_in_list_order(pj, source, nodes, outcome):
    before = entries(pj)
    change = cs(id="SM", boundary=RING, time_index=0, source=source, nodes=nodes)
    if outcome in (TypeError, ValueError):
        with pytest.raises(outcome):
            sz.add_service_area(pj, change)
    else:
        assert bool(sz.add_service_area(pj, change).operations) == (outcome == "stored")
    assert entries(pj) == before + (outcome == "stored")
