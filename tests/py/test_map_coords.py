"""Node positions: SQL pieces, readers with the (0, 0) store, extent queries, COORDINATES lines."""
import pytest

import api.database as db
import api.nodeplaces as npl


@pytest.mark.parametrize(
    "node, x, y, point",
    [
        ("J1", 10, 20.5, "point(10.0 20.5)"),
        ("J1", 0.00001, 1e16, "point(1e-05 1e+16)"),
        ("J1", -0.0, -3, "point(-0.0 -3.0)"),
        ("N'1", 0.1 + 0.2, 1, "point(0.30000000000000004 1.0)"),
    ],
)
def test_statement_pieces(node, x, y, point):
    lit = "'" + node.replace("'", "''") + "'"
    assert npl.sql_insert_coord(node, x, y) == (
        f"insert into coordinates (node, coord) values ({lit}, st_geomfromtext('{point}'));")
    assert npl.sql_update_coord(node, x, y) == (
        f"update coordinates set coord = st_geomfromtext('{point}') where node = {lit};")
    assert npl.sql_delete_coord(node) == f"delete from coordinates where node = {lit};"


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: npl.sql_insert_coord(None, 1, 2), TypeError),
        (lambda: npl.sql_update_coord("J1", "1", 2), TypeError),
        (lambda: npl.sql_insert_coord("J1", 1, None), TypeError),
        (lambda: npl.sql_insert_coord("J1", True, 2), TypeError),
        (lambda: npl.sql_delete_coord(5), TypeError),
        (lambda: npl.sql_insert_coord("J1", float("nan"), 2), ValueError),
        (lambda: npl.from_postgis_point(None), TypeError),
        (lambda: npl.from_postgis_point("POINT EMPTY"), ValueError),
        (lambda: npl.from_postgis_point("POINT Z (1 2 3)"), ValueError),
        (lambda: npl.from_postgis_point("POINT(1)"), IndexError),
    ],
)
def test_bad_arguments(call, error):
    with pytest.raises(error):
        call()


@pytest.mark.parametrize(
    "text, x, y",
    [("POINT(10 20)", 10.0, 20.0), ("point(10 20)", 10.0, 20.0), ("POINT(-3.5 4e-05)", -3.5, 4e-05),
     ("10 20 30", 10.0, 20.0)],
)
def test_from_postgis_point(text, x, y):
    got = npl.from_postgis_point(text)
    assert got == {"x": x, "y": y} and list(got) == ["x", "y"]
    assert all(type(v) is float for v in got.values())


def coord_rows(project):
    return db.read_all(project, "select node, st_astext(coord) as p, st_srid(coord) as srid"
                                " from coordinates order by node")


def test_pieces_round_trip_through_the_table(project):
    db.write(project, npl.sql_insert_coord("N'1", 10, 20.5))
    assert npl.get_node_coord(project, "N'1") == {"x": 10.0, "y": 20.5}
    assert coord_rows(project) == [{"node": "N'1", "p": "POINT(10 20.5)", "srid": 0}]
    db.write(project, npl.sql_update_coord("N'1", -1, 1e-05))
    assert npl.get_node_coord(project, "N'1") == {"x": -1.0, "y": 1e-05}
    db.write(project, npl.sql_delete_coord("N'1"))
    assert coord_rows(project) == []


def test_missing_position_is_stored_as_zero(project):
    history = len(db.read_all(project, "select id from operation"))
    assert npl.node_has_coord(project, "Z1") is False
    assert coord_rows(project) == []  # the test never writes
    assert npl.get_node_coord(project, "Z1") == {"x": 0.0, "y": 0.0}
    assert coord_rows(project) == [{"node": "Z1", "p": "POINT(0 0)", "srid": 0}]
    assert npl.node_has_coord(project, "Z1") is True
    assert npl.get_node_coord(project, "Z1") == {"x": 0.0, "y": 0.0}
    assert len(coord_rows(project)) == 1
    assert len(db.read_all(project, "select id from operation")) == history  # outside the history
    db.write(project, "delete from coordinates;")


def test_null_point_is_refused_and_not_replaced(project):
    db.write(project, "insert into coordinates (node, coord) values ('E1', null);")
    with pytest.raises(TypeError):
        npl.get_node_coord(project, "E1")
    assert coord_rows(project) == [{"node": "E1", "p": None, "srid": None}]
    db.write(project, "delete from coordinates;")


def test_project_not_open():
    with pytest.raises(KeyError, match="not_open_here"):
        npl.get_node_coord("not_open_here", "J1")
    with pytest.raises(KeyError, match="not_open_here"):
        npl.get_links_in_extent("not_open_here", 0, 0, 1, 1)


