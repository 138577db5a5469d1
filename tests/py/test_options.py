"""Simulation options: both key/value tables with their updates and undo, the
conversion between the two layouts, and the OPTIONS lines of both versions."""
import ast
import math

import pytest

import api.database as db
import api.paramcodes as pc
import api.runparams as rp
import api.simparams as sp

V2_KEYS = [
    "UNITS", "PRESSURE", "HEADLOSS", "QUALITY", "UNBALANCED", "PATTERN", "DEMAND MODEL",
    "DEMAND MULTIPLIER", "EMITTER EXPONENT", "VISCOSITY", "DIFFUSIVITY", "SPECIFIC GRAVITY",
    "TRIALS", "ACCURACY", "HEADERROR", "FLOWCHANGE", "MINIMUM PRESSURE", "REQUIRED PRESSURE",
    "PRESSURE EXPONENT", "TOLERANCE", "HTOL", "QTOL", "RQTOL", "CHECKFREQ", "MAXCHECK", "DAMPLIMIT",
]
V3_KEYS = [
    "FLOW_UNITS", "PRESSURE_UNITS", "HEADLOSS_MODEL", "SPECIFIC_GRAVITY", "SPECIFIC_VISCOSITY",
    "MAXIMUM_TRIALS", "HEAD_TOLERANCE", "FLOW_TOLERANCE", "FLOW_CHANGE_LIMIT", "RELATIVE_ACCURACY",
    "TIME_WEIGHT", "STEP_SIZING", "IF_UNBALANCED", "DEMAND_MODEL", "DEMAND_PATTERN",
    "DEMAND_MULTIPLIER", "MINIMUM_PRESSURE", "SERVICE_PRESSURE", "PRESSURE_EXPONENT",
    "LEAKAGE_MODEL", "LEAKAGE_COEFF1", "LEAKAGE_COEFF2", "EMITTER_EXPONENT", "QUALITY_MODEL",
    "QUALITY_NAME", "QUALITY_UNITS", "TRACE_NODE", "SPECIFIC_DIFFUSIVITY", "QUALITY_TOLERANCE",
]
U = db.API_UPDATE


def cs_of(**fields):
    return db.ChangeSet(dict(fields))


def op(type_word, pairs):
    """An update operation holding `pairs` (key, value) in the given order."""
    return {"operation": U, "type": type_word, **dict(pairs)}


def last_entry(name):
    return db.read(name, "select redo, undo, redo_cs, undo_cs from operation order by id desc limit 1")


@pytest.fixture
def fresh(project):
    """Both option tables back at the template's values after each test."""
    v2, v3 = pc.get_option(project), pc.get_option_v3(project)
    yield project
    db.write(project, "".join(f"update options set value = '{v}' where key = '{k}';" for k, v in v2.items()))
    db.write(project, "".join(f"update options_v3 set value = '{v}' where key = '{k}';" for k, v in v3.items()))


# ---- tables, schemas and the update with undo ----

def test_schemas_and_template_rows(project):
    for schema_of, read, keys in [(pc.get_option_schema, pc.get_option, V2_KEYS),
                                  (pc.get_option_v3_schema, pc.get_option_v3, V3_KEYS)]:
        schema = schema_of("anything")
        assert list(schema) == keys
        assert all(d is pc.element_schema for d in schema.values())
        assert schema_of("") is not schema
        assert sorted(read(project)) == sorted(keys)
    assert pc.element_schema == {"type": "str", "optional": True, "readonly": False}
    # The two layouts agree on every setting they share.
    v2, v3 = pc.get_option(project), pc.get_option_v3(project)
    assert pc.generate_v3(cs_of(type="option", **v2)).operations[0] == {
        **{k3: v3[k3] for k3 in pc._key_map_32 if k3 != "TRACE_NODE"}, "operation": U, "type": "option_v3"}


