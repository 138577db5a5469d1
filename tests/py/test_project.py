"""Project sessions, the catalogue on the server, and the copy by dump and restore."""
import os
import re
import subprocess

import pytest

import api.connection as connection
import api.database as database
import api.dbsettings as dbsettings
import api.project as pm
from conftest import TEST_CLUSTER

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
    for dump in ("source_db_structure.dump", "source_db.dump"):  # they hold the whole model
        assert (tmp_path / dump).stat().st_mode & 0o777 == 0o600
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


LONG = "n" * 64  # one byte over what the server keeps: it would be cut to another project's name
WIDE = "é" * 32  # 64 bytes in UTF-8
REFUSED = ["", LONG, WIDE, "~import~0123456789abcdef", "project", "postgres", "template0", "template1",
           dbsettings.pg_name]


def entries_taking_a_new_name(project):
    import api.netimport as ni
    cs = database.ChangeSet({"inp": "[JUNCTIONS]\nJ1 5\n[END]\n"})
    return {
        "open": pm.open_project, "create": pm.create_project, "delete": pm.delete_project,
        "copy into": lambda n: pm.copy_project(project, n),
        "copy by dump into": lambda n: pm.CopyProjectEx()(project, n),
        "make for a dump": lambda n: pm.CopyProjectEx.create_database(connection.g_conn_dict[project], n),
        "restore into": pm.CopyProjectEx.execute_pg_restore,
        "import into": lambda n: ni.import_inp(n, cs, "2"),
        "read a file into": lambda n: ni.read_inp(n, "no such file.inp"),
    }


@pytest.mark.parametrize("name", REFUSED)
def test_names_a_project_cannot_take_are_refused_before_anything_is_sent(project, name):
    for entry, fn in entries_taking_a_new_name(project).items():
        with pytest.raises(ValueError):
            fn(name)
        assert not pm.is_project_open(name), entry
    kept = name.encode()[:63].decode(errors="ignore")  # what the server would have made of it
    assert name in REFUSED[4:] or not pm.have_project(kept)


@pytest.mark.parametrize("name", ["a/b", "/a", "a/", "/"])
def test_a_name_with_a_path_separator_makes_no_project(project, name):
    """Every call is refused such a name that would make a project of it, as
    the import is; so no project exists that the import cannot take."""
    for entry, fn in entries_taking_a_new_name(project).items():
        if entry in ("open", "delete"):
            continue
        with pytest.raises(ValueError, match=f"^a project name holds no path separator: {re.escape(name)}$"):
            fn(name)
        assert not pm.have_project(name), entry


def test_a_project_named_with_a_path_separator_earlier_opens_and_deletes(project, scratch_projects):
    scratch_projects.append("made/earlier")
    database.write(project, 'create database "made/earlier" with template = project')
    pm.open_project("made/earlier")
    assert database.read("made/earlier", "select current_database() as d")["d"] == "made/earlier"
    pm.close_project("made/earlier")
    pm.delete_project("made/earlier")
    assert not pm.have_project("made/earlier")


@pytest.mark.parametrize("name", ["", LONG, WIDE])
def test_a_copy_source_is_a_name_the_server_keeps(name, scratch_projects):
    scratch_projects.append("copy_target")
    with pytest.raises(ValueError):
        pm.copy_project(name, "copy_target")
    with pytest.raises(ValueError):
        pm.CopyProjectEx()(name, "copy_target")
    with pytest.raises(ValueError):
        pm.CopyProjectEx.execute_pg_dump(name)
    assert not pm.have_project("copy_target")


def test_a_name_of_63_bytes_is_a_project(scratch_projects):
    name = "é" * 31 + "a"
    scratch_projects.append(name)
    pm.create_project(name)
    pm.open_project(name)
    assert database.read(name, "select current_database() as d")["d"] == name
    pm.close_project(name)
    pm.delete_project(name)
    assert not pm.have_project(name)


def backend_pid(name):
    return database.read(name, "select pg_backend_pid() as pid")["pid"]


