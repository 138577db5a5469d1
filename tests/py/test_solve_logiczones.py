"""Virtual districts: nodes with links go to the nearest centre by network distance."""
import pytest

import api.database as db
import api.logiczonesolve as vd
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
