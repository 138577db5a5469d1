"""Outlines of a real model: the walk closes, the accurate outline covers at least the plain one."""
import pytest

import api.database as db
import api.elemquery as eq
import api.netimport as ni
import api.project as pm
import api.zonegeom as zg


@pytest.fixture
def net3(project, networks):
    text = (networks / "Net3.inp").read_text()
    assert ni.import_inp(project, db.ChangeSet({"inp": text}), "2") is True
    pm.open_project(project)
    return project


def test_outline_of_a_real_model(net3, capsys):
    nodes = eq.get_nodes(net3)
    plain = zg.calculate_boundary(net3, nodes)
    accurate = zg.calculate_boundary(net3, nodes, True)
    for ring in (plain, accurate):
        assert len(ring) > 4 and ring[0] == ring[-1]
    covered = set(zg.get_nodes_in_boundary(net3, zg.inflate_boundary(net3, list(accurate), 1.0)))
    assert set(zg.get_nodes_in_boundary(net3, plain)) <= covered


# Two pumps drawn with both ends at one point: R1 and J1 at (0, 0), J3 and J4 at (10, 10).
PUMPS_AT_ONE_POINT = """[JUNCTIONS]
J1 0
J2 0
J3 0
J4 0
J5 0
[RESERVOIRS]
R1 10
[PIPES]
P1 J1 J2 100 300 100 0 Open
P2 J2 J3 100 300 100 0 Open
P3 J4 J5 100 300 100 0 Open
P4 J5 J1 100 300 100 0 Open
P5 J2 J5 100 300 100 0 Open
[PUMPS]
U1 R1 J1 POWER 10
U2 J3 J4 POWER 10
[COORDINATES]
R1 0 0
J1 0 0
J2 10 0
J3 10 10
J4 10 10
J5 0 10
[END]
"""


def test_outline_of_a_model_with_pumps_at_one_point(project):
    assert ni.import_inp(project, db.ChangeSet({"inp": PUMPS_AT_ONE_POINT}), "2") is True
    pm.open_project(project)
    nodes = eq.get_nodes(project)
    square = [(10.0, 0.0), (10.0, 10.0), (0.0, 10.0), (0.0, 0.0), (10.0, 0.0)]
    for accurate in (False, True):
        assert zg.calculate_boundary(project, nodes, accurate) == square
    covered = zg.get_nodes_in_boundary(project, zg.inflate_boundary(project, square, 0.5))
    assert sorted(covered) == sorted(nodes)