EXTENT_NETWORK = """
drop table if exists pipes cascade;
drop table if exists pumps cascade;
drop table if exists valves cascade;
create table pipes (id text, node1 text, node2 text);
create table pumps (id text, node1 text, node2 text);
create table valves (id text, node1 text, node2 text);
insert into _node (id, type) values ('A', 'junction'), ('B', 'junction'), ('C', 'tank'), ('D', 'reservoir'),
  ('Q''1', 'junction');
insert into _link (id, type) values ('P1', 'pipe'), ('P2', 'pipe'), ('P''3', 'pipe'), ('PU', 'pump'), ('V', 'valve');
insert into pipes values ('P1', 'A', 'B'), ('P2', 'B', 'D'), ('P''3', 'Q''1', 'A');
insert into pumps values ('PU', 'A', 'C');
insert into valves values ('V', 'B', 'C');
"""


INF = float("inf")


@pytest.fixture(scope="module")
def extent(project):
    db.write(project, "delete from coordinates;" + EXTENT_NETWORK)
    for node, x, y in [("A", 0, 0), ("B", 10, 10), ("C", 3, -0.5), ("D", 50, 50), ("Q'1", 100, 0)]:
        db.write(project, npl.sql_insert_coord(node, x, y))
    return project


@pytest.mark.parametrize(
    "box, nodes, pipes",
    [
        ((0, -1, 10, 10), {"A:junction:0.0:0.0", "B:junction:10.0:10.0", "C:junction:3.0:-0.5"}, ["P1:pipe:A:B"]),
        ((0.0, -1.0, 10.0, 10.0), {"A:junction:0.0:0.0", "B:junction:10.0:10.0", "C:junction:3.0:-0.5"}, ["P1:pipe:A:B"]),
        ((0, 0, 100, 100), {"A:junction:0.0:0.0", "B:junction:10.0:10.0", "D:junction:50.0:50.0",
                            "Q'1:junction:100.0:0.0"}, ["P1:pipe:A:B", "P2:pipe:B:D", "P'3:pipe:Q'1:A"]),
        ((1, -1, 10, 10), {"B:junction:10.0:10.0", "C:junction:3.0:-0.5"}, []),   # pump/valve never listed
        ((49, 49, 51, 51), {"D:junction:50.0:50.0"}, []),                       # one end only
        ((10, 10, 0, 0), set(), []),                                           # reversed bounds
        ((-INF, -INF, INF, INF), {"A:junction:0.0:0.0", "B:junction:10.0:10.0", "C:junction:3.0:-0.5",
                                  "D:junction:50.0:50.0", "Q'1:junction:100.0:0.0"},
         ["P1:pipe:A:B", "P2:pipe:B:D", "P'3:pipe:Q'1:A"]),                     # unbounded box
    ],
)
def test_extent_queries(extent, box, nodes, pipes):
    got = npl.get_nodes_in_extent(extent, *box)
    assert len(got) == len(nodes) and set(got) == nodes
    assert sorted(npl.get_links_in_extent(extent, *box)) == sorted(pipes)


def test_extent_writes_nothing_and_checks_types(extent):
    before = coord_rows(extent)
    npl.get_links_in_extent(extent, -1000, -1000, 1000, 1000)
    assert coord_rows(extent) == before
    with pytest.raises(TypeError):
        npl.get_nodes_in_extent(extent, "0", 0, 1, 1)
    with pytest.raises(TypeError):
        npl.get_links_in_extent(None, 0, 0, 1, 1)


def test_coordinate_lines(extent):
    db.write(extent, "delete from coordinates;")
    lines = ["J1 10 20", "J'2 -1.5e3 0.00001 ;a comment", "J3\t7\t8 extra"]
    statements = [npl.netimport_coord(line) for line in lines]
    assert statements[0] == "insert into coordinates (node, coord) values ('J1', st_geomfromtext('point(10 20)'));"
    assert statements[1] == (
        "insert into coordinates (node, coord) values ('J''2', st_geomfromtext('point(-1.5e3 0.00001)'));")
    db.write(extent, "".join(statements))
    assert sorted(npl.netexport_coord(extent)) == ["J'2 -1500.0 1e-05", "J1 10.0 20.0", "J3 7.0 8.0"]
    with pytest.raises(IndexError, match="a coordinate line has no y"):
        npl.netimport_coord("J1 10 ;20")
    # A number in any other form the host reads goes in as its number text; no number, or none finite, is refused.
    assert npl.netimport_coord("J4 \uff13 1_0").endswith("st_geomfromtext('point(3.0 10.0)'));")
    for line in ("J1 nan 1", "J1 1 1e999", "J1 0x10 1", "J1 1 30\u4e2d.0"):
        with pytest.raises(ValueError):
            npl.netimport_coord(line)
    with pytest.raises(TypeError):
        npl.netimport_coord(None)
    db.write(extent, "delete from coordinates;")
    assert npl.netexport_coord(extent) == []
