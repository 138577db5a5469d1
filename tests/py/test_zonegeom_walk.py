"""Topology of a node set, the boundary walk, link splitting and the outline in both modes."""
import math

import pytest

import api.database as db
import api.zonegeom as zg
from zonegeom_net import draw

PI = math.pi


def node(x, y, *links):
    return {"x": float(x), "y": float(y), "links": list(links)}


def link(n1, n2, length=1.0):
    return {"node1": n1, "node2": n2, "length": length}


@pytest.fixture
def triangle(project):
    draw(project, {"A": (0, 0), "B": (10, 0), "C": (10, 10), "X": (50, 50), "N": None},
         pipes=[("L1", "A", "B", 12.5), ("L2", "B", "C", 3), ("L3", "A", "C"), ("L4", "C", "N"), ("L5", "C", "X")],
         pumps=[("U1", "A", "C")])
    return project


def test_topology(triangle):
    t = zg.Topology(triangle, ["A", "B", "C", "N", "C"])
    assert list(t.nodes()) == ["A", "B", "C"] and t.node_list() == ["A", "B", "C", "C"]
    assert t.max_x_node() == "B"
    assert t.link_list() == ["L1", "L3", "U1", "L2"] and list(t.links()) == t.link_list()
    assert t.links()["L1"] == {"node1": "A", "node2": "B", "length": 12.5}
    assert t.links()["U1"] == {"node1": "A", "node2": "C", "length": 0.0}
    assert t.nodes()["A"] == {"x": 0.0, "y": 0.0, "links": ["L1", "L3", "U1"]}
    assert t.nodes()["C"]["links"] == ["L3", "U1", "L2"]
    assert t.nodes() is t.nodes() and t.link_list() is t.link_list()


def test_topology_edges(triangle):
    empty = zg.Topology(db=triangle, nodes=[])
    assert (empty.nodes(), empty.node_list(), empty.links(), empty.link_list(), empty.max_x_node()) == (
        {}, [], {}, [], "")
    db.write(triangle, "insert into coordinates (node, coord) values ('unlisted', null)")
    lone = zg.Topology(triangle, ["X", "A"])
    assert lone.max_x_node() == "X" and lone.nodes()["X"]["links"] == [] and lone.links() == {}
    with pytest.raises(TypeError):
        zg.Topology(triangle, ["A", "unlisted"])
    db.write(triangle, "delete from pipes where id = 'L1'")
    db.write(triangle, "insert into pumps (id, node1, node2) values ('L1x', 'A', 'B')")
    db.write(triangle, "delete from _link where id = 'L1'")
    with pytest.raises(KeyError):
        zg.Topology(triangle, ["A", "B"])
    db.write(triangle, "insert into _link (id, type) values ('L1x', 'pump'), ('L9', 'pipe')")
    db.write(triangle, "insert into pumps (id, node1, node2) values ('L9', 'A', 'B')")
    # A pump row under a pipe registration: its ends are looked up among the pipes.
    with pytest.raises(IndexError):
        zg.Topology(triangle, ["A", "B"])
    assert zg.Topology("not open", []).nodes() == {}
    with pytest.raises(TypeError):
        zg.Topology(None, [])
    with pytest.raises(TypeError):
        zg.Topology(triangle, ("A",))


@pytest.mark.parametrize(
    "v, angle", [((1, 0), 0.0), ((0, 1), PI / 2), ((-1, 0), PI), ((0, -1), 3 * PI / 2), ((0, 0), 0.0),
                 ((math.nan, 0.5), 0.0), ((-0.6, -0.8), math.asin(0.8) + PI)])
def test_angle(v, angle):
    assert zg._angle(v) == pytest.approx(angle)


def test_direction_helpers():
    assert zg._normal((3, 4)) == pytest.approx((0.6, 0.8))
    with pytest.raises(ZeroDivisionError):
        zg._normal((0, 0))
    with pytest.raises(ValueError):
        zg._angle((0, 2))
    with pytest.raises(TypeError):
        zg._angle((1, 2, 3))
    nodes = {"A": node(0, 0), "B": node(-5, 0), "C": node(0, 0)}
    links = {"h": link("A", "B"), "z": link("A", "C")}
    assert zg._angle_of_node_link("A", "h", nodes, links) == PI
    assert zg._angle_of_node_link("B", "h", nodes, links) == 0.0
    with pytest.raises(ZeroDivisionError):
        zg._angle_of_node_link("A", "z", nodes, links)


