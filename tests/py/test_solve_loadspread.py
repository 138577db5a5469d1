"""Demand spread over junctions by pipe length: preview, distribution as one batch, base totals."""
import pytest

import api.consumeset as cm
import api.database as db
import api.loadspread as empty
import api.loadspreadsolve as ls
from zonegeom_net import draw, lit, set_side, zone_tables


@pytest.fixture
def net(project):
    # J -100- A ; J -300- R (reservoir) ; A =pump= K ; Q without position, linked to A ; T a tank region member
    zone_tables(project)
    draw(project, {"J": (0, 0), "A": (1, 0), "R": (2, 0), "K": (3, 0), "Z": (9, 9), "Q": None, "T": (5, 5)},
         pipes=[("P1", "J", "A", 100), ("P2", "J", "R", -300), ("P3", "A", "Q", 50)], pumps=[("U1", "A", "K")])
    db.write(project, "update _node set type = 'reservoir' where id = 'R'")
    db.write(project, "update _node set type = 'tank' where id = 'T'")
    db.write(project, "delete from demands")
    db.write(project, "delete from region")
    return project


def put_demands(project, junction, entries):
    for demand, pattern in entries:
        db.write(project, f"insert into demands (junction, demand, pattern) values ({lit(junction)}, {demand}, "
                          f"{'null' if pattern is None else lit(pattern)})")


def zone(project, rid, members):
    db.write(project, f"insert into region (id, boundary, r_type) values ({lit(rid)}, null, 'DMA')")
    set_side(project, "region_dma", rid, repr(members))


def history_count(project):
    return db.read(project, "select count(*) as n from operation")["n"]


def test_loadspread_binds_nothing():
    assert [n for n in dir(empty) if not n.startswith("__")] == []


def test_shares_by_pipe_length(net):
    got = ls.calculate_demand_to_nodes(net, 8, ["J", "A", "R", "Q"])
    assert got == {"J": 4.0, "A": 1.0}
    assert list(got) == ["J", "A"]
    assert ls.calculate_demand_to_nodes(net, -8.0, ["A", "J"]) == {"A": -4.0, "J": -4.0}


def test_junction_without_links_in_the_set_gets_zero(net):
    assert ls.calculate_demand_to_nodes(net, 10, ["J", "A", "Z", "A"]) == {"J": 5.0, "A": 5.0, "Z": 0.0}


@pytest.mark.parametrize("demand, nodes", [(0, ["J", "A"]), (-0.0, ["J", "A"]), (5, []), (5, ["A", "K"]),
                                           (5, ["Q", "J"])])
def test_nothing_to_share(net, demand, nodes):
    assert ls.calculate_demand_to_nodes(net, demand, nodes) == {}


def test_region_and_network_entries(net):
    zone(net, "D1", ["A", "J"])
    assert ls.calculate_demand_to_region(net, 4, "D1") == {"A": 2.0, "J": 2.0}
    assert ls.calculate_demand_to_region(net, 4, "none") == {}
    got = ls.calculate_demand_to_network(name=net, demand=8)
    assert list(got) == ["A", "J", "K", "Z"]
    assert got == {"A": 1.0, "J": 4.0, "K": 0.0, "Z": 0.0}


@pytest.mark.parametrize("call, error", [
    (lambda n: ls.calculate_demand_to_nodes(n, "5", ["J"]), TypeError),
    (lambda n: ls.calculate_demand_to_nodes(n, 5, ("J",)), TypeError),
    (lambda n: ls.calculate_demand_to_nodes(n, 5, ["J", 1]), TypeError),
    (lambda n: ls.calculate_demand_to_nodes(None, 5, ["J"]), TypeError),
    (lambda n: ls.calculate_demand_to_region(n, 5, None), TypeError),
    (lambda n: ls.calculate_demand_to_network(n, float("nan")), ValueError),
    (lambda n: ls.distribute_demand_to_nodes(n, 5, ["J"], None), TypeError),
    (lambda n: ls.distribute_demand_to_region(n, None, "D1"), TypeError),
    (lambda n: ls.get_total_base_demand(n, 3), TypeError),
])
def test_argument_types(net, call, error):
    with pytest.raises(error):
        call(net)


def test_add_and_override(net):
    put_demands(net, "J", [(10.0, "P"), (2.0, None)])
    before = history_count(net)
    out = ls.distribute_demand_to_nodes(net, 10, ["J", "A"])
    assert [op["junction"] for op in out.operations] == ["J", "A"]
    assert cm.get_demand(net, "J")["demands"] == [
        {"demand": 15.0, "pattern": "P", "category": None}, {"demand": 2.0, "pattern": None, "category": None}]
    assert cm.get_demand(net, "A")["demands"] == [{"demand": 5.0, "pattern": None, "category": None}]
    assert history_count(net) == before + 1
    undo = db.read(net, "select undo from operation order by id desc limit 1")["undo"]
    assert "10.0" in undo and "'P'" in undo

    ls.distribute_demand_to_nodes(net, 10, ["J", "A"], ls.DISTRIBUTION_TYPE_OVERRIDE)
    assert [d["demand"] for d in cm.get_demand(net, "J")["demands"]] == [5.0, 2.0]
    assert cm.get_demand(net, "J")["demands"][0]["pattern"] == "P"


def test_linkless_junction_under_both_types(net):
    put_demands(net, "Z", [(3.0, None)])
    ls.distribute_demand_to_nodes(net, 10, ["J", "A", "Z"], "ADD")
    assert cm.get_demand(net, "Z")["demands"][0]["demand"] == 3.0
    ls.distribute_demand_to_nodes(net, 10, ["J", "A", "Z"], "OVERRIDE")
    assert cm.get_demand(net, "Z")["demands"][0]["demand"] == 0.0


@pytest.mark.parametrize("demand, nodes, kind", [(10, ["J", "A"], "add"), (0, ["J", "A"], "OVERRIDE"),
                                                 (10, ["A", "K"], "ADD"), (10, [], "ADD")])
def test_refused_distributions_write_nothing(net, demand, nodes, kind):
    before = history_count(net)
    assert ls.distribute_demand_to_nodes(net, demand, nodes, kind).operations == []
    assert history_count(net) == before
    assert cm.get_demand(net, "J")["demands"] == []


def test_pipes_without_junctions_submit_an_empty_batch(net):
    db.write(net, "update _node set type = 'tank' where id in ('J', 'A')")
    assert ls.distribute_demand_to_nodes(net, 10, ["J", "A"]).operations == []


def test_region_distribution_and_total_base_demand(net):
    zone(net, "D1", ["J", "A", "Q", "T", "J"])
    put_demands(net, "J", [(1.5, None), (4.0, None)])
    put_demands(net, "Q", [(2.0, None)])
    assert ls.get_total_base_demand(net, "D1") == 5.0  # J twice and Q without a position
    ls.distribute_demand_to_region(net, 10, "D1")
    assert cm.get_demand(net, "J")["demands"][0]["demand"] == 6.5
    assert cm.get_demand(net, "Q")["demands"] == [{"demand": 2.0, "pattern": None, "category": None}]
    assert ls.get_total_base_demand(net, "none") == 0.0
