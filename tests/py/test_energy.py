"""Energy settings: the global key/value record, the settings of single pumps
with their update, undo and cascades, and the ENERGY lines."""
import ast
import math

import pytest

import api.database as db
import api.powercost as pw

U = db.API_UPDATE
DELETES = ("delete from energy_pump_price where pump = '{0}';\n"
           "delete from energy_pump_pattern where pump = '{0}';\n"
           "delete from energy_pump_effic where pump = '{0}';")


@pytest.fixture
def fresh(project):
    stored = pw.get_energy(project)
    db.write(project, "delete from energy_pump_price; delete from energy_pump_pattern; delete from energy_pump_effic;")
    yield project
    db.write(project, "".join(f"update energy set value = '{v}' where key = '{k}';" for k, v in stored.items()))


def store(name, pump, price=None, pattern=None, effic=None):
    if price is not None:
        db.write(name, f"insert into energy_pump_price (pump, price) values ('{pump}', {price});")
    if pattern is not None:
        db.write(name, f"insert into energy_pump_pattern (pump, pattern) values ('{pump}', '{pattern}');")
    if effic is not None:
        db.write(name, f"insert into energy_pump_effic (pump, effic) values ('{pump}', '{effic}');")


def test_global_settings(fresh):
    schema = pw.get_energy_schema("")
    assert list(schema) == ["GLOBAL PRICE", "GLOBAL PATTERN", "GLOBAL EFFIC", "DEMAND CHARGE"]
    assert all(d is pw.element_schema for d in schema.values())
    assert sorted(pw.get_energy(fresh)) == sorted(schema)
    old = pw.get_energy(fresh)["GLOBAL EFFIC"]
    built = pw._set_energy(fresh, db.ChangeSet({"DEMAND CHARGE": 2, "GLOBAL EFFIC": 80.0}))
    assert built.redo_sql == ("update energy set value = '80.0' where key = 'GLOBAL EFFIC';\n"
                              "update energy set value = '2' where key = 'DEMAND CHARGE';")
    assert built.undo_cs[0] == {"operation": U, "type": "energy", "GLOBAL EFFIC": old,
                                "DEMAND CHARGE": pw.get_energy(fresh)["DEMAND CHARGE"]}
    pw.set_energy(fresh, db.ChangeSet({"GLOBAL PATTERN": "P'1"}))
    assert pw.get_energy(fresh)["GLOBAL PATTERN"] == "P'1"


def test_pump_schema_reads_and_record_class(fresh):
    assert pw.get_pump_energy_schema("") == {
        "pump": {"type": "str", "optional": False, "readonly": True},
        "price": {"type": "float", "optional": True, "readonly": False},
        "pattern": {"type": "str", "optional": True, "readonly": False},
        "effic": {"type": "str", "optional": True, "readonly": False},
    }
    assert pw.get_pump_energy(fresh, "nowhere") == {"pump": "nowhere", "price": None, "pattern": None, "effic": None}
    store(fresh, "P1", price=0.5, effic="E1")
    store(fresh, "P1", price=0.7)
    got = pw.get_pump_energy(fresh, "P1")
    assert list(got.items()) == [("pump", "P1"), ("price", 0.5), ("pattern", None), ("effic", "E1")]
    r = pw.PumpEnergy({"pump": 7, "price": " 12 ", "pattern": ""})
    assert r.as_dict() == {"type": "pump_energy", "pump": "7", "price": 12.0, "pattern": "", "effic": None}
    assert (r.f_type, r.f_pump, r.f_price, r.f_pattern, r.f_effic) == ("'pump_energy'", "'7'", 12.0, "''", "null")
    assert pw.PumpEnergy({"pump": "P"}).f_price == "null"
    for bad, error in [({"price": 1}, KeyError), ({"pump": "P", "price": "abc"}, ValueError),
                       ({"pump": "P", "price": math.inf}, ValueError), ({"pump": "P", "price": []}, TypeError)]:
        with pytest.raises(error):
            pw.PumpEnergy(bad)
    with pytest.raises(TypeError):
        pw.PumpEnergy([("pump", "P")])
    with pytest.raises(TypeError):
        pw.get_pump_energy(fresh, 1)