def square_with_tail():
    nodes = {"A": node(0, 0, "P1", "P4", "P5"), "B": node(10, 0, "P1", "P2"), "C": node(10, 10, "P2", "P3", "P5", "P6"),
             "D": node(0, 10, "P3", "P4"), "E": node(5, 15, "P6")}
    links = {"P1": link("A", "B"), "P2": link("B", "C"), "P3": link("C", "D"), "P4": link("D", "A"),
             "P5": link("A", "C"), "P6": link("C", "E")}
    return nodes, links


def test_walk_worked_example():
    nodes, links = square_with_tail()
    path, vertices, boundary = zg._calculate_boundary("B", nodes, links)
    assert path == ["B", "C", "E", "C", "D", "A", "B"]
    assert list(vertices) == ["P2", "P6", "P3", "P4", "P1"] and all(v == [] for v in vertices.values())
    assert boundary == [(10.0, 0.0), (10.0, 10.0), (5.0, 15.0), (10.0, 10.0), (0.0, 10.0), (0.0, 0.0), (10.0, 0.0)]


@pytest.mark.parametrize(
    "nodes, links, path",
    [
        ({"S": node(1, 0, "L"), "P": node(0, 0, "L")}, {"L": link("S", "P")}, ["S", "P", "S"]),
        ({"S": node(1, 0, "L", "M"), "P": node(0, 0, "L", "M")}, {"L": link("S", "P"), "M": link("P", "S")},
         ["S", "P", "S"]),
        # Started off the greatest x, a link leaving in the positive x direction counts as the arrival.
        ({"S": node(0, 0, "L", "K"), "P": node(5, 0, "L"), "Q": node(0, 5, "K")},
         {"L": link("S", "P"), "K": link("S", "Q")}, ["S", "Q", "S", "P", "S", "Q"][:5]),
    ],
)
def test_walk_small(nodes, links, path):
    assert zg._calculate_boundary(cursor=path[0], t_nodes=nodes, t_links=links)[0] == path


def split(nodes, links, at, twin, moved):
    """The drawing with node `at` drawn twice: `twin` at its position takes the links `moved`, and a
    pump U joins the two."""
    nodes = {n: dict(r, links=list(r["links"])) for n, r in nodes.items()}
    links = {l: dict(r) for l, r in links.items()}
    nodes[twin] = node(nodes[at]["x"], nodes[at]["y"], *moved, "U")
    nodes[at]["links"] = [l for l in nodes[at]["links"] if l not in moved] + ["U"]
    for l in moved:
        links[l] = {k: twin if v == at else v for k, v in links[l].items()}
    links["U"] = link(at, twin)
    return nodes, links


@pytest.mark.parametrize(
    "at, twin, moved, start",
    [("C", "C2", ["P3", "P6"], "B"),  # a corner, the tail leaving from the twin
     ("E", "E2", [], "B"),  # the dead end itself, the pump dangling beyond it
     ("B", "B2", ["P2"], "B"),  # the start, its way on at the twin
     ("B", "B2", ["P2"], "B2"),
     ("A", "A2", ["P1", "P5"], "B")],
)
def test_walk_through_nodes_at_one_position(at, twin, moved, start):
    nodes, links = square_with_tail()
    whole = zg._calculate_boundary("B", nodes, links)[2]
    path, vertices, boundary = zg._calculate_boundary(start, *split(nodes, links, at, twin, moved))
    assert boundary == whole and "U" not in vertices
    assert {at, twin} & set(path)


@pytest.mark.parametrize(
    "start, nodes, links, error",
    [
        ("", {}, {}, KeyError),
        ("S", {"S": node(0, 0)}, {}, IndexError),
        ("S", {"S": node(0, 0, "L")}, {}, KeyError),
        # A link whose ends share a position is no way out: the start is a dead end.
        ("S", {"S": node(0, 0, "L"), "P": node(0, 0, "L")}, {"L": link("S", "P")}, IndexError),
        # B lies on the segment from A to C: the walk would circle for ever.
        ("E", {"A": node(0, 0, "AB", "AC", "AD"), "B": node(1, 0, "AB"), "C": node(2, 0, "AC", "CE"),
               "D": node(0, 1, "AD"), "E": node(3, 1, "CE")},
         {"AB": link("A", "B"), "AC": link("A", "C"), "AD": link("A", "D"), "CE": link("C", "E")}, RuntimeError),
        (None, {}, {}, TypeError),
        ("S", [], {}, TypeError),
    ],
)
def test_walk_failures(start, nodes, links, error):
    with pytest.raises(error):
        zg._calculate_boundary(start, nodes, links)


