"""Reaction settings: the global key/value record, the coefficients of single
pipes and tanks with their update, undo and cascades, and the REACTIONS lines."""
import ast
import math

import pytest

import api.database as db
import api.kineticset as ks

U = db.API_UPDATE
KEYS = ["ORDER BULK", "ORDER WALL", "ORDER TANK", "GLOBAL BULK", "GLOBAL WALL", "LIMITING POTENTIAL",
        "ROUGHNESS CORRELATION"]
PIPE_DELETES = ("delete from reactions_pipe_bulk where pipe = 'P1';\n"
                "delete from reactions_pipe_wall where pipe = 'P1';")


@pytest.fixture
def fresh(project):
    stored = ks.get_reaction(project)
    db.write(project, "delete from reactions_pipe_bulk; delete from reactions_pipe_wall; delete from reactions_tank;")
    yield project
    db.write(project, "".join(f"update reactions set value = '{v}' where key = '{k}';" for k, v in stored.items()))


def test_global_settings(fresh):
    schema = ks.get_reaction_schema("")
    assert list(schema) == KEYS and all(d is ks.element_schema for d in schema.values())
    assert sorted(ks.get_reaction(fresh)) == sorted(KEYS)
    old = ks.get_reaction(fresh)
    built = ks._set_reaction(fresh, db.ChangeSet({"GLOBAL WALL": -1, "ORDER BULK": 1, "BULK": 3}))
    assert built.redo_sql == ("update reactions set value = '1' where key = 'ORDER BULK';\n"
                              "update reactions set value = '-1' where key = 'GLOBAL WALL';")
    assert built.undo_sql == (f"update reactions set value = '{old['ORDER BULK']}' where key = 'ORDER BULK';\n"
                              f"update reactions set value = '{old['GLOBAL WALL']}' where key = 'GLOBAL WALL';")
    assert list(built.redo_cs[0].items()) == [("operation", U), ("type", "reaction"), ("ORDER BULK", "1"),
                                              ("GLOBAL WALL", "-1")]
    empty = ks._set_reaction(fresh, db.ChangeSet({"operation": U, "type": "reaction"}))
    assert (empty.redo_sql, empty.redo_cs) == ("", [{"operation": U, "type": "reaction"}])
    ks.set_reaction(fresh, db.ChangeSet({"LIMITING POTENTIAL": 0.25}))
    assert ks.get_reaction(fresh)["LIMITING POTENTIAL"] == "0.25"


def test_schemas_reads_and_record_classes(fresh):
    assert ks.get_pipe_reaction_schema("") == {
        "pipe": {"type": "str", "optional": False, "readonly": True},
        "bulk": {"type": "float", "optional": True, "readonly": False},
        "wall": {"type": "float", "optional": True, "readonly": False},
    }
    assert list(ks.get_tank_reaction_schema("x")) == ["tank", "value"]
    assert ks.get_pipe_reaction(fresh, "nowhere") == {"pipe": "nowhere", "bulk": None, "wall": None}
    assert ks.get_tank_reaction(fresh, "nowhere") == {"tank": "nowhere", "value": None}
    db.write(fresh, "insert into reactions_pipe_wall (pipe, value) values ('P1', -1), ('P1', -2);"
                    "insert into reactions_tank (tank, value) values ('T1', 0.5);")
    assert ks.get_pipe_reaction(fresh, "P1") == {"pipe": "P1", "bulk": None, "wall": -1.0}
    assert ks.get_tank_reaction(fresh, "T1") == {"tank": "T1", "value": 0.5}
    p = ks.PipeReaction({"pipe": "P1", "bulk": " 0.25 ", "wall": 2})
    assert p.as_dict() == {"type": "pipe_reaction", "pipe": "P1", "bulk": 0.25, "wall": 2.0}
    assert (p.f_type, p.f_pipe, p.f_bulk, p.f_wall) == ("'pipe_reaction'", "'P1'", "0.25", "2.0")
    t = ks.TankReaction({"tank": "T'1"})
    assert (t.as_dict(), t.f_tank, t.f_value) == ({"type": "tank_reaction", "tank": "T'1", "value": None},
                                                  "'T''1'", "null")
    for cls, bad, error in [(ks.PipeReaction, {"bulk": 1}, KeyError), (ks.TankReaction, {"value": 1}, KeyError),
                            (ks.PipeReaction, {"pipe": "P", "wall": "abc"}, ValueError),
                            (ks.TankReaction, {"tank": "T", "value": -math.inf}, ValueError),
                            (ks.TankReaction, "T", TypeError)]:
        with pytest.raises(error):
            cls(bad)


