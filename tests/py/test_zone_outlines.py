"""Stored zone outlines hold every member with a map position, whatever the drawing."""
import pytest

import api.database as db
import api.logiczonemake as vdmake
import api.meterzonemake as dmamake
import api.meterzones as mz
import api.meterzonesolve as dmasolve
import api.supplyzonemake as samake
import api.zonegeom as zg
from zonegeom_net import draw, lit, zone_tables


def square(prefix, x, y, size=10):
    """Four nodes at the corners and the four pipes round them."""
    corners = {f"{prefix}{i}": xy for i, xy in enumerate([(x, y), (x + size, y), (x + size, y + size), (x, y + size)])}
    names = list(corners)
    return corners, [(f"{prefix}P{i}", names[i], names[(i + 1) % 4]) for i in range(4)]


def merged(*parts):
    nodes, pipes = {}, []
    for n, p in parts:
        nodes.update(n)
        pipes += p
    return nodes, pipes


# A ladder drawn in degrees, rungs 0.002 apart.
DEGREES = ({f"G{c}{r}": (-8.61 + c * 0.002, 41.15 + r * 0.002) for c in range(4) for r in range(2)},
           [(f"GH{c}{r}", f"G{c}{r}", f"G{c + 1}{r}") for c in range(3) for r in range(2)]
           + [(f"GV{c}", f"G{c}0", f"G{c}1") for c in range(4)])

# Nodes on one line through decimal coordinates, their links lying over each other.
LINE = {f"N{i}": (round(0.1 * i, 1), round(0.3 * i, 1)) for i in range(6)}
OVERLAPS = [("O1", "N0", "N5"), ("O2", "N0", "N1"), ("O3", "N1", "N3"), ("O4", "N2", "N4"), ("O5", "N3", "N5")]

CASES = {
    # Two squares apart and a node on its own: three pieces.
    "pieces": (*merged(square("A", 0, 0), square("B", 30, 0), ({"L": (20, 30)}, [])), 0.5),
    "lone node": ({"L": (3, 4)}, [], 0.5),
    # E inside the square, its pipe to F crossing the bottom side between its ends.
    "crossing link": (*merged(square("A", 0, 0), ({"E": (5, 5), "F": (5, -5)}, [("EF", "E", "F")])), 0.5),
    # A loop drawn as a bow-tie, its two diagonals crossing at (5, 5), and a tail beyond the crossing.
    "bow-tie": ({"A": (0, 0), "B": (10, 10), "C": (10, 0), "D": (0, 10), "T": (-5, 5)},
                [("AB", "A", "B"), ("BD", "B", "D"), ("DC", "D", "C"), ("CA", "C", "A"), ("DT", "D", "T")], 0.5),
    "collinear links": (LINE, OVERLAPS, 0.05),
    # Two squares touching at one corner: the ring passes it twice.
    "touching lobes": (*merged(square("A", 0, 0), square("B", 10, 10)), 0.5),
    "degrees": (*DEGREES, 0.0005),
}


def uncovered(project, table):
    """(zone, member) of every member of a stored zone that its outline does not hold, and the zones whose
    outline is not one valid ring without holes."""
    bad = []
    for row in db.read_all(project, f"select t.id, st_astext(r.boundary) as b, st_isvalid(r.boundary) as ok,"
                                    f" st_numinteriorrings(r.boundary) as holes from {table} t join region r"
                                    f" using (id)"):
        if not row["ok"] or row["holes"] != 0 or not row["b"].lower().startswith("polygon"):
            bad.append((row["id"], "outline"))
        nodes = zg.get_nodes_in_region(project, row["id"])
        out = db.read_all(project, f"select c.node from coordinates c, region r where r.id = {lit(row['id'])}"
                                   f" and not st_covers(r.boundary, c.coord)")
        bad += [(row["id"], o["node"]) for o in out if o["node"] in nodes]
    return bad


@pytest.fixture
def net(project):
    zone_tables(project)
    for table in ("region_dma", "region_vd", "region_sa", "region"):
        db.write(project, f"delete from {table}")
    return project


@pytest.mark.parametrize("nodes, pipes, delta", CASES.values(), ids=CASES.keys())
def test_every_member_inside_its_stored_outline(net, nodes, pipes, delta):
    draw(net, nodes, pipes=[(*p, 1.0) for p in pipes])
    dmamake.generate_district_metering_area(net, 1, inflate_delta=delta)
    areas = mz.get_all_district_metering_areas(net)
    assert [sorted(a["nodes"]) for a in areas] == [sorted(nodes)]
    assert uncovered(net, "region_dma") == []
    # Every linked node a centre: districts of one node, or of the nodes nearest to it.
    centres = sorted({n for p in pipes for n in p[1:3]})
    vdmake.generate_virtual_district(net, centres, delta)
    assert len(db.read_all(net, "select id from region_vd")) == len(centres)
    assert uncovered(net, "region_vd") == []


