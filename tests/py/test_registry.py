"""Element registry: listings, kind tests and lookups, topology queries."""
import pytest

import api.database as db
import api.elemquery as eq

# A small network in plain SQL: its own minimal link tables, so the registry
# queries are seen apart from the link records.
NETWORK = """
drop table if exists pipes cascade;
drop table if exists pumps cascade;
drop table if exists valves cascade;
create table pipes (id text, node1 text, node2 text, diameter double precision);
create table pumps (id text, node1 text, node2 text);
create table valves (id text, node1 text, node2 text);
insert into _node (id, type) values ('J1', 'junction'), ('J10', 'junction'), ('J2', 'junction'),
  ('R1', 'reservoir'), ('T1', 'tank'), ('N''1', 'junction'), ('X', 'Junction'), ('BOTH', 'tank');
insert into _link (id, type) values ('P1', 'pipe'), ('P2', 'pipe'), ('P3', 'pipe'), ('PU1', 'pump'),
  ('V1', 'valve'), ('BOTH', 'pipe'), ('L''Q', 'pipe'), ('P0', 'pipe');
insert into _pattern (id) values ('PAT1');
insert into _curve (id, type) values ('C1', 'PUMP');
insert into _region (id, type) values ('RG1', 'DMA');
insert into pipes values ('P1', 'J1', 'J2', 300), ('P2', 'J2', 'J10', 200), ('P3', 'J10', 'J10', 100),
  ('BOTH', 'R1', 'J1', 301), ('L''Q', 'N''1', 'J1', 50), ('P0', 'T1', 'J2', null);
insert into pumps values ('PU1', 'R1', 'J1');
insert into valves values ('V1', 'J1', 'T1');
"""


@pytest.fixture(scope="module")
def net(project):
    db.write(project, NETWORK)
    return project


@pytest.mark.parametrize(
    "fn, expected",
    [
        (eq.get_nodes, ["BOTH", "J1", "J10", "J2", "N'1", "R1", "T1", "X"]),
        (eq.get_junctions, ["J1", "J10", "J2", "N'1"]),
        (eq.get_reservoirs, ["R1"]),
        (eq.get_tanks, ["BOTH", "T1"]),
        (eq.get_links, ["BOTH", "L'Q", "P0", "P1", "P2", "P3", "PU1", "V1"]),
        (eq.get_pipes, ["BOTH", "L'Q", "P0", "P1", "P2", "P3"]),
        (eq.get_pumps, ["PU1"]),
        (eq.get_valves, ["V1"]),
        (eq.get_curves, ["C1"]),
        (eq.get_patterns, ["PAT1"]),
        (eq.get_regions, ["RG1"]),
    ],
)
def test_listings_in_text_order(net, fn, expected):
    assert fn(net) == expected


def test_primitives_and_quoting(net):
    assert eq._get_all(net, "_pattern") == ["PAT1"]
    assert eq._get_nodes_by_type(net, "tank") == ["BOTH", "T1"]
    assert eq._get_links_by_type(net, "pump") == ["PU1"]
    # A quote in the kind word stays inside the literal.
    assert eq._get_nodes_by_type(net, "x' or '1'='1") == []
    # A table name that is no plain name stands quoted (and names no table).
    with pytest.raises(db.DatabaseError):
        eq._get_all(net, "_node; drop table _node")
    assert eq.get_nodes(net)


def test_constants():
    assert list(eq.ELEMENT_TYPES.items()) == [
        ("reservoir", 0), ("tank", 1), ("junction", 2), ("pipe", 3), ("pump", 4), ("valve", 5)]
    assert (eq.JUNCTION, eq.RESERVOIR, eq.TANK, eq.PIPE, eq.PUMP, eq.VALVE, eq.PATTERN, eq.CURVE, eq.REGION) == (
        "junction", "reservoir", "tank", "pipe", "pump", "valve", "pattern", "curve", "region")
    assert (eq._NODE, eq._LINK, eq._CURVE, eq._PATTERN, eq._REGION) == (
        "_node", "_link", "_curve", "_pattern", "_region")
    assert eq.conn is db.conn and eq.read is db.read and eq.dict_row is db.dict_row


TESTS = ["is_node", "is_link", "is_curve", "is_pattern", "is_region",
         "is_junction", "is_reservoir", "is_tank", "is_pipe", "is_pump", "is_valve"]


@pytest.mark.parametrize(
    "id_, true_tests, kind, code",
    [
        ("J1", {"is_node", "is_junction"}, "junction", 2),
        ("PU1", {"is_link", "is_pump"}, "pump", 4),
        ("BOTH", {"is_node", "is_tank", "is_link", "is_pipe"}, "tank", 1),
        ("N'1", {"is_node", "is_junction"}, "junction", 2),
        ("L'Q", {"is_link", "is_pipe"}, "pipe", 3),
        ("C1", {"is_curve"}, None, None),
        ("PAT1", {"is_pattern"}, None, None),
        ("RG1", {"is_region"}, None, None),
        ("nowhere", set(), None, None),
        ("X", {"is_node"}, "Junction", None),
    ],
)
def test_kind_tests_and_lookups(net, id_, true_tests, kind, code):
    assert {t for t in TESTS if getattr(eq, t)(net, id_)} == true_tests
    assert eq.get_element_type(net, id_) == kind
    if code is None:
        with pytest.raises(KeyError):
            eq.get_element_type_value(net, id_)
    else:
        assert eq.get_element_type_value(net, id_) == code


