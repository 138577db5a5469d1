"""Import of the region sections: region rows from BOUND runs, service-area rows from member runs."""
import pytest

import api.database as db
from api.connection import DatabaseError
import api.netimport as ni
import api.project as pm
import api.supplyzones as sz
import api.zoneset as zs

NAME = "t_imp_regions"

BASE = """[JUNCTIONS]
J1 0
J2 0
[REGION]
R1 DISTRIBUTION
R2 PMA ; a note
R'3 SA
[BOUND]
; ring of R1, written open
R1 0 0
R1 10 0
R1 10 10
R2 0 0 ; note
R2 1.5 0
R2 1.5 1
R2 0 0
R'3 5 5
R'3 6 5
R'3 6 6
[DATA_NODE_OF_REGION]
SA_J1 J2
SA_J1 J'1
WDA_1 J1
SA_A_B J9
"""


@pytest.fixture
def imported():
    def load(text):
        assert ni.import_inp(NAME, db.ChangeSet({"inp": text}), "3") is True
        pm.open_project(NAME)
        return NAME
    yield load
    pm.close_project(NAME)
    if pm.have_project(NAME):
        pm.delete_project(NAME)


def test_region_rows_and_service_areas(imported):
    name = imported(BASE)
    assert db.read_all(name, "select id, type from _region order by id") == [
        {"id": "R'3", "type": "SA"}, {"id": "R1", "type": "DISTRIBUTION"}, {"id": "R2", "type": "PMA"}]
    rows = {r["id"]: r for r in db.read_all(name, "select id, st_astext(boundary) as b, r_type from region")}
    assert rows["R1"]["r_type"] == "WDA"
    assert zs.get_region(name, "R1")["boundary"] == [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 0.0)]
    assert rows["R2"]["r_type"] == "PMA"
    assert zs.get_region(name, "R2")["boundary"][-2:] == [(0.0, 0.0), (0.0, 0.0)]  # a repeated first vertex stays
    assert rows["R'3"]["r_type"] == "SA" and rows["R'3"]["b"] == "POLYGON((5 5,6 5,6 6,5 5))"
    sa = {r["id"]: r for r in db.read_all(name, "select * from region_sa")}
    assert sa == {"SA_J1": {"id": "SA_J1", "time_index": 0, "source": "J1", "nodes": "['J2', \"J'1\"]"},
                  "SA_A_B": {"id": "SA_A_B", "time_index": 0, "source": "A_B", "nodes": "['J9']"}}
    assert sz.get_service_area(name, "SA_J1") == {}  # member rows alone: no region row under that id
    assert db.read(name, "select count(*) as n from region_dma")["n"] == 0


def test_insert_statement_of_a_member_list():
    assert ni.get_insert_into_region_sql("SA_J'1", ["J1", "J'2"]) == (
        "insert into region_sa(id,time_index,source,nodes) values ('SA_J''1', 0,'J''1','[''J1'', \"J''2\"]');")
    assert ni.get_insert_into_region_sql("SA_J1", []) == (
        "insert into region_sa(id,time_index,source,nodes) values ('SA_J1', 0,'J1','[]');")
    assert ni.get_insert_into_region_sql("WDA_1", ["J1"]) == ""
    assert ni.get_insert_into_region_sql("DMA_1", ["J1"]) == ""
    with pytest.raises(ValueError):
        ni.get_insert_into_region_sql("SAJ1", ["J1"])
    for args in [(None, []), ("SA_J1", ("J1",))]:
        with pytest.raises(TypeError):
            ni.get_insert_into_region_sql(*args)


@pytest.mark.parametrize("tail, error", [
    ("[BOUND]\nX1 0 0\n", KeyError),                     # no REGION line for the ring
    ("[REGION]\nX1 dma\n[BOUND]\nX1 0 0\n", KeyError),   # type words are case-sensitive
    ("[REGION]\nX1 DMA\n[BOUND]\nX1 0\n", IndexError),
    ("[REGION]\nX1 DMA\n[BOUND]\nX1 0 y\n", ValueError),
    ("[DATA_NODE_OF_REGION]\nNOKIND J1\n", ValueError),
    ("[REGION]\nX1\n", IndexError),
    ("[REGION]\nX1 DMA\n[BOUND]\nX1 0 0\n", DatabaseError),  # a ring of two equal points: the database refuses
])
def test_bad_region_lines_end_the_load(imported, tail, error):
    with pytest.raises(error):
        imported("[JUNCTIONS]\nJ1 0\n" + tail)
