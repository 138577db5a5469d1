"""Emitters and initial quality: one number per owner, update with undo, owner cascade and model-file lines."""
import ast
import importlib
import math

import pytest

import api.database as db
import api.initconc as ic
import api.orificeflow as of

# module, type word, table, key field, value field, record class, cascade
KINDS = {
    "emitter": (of, "emitter", "emitters", "junction", "coefficient", of.Emitter, of.delete_emitter_by_junction),
    "quality": (ic, "quality", "quality", "node", "quality", ic.Quality, ic.delete_quality_by_node),
}


@pytest.fixture(params=list(KINDS))
def kind(request, project):
    k = KINDS[request.param]
    db.write(project, f"delete from {k[2]};")
    return (project, *k)


def rows(name, table, key, value):
    return [(r[key], r[value]) for r in db.read_all(name, f"select * from {table}")]


def last_entry(name):
    return db.read(name, "select * from operation order by id desc limit 1")


def test_schema_and_record(kind):
    pj, mod, word, table, key, value, cls, _ = kind
    assert list(getattr(mod, f"get_{word}_schema")("any").items()) == [
        (key, {"type": "str", "optional": False, "readonly": True}),
        (value, {"type": "float", "optional": True, "readonly": False})]
    r = cls({key: "J'1", value: "7", "other": 1})
    assert (r.type, getattr(r, key), getattr(r, value)) == (word, "J'1", 7.0)
    assert (r.f_type, getattr(r, f"f_{key}"), getattr(r, f"f_{value}")) == (f"'{word}'", "'J''1'", 7.0)
    assert list(r.as_dict().items()) == [("type", word), (key, "J'1"), (value, 7.0)]
    e = cls({key: 12})
    assert (getattr(e, key), getattr(e, value), getattr(e, f"f_{value}")) == ("12", None, "null")
    assert not hasattr(e, "as_id_dict")
    for bad, error in (({value: 1}, KeyError), ({key: "J", value: ""}, ValueError), ({key: "J", value: math.nan},
                       ValueError), ({key: None}, TypeError), ("J1", TypeError)):
        with pytest.raises(error):
            cls(bad)


def test_get_reads_the_row_or_gives_the_key_with_no_value(kind):
    pj, mod, word, table, key, value, *_ = kind
    db.write(pj, f"insert into {table} ({key}, {value}) values ('J''1', 0);")
    get = getattr(mod, f"get_{word}")
    got = get(pj, "J'1")
    assert list(got.items()) == [(key, "J'1"), (value, 0.0)] and type(got[value]) is float
    assert get(pj, "NOT A NODE") == {key: "NOT A NODE", value: None}
    with pytest.raises(TypeError):
        get(pj, 1)


def sql_cases(table, key, value):
    d = f"delete from {table} where {key} = 'J1';"
    i = f"\ninsert into {table} ({key}, {value}) values ('J1', {{}});"
    return [
        # stored value, operation fields, forward SQL, undo SQL, forward value, undo value
        (0.5, {value: 0.75}, d + i.format("0.75"), d + i.format("0.5"), 0.75, 0.5),
        (0.5, {}, d + i.format("0.5"), d + i.format("0.5"), 0.5, 0.5),
        (0.5, {value: None}, d, d + i.format("0.5"), None, 0.5),
        (None, {value: 2}, d + i.format("2.0"), d, 2.0, None),
        (None, {value: " 1e16 ", key: "J1", "junk": 1}, d + i.format("1e+16"), d, 1e16, None),
        (None, {}, d, d, None, None),
    ]


@pytest.mark.parametrize("case", range(6))
def test_set_rewrites_the_row_and_undo_restores_it(kind, case):
    pj, mod, word, table, key, value, *_ = kind
    stored, fields, redo, undo, fwd, back = sql_cases(table, key, value)[case]
    if stored is not None:
        db.write(pj, f"insert into {table} ({key}, {value}) values ('J1', {stored});")
    before = rows(pj, table, key, value)
    op = {"operation": "update", "type": word, key: "J1", **fields}
    built = getattr(mod, f"_set_{word}")(pj, db.ChangeSet(op))
    rec = lambda v: {"operation": "update", "type": word, key: "J1", value: v}
    assert (built.redo_sql, built.undo_sql) == (redo, undo)
    assert (built.redo_cs, built.undo_cs) == ([rec(fwd)], [rec(back)])
    assert list(built.redo_cs[0]) == ["operation", "type", key, value]
    top = last_entry(pj)["id"]
    assert getattr(mod, f"set_{word}")(pj, db.ChangeSet(op)).operations == [rec(fwd)]
    entry = last_entry(pj)
    assert entry["id"] == top + 1 and (entry["redo"], entry["undo"]) == (redo, undo)
    assert ast.literal_eval(entry["redo_cs"]) == [rec(fwd)]
    assert rows(pj, table, key, value) == ([("J1", fwd)] if fwd is not None else [])
    db.write(pj, entry["undo"])
    assert rows(pj, table, key, value) == before


