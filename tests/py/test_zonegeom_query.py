"""Nodes inside a polygon or a zone, convex hulls and the links on a zone's border."""
import pytest

import api.database as db
import api.zonegeom as zg
from zonegeom_net import draw, lit, set_side, zone_tables

SQUARE = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0), (0.0, 0.0)]


@pytest.fixture(scope="module")
def net(project):
    zone_tables(project)
    draw(project, {"A": (0, 0), "B": (5, 5), "C": (10, 5), "D": (20, 20), "N'1": (3, 3), "E": None},
         pipes=[("P1", "A", "B"), ("P2", "B", "D"), ("P3", "A", "N'1")], pumps=[("U1", "C", "D")])
    return project


def scratch_rows(project, table):
    return db.read_all(project, f"select * from {table}")


def test_nodes_in_boundary(net):
    assert sorted(zg.get_nodes_in_boundary(net, SQUARE)) == ["A", "B", "C", "N'1"]
    assert zg.get_nodes_in_boundary(name=net, boundary=[(19, 19), (21, 19), (21, 21), (19, 19)]) == ["D"]
    assert scratch_rows(net, "temp_region") == []


def test_nodes_in_open_ring_refused(net):
    with pytest.raises(Exception):
        zg.get_nodes_in_boundary(net, SQUARE[:-1])
    assert scratch_rows(net, "temp_region") == []


def set_region(project, rid, r_type, boundary=SQUARE, side=None, nodes=None):
    db.write(project, f"delete from region where id = {lit(rid)}")
    rt = "null" if r_type is None else lit(r_type)
    db.write(project, f"insert into region (id, boundary, r_type) values ({lit(rid)}, "
                      f"{lit(zg.to_postgis_polygon(boundary))}, {rt})")
    if side:
        set_side(project, side, rid, nodes)


@pytest.mark.parametrize(
    "r_type, side, stored, expected",
    [
        ("DMA", "region_dma", "['D', 'E']", ["D", "E"]),
        ("SA", "region_sa", "['C']", ["C"]),
        ("VD", "region_vd", "['B', \"N'1\"]", ["B", "N'1"]),
        # A member tuple is stored in its own form.
        ("SA", "region_sa", "('C',)", ["C"]),
        ("VD", "region_vd", "('B', 'D')", ["B", "D"]),
        ("DMA", "region_dma", "[]", ["A", "B", "C", "N'1"]),
        ("DMA", None, None, ["A", "B", "C", "N'1"]),
        ("dma", "region_dma", "['D']", ["A", "B", "C", "N'1"]),
        (None, None, None, ["A", "B", "C", "N'1"]),
        ("PRESSURE", None, None, ["A", "B", "C", "N'1"]),
    ],
)
def test_nodes_in_region(net, r_type, side, stored, expected):
    set_region(net, "Z'1", r_type, side=side, nodes=stored)
    got = zg.get_nodes_in_region(net, "Z'1")
    assert (sorted(got) if side is None or stored == "[]" or r_type == "dma" else got) == expected
    for table in ("region_dma", "region_sa", "region_vd"):
        db.write(net, f"delete from {table}")


def test_region_missing_or_unparsable(net, capsys):
    set_side(net, "region_dma", "ghost", "['A']")
    assert zg.get_nodes_in_region(net, "ghost") == []
    assert zg.get_links_on_region_boundary(net, "ghost") == []
    assert capsys.readouterr().out == "[]\n"
    for text in ["__import__('os')", "('A')", "{'A'}", "[1]"]:
        set_region(net, "bad", "DMA", side="region_dma", nodes=text)
        with pytest.raises(ValueError):
            zg.get_nodes_in_region(net, "bad")
    db.write(net, "delete from region_dma")


@pytest.mark.parametrize("stored", ["['A', 'B']", "('A', 'B')"])
def test_links_on_region_boundary(net, capsys, stored):
    set_region(net, "Z2", "DMA", side="region_dma", nodes=stored)
    assert zg.get_links_on_region_boundary(net, "Z2") == ["P3", "P2"]
    assert capsys.readouterr().out == "['A', 'B']\n"
    db.write(net, "delete from region_dma")


@pytest.mark.parametrize(
    "nodes, links",
    [(["A", "B"], ["P3", "P2"]), (["B", "B"], ["P1", "P2"]), (["A", "B", "D", "N'1"], ["U1"]),
     (["A", "B", "C", "D", "N'1"], []), ([], []), (["E"], [])],
)
def test_links_on_boundary(net, nodes, links):
    assert zg._get_links_on_boundary(net, nodes) == links


def test_convex_hull(net):
    hull = zg.calculate_convex_hull(net, ["A", "C", "D", "A", "E"])
    assert len(hull) == 4 and hull[0] == hull[-1]
    assert sorted(hull[:-1]) == [(0.0, 0.0), (10.0, 5.0), (20.0, 20.0)]
    assert scratch_rows(net, "temp_node") == []


@pytest.mark.parametrize("nodes", [["A", "B"], ["A", "B", "D"], ["E"], []])
def test_convex_hull_without_polygon(net, nodes):
    with pytest.raises(ValueError):
        zg.calculate_convex_hull(net, nodes)
    assert scratch_rows(net, "temp_node") == []


@pytest.mark.parametrize(
    "call",
    [lambda n: zg.get_nodes_in_boundary(None, SQUARE), lambda n: zg.get_nodes_in_boundary(n, tuple(SQUARE)),
     lambda n: zg.get_nodes_in_region(n, None), lambda n: zg.calculate_convex_hull(n, ("A",)),
     lambda n: zg._get_links_on_boundary(n, [1]), lambda n: zg.get_links_on_region_boundary(n, 3)],
)
def test_type_refusals(net, call):
    with pytest.raises(TypeError):
        call(net)