def test_update_writes_given_keys_in_schema_order_with_undo(fresh):
    name = fresh
    built = pc._set_option(name, cs_of(operation=U, type="option", TRIALS=40, UNITS="LPS", units="x",
                                       FLOW_UNITS="CMH", ACCURACY=0.001))
    assert built.redo_sql == ("update options set value = 'LPS' where key = 'UNITS';\n"
                              "update options set value = '40' where key = 'TRIALS';\n"
                              "update options set value = '0.001' where key = 'ACCURACY';")
    assert built.undo_sql == ("update options set value = 'GPM' where key = 'UNITS';\n"
                              "update options set value = '200' where key = 'TRIALS';\n"
                              "update options set value = '0.001' where key = 'ACCURACY';")
    assert built.redo_cs == [{"operation": U, "type": "option", "UNITS": "LPS", "TRIALS": "40", "ACCURACY": "0.001"}]
    assert built.undo_cs == [{"operation": U, "type": "option", "UNITS": "GPM", "TRIALS": "200", "ACCURACY": "0.001"}]
    assert list(built.redo_cs[0]) == ["operation", "type", "UNITS", "TRIALS", "ACCURACY"]
    assert pc.get_option(name)["UNITS"] == "GPM"  # the builder writes nothing

    out = pc.set_option(name, cs_of(operation=U, type="option", UNITS="LPS"))
    assert out.operations == [{"operation": U, "type": "option", "UNITS": "LPS"}]
    assert pc.get_option(name)["UNITS"] == "LPS"
    entry = last_entry(name)
    assert entry["redo"] == "update options set value = 'LPS' where key = 'UNITS';"
    assert entry["undo"] == "update options set value = 'GPM' where key = 'UNITS';"
    assert ast.literal_eval(entry["undo_cs"]) == [{"operation": U, "type": "option", "UNITS": "GPM"}]
    db.write(name, entry["undo"])
    assert pc.get_option(name)["UNITS"] == "GPM"


@pytest.mark.parametrize("value, text", [
    (0.001, "0.001"), (10.0, "10.0"), (40, "40"), (None, "None"), (True, "True"), (1e-05, "1e-05"), ("C-M", "C-M"),
])
def test_value_text_forms(fresh, value, text):
    pc.set_option_v3(fresh, cs_of(type="option_v3", HEADLOSS_MODEL=value))
    assert pc.get_option_v3(fresh)["HEADLOSS_MODEL"] == text


@pytest.mark.parametrize("value", [math.inf, -math.inf, math.nan])
def test_non_finite_value_is_refused_before_sql(fresh, value):
    count = db.read(fresh, "select count(*) as n from operation")["n"]
    with pytest.raises(ValueError):
        pc.set_option(fresh, cs_of(UNITS="LPS", TRIALS=value))
    assert db.read(fresh, "select count(*) as n from operation")["n"] == count
    assert pc.get_option(fresh)["UNITS"] == "GPM"


def test_updates_without_keys_and_failures(fresh):
    name = fresh
    for cs in [cs_of(operation=U, type="option"), cs_of(UNITS="LPS", type="option_v3")]:
        built = pc._set_option_v3(name, cs)
        assert (built.redo_sql, built.undo_sql) == ("", "")
        assert built.redo_cs == built.undo_cs == [{"operation": U, "type": "option_v3"}]
    pc.set_option(name, cs_of(type="option"))  # still executed and recorded
    assert last_entry(name)["redo"] == ""
    with pytest.raises(IndexError):
        pc._set_option(name, db.ChangeSet())
    with pytest.raises(TypeError):
        pc.get_option(None)
    with pytest.raises(TypeError):
        pc.get_option_schema(b"x")
    # A stored null reads as "None"; a missing row is a KeyError naming the key.
    db.write(name, "update options set value = null where key = 'QTOL'; delete from options where key = 'RQTOL';")
    try:
        assert pc.get_option(name)["QTOL"] == "None"
        with pytest.raises(KeyError, match="RQTOL"):
            pc._set_option(name, cs_of(UNITS="LPS", RQTOL="1"))
    finally:
        db.write(name, "update options set value = '0.0001' where key = 'QTOL';"
                       "insert into options (key, value) values ('RQTOL', '0.0000001');")