def test_pipe_update_with_undo(fresh):
    name = fresh
    db.write(name, "insert into reactions_pipe_bulk (pipe, value) values ('P1', -0.3);"
                   "insert into reactions_pipe_wall (pipe, value) values ('P1', -1.0);")
    built = ks._set_pipe_reaction(name, db.ChangeSet({"operation": U, "type": "pipe_reaction", "pipe": "P1",
                                                      "bulk": 0.5}))
    assert built.redo_sql == PIPE_DELETES + (
        "\ninsert into reactions_pipe_bulk (pipe, value) values ('P1', 0.5);"
        "\ninsert into reactions_pipe_wall (pipe, value) values ('P1', -1.0);")
    assert built.undo_sql == PIPE_DELETES + (
        "\ninsert into reactions_pipe_bulk (pipe, value) values ('P1', -0.3);"
        "\ninsert into reactions_pipe_wall (pipe, value) values ('P1', -1.0);")
    assert built.redo_cs == [{"operation": U, "type": "pipe_reaction", "pipe": "P1", "bulk": 0.5, "wall": -1.0}]
    assert built.undo_cs == [{"operation": U, "type": "pipe_reaction", "pipe": "P1", "bulk": -0.3, "wall": -1.0}]

    ks.set_pipe_reaction(name, db.ChangeSet({"pipe": "P1", "bulk": None}))
    assert ks.get_pipe_reaction(name, "P1") == {"pipe": "P1", "bulk": None, "wall": -1.0}
    entry = db.read(name, "select undo from operation order by id desc limit 1")
    db.write(name, entry["undo"])
    assert ks.get_pipe_reaction(name, "P1")["bulk"] == -0.3

    same = ks._set_pipe_reaction(name, db.ChangeSet({"pipe": "P1"}))
    assert same.redo_sql == same.undo_sql
    assert "('P1', 2.0)" in ks._set_pipe_reaction(name, db.ChangeSet({"pipe": "P1", "wall": 2})).redo_sql
    for cs, error in [({"pipe": "P1", "bulk": "abc"}, ValueError), ({"pipe": "P1", "bulk": math.inf}, ValueError),
                      ({"bulk": 1}, KeyError), ({"pipe": 3}, TypeError)]:
        with pytest.raises(error):
            ks.set_pipe_reaction(name, db.ChangeSet(cs))
    with pytest.raises(IndexError):
        ks._set_tank_reaction(name, db.ChangeSet())