def test_collect_new_links():
    t_nodes = {"A": node(0, 0), "B": node(10, 0), "C": node(10, 0), "D": node(0, 1), "E": node(1, 10)}
    t_links = {"P1": link("A", "B", 10.0), "P2": link("B", "D"), "P3": link("A", "E"), "P4": link("A", "C")}
    new_nodes = {"N1": node(7, 0), "N2": node(2, 0), "N3": node(4, 0.6), "N4": node(0, 0), "N5": node(0.5, 10),
                 "A": node(99, 99)}
    new_links = {}
    in_links = {"P1": ["N1", "N2", "N4"], "P2": ["N3"], "P3": ["N5"], "P4": []}
    nn, nl = zg._collect_new_links(in_links, t_nodes, t_links, new_nodes, new_links)
    assert nn is new_nodes and nl is new_links
    assert list(nl) == ["LINK_[A]_[N4]", "LINK_[N4]_[N2]", "LINK_[N2]_[N1]", "LINK_[N1]_[B]",
                        "LINK_[B]_[N3]", "LINK_[N3]_[D]", "LINK_[A]_[E]", "LINK_[E]_[N5]", "P4"]
    assert nl["LINK_[A]_[N4]"] == {"node1": "A", "node2": "N4"}
    assert nl["P4"] is t_links["P4"]
    assert nn["A"] == node(99, 99) and nn["C"] == node(10, 0) and list(nn)[-3:] == ["B", "D", "E", "C"][-3:]


def test_collect_new_links_failures():
    t_nodes = {"A": node(0, 0), "B": node(0, 0)}
    with pytest.raises(ZeroDivisionError):
        zg._collect_new_links({"L": ["N"]}, t_nodes, {"L": link("A", "B")}, {"N": node(0, 0)}, {})
    with pytest.raises(KeyError):
        zg._collect_new_links({"L": ["M"]}, t_nodes, {"L": link("A", "B")}, {}, {})
    with pytest.raises(TypeError):
        zg._collect_new_links({}, t_nodes, {}, None, {})


def scratch(project):
    return {t: db.read_all(project, f"select * from {t}") for t in ("temp_node", "temp_link_1", "temp_link_2")} | {
        "temp_region": db.read_all(project, "select id from temp_region where id = 'calculate_boundary'")}


EMPTY = {"temp_node": [], "temp_link_1": [], "temp_link_2": [], "temp_region": []}
RING = [(10.0, 0.0), (10.0, 10.0), (0.0, 10.0), (0.0, 0.0), (10.0, 0.0)]


@pytest.fixture
def crossed(project):
    draw(project, {"A": (0, 0), "B": (10, 0), "C": (10, 10), "D": (0, 10), "E": (5, 5), "F": (5, -5),
                   "G": (20, 5), "H": (5, 20), "I": (5, -20)},
         pipes=[("P1", "A", "B"), ("P2", "B", "C"), ("P3", "C", "D"), ("P4", "D", "A"), ("P5", "E", "F"),
                ("P6", "B", "G"), ("P7", "H", "E")])
    return project


def test_outline_worked_example(crossed):
    nodes = ["A", "B", "C", "D", "E", "F"]
    assert zg.calculate_boundary(crossed, nodes) == RING
    assert zg.calculate_boundary(crossed, nodes, accurate=True) == [
        (10.0, 0.0), (10.0, 10.0), (0.0, 10.0), (0.0, 0.0), (5.0, 0.0), (5.0, -5.0), (5.0, 0.0), (10.0, 0.0)]
    assert scratch(crossed) == EMPTY