def test_pump_update_with_undo(fresh):
    name = fresh
    store(name, "P1", price=0.1, pattern="PAT", effic="E")
    built = pw._set_pump_energy(name, db.ChangeSet({"operation": U, "type": "pump_energy", "pump": "P1",
                                                    "price": 0.2}))
    inserts_new = ("\ninsert into energy_pump_price (pump, price) values ('P1', 0.2);"
                   "\ninsert into energy_pump_pattern (pump, pattern) values ('P1', 'PAT');"
                   "\ninsert into energy_pump_effic (pump, effic) values ('P1', 'E');")
    assert built.redo_sql == DELETES.format("P1") + inserts_new
    assert built.undo_sql == DELETES.format("P1") + inserts_new.replace("0.2", "0.1")
    assert built.redo_cs == [{"operation": U, "type": "pump_energy", "pump": "P1", "price": 0.2,
                              "pattern": "PAT", "effic": "E"}]
    assert built.undo_cs[0]["price"] == 0.1

    out = pw.set_pump_energy(name, db.ChangeSet({"pump": "P1", "price": None, "pattern": "PAT2"}))
    assert out.operations == [{"operation": U, "type": "pump_energy", "pump": "P1", "price": None,
                               "pattern": "PAT2", "effic": "E"}]
    assert pw.get_pump_energy(name, "P1") == {"pump": "P1", "price": None, "pattern": "PAT2", "effic": "E"}
    entry = db.read(name, "select undo, undo_cs from operation order by id desc limit 1")
    assert ast.literal_eval(entry["undo_cs"])[0]["price"] == 0.1
    db.write(name, entry["undo"])
    assert pw.get_pump_energy(name, "P1")["pattern"] == "PAT"

    # Only "pump": the stored rows rewritten as they are; nothing stored: the deletes alone.
    same = pw._set_pump_energy(name, db.ChangeSet({"pump": "P1"}))
    assert same.redo_sql == same.undo_sql
    assert pw._set_pump_energy(name, db.ChangeSet({"pump": "P9"})).redo_sql == DELETES.format("P9")
    assert "'P1', 12.0" in pw._set_pump_energy(name, db.ChangeSet({"pump": "P1", "price": "12"})).redo_sql
    for cs, error in [({"pump": "P1", "price": "abc"}, ValueError), ({"pump": "P1", "price": math.nan}, ValueError),
                      ({"price": 1}, KeyError), ({"pump": 5}, TypeError)]:
        with pytest.raises(error):
            pw.set_pump_energy(name, db.ChangeSet(cs))
    with pytest.raises(IndexError):
        pw._set_pump_energy(name, db.ChangeSet())


def test_cascades(fresh):
    name = fresh
    assert pw.delete_pump_energy_by_pump(name, "P1").operations == []
    store(name, "P1", price=0.3)
    cleared = {"operation": U, "type": "pump_energy", "pump": "P1", "price": None, "pattern": None, "effic": None}
    assert pw.delete_pump_energy_by_pump(name, "P1").operations == [cleared]
    pw.set_pump_energy(name, pw.delete_pump_energy_by_pump(name, "P1"))
    assert db.read_all(name, "select * from energy_pump_price") == []

    assert pw.unset_pump_energy_by_pattern(name, "PAT").operations == []
    store(name, "P1", price=1.5, pattern="PAT", effic="E1")
    store(name, "P2", pattern="PAT")
    store(name, "P3", pattern="OTHER", effic="E1")
    db.write(name, "update energy set value = 'PAT' where key = 'GLOBAL PATTERN';")
    by_pattern = pw.unset_pump_energy_by_pattern(name, "PAT").operations
    assert sorted(by_pattern, key=lambda r: r["pump"]) == [
        {"operation": U, "type": "pump_energy", "pump": "P1", "price": 1.5, "pattern": None, "effic": "E1"},
        {"operation": U, "type": "pump_energy", "pump": "P2", "price": None, "pattern": None, "effic": None},
    ]
    by_curve = pw.unset_pump_energy_by_curve(name, "E1").operations
    assert sorted(by_curve, key=lambda r: r["pump"]) == [
        {"operation": U, "type": "pump_energy", "pump": "P1", "price": 1.5, "pattern": "PAT", "effic": None},
        {"operation": U, "type": "pump_energy", "pump": "P3", "price": None, "pattern": "OTHER", "effic": None},
    ]
    for record in by_pattern:
        pw.set_pump_energy(name, db.ChangeSet(record))
    assert pw.get_pump_energy(name, "P1") == {"pump": "P1", "price": 1.5, "pattern": None, "effic": "E1"}
    assert pw.get_energy(name)["GLOBAL PATTERN"] == "PAT"