def test_set_errors_write_nothing(kind):
    pj, mod, word, table, key, value, *_ = kind
    top = last_entry(pj)["id"]
    setter = getattr(mod, f"set_{word}")
    for op, error in (({value: 1}, KeyError), ({key: "J1", value: "much"}, ValueError), ({key: 5}, TypeError)):
        with pytest.raises(error):
            setter(pj, db.ChangeSet(op))
    with pytest.raises(IndexError):
        setter(pj, db.ChangeSet())
    assert rows(pj, table, key, value) == [] and last_entry(pj)["id"] == top


def test_owner_cascade_clears_the_value(kind):
    pj, mod, word, table, key, value, _, cascade = kind
    db.write(pj, f"insert into {table} ({key}, {value}) values ('J''1', 3), ('J''1', 4);")
    assert cascade(pj, "J9").operations == []
    out = cascade(pj, "J'1")
    assert out.operations == [{"operation": "update", "type": word, key: "J'1", value: None}]
    assert len(rows(pj, table, key, value)) == 2
    getattr(mod, f"set_{word}")(pj, db.ChangeSet(out.operations[0]))
    assert rows(pj, table, key, value) == []
    db.write(pj, last_entry(pj)["undo"])
    assert rows(pj, table, key, value) == [("J'1", 3.0)]  # one row per owner after an update


@pytest.mark.parametrize("line, values", [
    ("J1 0.5", "'J1', 0.5"),
    ("J1 1 ;initial", "'J1', 1.0"),
    ("  j'1\t1e-5  ", "'j''1', 1e-05"),
    ("J1 2 3 4", "'J1', 2.0"),
])
def test_netimport_lines(kind, line, values):
    pj, mod, word, table, key, value, *_ = kind
    assert getattr(mod, f"netimport_{word}")(line) == f"insert into {table} ({key}, {value}) values ({values});"


@pytest.mark.parametrize("line, error", [("J1", IndexError), ("J1 ;x", IndexError), ("J1 0.5;x", ValueError),
                                         ("J1 inf", ValueError), (None, TypeError)])
def test_netimport_refuses_bad_lines(kind, line, error):
    with pytest.raises(error):
        getattr(kind[1], f"netimport_{kind[2]}")(line)


@pytest.mark.parametrize("module, reader, line, missing", [
    ("orificeflow", "netimport_emitter", "J1", "an emitter line has no coefficient"),
    ("initconc", "netimport_quality", "N1", "a quality line has no quality"),
    ("injectset", "netimport_source", "N1 CONCEN", "a source line has no strength"),
    ("blendmodel", "netimport_mixing", "T1", "a mixing line has no model"),
    ("linkmode", "netimport_status", "", "a status line has no link")])
def test_short_lines_name_what_they_lack_in_the_hosts_words(module, reader, line, missing):
    with pytest.raises(IndexError) as caught:
        getattr(importlib.import_module(f"api.{module}"), reader)(line)
    assert str(caught.value) == missing + " (list index out of range)"


def test_netexport_lines(kind):
    pj, mod, word, table, key, value, *_ = kind
    export = getattr(mod, f"netexport_{word}")
    assert export(pj) == []
    db.write(pj, f"insert into {table} ({key}, {value}) values ('J1', 2), ('j2', 0.00001);")
    assert export(pj) == ["J1 2.0", "j2 1e-05"]


def test_initial_quality_of_a_real_file(project, networks):
    db.write(project, "delete from quality;")
    section = (networks / "Net1.inp").read_text().split("[QUALITY]", 1)[1].split("[", 1)[0]
    lines = [l.strip() for l in section.splitlines() if l.strip() and not l.strip().startswith(";")]
    db.write(project, "".join(ic.netimport_quality(l) for l in lines))
    assert [l.split() for l in ic.netexport_quality(project)] == [
        [l.split()[0], str(float(l.split()[1]))] for l in lines]
    assert ic.get_quality(project, lines[0].split()[0])["quality"] == float(lines[0].split()[1])
