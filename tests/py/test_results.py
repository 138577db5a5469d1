"""Analysis results: pipe risk probabilities, pipe geometries, sensor placements and burst locations."""
import pytest

import api.database as db
import api.failureodds as fo
import api.leakfinds as lf
import api.probesites as ps


@pytest.fixture
def risk(project):
    db.write(project, "delete from pipe_risk_probability; delete from gis_pipe")
    db.write(project, "insert into pipe_risk_probability values ('p1', 10, 0.5, 1.5, 2.5), ('o''k', 3, 0.1, 0, 1),"
                      " ('p1', 11, 0.6, 9, 9), ('p3', 4, 0.2, 5, 6)")
    return project


def test_single_pipe_readers(risk):
    assert fo.get_pipe_risk_probability_now(risk, "p3") == {"pipeid": "p3", "pipeage": 4.0,
                                                             "risk_probability_now": 0.2}
    assert fo.get_pipe_risk_probability(risk, "o'k") == {"pipeid": "o'k", "x": 0.0, "y": 1.0}
    assert fo.get_pipe_risk_probability(risk, "p1")["x"] in (1.5, 9.0)
    assert fo.get_pipe_risk_probability_now(risk, "nope") == {}
    assert fo.get_pipe_risk_probability(pipe_id="nope", name=risk) == {}


def test_list_readers(risk):
    now = fo.get_network_pipe_risk_probability_now(risk)
    assert [r["pipeid"] for r in now] == ["p1", "o'k", "p1", "p3"]
    assert now[1] == {"pipeid": "o'k", "pipeage": 3.0, "risk_probability_now": 0.1}
    picked = fo.get_pipes_risk_probability(risk, ["p3", "p1", "p1", "missing", 5])
    assert picked == [{"pipeid": "p1", "x": 1.5, "y": 2.5}, {"pipeid": "p1", "x": 9.0, "y": 9.0},
                      {"pipeid": "p3", "x": 5.0, "y": 6.0}]
    assert fo.get_pipes_risk_probability(risk, []) == []


def test_numeric_pipe_ids(project):
    db.write(project, "create table pipe_risk_probability_kept as select * from pipe_risk_probability")
    db.write(project, "drop table pipe_risk_probability")
    db.write(project, "create table pipe_risk_probability (pipeid integer, pipeage double precision,"
                      " risk_probability_now double precision, x double precision, y double precision)")
    try:
        db.write(project, "insert into pipe_risk_probability values (12, 1, 0.5, 2, 3)")
        assert fo.get_pipe_risk_probability_now(project, "12")["pipeid"] == "12"
        assert fo.get_pipe_risk_probability(project, "12")["pipeid"] == 12
        assert fo.get_network_pipe_risk_probability_now(project)[0]["pipeid"] == 12
        assert fo.get_pipes_risk_probability(project, ["12"]) == []
        assert fo.get_pipes_risk_probability(project, [12]) == [{"pipeid": 12, "x": 2.0, "y": 3.0}]
    finally:
        db.write(project, "drop table pipe_risk_probability")
        db.write(project, "alter table pipe_risk_probability_kept rename to pipe_risk_probability")


def test_empty_tables(project):
    db.write(project, "delete from pipe_risk_probability; delete from gis_pipe")
    assert fo.get_network_pipe_risk_probability_now(project) == []
    assert fo.get_pipes_risk_probability(project, ["a"]) == []
    assert fo.get_pipe_risk_probability_geometries(project) == {}


def test_geometries(project):
    db.write(project, "delete from gis_pipe")
    db.write(project, "alter table gis_pipe add column diameter double precision")
    try:
        db.write(project, "insert into gis_pipe values"
                          " ('c1', ST_GeomFromText('LINESTRING(0 0, 1.5 2)'), 100),"
                          " ('c2', ST_GeomFromText('LINESTRING(5 5, 6 6)'), 200),"
                          " ('c2', ST_GeomFromText('LINESTRING(7 7, 8 8)'), 300),"
                          " (null, ST_GeomFromText('POINT(3 4)'), null)")
        g = fo.get_pipe_risk_probability_geometries(project)
        assert g == {
            "c1": {"points": [[0, 0], [1.5, 2]], "编码": "c1", "diameter": 100.0},
            "c2": {"points": [[7, 7], [8, 8]], "编码": "c2", "diameter": 300.0},
            None: {"points": [3, 4], "编码": None, "diameter": None},
        }
        assert list(g["c1"]) == ["points", "编码", "diameter"]
        assert isinstance(g["c1"]["points"][0][0], int)
        db.write(project, "alter table gis_pipe add column points text")
        db.write(project, "update gis_pipe set points = 'own'")
        assert fo.get_pipe_risk_probability_geometries(project)["c1"]["points"] == "own"
        db.write(project, "alter table gis_pipe drop column points")
        db.write(project, "insert into gis_pipe values ('c8', ST_GeomFromText('GEOMETRYCOLLECTION(POINT(1 1))'), 1)")
        with pytest.raises(KeyError, match="coordinates"):
            fo.get_pipe_risk_probability_geometries(project)
        db.write(project, "update gis_pipe set geometry = null where \"编码\" = 'c8'")
        with pytest.raises(TypeError):
            fo.get_pipe_risk_probability_geometries(project)
    finally:
        db.write(project, "delete from gis_pipe")
        db.write(project, "alter table gis_pipe drop column diameter")


@pytest.mark.parametrize("call", [
    lambda p: fo.get_pipe_risk_probability_now(p, None),
    lambda p: fo.get_pipe_risk_probability(None, "a"),
    lambda p: fo.get_network_pipe_risk_probability_now(5),
    lambda p: fo.get_pipes_risk_probability(p, ("a",)),
    lambda p: fo.get_pipe_risk_probability_geometries(None),
    lambda p: ps.get_all_sensor_placements(None),
    lambda p: lf.get_all_burst_locate_results(b"x"),
])
def test_wrong_argument_types(project, call):
    with pytest.raises(TypeError):
        call(project)


def test_project_not_open():
    for call in (fo.get_network_pipe_risk_probability_now, fo.get_pipe_risk_probability_geometries):
        with pytest.raises(KeyError, match="not_open_here"):
            call("not_open_here")
    with pytest.raises(KeyError):
        fo.get_pipes_risk_probability("not_open_here", [])


@pytest.mark.parametrize("listing, table", [
    (ps.get_all_sensor_placements, "sensor_placement"),
    (lf.get_all_burst_locate_results, "burst_locate_result"),
])
def test_stored_result_rows(project, listing, table):
    db.write(project, f"delete from {table}")
    assert listing(project) == []
    db.write(project, f"insert into {table} values (1, 's''1', 'J1'), (2, 's2', null)")
    rows = listing(name=project)
    assert rows == db.read_all(project, f"select * from {table}")
    assert rows[1][list(rows[1])[2]] is None and len(rows[0]) == 3
