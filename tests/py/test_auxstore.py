"""The key/value store: listings, one value, and the change of one key with undo."""
import pytest

import api.auxstore as aux
import api.database as db


def last_entry(name):
    return db.read(name, "select redo, undo from operation order by id desc limit 1")


def entry_count(name):
    return db.read(name, "select count(*) as n from operation")["n"]


def change(key, value):
    return db.ChangeSet({"operation": db.API_UPDATE, "type": "auxstore", "key": key, "value": value})


@pytest.fixture
def store(project):
    db.write(project, "delete from auxstore")
    return project


def test_reads_of_an_empty_and_a_filled_store(store):
    assert aux.get_all_auxstore_keys(store) == []
    assert aux.get_all_auxstore(store) == {}
    assert aux.get_auxstore(store, "absent") is None
    db.write(store, "insert into auxstore values ('a', '1'), ('b', null), ('it''s', 'x''y')")
    assert aux.get_all_auxstore_keys(store) == ["a", "b", "it's"]
    assert aux.get_all_auxstore(store) == {"a": "1", "b": None, "it's": "x'y"}
    assert aux.get_auxstore(store, "it's") == "x'y"
    assert aux.get_auxstore(store, "b") is None


def test_empty_key_needs_no_database():
    assert aux.get_auxstore("no_such_project", "") is None


@pytest.mark.parametrize("args", [(None,), (5,)])
def test_text_arguments_are_required(store, args):
    with pytest.raises(TypeError):
        aux.get_auxstore(store, *args)
    with pytest.raises(TypeError):
        aux.get_all_auxstore(*args)
    with pytest.raises(TypeError):
        aux.get_all_auxstore_keys(*args)
    with pytest.raises(TypeError):
        aux.set_auxstore(*args, change("k", "v"))


def test_two_rows_for_one_key(store):
    db.write(store, "insert into auxstore values ('k', 'first'), ('k', 'second')")
    assert aux.get_auxstore(store, "k") == "first"
    assert aux.get_all_auxstore(store) == {"k": "second"}
    assert aux.get_all_auxstore_keys(store) == ["k", "k"]


def test_new_key_then_removed(store):
    before = entry_count(store)
    cs = aux.set_auxstore(store, change("k", "v"))
    assert aux.get_auxstore(store, "k") == "v"
    assert last_entry(store) == {
        "redo": "delete from auxstore where key = 'k';insert into auxstore (key, value) values ('k', 'v');",
        "undo": "delete from auxstore where key = 'k';",
    }
    assert entry_count(store) == before + 1
    built = aux._set_auxstore(store, change("k", None))
    assert built.redo_sql == "delete from auxstore where key = 'k';"
    assert built.undo_sql == "delete from auxstore where key = 'k';insert into auxstore (key, value) values ('k', 'v');"
    assert built.redo_cs == [{"operation": db.API_UPDATE, "type": "auxstore", "key": "k", "value": None}]
    assert built.undo_cs == [{"operation": db.API_UPDATE, "type": "auxstore", "key": "k", "value": "v"}]
    aux.set_auxstore(store, change("k", None))
    assert aux.get_auxstore(store, "k") is None and aux.get_all_auxstore_keys(store) == []
    assert isinstance(cs, db.ChangeSet)


def test_absent_key_removed_is_still_submitted(store):
    built = aux._set_auxstore(store, change("gone", None))
    assert built.redo_sql == built.undo_sql == "delete from auxstore where key = 'gone';"
    assert built.redo_cs[0]["value"] is None and built.undo_cs[0]["value"] is None
    before = entry_count(store)
    aux.set_auxstore(store, change("gone", None))
    assert entry_count(store) == before + 1


@pytest.mark.parametrize("value, stored", [
    (5, "5"), (2.5, "2.5"), (10.0, "10.0"), ("", ""), (True, "True"), ("it's", "it's"), ([1, "a"], "[1, 'a']"),
])
def test_value_text_forms(store, value, stored):
    aux.set_auxstore(store, change("o'k", "old"))
    built = aux._set_auxstore(store, change("o'k", value))
    assert built.redo_cs[0]["value"] == value and built.undo_cs[0]["value"] == "old"
    aux.set_auxstore(store, change("o'k", value))
    assert aux.get_auxstore(store, "o'k") == stored
    assert aux.get_all_auxstore(store) == {"o'k": stored}


def test_non_finite_value_is_refused(store):
    with pytest.raises(ValueError):
        aux.set_auxstore(store, change("k", float("nan")))
    assert aux.get_all_auxstore(store) == {}


@pytest.mark.parametrize("cs", [
    db.ChangeSet(),
    "two",
    db.ChangeSet({"key": "k"}),
    db.ChangeSet({"value": "v"}),
    db.ChangeSet({"key": None, "value": "v"}),
    db.ChangeSet({"key": "", "value": "v"}),
])
def test_refused_change_sets(store, cs):
    if cs == "two":
        cs = change("k", "v")
        cs.merge(change("j", "w"))
    before = entry_count(store)
    assert aux.set_auxstore(store, cs).operations == []
    assert entry_count(store) == before and aux.get_all_auxstore(store) == {}


def test_key_of_another_type_fails_before_writing(store):
    before = entry_count(store)
    with pytest.raises(TypeError):
        aux.set_auxstore(store, change(5, "v"))
    assert entry_count(store) == before


def test_builder_checks_nothing(store):
    with pytest.raises(IndexError):
        aux._set_auxstore(store, db.ChangeSet())
    with pytest.raises(KeyError):
        aux._set_auxstore(store, db.ChangeSet({"key": "k"}))


def test_undo_record_runs_back_through_the_executor(store):
    aux.set_auxstore(store, change("k", "old"))
    built = aux._set_auxstore(store, change("k", "new"))
    aux.set_auxstore(store, change("k", "new"))
    aux.set_auxstore(store, db.ChangeSet(built.undo_cs[0]))
    assert aux.get_auxstore(store, "k") == "old"
