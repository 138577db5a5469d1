"""Virtual districts: nodes with links go to the nearest centre by network distance."""
import pytest

import api.database as db
import api.logiczonesolve as vd
import api.project as p
from zonegeom_net import draw


@pytest.fixture(scope="module")
def net(project):
    # A -10- B -10- C -10- D =pump= E ; G -5- H apart ; F alone
    draw(project, {"A": (0, 0), "B": (1, 0), "C": (2, 0), "D": (3, 0), "E": (4, 0), "F": (9, 9),
                   "G": (5, 5), "H": (6, 5)},
         pipes=[("P1", "A", "B", 10), ("P2", "B", "C", 10), ("P3", "C", "D", 10), ("P4", "G", "H", 5)],
         pumps=[("U1", "D", "E")])
    return project


def scratch(project):
    return db.read_all(project, "select * from temp_vd_topology")


def test_nearest_centre_and_isolated_nodes(net):
    result = vd.calculate_virtual_district(net, ["D", "A", "G"])
    assert list(result) == ["virtual_districts", "isolated_nodes"]
    assert result["virtual_districts"] == [
        {"center": "A", "nodes": ["A", "B"]},
        {"center": "D", "nodes": ["C", "D", "E"]},
        {"center": "G", "nodes": ["G", "H"]},
    ]
    assert result["isolated_nodes"] == ["F"]
    assert scratch(net) == []


def test_tie_goes_to_first_listed_centre(net):
    # B is 10 from A and 10 from C
    got = vd.calculate_virtual_district(name=net, centers=["C", "A"])["virtual_districts"]
    assert got == [{"center": "A", "nodes": ["A"]}, {"center": "C", "nodes": ["B", "C", "D", "E"]}]
    got = vd.calculate_virtual_district(net, ["A", "C"])["virtual_districts"]
    assert got[0] == {"center": "A", "nodes": ["A", "B"]}


def test_centre_listed_twice_and_pump_joined_centres(net):
    assert vd.calculate_virtual_district(net, ["A", "A"])["virtual_districts"] == [
        {"center": "A", "nodes": ["A", "B", "C", "D", "E"]}]
    got = vd.calculate_virtual_district(net, ["D", "E"])["virtual_districts"]
    assert got == [{"center": "D", "nodes": ["A", "B", "C", "D"]}, {"center": "E", "nodes": ["E"]}]


def test_no_path_to_any_centre_leaves_the_node_out(net):
    got = vd.calculate_virtual_district(net, ["A"])
    assert got["virtual_districts"] == [{"center": "A", "nodes": ["A", "B", "C", "D", "E"]}]


def test_empty_centres(net):
    assert vd.calculate_virtual_district(net, []) == {"virtual_districts": [], "isolated_nodes": ["F"]}
    assert scratch(net) == []


@pytest.mark.parametrize("centre", ["F", "nowhere"])
def test_centre_without_links_is_a_key_error(net, centre):
    with pytest.raises(KeyError) as err:
        vd.calculate_virtual_district(net, ["A", centre])
    assert err.value.args == (centre,)
    assert scratch(net) == []


@pytest.mark.parametrize("args", [(None, []), ("x", ("A",)), ("x", None)])
def test_argument_types(args):
    with pytest.raises(TypeError):
        vd.calculate_virtual_district(*args)


def test_pipe_to_an_unregistered_node(net):
    db.write(net, "insert into pipes (id, node1, node2, length, diameter, roughness, minor_loss, status)"
                  " values ('X1', 'A', 'ghost', 5, 1, 1, 0, 'OPEN')")
    try:
        with pytest.raises(KeyError) as err:
            vd.calculate_virtual_district(net, ["A"])
        assert err.value.args == ("ghost",)
        assert scratch(net) == []
    finally:
        db.write(net, "delete from pipes where id = 'X1'")


def test_near_ties_follow_the_distance_from_each_node(scratch_projects):
    # Lengths that do not add up exactly in binary, so that which of two
    # mathematically equally near centres a node joins rests on the last digits
    # of its own search towards each: X is 0.3 + 0.2 + 0.1 = 0.6 from C1 but
    # 0.1 + 0.2 + 0.3 = 0.6000000000000001 from C2 (summed from the centres, the
    # other way round), so X joins C1 although C2 is listed first; and a grid
    # with a centre at each corner.
    n = 8
    lengths = [0.1, 0.7, 0.3, 0.2, 0.6]
    nodes = {f"N{i}_{j}": (i, j) for i in range(n) for j in range(n)}
    pipes, k = [], 0
    for i in range(n):
        for j in range(n):
            for di, dj in ((0, 1), (1, 0)):
                if i + di < n and j + dj < n:
                    pipes.append((f"P{k}", f"N{i}_{j}", f"N{i + di}_{j + dj}", lengths[(i + j) % len(lengths)]))
                    k += 1
    project = "t_solve_logiczones_grid"
    scratch_projects.append(project)
    if p.have_project(project):
        p.delete_project(project)
    p.create_project(project)
    p.open_project(project)
    line = ["C1", "a", "b", "X", "d", "e", "C2"]
    nodes.update({node: (20 + i, 0) for i, node in enumerate(line)})
    pipes += [(f"L{i}", line[i], line[i + 1], length) for i, length in enumerate([0.1, 0.2, 0.3, 0.1, 0.2, 0.3])]
    draw(project, nodes, pipes=pipes)
    centres = ["C2", "C1", "N0_0", f"N{n - 1}_{n - 1}", f"N0_{n - 1}", f"N{n - 1}_0"]

    # Every pair asked one by one, the node as the start and the centre as the end.
    order = [row["id"] for row in db.read_all(project, "select id from _node")]
    vertex = {node: v for v, node in enumerate(order, 1)}
    for _, a, b, length in pipes:
        db.write(project, f"insert into temp_vd_topology (source, target, cost) values ({vertex[a]}, {vertex[b]}, {length!r})")
    best = {}
    for c in centres:
        for node in order:
            if node == c:
                best[node] = (c, 0.0)
                continue
            d = db.read(project, "select max(agg_cost) as distance from pgr_dijkstraCost('select id, source, target, "
                                 f"cost from temp_vd_topology', {vertex[node]}, {vertex[c]}, false)")["distance"]
            if d is not None and (node not in best or d < best[node][1]):  # None: no path
                best[node] = (c, d)
    db.write(project, "delete from temp_vd_topology")
    expected = {}
    for node in order:
        expected.setdefault(best[node][0], []).append(node)

    got = vd.calculate_virtual_district(project, centres)["virtual_districts"]
    assert got == [{"center": c, "nodes": members} for c, members in expected.items()]
    assert best["X"][0] == "C1"
    assert scratch(project) == []