def with_table(scratch_projects, name):
    """A new open project holding an empty table t (v int)."""
    scratch_projects.append(name)
    pm.create_project(name)
    pm.open_project(name)
    database.write(name, "create table t (v int)")


def test_a_dropped_connection_is_made_again_by_the_next_call(project, scratch_projects):
    with_table(scratch_projects, "dropped")
    for call in [lambda: backend_pid("dropped"),
                 lambda: database.write("dropped", "insert into t values (1)"),
                 lambda: connection.g_conn_dict["dropped"].execute("select 1")]:
        pid = backend_pid("dropped")
        database.read(project, f"select pg_terminate_backend({pid})")
        with pytest.raises(DatabaseError):
            call()  # the call that meets the break reports it
        assert pm.is_project_open("dropped")
        assert backend_pid("dropped") != pid
    assert database.read_all("dropped", "select v from t") == []  # the failed write was not run again


def test_a_connection_dropped_inside_a_transaction_runs_nothing_until_rolled_back(project, scratch_projects):
    with_table(scratch_projects, "dropped_tx")
    database.write("dropped_tx", "begin; insert into t values (1)")
    database.read(project, f"select pg_terminate_backend({backend_pid('dropped_tx')})")
    for _ in range(2):  # the break, then a new session that holds the lost transaction's place
        with pytest.raises(DatabaseError):
            database.write("dropped_tx", "insert into t values (2)")
    database.write("dropped_tx", "rollback")
    assert database.read_all("dropped_tx", "select v from t") == []
    database.write("dropped_tx", "insert into t values (3)")
    assert database.read_all("dropped_tx", "select v from t") == [{"v": 3}]


def test_a_lost_transaction_stays_lost_while_the_server_is_away_and_after(project, scratch_projects):
    with_table(scratch_projects, "stopped_tx")
    database.write("stopped_tx", "begin; insert into t values (1)")
    subprocess.run([*TEST_CLUSTER, "stop"], check=True)
    try:
        for _ in range(2):  # the break, then an attempt to connect again that fails
            with pytest.raises(DatabaseError):
                database.write("stopped_tx", "insert into t values (2)")
    finally:
        subprocess.run([*TEST_CLUSTER, "start"], check=True)
        for name, conn in list(connection.g_conn_dict.items()):
            if name != "stopped_tx":
                with pytest.raises(DatabaseError):  # every other session meets the break once
                    conn.execute("select 1")
    for _ in range(2):  # the server is back: still the lost transaction, until its owner rolls it back
        with pytest.raises(DatabaseError):
            database.write("stopped_tx", "insert into t values (3)")
    database.write("stopped_tx", "rollback")
    assert database.read_all("stopped_tx", "select v from t") == []


def test_a_lost_transaction_holds_every_module_and_a_later_idle_break_is_only_a_break(project, scratch_projects):
    import api.plainnodes as pn

    def add(id):
        pn.add_junction("dropped_edit", database.ChangeSet(
            {"operation": database.API_ADD, "type": "junction", "id": id, "x": 1.0, "y": 2.0, "elevation": 3.0}))

    def drop():
        database.read(project, f"select pg_terminate_backend({backend_pid('dropped_edit')})")

    def junctions():
        return [r["id"] for r in database.read_all("dropped_edit", "select id from junctions order by id")]

    scratch_projects.append("dropped_edit")
    pm.create_project("dropped_edit")
    pm.open_project("dropped_edit")
    database.write("dropped_edit", "begin")
    add("J1")
    drop()
    with pytest.raises(DatabaseError):  # the break, met by one module
        database.read("dropped_edit", "select 1 as one")
    with pytest.raises(DatabaseError):  # another module takes the connection up again: still the lost transaction
        add("J2")
    database.write("dropped_edit", "rollback")
    assert junctions() == []
    drop()  # idle now: the next call meets the break, the one after it runs
    with pytest.raises(DatabaseError):
        database.read("dropped_edit", "select 1 as one")
    add("J3")
    assert junctions() == ["J3"]