def test_node_and_link_type(net):
    assert eq.get_node_type(net, "X") == "Junction"
    assert eq.get_link_type(net, "V1") == "valve"
    with pytest.raises(TypeError):
        eq.get_node_type(net, "P1")
    with pytest.raises(TypeError):
        eq.get_link_type(net, "J1")


def test_rows_and_region_type(net):
    assert eq._get_from(net, "PAT1", "_pattern") == {"id": "PAT1"}
    assert eq._get_from(net, "N'1", "_node") == {"id": "N'1", "type": "junction"}
    assert eq._get_from(net, "none", "_node") is None
    assert eq.get_region_type(net, "RG1") == "DMA"
    assert eq.get_region_type(net, "J1") is None


def test_id_and_type_mappings(net):
    nodes = eq.get_nodes_id_and_type(net)
    assert list(nodes) == ["BOTH", "J1", "J10", "J2", "N'1", "R1", "T1", "X"]
    assert nodes["J10"] == "junction" and nodes["X"] == "Junction"
    assert eq.get_links_id_and_type(net)["PU1"] == "pump"


def test_node_links_kinds_in_order(net):
    links = eq.get_node_links(net, "J1")
    # Pipes first, then pumps, then valves.
    assert sorted(links[:3]) == ["BOTH", "L'Q", "P1"] and links[3:] == ["PU1", "V1"]
    assert eq.get_node_links(net, "J10") in (["P2", "P3"], ["P3", "P2"])  # a self-loop listed once
    assert eq.get_node_links(net, "N'1") == ["L'Q"]
    assert eq.get_node_links(net, "nowhere") == []


def test_link_nodes(net):
    assert eq.get_link_nodes(net, "P1") == ["J1", "J2"]
    assert eq.get_link_nodes(net, "PU1") == ["R1", "J1"]
    assert eq.get_link_nodes(net, "V1") == ["J1", "T1"]
    assert eq.get_link_nodes(net, "L'Q") == ["N'1", "J1"]
    with pytest.raises(KeyError, match="node1"):
        eq.get_link_nodes(net, "J1")


@pytest.mark.parametrize(
    "threshold, pipes, nodes",
    [
        (200, ["BOTH", "P1"], {"J1", "J2", "R1"}),   # equal diameter is not major; null never
        (300, ["BOTH"], {"R1", "J1"}),
        (1000, [], set()),
        (10**30, [], set()),                           # beyond 64 bits, still an integer
        (-1, ["BOTH", "L'Q", "P1", "P2", "P3"], {"J1", "J2", "J10", "R1", "N'1"}),
    ],
)
def test_major_pipes_and_nodes(net, threshold, pipes, nodes):
    assert eq.get_major_pipes(net, threshold) == pipes
    found = eq.get_major_nodes(net, threshold)
    assert len(found) == len(set(found)) and set(found) == nodes


@pytest.mark.parametrize("bad", [None, 2.5, 200.0, "200", True])
def test_major_threshold_is_an_integer(net, bad):
    with pytest.raises(TypeError):
        eq.get_major_pipes(net, bad)
    with pytest.raises(TypeError):
        eq.get_major_nodes(net, bad)


@pytest.mark.parametrize(
    "call",
    [
        lambda n: eq.get_nodes(n),
        lambda n: eq.is_node(n, "J1"),
        lambda n: eq.get_element_type(n, "J1"),
        lambda n: eq.get_region_type(n, "RG1"),
        lambda n: eq.get_node_links(n, "J1"),
        lambda n: eq.get_link_nodes(n, "P1"),
        lambda n: eq.get_nodes_id_and_type(n),
        lambda n: eq.get_major_nodes(n, 1),
    ],
)
def test_project_not_open(call):
    with pytest.raises(KeyError) as err:
        call("no_such_open_project")
    assert err.value.args == ("no_such_open_project",)


@pytest.mark.parametrize(
    "call",
    [
        lambda n: eq.get_nodes(None),
        lambda n: eq.is_junction(n, 1),
        lambda n: eq._get_from(n, "J1", None),
        lambda n: eq.get_node_links(n, b"J1"),
    ],
)
def test_text_parameters_only(net, call):
    with pytest.raises(TypeError):
        call(net)


def test_rows_added_later_are_seen(project):
    # Nothing is cached: a row written after loading is listed at once.
    db.write(project, "insert into _node (id, type) values ('LATE', 'junction');")
    assert "LATE" in eq.get_junctions(project)
