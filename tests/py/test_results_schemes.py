"""Schemes: the schema, one scheme by name as text fields, and the stored rows."""
import datetime

import pytest

import api.database as db
import api.scenarioset as sc


@pytest.fixture
def schemes(project):
    db.write(project, "delete from scheme_list")
    return project


def test_schema_does_not_depend_on_the_project():
    ro = {"type": "str", "optional": False, "readonly": True}
    rw = {"type": "str", "optional": False, "readonly": False}
    s = sc.get_scheme_schema("no_such_project")
    assert s == {"id": ro, "name": rw, "type": rw, "create_time": ro, "start_time": ro, "detail": ro}
    assert list(s) == ["id", "name", "type", "create_time", "start_time", "detail"]
    s["id"]["readonly"] = False
    assert sc.get_scheme_schema("x")["id"]["readonly"] is True
    with pytest.raises(TypeError):
        sc.get_scheme_schema(None)


def test_lookup_and_listing(schemes):
    assert sc.get_all_schemes(schemes) == []
    assert sc.get_scheme(schemes, "none") == {}
    db.write(schemes, "insert into scheme_list values (7, 'a''b', 'burst', '2024-05-01 08:30:00', null, 'd'),"
                      " (8, 'a', 'flush', '2024-05-02 00:00:00', '2024-05-03 06:00:00', null)")
    assert sc.get_scheme(schemes, "a'b") == {
        "id": "7", "name": "a'b", "type": "burst", "create_time": "2024-05-01 08:30:00",
        "start_time": "None", "detail": "d",
    }
    assert sc.get_scheme(schemes, "a")["id"] == "8"
    rows = sc.get_all_schemes(schemes)
    assert rows[0] == {
        "scheme_id": 7, "scheme_name": "a'b", "scheme_type": "burst",
        "create_time": datetime.datetime(2024, 5, 1, 8, 30), "start_time": None, "detail": "d",
    }
    assert len(rows) == 2


@pytest.mark.parametrize("args", [(None, "a"), ("p", None), ("p", 7)])
def test_text_arguments_are_required(args):
    with pytest.raises(TypeError):
        sc.get_scheme(*args)


def test_row_without_a_record_column(schemes):
    db.write(schemes, "alter table scheme_list rename column detail to remark")
    try:
        db.write(schemes, "insert into scheme_list (scheme_name) values ('x')")
        with pytest.raises(KeyError):
            sc.get_scheme(schemes, "x")
    finally:
        db.write(schemes, "alter table scheme_list rename column remark to detail")
