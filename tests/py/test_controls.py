"""Control and rule lines: stored verbatim one row per line, replaced whole with undo."""
import ast
import types

import pytest

import api.condactions as condactions
import api.database as db
import api.ifthenset as ifthenset

# (module, table and record key, type word)
SECTIONS = [(condactions, "controls", "control"), (ifthenset, "rules", "rule")]


@pytest.fixture(params=SECTIONS, ids=[s[2] for s in SECTIONS])
def section(request, project):
    """One of the two sections, emptied; its functions under their common names."""
    mod, table, word = request.param
    db.write(project, f"delete from {table};")
    fn = lambda verb: getattr(mod, verb.format(word))  # noqa: E731
    read_line = fn("netimport_{}")
    return types.SimpleNamespace(
        name=project, key=table, type_word=word,
        schema=fn("get_{}_schema"), get=fn("get_{}"), build=fn("_set_{}"), set=fn("set_{}"),
        read_line=read_line, export=fn("netexport_{}"),
        load=lambda lines: db.write(project, "".join(read_line(line) for line in lines)),
        update=lambda lines: db.ChangeSet({"operation": "update", "type": word, table: lines}))


def last_entry(name):
    return db.read(name, "select redo, undo, redo_cs, undo_cs from operation order by id desc limit 1")


def entry_count(name):
    return db.read(name, "select count(*) as n from operation")["n"]


def test_schema_and_empty_section(section):
    assert section.schema("") == {section.key: {"type": "str_list", "optional": False, "readonly": False}}
    assert section.get(section.name) == {section.key: []}
    assert section.export(section.name) == []


def test_line_reader(section):
    t = section.key
    assert section.read_line("LINK 9 OPEN IF NODE 2 BELOW 110 ;it's low") == (
        f"insert into {t} (line) values ('LINK 9 OPEN IF NODE 2 BELOW 110 ;it''s low');")
    with pytest.raises(TypeError):
        section.read_line(None)


def test_update_replaces_the_whole_list_with_undo(section):
    t = section.key
    old = ["LINK 1 OPEN AT TIME 1", "LINK 1 CLOSED AT TIME 2 ;note", "LINK 'x' OPEN"]
    section.load(old)
    new = ["LINK 2 OPEN", "LINK 3 CLOSED"]
    cs = section.update(new)
    out = section.set(section.name, cs)
    assert out.operations == [{"operation": "update", "type": section.type_word, t: new}]
    assert out.operations[0][t] is new
    entry = last_entry(section.name)
    assert entry["redo"] == (f"delete from {t};\ninsert into {t} (line) values ('LINK 2 OPEN');\n"
                             f"insert into {t} (line) values ('LINK 3 CLOSED');")
    assert entry["undo"] == (f"delete from {t};\ninsert into {t} (line) values ('LINK 1 OPEN AT TIME 1');\n"
                             f"insert into {t} (line) values ('LINK 1 CLOSED AT TIME 2 ;note');\n"
                             f"insert into {t} (line) values ('LINK ''x'' OPEN');")
    assert ast.literal_eval(entry["undo_cs"]) == [{"operation": "update", "type": section.type_word, t: old}]
    assert section.get(section.name) == {t: new}
    db.write(section.name, entry["undo"])
    assert section.export(section.name) == old


def test_empty_lists(section):
    t = section.key
    built = section.build(section.name, section.update(["LINK 1 OPEN"]))
    assert built.undo_sql == f"delete from {t};"
    section.set(section.name, section.update(["LINK 1 OPEN"]))
    built = section.build(section.name, section.update([]))
    assert built.redo_sql == f"delete from {t};"
    assert built.undo_sql == f"delete from {t};\ninsert into {t} (line) values ('LINK 1 OPEN');"
    section.set(section.name, section.update([]))
    assert section.get(section.name) == {t: []} and section.export(section.name) == []


@pytest.mark.parametrize("make, error", [
    (lambda s: db.ChangeSet(), IndexError),
    (lambda s: db.ChangeSet({"operation": "update", "type": s.type_word}), KeyError),
    # A text is not a list of lines: never one row per character.
    (lambda s: s.update("LINK 1 OPEN"), TypeError),
    (lambda s: s.update(("LINK 1 OPEN",)), TypeError),
    (lambda s: s.update(None), TypeError),
    (lambda s: s.update(["LINK 1 OPEN", None]), TypeError),
])
def test_refused_updates_write_nothing(section, make, error):
    section.load(["LINK 5 OPEN"])
    before = entry_count(section.name)
    with pytest.raises(error):
        section.set(section.name, make(section))
    assert section.get(section.name) == {section.key: ["LINK 5 OPEN"]}
    assert entry_count(section.name) == before


def test_model_file_section_comes_back_in_order(section, networks):
    """The CONTROLS lines of a real model, read as import reads them (stripped; blank and
    comment lines left out), are exported in file order with their notes."""
    lines, inside = [], False
    for raw in (networks / "Net3.inp").read_text().splitlines():
        line = raw.strip()
        if line.startswith("["):
            inside = line.upper() == "[CONTROLS]"
        elif inside and line and not line.startswith(";"):
            lines.append(line)
    assert len(lines) == 6
    section.load(lines)
    assert section.export(section.name) == lines
