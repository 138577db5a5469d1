"""Texts the model can hold: ids a model file carries and text the host cannot encode."""
import pytest

import api.consumeset as cm
import api.database as db
import api.mapnotes as mn
import api.plainnodes as pn
import api.project as pm

LONE = "a\udc80b"  # a lone surrogate: no UTF-8 form


@pytest.fixture
def pj(project):
    db.write(project, "delete from labels; delete from demands; delete from junctions; delete from coordinates;"
                      "delete from _node;")
    db.write(project, pn._add_junction(project, db.ChangeSet({"id": "J1", "x": 0, "y": 0, "elevation": 1})).redo_sql)
    return project


def surrogate_cases(project):
    return [
        ("label", lambda: mn.add_label(project, db.ChangeSet({"x": 1, "y": 2, "label": LONE}))),
        ("category", lambda: cm.set_demand(project, db.ChangeSet(
            {"junction": "J1", "demands": [{"demand": 1, "category": LONE}]}))),
        ("pattern", lambda: cm.set_demand(project, db.ChangeSet(
            {"junction": "J1", "demands": [{"demand": 1, "pattern": LONE}]}))),
        ("id", lambda: pn.add_junction(project, db.ChangeSet({"id": LONE, "x": 0, "y": 0, "elevation": 1}))),
        ("name", lambda: pm.open_project(LONE)),
    ]


@pytest.mark.parametrize("case", range(5))
def test_unencodable_text_is_the_hosts_encode_error_naming_the_argument(pj, case):
    argument, call = surrogate_cases(pj)[case]
    before = db.read(pj, "select count(*) as n from operation")["n"]
    with pytest.raises(UnicodeEncodeError, match=f"in {argument}$"):
        call()
    assert db.read(pj, "select count(*) as n from operation")["n"] == before
