"""Project sessions, the catalogue on the server, and the copy by dump and restore."""
import os

import pytest

import api.connection as connection
import api.database as database
import api.dbsettings as dbsettings
import api.project as pm

DatabaseError = connection.DatabaseError


def test_registry_is_shared_and_sessions_open_once(project):
    assert pm.conn is connection.g_conn_dict is database.conn
    c = connection.g_conn_dict[project]
    pm.open_project(project)
    assert connection.g_conn_dict[project] is c
    pm.close_project(project)
    assert not pm.is_project_open(project) and c.closed
    pm.close_project(project)  # not open: nothing happens
    pm.open_project(project)
    assert pm.is_project_open(project) and connection.g_conn_dict[project] is not c


def test_open_missing_database_raises_and_stays_closed():
    with pytest.raises(DatabaseError) as err:
        pm.open_project("no_such_project_db")
    assert not pm.is_project_open("no_such_project_db")
    assert dbsettings.get_pg_password() not in str(err.value)


@pytest.mark.parametrize("fn", [pm.open_project, pm.is_project_open, pm.close_project,
                                pm.have_project, pm.create_project, pm.delete_project])
@pytest.mark.parametrize("bad", [None, b"p1", 1])
def test_names_must_be_text(fn, bad):
    with pytest.raises(TypeError):
        fn(bad)


def test_catalogue_create_copy_case_and_delete(project, scratch_projects):
    scratch_projects += ["Case_P", "case_p", "Case_P copy"]
    assert not ({"postgres", "template0", "template1", "project"} & set(pm.list_project()))
    assert pm.have_project("postgres") and pm.have_project("project")
    assert not pm.have_project("it's not there")
    pm.create_project("Case_P")
    pm.create_project("case_p")
    with pytest.raises(DatabaseError):
        pm.create_project("Case_P")
    pm.copy_project("Case_P", "Case_P copy")
    assert {"Case_P", "case_p", "Case_P copy"} <= set(pm.list_project())
    pm.open_project("Case_P")
    pm.open_project("case_p")
    assert connection.g_conn_dict["Case_P"] is not connection.g_conn_dict["case_p"]
    pm.delete_project("Case_P")  # ends the open session too, but the entry stays
    assert pm.is_project_open("Case_P") and not pm.have_project("Case_P")
    pm.close_project("Case_P")
    pm.close_project("case_p")


@pytest.mark.parametrize("name", ["postgres", "template0", "template1", "project", dbsettings.pg_name])
def test_delete_refuses_server_databases(name):
    with pytest.raises(ValueError):
        pm.delete_project(name)
    assert pm.have_project(name)


def test_clean_keeps_server_databases_and_excluded(project, scratch_projects):
    scratch_projects += ["clean_a", "clean_b"]
    pm.create_project("clean_a")
    pm.create_project("clean_b")
    with pytest.raises(TypeError):
        pm.clean_project("clean_a")
    excluded = [project, "clean_b", "never_made"]
    pm.clean_project(excluded)
    assert excluded == [project, "clean_b", "never_made"]
    names = set(pm.list_project())
    assert "clean_a" not in names and {project, "clean_b"} <= names
    assert pm.have_project("project") and pm.have_project(dbsettings.pg_name)


def test_copy_ex_with_excluded_history(project, scratch_projects, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    scratch_projects.append("copy ex")
    database.write(project, "insert into _node (id, type) values ('J1', 'junction');"
                            "update current_operation set id = 7;")
    database.write(project, "insert into operation (id, redo, undo, parent, redo_cs, undo_cs) "
                            "values (5, 'r', 'u', 0, '[]', '[]')")
    pm.CopyProjectEx()(project, "copy ex", ["operation", "batch_operation", "_link"])
    assert (tmp_path / "source_db_structure.dump").exists() and (tmp_path / "source_db.dump").exists()
    pm.open_project("copy ex")
    rows = lambda sql: database.read_all("copy ex", sql)
    assert rows("select id, redo, undo, redo_cs, undo_cs from operation") == [
        {"id": 0, "redo": "", "undo": "", "redo_cs": "", "undo_cs": ""}]
    assert rows("select id from batch_operation") == [{"id": 0}]
    assert rows("select id from current_operation") == [{"id": 7}]
    assert rows("select option from operation_table") == [{"option": "operation"}]
    assert rows("select id from _node") == [{"id": "J1"}]
    assert rows("select count(*) as n from _link") == [{"n": 0}]


def test_copy_ex_failures_are_reported(scratch_projects, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    scratch_projects += ["copy fail", "copy nopw"]
    (tmp_path / "source_db.dump").write_text("stale")
    with pytest.raises(RuntimeError, match="pg_dump"):
        pm.CopyProjectEx()("no such source", "copy fail")
    assert not (tmp_path / "source_db.dump").exists()  # a stale dump never reaches a new database
    with pytest.raises(DatabaseError):  # the new name already exists: nothing is dumped
        pm.CopyProjectEx()("project", "copy fail")
    monkeypatch.setattr(dbsettings, "pg_password", None)
    with pytest.raises(RuntimeError, match="password"):
        pm.CopyProjectEx()("project", "copy nopw")
    with pytest.raises(TypeError):
        pm.CopyProjectEx()("project", None)