def test_value_words():
    assert (pc.OPTION_UNITS_LPS, pc.OPTION_HEADLOSS_DW, pc.OPTION_QUALITY_TRACE) == ("LPS", "D-W", "TRACE")
    assert pc.OPTION_V3_FLOW_UNITS_CMD == pc.OPTION_UNITS_CMD == "CMD"
    assert pc.OPTION_V3_HEADLOSS_MODEL_CM == "C-M" and pc.OPTION_V3_IF_UNBALANCED_CONTINUE == "CONTINUE"
    assert (pc.OPTION_V3_DEMAND_MODEL_CONSTRAINED, pc.OPTION_V3_LEAKAGE_MODEL_FAVAD,
            pc.OPTION_V3_QUALITY_UNITS_MGL, pc.OPTION_V3_STEP_SIZING_LINESEARCH) == (
        "CONSTRAINED", "FAVAD", "MG/L", "LINESEARCH")
    assert len(pc._key_map_23) == len(pc._key_map_32) == 21
    assert {v: k for k, v in pc._key_map_23.items()} == pc._key_map_32
    assert list(pc._key_map_32) == [k for k in V3_KEYS if k in pc._key_map_32]


# ---- layout conversion ----

@pytest.mark.parametrize("source, converted", [
    ([("QUALITY", "trace N12")], [("QUALITY_MODEL", "TRACE"), ("TRACE_NODE", "N12")]),
    ([("QUALITY", "CHEMICAL Chlorine mg/L")], [("QUALITY_MODEL", "CHEMICAL")]),
    ([("QUALITY", "TRACE")], [("QUALITY_MODEL", "TRACE")]),
    ([("QUALITY", "  "), ("UNITS", "LPS")], [("FLOW_UNITS", "LPS")]),
    ([("QUALITY", None)], [("QUALITY_MODEL", "NONE")]),
    ([("DEMAND MODEL", "DDA")], [("DEMAND_MODEL", "FIXED")]),
    ([("DEMAND MODEL", "PDA")], [("DEMAND_MODEL", "POWER")]),
    ([("DEMAND MODEL", "dda")], [("DEMAND_MODEL", "POWER")]),
    ([("TRIALS", 40), ("HEADERROR", "0"), ("HTOL", 0.001), ("units", "x"), ("FLOW_UNITS", "CMH")],
     [("MAXIMUM_TRIALS", 40), ("HEAD_TOLERANCE", 0.001)]),
    ([("HEADERROR", "0")], None),
    ([("FLOW_UNITS", "LPS")], None),
])
def test_generate_v3(source, converted):
    given = db.ChangeSet(op("option", source))
    out = pc.generate_v3(given)
    assert given.operations == [op("option", source)]  # the given set is left as it was
    if converted is None:
        assert out.operations == []
    else:
        record = out.operations[0]
        assert list(record.items()) == converted + [("operation", U), ("type", "option_v3")]
        assert len(out.operations) == 1


@pytest.mark.parametrize("source, converted", [
    ([("QUALITY_MODEL", "trace"), ("TRACE_NODE", "N12")], [("QUALITY", "TRACE N12")]),
    ([("TRACE_NODE", "N12"), ("QUALITY_MODEL", "Trace")], [("QUALITY", "TRACE N12")]),
    ([("QUALITY_MODEL", "trace")], [("QUALITY", "TRACE")]),
    ([("QUALITY_MODEL", "chemical"), ("TRACE_NODE", "N1")], [("QUALITY", "CHEMICAL")]),
    ([("QUALITY_MODEL", None)], [("QUALITY", "NONE")]),
    ([("TRACE_NODE", "N12")], None),
    ([("DEMAND_MODEL", "FIXED")], [("DEMAND MODEL", "DDA")]),
    ([("DEMAND_MODEL", "CONSTRAINED")], [("DEMAND MODEL", "PDA")]),
    ([("DEMAND_MODEL", "fixed")], [("DEMAND MODEL", "PDA")]),
    ([("LEAKAGE_MODEL", "POWER"), ("SERVICE_PRESSURE", 20), ("UNITS", "LPS")], [("REQUIRED PRESSURE", 20)]),
])
def test_generate_v2(source, converted):
    out = pc.generate_v2(db.ChangeSet(op("option_v3", source)))
    if converted is None:
        assert out.operations == []
    else:
        assert [list(r.items()) for r in out.operations] == [converted + [("operation", U), ("type", "option")]]