def test_outline_two_crossings(crossed):
    got = zg.calculate_boundary(crossed, ["A", "B", "C", "D", "E", "F", "H"], "yes")
    assert got == [(10.0, 0.0), (10.0, 10.0), (5.0, 10.0), (5.0, 20.0), (5.0, 10.0), (0.0, 10.0), (0.0, 0.0),
                   (5.0, 0.0), (5.0, -5.0), (5.0, 0.0), (10.0, 0.0)]
    assert scratch(crossed) == EMPTY


WORKED = [(10.0, 0.0), (10.0, 10.0), (0.0, 10.0), (0.0, 0.0), (5.0, 0.0), (5.0, -5.0), (5.0, 0.0), (10.0, 0.0)]
SQUARE = {"A": (0, 0), "B": (10, 0), "C": (10, 10), "D": (0, 10)}
SIDES = [("P1", "A", "B"), ("P2", "B", "C"), ("P3", "C", "D"), ("P4", "D", "A")]


@pytest.mark.parametrize(
    "nodes, pipes, listed",
    [
        # The worked example with ids listed twice, and with a listed node that has no position.
        ({**SQUARE, "E": (5, 5), "F": (5, -5)}, SIDES + [("P5", "E", "F")], list("ABCDEFFA")),
        ({**SQUARE, "E": (5, 5), "F": (5, -5), "Z": None}, SIDES + [("P5", "E", "F")], list("ABCDEFZ")),
        # M lies on the walked P1: the crossing point is M, P1 is split there and Q stays whole.
        ({**SQUARE, "M": (5, 0), "F": (5, -5)}, SIDES + [("Q", "F", "M")], list("ABCDMF")),
        # Q runs through the path node M: both walked links meet it there, Q is split at M once.
        ({**SQUARE, "M": (5, 0), "G": (5, 5), "F": (5, -5)},
         SIDES[1:] + [("P1a", "A", "M"), ("P1b", "M", "B"), ("Q", "G", "F")], list("ABCDMGF")),
    ],
)
def test_outline_crossing_at_nodes(crossed, nodes, pipes, listed):
    draw(crossed, nodes, pipes=pipes)
    assert zg.calculate_boundary(crossed, listed, True) == WORKED
    assert scratch(crossed) == EMPTY


@pytest.mark.parametrize("nodes", [["A", "B", "C", "D", "E"], ["A", "B", "C", "D", "G"]])
def test_outline_without_crossing(crossed, nodes):
    db.write(crossed, "insert into temp_link_1 values ('left over', null)")
    assert zg.calculate_boundary(crossed, nodes, 1) == zg.calculate_boundary(crossed, nodes, 0)
    assert scratch(crossed) == EMPTY


def test_outline_failures(crossed):
    draw(crossed, {"A": (0, 0), "B": (10, 0), "C": (10, 10), "Z": None}, pipes=[("P1", "A", "B"), ("P2", "B", "C"),
                                                                             ("P3", "C", "A")])
    # A listed node without a position is no part of the outline, in either mode.
    assert zg.calculate_boundary(crossed, ["A", "B", "C", "Z"]) == zg.calculate_boundary(crossed, ["A", "B", "C", "Z"], True)
    assert len(zg.calculate_boundary(crossed, ["A", "B", "C"])) == 4
    assert zg.calculate_boundary(crossed, ["A", "B"]) == [(10.0, 0.0), (0.0, 0.0), (10.0, 0.0)]
    with pytest.raises(Exception):  # the database refuses the first ring as a polygon
        zg.calculate_boundary(crossed, ["A", "B"], True)
    assert scratch(crossed) == EMPTY
    for nodes in ([], ["Z"]):
        with pytest.raises(KeyError):
            zg.calculate_boundary(crossed, nodes, True)
    with pytest.raises(TypeError):
        zg.calculate_boundary(crossed, ("A",))


def test_outline_overlapping_crossing(crossed):
    # Q runs along P1 from the outside: their meeting is a stretch, not a point.
    draw(crossed, {"A": (0, 0), "B": (10, 0), "C": (10, 10), "D": (0, 10), "M": (5, 0), "G": (-5, 0)},
         pipes=[("P1", "A", "B"), ("P2", "B", "C"), ("P3", "C", "D"), ("P4", "D", "A"), ("Q", "G", "M")])
    with pytest.raises(ValueError):
        zg.calculate_boundary(crossed, ["A", "B", "C", "D", "M", "G"], True)
    assert scratch(crossed) == EMPTY
