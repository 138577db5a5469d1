"""The title: its one stored text, its update with undo, and the TITLE lines."""
import ast

import pytest

import api.closingmark as closingmark
import api.database as db
import api.netcaption as nc


def last_entry(name):
    return db.read(name, "select redo, undo, redo_cs, undo_cs from operation order by id desc limit 1")


def entry_count(name):
    return db.read(name, "select count(*) as n from operation")["n"]


def import_title(name, lines):
    """What import does with the whole section: the reader's SQL, written outside the history."""
    db.write(name, nc.netimport_title(lines))


def title_section(path):
    """The TITLE lines of a model file as import hands them over: stripped, blank ones left out."""
    lines, inside = [], False
    for raw in path.read_text().splitlines():
        line = raw.strip()
        if line.startswith("["):
            inside = line.upper() == "[TITLE]"
        elif inside and line:
            lines.append(line)
    return lines


def test_schema_and_the_fresh_title(project):
    assert nc.get_title_schema("") == {"value": {"type": "str", "optional": False, "readonly": False}}
    assert nc.get_title(project) == {"value": ""}


@pytest.mark.parametrize("lines, sql", [
    ([], ""),
    (["Net A", "; made by hand", "third"], "update title set value = 'Net A\n; made by hand\nthird';"),
    (["it's mine"], "update title set value = 'it''s mine';"),
])
def test_section_reader(lines, sql):
    assert nc.netimport_title(lines) == sql


def test_section_survives_import_and_export(project, networks):
    lines = ["Net A", "; made by hand", "it's third"]
    import_title(project, lines)
    assert nc.get_title(project) == {"value": "Net A\n; made by hand\nit's third"}
    assert nc.netexport_title(project) == lines
    # A header with nothing under it leaves the title alone.
    import_title(project, [])
    assert nc.netexport_title(project) == lines
    net1 = title_section(networks / "Net1.inp")
    import_title(project, net1)
    assert nc.netexport_title(project) == net1 and len(net1) == 3


def test_update_with_undo(project):
    import_title(project, ["before"])
    before = entry_count(project)
    cs = db.ChangeSet({"operation": "update", "type": "title", "value": "line one\nline two"})
    out = nc.set_title(project, cs)
    assert out.operations == [{"operation": "update", "type": "title", "value": "line one\nline two"}]
    assert nc.get_title(project) == {"value": "line one\nline two"}
    assert nc.netexport_title(project) == ["line one", "line two"]
    entry = last_entry(project)
    assert entry_count(project) == before + 1
    assert entry["redo"] == "update title set value = 'line one\nline two';"
    assert entry["undo"] == "update title set value = 'before';"
    assert ast.literal_eval(entry["undo_cs"]) == [{"operation": "update", "type": "title", "value": "before"}]
    db.write(project, entry["undo"])
    assert nc.get_title(project) == {"value": "before"}


def test_empty_title_exports_one_empty_line(project):
    nc.set_title(project, db.ChangeSet({"value": ""}))
    assert nc.netexport_title(project) == [""]
    # Read back as import reads it, the empty line is dropped and the title stays.
    import_title(project, [line for line in nc.netexport_title(project) if line.strip()])
    assert nc.get_title(project) == {"value": ""}
    # A text ending in a line feed, which no update stores, exports an empty last line.
    db.write(project, "update title set value = 'ends\n';")
    assert nc.netexport_title(project) == ["ends", ""]


def test_null_stored_title(project):
    db.write(project, "update title set value = null;")
    assert nc.get_title(project) == {"value": None}
    assert nc.netexport_title(project) == [""]
    built = nc._set_title(project, db.ChangeSet({"value": "x"}))
    assert built.undo_sql == "update title set value = null;"
    assert built.undo_cs == [{"operation": "update", "type": "title", "value": None}]


@pytest.mark.parametrize("cs, error", [
    (db.ChangeSet(), IndexError),
    (db.ChangeSet({"operation": "update", "type": "title"}), KeyError),
    (db.ChangeSet({"operation": "update", "type": "title", "value": None}), TypeError),
    (db.ChangeSet({"operation": "update", "type": "title", "value": 5}), TypeError),
])
def test_refused_updates_write_nothing(project, cs, error):
    import_title(project, ["kept"])
    before = entry_count(project)
    with pytest.raises(error):
        nc.set_title(project, cs)
    assert nc.get_title(project) == {"value": "kept"} and entry_count(project) == before


@pytest.mark.parametrize("section", ["one line", ("a", "b"), ["a", 1], ["a", None]])
def test_section_reader_takes_a_list_of_text(section):
    with pytest.raises(TypeError):
        nc.netimport_title(section)


def test_end_section_module_binds_nothing():
    assert [n for n in vars(closingmark) if not n.startswith("__")] == []
