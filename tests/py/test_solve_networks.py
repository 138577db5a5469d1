"""Zone calculations on a real model."""
import pytest

import api.database as db
import api.elemquery as eq
import api.loadspreadsolve as ls
import api.logiczonesolve as vd
import api.meterzonesolve as dma
import api.netimport as netimport
import api.project as project_mod


@pytest.fixture
def net3(project, networks):
    if db.read(project, "select count(*) as n from pipes")["n"]:
        return project  # read in by an earlier test of this module
    source = (networks / "Net3.inp").read_text(encoding="latin-1")
    netimport.import_inp(project, db.ChangeSet({"inp": source}), "2")
    project_mod.open_project(project)
    return project


def positioned(project):
    return sorted(r["node"] for r in db.read_all(project, "select node from coordinates"))


@pytest.mark.parametrize("part_type", [dma.PARTITION_TYPE_RB, dma.PARTITION_TYPE_KWAY])
def test_network_partition_covers_every_positioned_node(net3, part_type):
    parts = dma.calculate_district_metering_area_for_network(net3, 4, part_type)
    assert len(parts) == 4 and all(parts)
    assert sorted(n for p in parts for n in p) == positioned(net3)
    cmetis = dma._calculate_district_metering_area_for_nodes(net3, eq.get_nodes(net3), 4, part_type)
    assert sorted(n for p in cmetis for n in p) == positioned(net3)


def test_virtual_districts_around_the_sources(net3):
    got = vd.calculate_virtual_district(net3, ["River", "Lake", "1", "2", "3"])
    members = [n for d in got["virtual_districts"] for n in d["nodes"]]
    assert sorted(members) == sorted(eq.get_nodes(net3))
    assert len(members) == len(set(members)) and got["isolated_nodes"] == []
    for d in got["virtual_districts"]:
        assert d["center"] in d["nodes"]


def test_network_shares_stay_within_the_demand(net3):
    shares = ls.calculate_demand_to_network(net3, 1000.0)
    assert shares and all(v >= 0 for v in shares.values())
    assert sum(shares.values()) <= 1000.0 + 1e-9
    assert all(eq.is_junction(net3, j) for j in shares)
