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
