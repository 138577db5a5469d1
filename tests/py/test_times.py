"""Times settings with their update and undo, the TIMES lines, and the prefix
matching that every key/value section reader shares."""
import pytest

import api.clockset as cl
import api.database as db
import api.kineticset as ks
import api.powercost as pw
import api.runparams as rp
import api.simparams as sp

KEYS = ["DURATION", "HYDRAULIC TIMESTEP", "QUALITY TIMESTEP", "RULE TIMESTEP", "PATTERN TIMESTEP",
        "PATTERN START", "REPORT TIMESTEP", "REPORT START", "START CLOCKTIME", "STATISTIC"]
U = db.API_UPDATE


def stmt(key, value):
    return f"update times set value = '{value}' where key = '{key}';"


@pytest.fixture
def fresh(project):
    stored = cl.get_time(project)
    yield project
    db.write(project, "".join(stmt(k, v) for k, v in stored.items()))


def test_schema_read_and_update(fresh):
    name = fresh
    schema = cl.get_time_schema("")
    assert list(schema) == KEYS and all(d is cl.element_schema for d in schema.values())
    assert sorted(cl.get_time(name)) == sorted(KEYS)
    assert (cl.TIME_STATISTIC_AVERAGED, cl.TIME_STATISTIC_RANGE, cl.TIME_STATISTIC_NONE) == ("AVERAGED", "RANGE", "NONE")
    old = cl.get_time(name)
    built = cl._set_time(name, db.ChangeSet({"operation": U, "type": "time", "STATISTIC": "MAXIMUM",
                                             "DURATION": "72:00", "duration": "1"}))
    assert built.redo_sql == stmt("DURATION", "72:00") + "\n" + stmt("STATISTIC", "MAXIMUM")
    assert built.undo_sql == stmt("DURATION", old["DURATION"]) + "\n" + stmt("STATISTIC", old["STATISTIC"])
    assert built.redo_cs == [{"operation": U, "type": "time", "DURATION": "72:00", "STATISTIC": "MAXIMUM"}]
    assert built.undo_cs == [{"operation": U, "type": "time", "DURATION": old["DURATION"], "STATISTIC": old["STATISTIC"]}]
    out = cl.set_time(name, db.ChangeSet({"DURATION": 24, "REPORT START": 0.5}))
    assert out.operations == [{"operation": U, "type": "time", "DURATION": "24", "REPORT START": "0.5"}]
    assert cl.get_time(name)["DURATION"] == "24" and cl.get_time(name)["REPORT START"] == "0.5"
    with pytest.raises(ValueError):
        cl.set_time(name, db.ChangeSet({"DURATION": float("inf")}))
    with pytest.raises(IndexError):
        cl.set_time(name, db.ChangeSet())


@pytest.mark.parametrize("line, sql", [
    ("Total Duration 72:00", stmt("DURATION", "72:00")),
    ("duration 72:00", stmt("DURATION", "72:00")),
    ("Start Clocktime 12 am", stmt("START CLOCKTIME", "12 AM")),
    ("PATTERN START 0:00", stmt("PATTERN START", "0:00")),
    ("REPORT TIMESTEP 1:00", stmt("REPORT TIMESTEP", "1:00")),
    ("REPORT STEP 1:00", ""),
    ("HYDRAULIC  TIMESTEP 1:00", ""),
    ("DURATION 24:00 ;until midnight", stmt("DURATION", "24:00 ;UNTIL MIDNIGHT")),
    ("DURATION", stmt("DURATION", "")),
    (" ;comment", ""),
    (";comment", ""),
    ("TOTAL DURATION 1 TOTAL DURATION", stmt("DURATION", "1 DURATION")),
    ("Rule Timestep 0:05 it's", "update times set value = '0:05 IT''S' where key = 'RULE TIMESTEP';"),
])
def test_section_reader(line, sql):
    assert cl.netimport_time([line]) == sql


def test_section_import_and_export(fresh, networks):
    name = fresh
    assert cl.netimport_time([]) == cl.netimport_time([";a"]) == ""
    assert cl.netimport_time(["Duration 1:00", "DURATION 2:00"]) == stmt("DURATION", "1:00") + stmt("DURATION", "2:00")
    with pytest.raises(TypeError):
        cl.netimport_time("DURATION 1")
    lines, inside = [], False
    for raw in (networks / "Net3.inp").read_text().splitlines():
        line = raw.strip()
        if line.startswith("["):
            inside = line.upper() == "[TIMES]"
        elif inside and line:
            lines.append(line)
    db.write(name, cl.netimport_time(lines))
    stored = cl.get_time(name)
    assert stored["DURATION"] == "24:00" and stored["HYDRAULIC TIMESTEP"] == "1:00"
    db.write(name, stmt("REPORT START", ""))
    out = cl.netexport_time(name)
    assert [line.split(" ")[0] for line in out] == [k.split(" ")[0] for k in KEYS]  # key order, every row
    assert "REPORT START " in out and f"DURATION {stored['DURATION']}" in out
    # Two exports of one model are the same text.
    assert cl.netexport_time(name) == out


# Every key/value section reader matches a key as the plain beginning of the
# upper-cased line, with no word end required after it.
@pytest.mark.parametrize("read, line, sql", [
    (lambda l: cl.netimport_time([l]), "STATISTICS AVERAGED", stmt("STATISTIC", "S AVERAGED")),
    (pw.netimport_energy, "GLOBAL PRICEX 5", "update energy set value = 'X 5' where key = 'GLOBAL PRICE';"),
    (pw.netimport_energy, "Global Efficiency 75", "update energy set value = '75' where key = 'GLOBAL EFFIC';"),
    (ks.netimport_reaction, "ORDER BULKS 1", "update reactions set value = 'S 1' where key = 'ORDER BULK';"),
    (lambda l: sp.netimport_option([l]).split(";")[0] + ";", "TRIALSX 40",
     "update options set value = 'X 40' where key = 'TRIALS';"),
    (lambda l: sp.netimport_option([l]).split(";")[0] + ";", "Pressure Exponents 0.5",
     "update options set value = 'S 0.5' where key = 'PRESSURE EXPONENT';"),
    (lambda l: rp.netimport_option_v3([l]).split(";")[-2] + ";", "quality_name Chlorine",
     "update options set value = '_NAME CHLORINE' where key = 'QUALITY';"),
])
def test_prefix_matching_quirks(read, line, sql):
    assert read(line) == sql