def test_generators_return_a_set_of_their_own_layout_unchanged():
    v3 = db.ChangeSet(op("option_v3", [("FLOW_UNITS", "LPS")]))
    v3.append(op("option", [("UNITS", "CMH")]))
    assert pc.generate_v3(v3) is v3
    v2 = db.ChangeSet(op("option", [("UNITS", "LPS")]))
    v2.append(op("option_v3", [("FLOW_UNITS", "CMH")]))
    assert pc.generate_v2(v2) is v2
    # Only the first operation converts; any other type word counts as the other layout.
    assert [r["FLOW_UNITS"] for r in pc.generate_v3(db.ChangeSet(op("pump", [("UNITS", "AFD")]))).operations] == ["AFD"]
    with pytest.raises(IndexError):
        pc.generate_v3(db.ChangeSet())
    with pytest.raises(KeyError):
        pc.generate_v2(db.ChangeSet({"UNITS": "LPS"}))


def test_full_records_convert_there_and_back(fresh):
    v2 = {k: f"v{i}" for i, k in enumerate(V2_KEYS)}
    v2.update({"QUALITY": "trace N7 extra", "DEMAND MODEL": "DDA", "TRIALS": 40})
    v3 = pc.generate_v3(db.ChangeSet(op("option", v2.items()))).operations[0]
    expected3 = {pc._key_map_23[k]: v for k, v in v2.items() if k in pc._key_map_23}
    expected3.update({"QUALITY_MODEL": "TRACE", "DEMAND_MODEL": "FIXED"})
    order = list(expected3)
    order.insert(order.index("QUALITY_MODEL") + 1, "TRACE_NODE")
    expected3["TRACE_NODE"] = "N7"
    assert list(v3) == order + ["operation", "type"]
    assert v3 == {**expected3, "operation": U, "type": "option_v3"}

    back = pc.generate_v2(db.ChangeSet(v3)).operations[0]
    kept = {k: v for k, v in v2.items() if k in pc._key_map_23}
    assert back == {**kept, "QUALITY": "TRACE N7", "operation": U, "type": "option"}

    full3 = {k: f"w{i}" for i, k in enumerate(V3_KEYS)}
    full3.update({"QUALITY_MODEL": "age", "DEMAND_MODEL": "LOGISTIC"})
    v2b = pc.generate_v2(db.ChangeSet(op("option_v3", full3.items()))).operations[0]
    assert v2b == {**{pc._key_map_32[k]: v for k, v in full3.items() if k in pc._key_map_32},
                   "QUALITY": "AGE", "DEMAND MODEL": "PDA", "operation": U, "type": "option"}
    # Both records apply to their tables as batch execution would run them.
    pc.set_option_v3(fresh, db.ChangeSet(v3))
    assert pc.get_option_v3(fresh)["TRACE_NODE"] == "N7"


# ---- OPTIONS lines, version 2 ----

@pytest.mark.parametrize("line, sets", [
    ("Units LPS", {"UNITS": "LPS"}),
    ("units lps", {"UNITS": "LPS"}),
    ("Pattern Pat1", {"PATTERN": "Pat1"}),
    ("PATTERN", {"PATTERN": ""}),
    ("Quality Chlorine mg/L", {"QUALITY": "Chlorine mg/L"}),
    ("QUALITY Trace N1", {"QUALITY": "Trace N1"}),
    ("QUALITY CHEMICAL Chlorine mg/L", {"QUALITY": "CHEMICAL Chlorine"}),
    ("QUALITY", {"QUALITY": ""}),
    ("PRESSURE EXPONENT 0.5", {"PRESSURE EXPONENT": "0.5"}),
    ("Pressure psi", {"PRESSURE": "PSI"}),
    ("DEMAND MODEL pda", {"DEMAND MODEL": "PDA"}),
    ("UNBALANCED CONTINUE 10", {"UNBALANCED": "CONTINUE 10"}),
    ("UNBALANCED   CONTINUE  10", {"UNBALANCED": "CONTINUE  10"}),
    ("Specific Gravity 1.0", {"SPECIFIC GRAVITY": "1.0"}),
    ("SPECIFIC  GRAVITY 1.0", {}),
    ("TRIALS 40 ;max", {"TRIALS": "40 ;MAX"}),
    ("HYDRAULICS USE hyd.dat", {}),
    (";UNITS GPM", {}),
    (" ;UNITS GPM", {}),
    ("Tolerance 0.01", {"TOLERANCE": "0.01"}),
])
def test_v2_line_rules(line, sets):
    out = sp._netimport_option([line])
    assert out.operations[0] == {"operation": U, "type": "option", **sets}


