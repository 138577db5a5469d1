"""Map backdrop: the one text, its keyed replacement with undo, BACKDROP lines."""
import ast

import pytest

import api.database as db
import api.mapunderlay as mu


def stored(project):
    return [r["content"] for r in db.read_all(project, "select content from backdrop")]


def change(content):
    return db.ChangeSet({"operation": "update", "type": "backdrop", "content": content})


def test_new_project_and_schema(project):
    assert mu.get_backdrop(project) == {"content": ""}
    assert mu.get_backdrop_schema(project) == {"content": {"type": "str", "optional": False, "readonly": False}}
    assert mu.netexport_backdrop(project) == [""]
    with pytest.raises(TypeError):
        mu.get_backdrop(None)


def test_changes_and_undo_in_reverse_order(project):
    db.write(project, "update backdrop set content = 'A';")
    first = mu._set_backdrop(project, change("it's\nB"))
    assert first.redo_sql == "update backdrop set content = 'it''s\nB' where content = 'A';"
    assert first.undo_sql == "update backdrop set content = 'A' where content = 'it''s\nB';"
    assert first.redo_cs == [{"operation": "update", "type": "backdrop", "content": "it's\nB"}]
    assert first.undo_cs == [{"operation": "update", "type": "backdrop", "content": "A"}]
    assert stored(project) == ["A"]  # the builder writes nothing

    assert mu.set_backdrop(project, change("it's\nB")).operations == first.redo_cs
    second = mu.set_backdrop(project, change("C"))
    assert second.operations == [{"operation": "update", "type": "backdrop", "content": "C"}]
    assert stored(project) == ["C"]
    undos = db.read_all(project, "select undo, undo_cs from operation where id > 0 order by id desc limit 2")
    assert ast.literal_eval(undos[0]["undo_cs"]) == [{"operation": "update", "type": "backdrop",
                                                      "content": "it's\nB"}]
    for entry in undos:
        db.write(project, entry["undo"])
    assert stored(project) == ["A"]


def test_same_text_and_stale_text(project):
    db.write(project, "update backdrop set content = 'S';")
    n = db.read(project, "select count(*) as n from operation")["n"]
    mu.set_backdrop(project, change("S"))
    assert stored(project) == ["S"] and db.read(project, "select count(*) as n from operation")["n"] == n + 1
    built = mu._set_backdrop(project, change("T"))
    db.write(project, "update backdrop set content = 'changed meanwhile';")
    db.write(project, built.redo_sql)  # keyed by the text it read: changes nothing now
    assert stored(project) == ["changed meanwhile"]


@pytest.mark.parametrize("cs, error", [(db.ChangeSet(), IndexError),
                                       (db.ChangeSet({"operation": "update", "type": "backdrop"}), KeyError)])
def test_errors(project, cs, error):
    with pytest.raises(error):
        mu.set_backdrop(project, cs)


@pytest.mark.parametrize(
    "section, statement",
    [
        ([], ""),
        (["DIMENSIONS 0 0 100 100", "UNITS None", ";it's a comment"],
         "update backdrop set content = 'DIMENSIONS 0 0 100 100\nUNITS None\n;it''s a comment';"),
        ([";only comments"], "update backdrop set content = ';only comments';"),
    ],
)
def test_backdrop_section_reader(section, statement):
    assert mu.netimport_backdrop(section) == statement


def test_backdrop_section_round_trip(project):
    db.write(project, "update backdrop set content = 'kept';")
    db.write(project, mu.netimport_backdrop([]))
    assert stored(project) == ["kept"]
    db.write(project, mu.netimport_backdrop(["DIMENSIONS 1 2 3 4", "OFFSET 0 0"]))
    assert mu.netexport_backdrop(project) == ["DIMENSIONS 1 2 3 4", "OFFSET 0 0"]
    db.write(project, "update backdrop set content = E'a\\n\\nb\\n';")
    assert mu.netexport_backdrop(project) == ["a", "", "b", ""]
    with pytest.raises(TypeError):
        mu.netimport_backdrop(("a",))
    with pytest.raises(TypeError):
        mu.netimport_backdrop([1])
