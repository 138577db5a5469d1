"""SCADA information: schema, one record by id and the listing of rows written from outside."""
import pytest

import api.database as db
import api.telemcatalog as tc

FIELDS = ["id", "type", "x", "y", "api_query_id", "associated_element_id"]


@pytest.fixture
def pj(project):
    db.write(project, "delete from scada_info;")
    return project


def test_schema():
    schema = tc.get_scada_info_schema("no_such_project")
    assert [(k, list(d.items())) for k, d in schema.items()] == [
        ("id", [("type", "str"), ("optional", False), ("readonly", True)]),
        ("type", [("type", "str"), ("optional", False), ("readonly", True)]),
        ("x", [("type", "float"), ("optional", False), ("readonly", False)]),
        ("y", [("type", "float"), ("optional", False), ("readonly", False)]),
        ("api_query_id", [("type", "str"), ("optional", False), ("readonly", False)]),
        ("associated_element_id", [("type", "str"), ("optional", False), ("readonly", True)])]
    assert schema is not tc.get_scada_info_schema("no_such_project")
    with pytest.raises(TypeError):
        tc.get_scada_info_schema(1)


def test_reads(pj):
    assert tc.get_all_scada_info(pj) == []
    assert tc.get_scada_info(pj, "nope") == {}
    db.write(pj, "insert into scada_info (id, type, x_coor, y_coor, api_query_id, associated_element_id) values "
                 "('I''1', 'FLOW', 12, 3.5, 'q1', 'P1'), ('I1', 'LEVEL', 1, 2, null, null);")
    one = tc.get_scada_info(pj, "I'1")
    assert one == {"id": "I'1", "type": "FLOW", "x": 12.0, "y": 3.5, "api_query_id": "q1",
                   "associated_element_id": "P1"}
    assert list(one) == FIELDS and type(one["x"]) is float
    assert tc.get_scada_info(pj, "I1")["api_query_id"] is None
    assert sorted(r["id"] for r in tc.get_all_scada_info(pj)) == ["I'1", "I1"]
    for bad in (None, 1):
        with pytest.raises(TypeError):
            tc.get_scada_info(pj, bad)
    with pytest.raises(TypeError):
        tc.get_all_scada_info(None)


def test_stored_forms_of_the_coordinates(project):
    # Outside software may keep other column types and further columns.
    db.write(project, "drop table scada_info;"
                      "create table scada_info (id integer, type text, x_coor text, y_coor numeric, "
                      "api_query_id text, associated_element_id text, note text);"
                      "insert into scada_info values (7, 'T', ' 3.5 ', 4.25, 'q', 'e', 'extra');")
    rec = tc.get_scada_info(project, "7")
    assert rec == {"id": 7, "type": "T", "x": 3.5, "y": 4.25, "api_query_id": "q", "associated_element_id": "e"}
    assert tc.get_all_scada_info(project) == [rec]
    db.write(project, "insert into scada_info values (8, 'T', '1', null, 'q', 'e', null);")
    with pytest.raises(TypeError):
        tc.get_scada_info(project, "8")
    with pytest.raises(TypeError):
        tc.get_all_scada_info(project)
    db.write(project, "delete from scada_info where id = 8;")
    db.write(project, "alter table scada_info drop column api_query_id;")
    with pytest.raises(KeyError):
        tc.get_all_scada_info(project)