def test_v2_reader_records_and_sql():
    assert sp._netimport_option([]).operations == []
    assert sp.netimport_option([]) == sp.netimport_option([";c", "HYDRAULICS USE x"]) == ""
    out = sp._netimport_option(["Units LPS", "Trials 40", "Units CMH", "HEADERROR 0.1"])
    assert [list(r.items()) for r in out.operations] == [
        [("operation", U), ("type", "option"), ("UNITS", "CMH"), ("TRIALS", "40"), ("HEADERROR", "0.1")],
        [("FLOW_UNITS", "CMH"), ("MAXIMUM_TRIALS", "40"), ("operation", U), ("type", "option_v3")],
    ]
    assert sp.netimport_option(["Units LPS"]) == ("update options set value = 'LPS' where key = 'UNITS';"
                                                  "update options_v3 set value = 'LPS' where key = 'FLOW_UNITS';")
    assert sp.netimport_option(["Quality it's x"]).startswith(
        "update options set value = 'it''s x' where key = 'QUALITY';")
    with pytest.raises(IndexError):
        sp._netimport_option(["   "])
    with pytest.raises(TypeError):
        sp.netimport_option(("Units LPS",))


def rows_of(name, table):
    return {r["key"]: r["value"] for r in db.read_all(name, f"select * from {table}")}


def line_keys(lines, keys):
    """The key each written line begins with (the longest one that fits)."""
    return [max((k for k in keys if line.startswith(k + " ")), key=len) for line in lines]


def test_v2_writer(fresh):
    name = fresh
    lines = sp.netexport_option(name)
    written = line_keys(lines, V2_KEYS)
    assert written == [k for k in V2_KEYS if k in written]  # schema order
    # The template is demand driven (DDA): the pressure-driven keys stay out, as do four keys always.
    assert written == [k for k in V2_KEYS if k not in (
        "PRESSURE", "HTOL", "QTOL", "RQTOL",
        "HEADERROR", "FLOWCHANGE", "MINIMUM PRESSURE", "REQUIRED PRESSURE", "PRESSURE EXPONENT")]
    assert "UNITS GPM" in lines and "DEMAND MODEL DDA" in lines

    # Rows rewritten (and so moved in the table) still come out in schema order.
    db.write(name, "update options set value = 'PDA' where key = 'DEMAND MODEL';"
                   "update options set value = '   ' where key = 'TRIALS';"
                   "update options set value = ' 0.2 ' where key = 'HEADERROR';"
                   "update options set value = 'LPS' where key = 'UNITS';")
    lines = sp.netexport_option(name)
    assert lines[0] == "UNITS LPS"
    assert "HEADERROR  0.2 " in lines and "PRESSURE EXPONENT 0.5" in lines
    written = line_keys(lines, V2_KEYS)
    assert written == [k for k in V2_KEYS if k not in ("PRESSURE", "HTOL", "QTOL", "RQTOL", "TRIALS")]
    db.write(name, "update options set value = 'dda' where key = 'DEMAND MODEL';")
    assert "FLOWCHANGE 0" in sp.netexport_option(name)


# ---- OPTIONS lines, version 3 ----

@pytest.mark.parametrize("line, v3, v2", [
    ("FLOW_UNITS LPS", {"FLOW_UNITS": "LPS"}, {}),
    ("FLOW_UNITS Lps", {"FLOW_UNITS": "Lps"}, {}),
    ("FLOW_UNITS", {"FLOW_UNITS": ""}, {}),
    ("QUALITY_NAME Free Chlorine", {"QUALITY_NAME": "Free Chlorine"}, {}),
    ("IF_UNBALANCED CONTINUE   10", {"IF_UNBALANCED": "CONTINUE 10"}, {}),
    ("flow_units LPS", {}, {}),
    ("quality_name Chlorine", {}, {"QUALITY": "_NAME CHLORINE"}),
    ("Units LPS", {}, {"UNITS": "LPS"}),
    ("QUALITY", {}, {"QUALITY": ""}),
    ("PRESSURE EXPONENT 0.5", {}, {"PRESSURE EXPONENT": "0.5"}),
    (";FLOW_UNITS GPM", {}, {}),
])
def test_v3_line_rules(line, v3, v2):
    out = rp._netimport_option_v3([line]).operations
    assert out[0] == {"operation": U, "type": "option_v3", **v3}
    if not v3:  # a version-2 style line: the version-2 rules read it
        assert rp._parse_v2([line]) == {"operation": U, "type": "option", **v2}