@pytest.mark.parametrize("line, sql", [
    ("PUMP P1 PRICE 0.05", "insert into energy_pump_price (pump, price) values ('P1', 0.05);"),
    ("pump p1 price 2", "insert into energy_pump_price (pump, price) values ('p1', 2.0);"),
    ("PUMP P1 PRICE 0.00001", "insert into energy_pump_price (pump, price) values ('P1', 1e-05);"),
    ("PUMP P1 Pattern Pat2", "insert into energy_pump_pattern (pump, pattern) values ('P1', 'Pat2');"),
    ("PUMP P1 EFFICIENCY E1", "insert into energy_pump_effic (pump, effic) values ('P1', 'E1');"),
    ("PUMP P1 EFFIC E1 ;curve", "insert into energy_pump_effic (pump, effic) values ('P1', 'E1');"),
    ("PUMP P'1 PATTERN it's", "insert into energy_pump_pattern (pump, pattern) values ('P''1', 'it''s');"),
    ("PUMP P1 HEAD 5", "insert into energy_pump_head (pump, head) values ('P1', '5');"),
    ('PUMP P1 x"y;drop 5', 'insert into "energy_pump_x""y;drop" (pump, "x""y;drop") values (\'P1\', \'5\');'),
    ("PUMP P1 9a 5", 'insert into energy_pump_9a (pump, "9a") values (\'P1\', \'5\');'),
    ("Global Price 0.1", "update energy set value = '0.1' where key = 'GLOBAL PRICE';"),
    ("GLOBAL EFFICIENCY 75", "update energy set value = '75' where key = 'GLOBAL EFFIC';"),
    ("GLOBAL EFFIC 75", "update energy set value = '75' where key = 'GLOBAL EFFIC';"),
    ("global pattern pat1", "update energy set value = 'pat1' where key = 'GLOBAL PATTERN';"),
    ("DEMAND CHARGE 0.0", "update energy set value = '0.0' where key = 'DEMAND CHARGE';"),
    ("GLOBAL PRICE 1e-3 ;per kWh", "update energy set value = '1E-3 ;PER KWH' where key = 'GLOBAL PRICE';"),
    ("GLOBAL PRICE", "update energy set value = '' where key = 'GLOBAL PRICE';"),
    ("GLOBAL PRICE abc", "update energy set value = 'ABC' where key = 'GLOBAL PRICE';"),
    ("GLOBAL  PRICE 0.1", ""),
    ("PUMPS 1", ""),
])
def test_section_reader(line, sql):
    assert pw.netimport_energy(line) == sql


@pytest.mark.parametrize("line, error", [
    ("PUMP P1 PRICE abc", ValueError), ("PUMP P1 PRICE", IndexError), ("PUMP P1 PRICE inf", ValueError),
])
def test_section_reader_refuses(line, error):
    with pytest.raises(error):
        pw.netimport_energy(line)


def test_section_writer(fresh):
    name = fresh
    db.write(name, "update energy set value = ' 0.1' where key = 'DEMAND CHARGE';"
                   "update energy set value = '  ' where key = 'GLOBAL PATTERN';"
                   "update energy set value = '0.2' where key = 'GLOBAL PRICE';")
    for line in ["PUMP P2 EFFIC E2", "PUMP P1 PRICE 2", "PUMP P1 PATTERN PAT", "GLOBAL EFFIC 65"]:
        db.write(name, pw.netimport_energy(line))
    assert pw.netexport_energy(name) == [
        "GLOBAL PRICE 0.2", "GLOBAL EFFIC 65", "DEMAND CHARGE  0.1",
        "PUMP P1 PRICE 2.0", "PUMP P1 PATTERN PAT", "PUMP P2 EFFIC E2",
    ]
    db.write(name, "update energy set value = '';")
    assert pw.netexport_energy(name)[0] == "PUMP P1 PRICE 2.0"
    with pytest.raises(TypeError):
        pw.netexport_energy(None)