def test_one_piece_without_crossings_keeps_the_walked_ring(net):
    nodes, pipes = merged(square("A", 0, 0), ({"E": (5, 15)}, [("CE", "A2", "E")]))
    draw(net, nodes, pipes=pipes)
    ids = list(nodes)
    cs = dmamake.generate_district_metering_area(net, 1, inflate_delta=0.75)
    parts = dmasolve.calculate_district_metering_area_for_network(net, 1)
    assert cs.operations[0]["boundary"] == zg.inflate_boundary(net, zg.calculate_boundary(net, parts[0]), 0.75)
    assert sorted(ids) == sorted(parts[0])


def kway_two(project):
    return dmamake.generate_district_metering_area(project, 2, dmasolve.PARTITION_TYPE_KWAY)


@pytest.mark.parametrize("call, what", [
    (lambda n: dmamake.generate_district_metering_area(n, 2), "no node of the network of project {} has a map"
                                                               " position"),
    (lambda n: dmamake.generate_sub_district_metering_area(n, "D", 2), "no node of district metering area D of"
                                                                       " project {} has a map position"),
    (lambda n: vdmake.generate_virtual_district(n, ["A0"]), "no node of the network of project {} has a map"
                                                             " position"),
    (samake.generate_service_area, "no node of the network of project {} has a map position"),
], ids=["network", "sub-area", "virtual district", "service area"])
def test_members_without_a_map_position_are_refused_before_anything(net, call, what):
    nodes, pipes = square("A", 0, 0)
    draw(net, dict.fromkeys(nodes), pipes=pipes)
    db.write(net, "insert into region (id, boundary, r_type) values ('D', 'polygon((0 0,1 0,1 1,0 0))', 'DMA');"
                  "insert into region_dma (id, parent, nodes) values ('D', null, '[''A0'', ''A1'']')")
    before = db.read(net, "select count(*) as n from operation")["n"]
    with pytest.raises(ValueError, match="^" + what.format(net).replace("(", r"\(").replace(")", r"\)") + "$"):
        call(net)
    assert db.read(net, "select count(*) as n from operation")["n"] == before


def test_kway_of_pieces_names_a_node_apart_and_prints_nothing(net, capfd):
    draw(net, *merged(square("A", 0, 0), square("B", 30, 0)))
    with pytest.raises(ValueError, match=r"contiguous parts needs connected nodes, but no link joins node B0 to"
                                         r" node A0 \(4 of 8 nodes are apart from it\)$"):
        kway_two(net)
    assert capfd.readouterr() == ("", "")
    # Recursive bisection divides the same pieces, each part outlined whole.
    dmamake.generate_district_metering_area(net, 3)
    assert len(mz.get_all_district_metering_areas(net)) == 3 and uncovered(net, "region_dma") == []


def test_a_zone_without_a_positioned_member_is_named_as_left_out(net):
    # Z and Y hang off the drawn triangle without a place on the map; Z's district is Z and Y.
    draw(net, {"A0": (0, 0), "A1": (10, 0), "A2": (10, 10), "Z": None, "Y": None},
         pipes=[("P1", "A0", "A1", 1), ("P2", "A1", "A2", 1), ("P3", "A2", "A0", 1), ("PZ", "Z", "Y", 1),
                ("PY", "Y", "A0", 5)])
    with pytest.warns(UserWarning, match=r"^virtual district VD_Z is left out: none of its members \(Z, Y\) has"
                                         r" a map position$"):
        cs = vdmake.generate_virtual_district(net, ["A1", "Z"])
    assert [(op["id"], sorted(op["nodes"])) for op in cs.operations] == [("VD_A1", ["A0", "A1", "A2"])]
    assert uncovered(net, "region_vd") == []


def sweep():
    """The corpus sweep of tools/, whose run_one generates the zones of one network in a project of its own."""
    import importlib.util
    import pathlib

    path = pathlib.Path(__file__).resolve().parents[2] / "tools" / "sweep_zones.py"
    spec = importlib.util.spec_from_file_location("sweep_zones", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


# Real drawings with crossing pipes (Net3), lobes touching at a node (BWSN_Network_1), recursive-bisection parts
# in pieces (Net3, 8 parts), nodes drawn on one line (io), and a network partly without positions (2PRVs-aquis).
@pytest.mark.parametrize("network", ["networks/Net3", "corpus/BWSN_Network_1", "corpus/io", "corpus/2PRVs-aquis"])
@pytest.mark.parametrize("gen", ["dma", "vd", "sa"])
def test_real_networks_store_every_zone_round_its_members(scratch_projects, networks, network, gen):
    name = f"t_zone_outlines_{gen}"
    scratch_projects.append(name)
    got = sweep().run_one(str(networks.parent / f"{network}.inp"), gen, name)
    assert got["error"] is None
    assert got["zones"] > 0 and got["stored"] == got["zones"] and got["members"] > 0
    assert got["outside"] == 0