def test_v3_reader_records_and_sql():
    assert rp._netimport_option_v3([]).operations == []
    assert rp.netimport_option_v3([]) == rp.netimport_option_v3([";a", ";b"]) == ""
    assert rp._parse_v2([]) == {"operation": U, "type": "option"}
    assert rp._parse_v2([";UNITS GPM"]) == {"operation": U, "type": "option"}
    out = rp._netimport_option_v3(["FLOW_UNITS GPM", "QUALITY_MODEL trace", "TRACE_NODE N2", "Units LPS",
                                   "HEADERROR 0.1"]).operations
    assert out == [
        {"operation": U, "type": "option_v3", "FLOW_UNITS": "GPM", "QUALITY_MODEL": "trace", "TRACE_NODE": "N2"},
        {"FLOW_UNITS": "LPS", "operation": U, "type": "option_v3"},
        {"UNITS": "GPM", "QUALITY": "TRACE N2", "operation": U, "type": "option"},
        {"operation": U, "type": "option", "UNITS": "LPS", "HEADERROR": "0.1"},
    ]
    for lines in (["FLOW_UNITS GPM", "Units LPS"], ["Units LPS", "FLOW_UNITS GPM"]):
        sql = rp.netimport_option_v3(lines)
        v3 = [s for s in sql.split(";") if "options_v3" in s and "FLOW_UNITS" in s]
        assert v3 == ["update options_v3 set value = 'GPM' where key = 'FLOW_UNITS'",
                      "update options_v3 set value = 'LPS' where key = 'FLOW_UNITS'"]
    assert rp.netimport_option_v3(["DEMAND_MODEL POWER"]) == (
        "update options_v3 set value = 'POWER' where key = 'DEMAND_MODEL';"
        "update options set value = 'PDA' where key = 'DEMAND MODEL';")
    with pytest.raises(IndexError):
        rp._netimport_option_v3([" "])


@pytest.mark.parametrize("lines", [
    ["FLOW_UNITS GPM", "Units LPS", "Headloss D-W", "DEMAND_MODEL POWER", "Quality Trace N3"],
    ["Units LPS", "FLOW_UNITS CMH", "Demand Model PDA", "QUALITY_MODEL CHEMICAL", "Trials 60"],
])
def test_v3_import_leaves_both_tables_agreeing(fresh, lines):
    db.write(fresh, rp.netimport_option_v3(lines))
    v2, v3 = rows_of(fresh, "options"), rows_of(fresh, "options_v3")
    for k2, k3 in pc._key_map_23.items():
        if k2 == "QUALITY":
            assert v2[k2].split()[0].upper() == v3["QUALITY_MODEL"]
        elif k2 == "DEMAND MODEL":
            assert (v2[k2] == "DDA") == (v3[k3] == "FIXED")
        else:
            assert v2[k2] == v3[k3], k2


def test_v3_writer_and_round_trip(fresh):
    name = fresh
    lines = rp.netexport_option_v3(name)
    assert [line.split(" ")[0] for line in lines] == [k for k in V3_KEYS if k not in ("QUALITY_NAME", "TRACE_NODE")]
    db.write(name, "update options_v3 set value = '  ' where key = 'TIME_WEIGHT';"
                   "update options_v3 set value = ' x ' where key = 'QUALITY_NAME';"
                   "update options_v3 set value = 'LPS' where key = 'FLOW_UNITS';")
    lines = rp.netexport_option_v3(name)
    assert lines[0] == "FLOW_UNITS LPS" and "QUALITY_NAME  x " in lines
    assert not any(line.startswith("TIME_WEIGHT") for line in lines)
    written = line_keys(lines, V3_KEYS)
    assert written == [k for k in V3_KEYS if k in written]
    # Export and re-import give the same tables.
    before = rows_of(name, "options_v3")
    db.write(name, rp.netimport_option_v3([line.strip() for line in lines]))
    after = rows_of(name, "options_v3")
    assert {k: v.strip() for k, v in before.items()} == {k: v.strip() for k, v in after.items()}