def test_tank_update_and_cascades(fresh):
    name = fresh
    out = ks.set_tank_reaction(name, db.ChangeSet({"tank": "T1", "value": "0.25"}))
    assert out.operations == [{"operation": U, "type": "tank_reaction", "tank": "T1", "value": 0.25}]
    entry = db.read(name, "select redo, undo, undo_cs from operation order by id desc limit 1")
    assert entry["redo"] == ("delete from reactions_tank where tank = 'T1';\n"
                             "insert into reactions_tank (tank, value) values ('T1', 0.25);")
    assert entry["undo"] == "delete from reactions_tank where tank = 'T1';"
    assert ast.literal_eval(entry["undo_cs"]) == [{"operation": U, "type": "tank_reaction", "tank": "T1",
                                                   "value": None}]

    assert ks.delete_tank_reaction_by_tank(name, "T2").operations == []
    assert ks.delete_tank_reaction_by_tank(name, "T1").operations == [
        {"operation": U, "type": "tank_reaction", "tank": "T1", "value": None}]
    assert ks.delete_pipe_reaction_by_pipe(name, "P1").operations == []
    db.write(name, "insert into reactions_pipe_wall (pipe, value) values ('P1', -1.5);")
    cascade = ks.delete_pipe_reaction_by_pipe(name, "P1")
    assert cascade.operations == [{"operation": U, "type": "pipe_reaction", "pipe": "P1", "bulk": None, "wall": None}]
    ks.set_pipe_reaction(name, cascade)
    assert db.read_all(name, "select * from reactions_pipe_wall") == []
    undo = db.read(name, "select undo from operation order by id desc limit 1")["undo"]
    assert undo == PIPE_DELETES + "\ninsert into reactions_pipe_wall (pipe, value) values ('P1', -1.5);"
    with pytest.raises(TypeError):
        ks.delete_pipe_reaction_by_pipe(name, None)


@pytest.mark.parametrize("line, sql", [
    ("BULK P1 -0.5", "insert into reactions_pipe_bulk (pipe, value) values ('P1', -0.5);"),
    ("wall p1 -1", "insert into reactions_pipe_wall (pipe, value) values ('p1', -1);"),
    ("Tank T1 -0.1 ;decay", "insert into reactions_tank (tank, value) values ('T1', -0.1);"),
    ("BULK P1 1E-3", "insert into reactions_pipe_bulk (pipe, value) values ('P1', 1E-3);"),
    ("BULK P'1 .5", "insert into reactions_pipe_bulk (pipe, value) values ('P''1', .5);"),
    ("ORDER BULK 1", "update reactions set value = '1' where key = 'ORDER BULK';"),
    ("Global Wall -0.3", "update reactions set value = '-0.3' where key = 'GLOBAL WALL';"),
    ("ROUGHNESS CORRELATION 0 ;none", "update reactions set value = '0 ;NONE' where key = 'ROUGHNESS CORRELATION';"),
    ("GLOBAL BULK", "update reactions set value = '' where key = 'GLOBAL BULK';"),
    ("ORDER WALL first", "update reactions set value = 'FIRST' where key = 'ORDER WALL';"),
    ("ORDER  BULK 1", ""),
    ("PIPE P1 0.5", ""),
])
def test_section_reader(line, sql):
    assert ks.netimport_reaction(line) == sql


@pytest.mark.parametrize("line, error", [
    ("BULK P1", IndexError), ("BULK P1 abc", ValueError), ("TANK T1 1;drop", ValueError),
    ("WALL P1 1e", ValueError), ("BULK P1 inf", ValueError), ("BULK P1 1..2", ValueError),
])
def test_section_reader_refuses(line, error):
    with pytest.raises(error):
        ks.netimport_reaction(line)


def test_section_writer(fresh, networks):
    name = fresh
    lines = [l.strip() for l in (networks / "Net3.inp").read_text().splitlines()]
    start = lines.index("[REACTIONS]") + 1
    section = lines[start:start + next(i for i, l in enumerate(lines[start:]) if l.startswith("["))]
    for line in section:
        if line and not line.startswith(";"):
            db.write(name, ks.netimport_reaction(line))
    for line in ["TANK T1 -0.1", "WALL P2 -2", "BULK P1 0.5", "BULK P3 1"]:
        db.write(name, ks.netimport_reaction(line))
    db.write(name, "update reactions set value = '' where key = 'ORDER TANK';")
    out = ks.netexport_reaction(name)
    assert out[:7] == [f"{k} {ks.get_reaction(name)[k]}" for k in KEYS]
    assert "ORDER TANK " in out
    assert out[7:] == ["BULK P1 0.5", "BULK P3 1.0", "WALL P2 -2.0", "TANK T1 -0.1"]
    assert ks.netexport_reaction(name) == out
