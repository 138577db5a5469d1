"""District metering areas by graph partitioning, directly and through CMetis."""
import pathlib

import pytest

import api.database as db
import api.meterzonesolve as dma
from zonegeom_net import draw, lit, set_side, zone_tables

# A 3 x 3 grid G00..G22 joined along rows and columns, a spare node S with a
# position and no link, and N without a position, linked to G00.
GRID = {f"G{r}{c}": (c * 10, r * 10) for r in range(3) for c in range(3)}
PIPES = ([(f"R{r}{c}", f"G{r}{c}", f"G{r}{c + 1}") for r in range(3) for c in range(2)]
         + [(f"C{r}{c}", f"G{r}{c}", f"G{r + 1}{c}") for r in range(2) for c in range(3)]
         + [("PN", "G00", "N")])


@pytest.fixture(scope="module")
def net(project):
    zone_tables(project)
    draw(project, {**GRID, "S": (50, 50), "N": None}, pipes=PIPES)
    return project


def test_constants_and_defaults():
    assert (dma.PARTITION_TYPE_RB, dma.PARTITION_TYPE_KWAY) == (0, 1)


@pytest.mark.parametrize("part_type", [dma.PARTITION_TYPE_RB, dma.PARTITION_TYPE_KWAY])
def test_one_part_holds_every_vertex_in_list_order(net, part_type):
    nodes = ["G11", "N", "G00", "G01", "nowhere", "S"]
    assert dma.calculate_district_metering_area_for_nodes(net, nodes, 1, part_type) == [["G11", "G00", "G01", "S"]]


@pytest.mark.parametrize("part_count", [0, -1, -2])
@pytest.mark.parametrize("call", [
    lambda n, c: dma.calculate_district_metering_area_for_nodes(n, ["G00", "G01"], c),
    lambda n, c: dma.calculate_district_metering_area_for_nodes(n, [], c),
    lambda n, c: dma.calculate_district_metering_area_for_region(n, "nowhere", c),
    lambda n, c: dma.calculate_district_metering_area_for_network(n, c),
], ids=["nodes", "no nodes", "region", "network"])
def test_a_part_count_below_one_is_refused_before_metis_runs(net, call, part_count, capfd):
    with pytest.raises(ValueError, match="part_count"):
        call(net, part_count)
    assert capfd.readouterr().out == ""


# The nodes to partition: the distinct listed ones with a position (the grid and S in the network).
@pytest.mark.parametrize("call, part_count, nodes", [
    (lambda n, c: dma.calculate_district_metering_area_for_nodes(n, ["G00", "G01", "G02", "G00", "N"], c), 4, 3),
    (lambda n, c: dma.calculate_district_metering_area_for_network(n, c), 1000, 10),
    (lambda n, c: dma.calculate_district_metering_area_for_network(n, c, dma.PARTITION_TYPE_KWAY), 11, 10),
])
def test_more_parts_than_nodes_are_refused_before_metis_runs(net, call, part_count, nodes, capfd):
    with pytest.raises(ValueError, match=f"^part_count {part_count} is more than the number of nodes to partition, "
                                         f"{nodes}$"):
        call(net, part_count)
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("part_type", [dma.PARTITION_TYPE_RB, dma.PARTITION_TYPE_KWAY])
def test_as_many_parts_as_nodes(net, part_type):
    parts = dma.calculate_district_metering_area_for_nodes(net, ["G00", "G01", "G02", "N"], 3, part_type)
    assert sorted(n for p in parts for n in p) == ["G00", "G01", "G02"]


@pytest.mark.parametrize("part_type", [dma.PARTITION_TYPE_RB, dma.PARTITION_TYPE_KWAY, 2, -1])
def test_parts_cover_the_vertices_in_list_order(net, part_type):
    nodes = list(GRID)[::-1] + ["N"]
    parts = dma.calculate_district_metering_area_for_nodes(net, nodes, 3, part_type)
    assert len(parts) == 3
    flat = [n for p in parts for n in p]
    assert sorted(flat) == sorted(GRID)
    for p in parts:
        assert p == [n for n in nodes if n in p]
        assert p


def test_repeated_ids_count_once(net):
    parts = dma.calculate_district_metering_area_for_nodes(net, ["G00", "G01", "G00", "G02", "G01"], 2)
    assert sorted(n for p in parts for n in p) == ["G00", "G01", "G02"]


@pytest.mark.parametrize("nodes", [[], ["N", "nowhere"]])
def test_empty_graph_gives_empty_parts(net, nodes):
    assert dma.calculate_district_metering_area_for_nodes(net, nodes, 3, dma.PARTITION_TYPE_KWAY) == [[], [], []]
    assert dma.calculate_district_metering_area_for_region(net, "no such", 2) == [[], []]


def test_network_entry_uses_id_order(net):
    parts = dma.calculate_district_metering_area_for_network(net)
    assert parts == [sorted([*GRID, "S"])]
    two = dma.calculate_district_metering_area_for_network(net, part_count=2, part_type=dma.PARTITION_TYPE_RB)
    assert sorted(n for p in two for n in p) == sorted([*GRID, "S"])


def test_region_entry_uses_the_member_list(net):
    db.write(net, "delete from region where id = 'D1'")
    db.write(net, "insert into region (id, boundary, r_type) values ('D1', null, 'DMA')")
    set_side(net, "region_dma", "D1", "['G22', 'G21', 'G12', 'G11']")
    assert dma.calculate_district_metering_area_for_region(net, "D1") == [["G22", "G21", "G12", "G11"]]
    parts = dma.calculate_district_metering_area_for_region(net, region="D1", part_count=2)
    assert sorted(n for p in parts for n in p) == ["G11", "G12", "G21", "G22"]


@pytest.mark.parametrize("call", [
    lambda n: dma.calculate_district_metering_area_for_nodes(n, ("G00",)),
    lambda n: dma.calculate_district_metering_area_for_nodes(n, ["G00"], True),
    lambda n: dma.calculate_district_metering_area_for_nodes(n, ["G00"], 1, None),
    lambda n: dma.calculate_district_metering_area_for_nodes(None, ["G00"]),
    lambda n: dma.calculate_district_metering_area_for_nodes(n, [1]),
    lambda n: dma.calculate_district_metering_area_for_region(n, None),
    lambda n: dma.calculate_district_metering_area_for_network(n, 2.0),
    lambda n: dma._calculate_district_metering_area_for_nodes(n, ["G00"], False),
    lambda n: dma._calculate_district_metering_area_for_nodes(n, ["G00"], 2, None),
])
def test_argument_types(net, call):
    with pytest.raises(TypeError):
        call(net)


# ---- through the CMetis library ----

@pytest.mark.parametrize("part_count, part_type", [(1, 2), (2, -1), (0, 0), (-3, 1)])
def test_cmetis_refusals_need_no_library(net, tmp_path, monkeypatch, part_count, part_type):
    monkeypatch.chdir(tmp_path)
    assert dma._calculate_district_metering_area_for_nodes(net, ["G00", "G01"], part_count, part_type) == []


def test_cmetis_one_part_is_the_callers_list(net, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    nodes = ["N", "nowhere", "G00"]
    got = dma._calculate_district_metering_area_for_nodes(net, nodes)
    assert got == [nodes] and got[0] is nodes


def test_cmetis_missing_library(net, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    with pytest.raises(OSError):
        dma._calculate_district_metering_area_for_nodes(net, ["G00", "G01"], 2)


@pytest.mark.parametrize("part_type", [dma.PARTITION_TYPE_RB, dma.PARTITION_TYPE_KWAY])
def test_cmetis_chain_in_two_parts(net, part_type):
    nodes = ["G02", "G01", "N", "G00", "G10"]
    parts = dma._calculate_district_metering_area_for_nodes(net, nodes, 2, part_type)
    assert len(parts) == 2
    assert sorted(n for p in parts for n in p) == ["G00", "G01", "G02", "G10"]
    for p in parts:
        assert p and p == [n for n in nodes if n in p]


def test_cmetis_more_parts_than_nodes_are_refused_before_it_runs(net, capfd):
    assert dma._calculate_district_metering_area_for_nodes(net, ["G00", "G01", "N"], 3) == []
    assert capfd.readouterr().out == ""


def test_cmetis_grid_matches_the_direct_partitioner_in_shape(net):
    nodes = list(GRID) + ["S"]
    parts = dma._calculate_district_metering_area_for_nodes(net, nodes, 3, dma.PARTITION_TYPE_RB)
    assert len(parts) == 3 and sorted(n for p in parts for n in p) == sorted(nodes)


def test_cmetis_part_numbers_outside_the_part_count_raise(net, monkeypatch):
    # The stand-in numbers every vertex with the part count itself.
    monkeypatch.chdir(pathlib.Path.cwd() / "tests" / "fake_cmetis")
    with pytest.raises(RuntimeError, match="outside"):
        dma._calculate_district_metering_area_for_nodes(net, ["G00", "G01", "G02"], 2)
