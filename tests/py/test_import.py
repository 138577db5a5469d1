"""Model-file import: the section scan, SQL batches, progress lines, the loader and its entry points."""
import datetime
import os
import pathlib
import re
import subprocess
import sys
import threading

import pytest

import api.database as db
import api.netimport as ni
import api.project as pm

TOOLS = pathlib.Path(__file__).resolve().parents[2] / "tools"
STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: "


@pytest.fixture
def target(scratch_projects):
    scratch_projects.append("t_imp_target")
    return "t_imp_target"


def model(tmp_path, text, name="m.inp", encoding="gb18030"):
    path = tmp_path / name
    path.write_bytes(text.encode(encoding))
    return str(path)


def load(name, text, version="2"):
    """Import `text` into `name`, then open it for reading."""
    assert ni.import_inp(name, db.ChangeSet({"inp": text}), version) is True
    pm.open_project(name)


def rows(name, sql):
    return [tuple(r.values()) for r in db.read_all(name, sql)]


def messages(out):
    """The progress messages of captured output, time stamps removed."""
    lines = out.splitlines()
    for line in lines:
        assert re.match(STAMP, line) or line.startswith("Total (in second): "), line
    return [re.sub("^" + STAMP, "", line) for line in lines]


# --- first scan ---------------------------------------------------------------


@pytest.mark.parametrize("text, offsets, demand_outside", [
    ("", {}, False),
    ("junk\n[TITLE]\nT\n", {"TITLE": [13]}, False),
    ("[PIPES]\n[PIPES]\n", {"PIPES": [8, 16]}, False),
    ("[END]", {"END": [5]}, False),
    ("  [TITLE]  \n[ TITLE]\n[title]\n[REGIONS]\n", {"TITLE": [12], "REGION": [39]}, False),
    ("[DEMANDS]\n\n;J1 5\n   ;x\n[\n[XYZ]\n", {"DEMANDS": [10]}, False),
    ("[DEMANDS]\n[XYZ]\nJ1 5\n[PIPES]\n", {"DEMANDS": [10], "PIPES": [29]}, True),
    ("[JUNCTIONS]\nJ1 5\n[TAGS]\n", {"JUNCTIONS": [12], "TAGS": [24]}, False),
    ("[TITLE]\r\nx\r[PIPES];c\rJ\r\n[END]\n", {"TITLE": [9], "PIPES": [21], "END": [30]}, False),
    ("[TITLE]\n中文\n[END]\n", {"TITLE": [8], "END": [19]}, False),
])
def test_first_scan_records_byte_offsets_after_headers(tmp_path, text, offsets, demand_outside):
    path = model(tmp_path, text)
    got, outside = ni._get_file_offset(path)
    assert (got, outside) == (offsets, demand_outside)
    assert list(got) == list(offsets)
    raw = open(path, "rb").read()
    for word, positions in got.items():  # each position is where the line after the header begins
        for p in positions:
            assert p == len(raw) or raw[p - 1:p] in (b"\n", b"\r")


def test_first_scan_line_end_across_read_chunks(tmp_path):
    head = "[TITLE]\r\n"
    text = head + "x" * (2 ** 20 - len(head) - 1) + "\r\n[END]\r\n[PIPES]"
    offsets, _ = ni._get_file_offset(model(tmp_path, text))
    assert offsets == {"TITLE": [9], "END": [2 ** 20 + 8], "PIPES": [len(text)]}

def test_first_scan_refuses_bad_input(tmp_path):
    with pytest.raises(TypeError):
        ni._get_file_offset(None)
    with pytest.raises(FileNotFoundError):
        ni._get_file_offset(str(tmp_path / "missing.inp"))
    bad = tmp_path / "bad.inp"
    bad.write_bytes(b"[TITLE]\n\xff\xff\n")
    with pytest.raises(UnicodeDecodeError):
        ni._get_file_offset(str(bad))


# --- SQL batches and progress lines -------------------------------------------


def test_sql_batch_writes_every_count_texts_and_at_flush(project):
    db.write(project, "create table batch_probe (v integer);")

    def stored():
        return db.read(project, "select count(*) as n from batch_probe")["n"]

    batch = ni.SQLBatch(project)
    assert (batch.project, batch.count, batch.batch) == (project, 100, [])
    for i in range(250):
        batch.add(f"insert into batch_probe values ({i});" if i % 5 else "")
        if i in (98, 99, 199, 249):
            assert (i, stored()) == (i, {98: 0, 99: 80, 199: 160, 249: 160}[i])
    assert len(batch.batch) == 50
    batch.flush()
    assert stored() == 200 and batch.batch == []
    batch.flush()  # the empty text
    never = ni.SQLBatch(project, 0)
    for i in range(3):
        never.add("insert into batch_probe values (1);")
    assert stored() == 200 and len(never.batch) == 3
    never.flush()
    assert stored() == 203


def test_sql_batch_keeps_texts_when_the_write_fails(project):
    batch = ni.SQLBatch(project, 2)
    batch.add("select 1;")
    with pytest.raises(db.DatabaseError):
        batch.add("select * from no_such_table;")
    assert batch.batch == ["select 1;", "select * from no_such_table;"]


@pytest.mark.parametrize("args", [(None,), ("p", "100"), ("p", 1.0), ("p", True)])
def test_sql_batch_argument_types(args):
    with pytest.raises(TypeError):
        ni.SQLBatch(*args)


def test_print_time_line_and_result(capsys):
    before = datetime.datetime.now()
    t = ni._print_time("hello")
    ni._print_time("")
    first, second = capsys.readouterr().out.split("\n")[:2]
    assert before <= t <= datetime.datetime.now() and t.tzinfo is None
    assert first == t.strftime("%Y-%m-%d %H:%M:%S") + ": hello"
    assert re.fullmatch(STAMP, second)
    with pytest.raises(TypeError):
        ni._print_time(1)


# --- tables -------------------------------------------------------------------


def test_handler_table_and_levels():
    import api.sections as sections

    levels = ni._level_1 + ni._level_2 + ni._level_3 + ni._level_4
    assert sorted(levels) == sorted(ni._handler) and len(set(levels)) == len(levels)
    assert [w for w in sections.section_name if w in ni._handler] == list(ni._handler)
    whole = [w for w, (kind, _) in ni._handler.items() if kind == ni._S]
    assert whole == ["TITLE", "TIMES", "REPORT", "OPTIONS", "BACKDROP"]
    assert all(kind == ni._L for w, (kind, _) in ni._handler.items() if w not in whole)
    assert ni._handler["OPTIONS"][1] is ni._netimport_option or ni._handler["OPTIONS"][1] == ni._netimport_option
    assert "END" not in ni._handler and ni.map_regiontype["DISTRIBUTION"] == "WDA"


def test_options_reader_follows_the_version():
    import api.runparams as runparams
    import api.simparams as simparams

    lines = ["UNITS GPM", "TRIALS 40"]
    assert ni._netimport_option(lines, "3") == runparams.netimport_option_v3(lines)
    for version in ("2", "4", ""):
        assert ni._netimport_option(lines, version) == simparams.netimport_option(lines)
    with pytest.raises(TypeError):
        ni._netimport_option(tuple(lines), "3")
    with pytest.raises(TypeError):
        ni._netimport_option(lines, 3)


# --- entry refusals -------------------------------------------------------------


def test_first_operation_without_inp_changes_nothing(project, capsys):
    temp = f"inp/{project}_temp.inp"
    with open(temp, "w") as f:
        f.write("old")
    cs = db.ChangeSet({"operation": "x"})
    cs.append({"inp": "[TITLE]\nT\n"})
    assert ni.import_inp(project, cs) is False
    assert pm.is_project_open(project) and capsys.readouterr().out == ""
    assert open(temp).read() == "old"
    os.remove(temp)
    assert ni.import_inp(project, db.ChangeSet({"inp_": ""})) is False and not os.path.exists(temp)
    with pytest.raises(IndexError):
        ni.import_inp(project, db.ChangeSet())


@pytest.mark.parametrize("call, error", [
    (lambda p: ni.import_inp(None, db.ChangeSet({"inp": ""})), TypeError),
    (lambda p: ni.import_inp(p, db.ChangeSet({"inp": ""}), 3), TypeError),
    (lambda p: ni.import_inp(p, db.ChangeSet({"inp": ""}), None), TypeError),
    (lambda p: ni.import_inp(p, db.ChangeSet({"inp": b"[TITLE]"})), TypeError),
    (lambda p: ni.import_inp(p, db.ChangeSet({"inp": 12})), TypeError),
    (lambda p: ni.read_inp(p, None), TypeError),
    (lambda p: ni.parse_file(p, "x.inp", 3), TypeError),
    (lambda p: ni.convert_inp_v3_to_v2(None), TypeError),
    (lambda p: ni.import_inp("a/b", db.ChangeSet({"inp": ""})), ValueError),
    (lambda p: ni.import_inp("project", db.ChangeSet({"inp": ""})), ValueError),
    (lambda p: ni.import_inp("postgres", db.ChangeSet({"inp": ""})), ValueError),
    (lambda p: ni.import_inp("template1", db.ChangeSet({"inp": ""})), ValueError),
    (lambda p: ni.read_inp(os.environ["DB_NAME"], "x.inp"), ValueError),
    (lambda p: ni.read_inp("template0", "x.inp"), ValueError),
    (lambda p: ni.import_inp("~import~0123456789abcdef", db.ChangeSet({"inp": ""})), ValueError),
    (lambda p: ni.read_inp("~import~x", "x.inp"), ValueError),
])
def test_refused_before_anything_is_touched(project, capsys, call, error):
    temp = f"inp/{project}_temp.inp"
    with open(temp, "w") as f:
        f.write("old")
    with pytest.raises(error):
        call(project)
    assert capsys.readouterr().out == ""
    assert open(temp).read() == "old" and pm.is_project_open(project)
    assert all(pm.have_project(n) for n in ("project", "postgres", "template1"))


def test_missing_model_file_leaves_the_project(project):
    db.write(project, "insert into _pattern (id) values ('kept');")
    with pytest.raises(FileNotFoundError):
        ni.read_inp(project, "inp/no_such_file.inp")
    assert pm.is_project_open(project) and rows(project, "select id from _pattern") == [("kept",)]


# --- the loader -------------------------------------------------------------------

ORDERED = """junk before any header
[PIPES]
P1 J1 J2 100 10 100 0 Open
[JUNCTIONS]
  J1  10.0  ;first
[XYZ]
J9 1
[DEMANDS]
; only a comment

[JUNCTIONS]
J2 20
[TITLE]
T one
[TITLE]
T two
[END]
J8 1
"""


def test_sections_load_in_level_order_with_progress_lines(target, capsys):
    load(target, ORDERED)
    out = messages(capsys.readouterr().out)
    temp = f"inp/{target}_temp.inp"
    assert out == [f'Start writing temp file "{temp}"...', f'End writing temp file "{temp}"...',
                   f'Start reading file "{temp}"...', "First scan...", "Second scan...",
                   "[TITLE]", "[JUNCTIONS]", "[PIPES]", f'End reading file "{temp}"', "Total (in second): 0(s)"]
    assert rows(target, "select id, type from _node order by id") == [("J1", "junction"), ("J2", "junction")]
    assert rows(target, "select id, node1, node2 from pipes") == [("P1", "J1", "J2")]
    assert not pm.is_project_open("t_imp_other")
    import api.netcaption as caption
    assert caption.get_title(target)["value"] == "T one\nT two"
    assert open(temp, "rb").read() == ORDERED.encode("gbk").replace(b"\n", os.linesep.encode())
    assert os.stat(temp).st_mode & 0o777 == 0o600


PATTERNS_CURVES = {
    "2": """[PATTERNS]
P1 1.0 1.2
;P2 comment
P2 2
P1 1.4
[CURVES]
;Efficiency: curve E1
E1 1 2
E1 3 4
C2 5 6
;X-Value Y-Value
C3 1 1
; headloss : x
C4 1 1
C2 7 8
""",
    "3": """[PATTERNS]
P1 fixed
P1 1.0 1.2
P2 VARIABLE
P2 1.0 0 2.0 3600
[CURVES]
;EFFICIENCY: x
C1 PUMP
C1 1 2
E1 1 2
V1 volume
V1 1 2
""",
}


@pytest.mark.parametrize("version, patterns, factors, curves", [
    ("2", ["P1", "P2"], [("P1", 1.0), ("P1", 1.2), ("P2", 2.0), ("P1", 1.4)],
     [("E1", "EFFICIENCY"), ("C2", "PUMP"), ("C3", "PUMP"), ("C4", "HEADLOSS")]),
    ("3", ["P1", "P2"], [("P1", 1.0), ("P1", 1.2), ("P2", 1.0), ("P2", 2.0)],
     [("C1", "PUMP"), ("E1", "PUMP"), ("V1", "VOLUME")]),
])
def test_pattern_and_curve_registry_rows(target, version, patterns, factors, curves):
    load(target, PATTERNS_CURVES[version], version)
    assert [r[0] for r in rows(target, "select id from _pattern")] == patterns
    assert rows(target, "select id, factor from patterns order by _order") == factors
    assert rows(target, "select id, type from _curve") == curves
    assert len(rows(target, "select * from curves")) == (6 if version == "2" else 3)


@pytest.mark.parametrize("version, curve_type", [("2", "EFFICIENCY"), ("", "EFFICIENCY"), ("3.0", "EFFICIENCY"),
                                                 ("4", "EFFICIENCY"), ("3", "PUMP")])
def test_versions_other_than_3_follow_version_2_rules(target, version, curve_type):
    load(target, "[CURVES]\n;EFFICIENCY: e\nE1 1 2\n", version)
    assert rows(target, "select type from _curve") == [(curve_type,)]


def test_demands_section_replaces_only_the_junctions_it_names(target):
    load(target, "[JUNCTIONS]\nJ1 10 5\nJ2 20 7 PAT\nJ3 30\n[DEMANDS]\n;c\nJ1 1.5\nJ1 2.5 PAT ;cat\n"
                 "[PATTERNS]\nPAT 1\n")
    assert rows(target, "select junction, demand, pattern from demands order by _order") == [
        ("J2", 7.0, "PAT"), ("J1", 1.5, None), ("J1", 2.5, "PAT")]


@pytest.mark.parametrize("title", ["中文 标题", "Café ñ ² — €", ""])
def test_text_outside_ascii_comes_back_unchanged(target, title):
    import api.netcaption as caption
    load(target, f"[TITLE]\n{title}\n[JUNCTIONS]\nJ1 10 ;{title}\n")
    assert caption.get_title(target)["value"] == title.strip()
    raw = open(f"inp/{target}_temp.inp", "rb").read()
    assert raw.decode("gb18030") == f"[TITLE]\n{title}\n[JUNCTIONS]\nJ1 10 ;{title}\n".replace("\n", os.linesep)
    if title.isascii() or all(c not in title for c in "ñ²"):
        assert raw == f"[TITLE]\n{title}\n[JUNCTIONS]\nJ1 10 ;{title}\n".encode("gbk").replace(b"\n", os.linesep.encode())


def test_read_inp_loads_a_file_anywhere_into_an_open_project(target, tmp_path, capsys):
    pm.create_project(target)
    pm.open_project(target)
    if os.path.exists(f"inp/{target}_temp.inp"):
        os.remove(f"inp/{target}_temp.inp")
    path = model(tmp_path, "[JUNCTIONS]\r\nJ1 10\r\n")
    assert ni.read_inp(target, path) is True
    assert not pm.is_project_open(target) and not os.path.exists(f"inp/{target}_temp.inp")
    out = messages(capsys.readouterr().out)
    assert out[0] == f'Start reading file "{path}"...' and "[JUNCTIONS]" in out
    pm.open_project(target)
    assert rows(target, "select id from junctions") == [("J1",)]


def test_parse_file_fills_an_open_project_and_keeps_it_open(project, tmp_path, capsys):
    path = model(tmp_path, "[PATTERNS]\nPX 1 2\n")
    assert ni.parse_file(project, path, "2") is None
    assert pm.is_project_open(project)
    assert rows(project, "select id, factor from patterns where id = 'PX' order by _order") == [("PX", 1.0), ("PX", 2.0)]
    assert messages(capsys.readouterr().out)[:3] == [f'Start reading file "{path}"...', "First scan...", "Second scan..."]


# --- real model files -------------------------------------------------------------

COUNTS = {
    "JUNCTIONS": "select count(*) from junctions",
    "RESERVOIRS": "select count(*) from reservoirs",
    "TANKS": "select count(*) from tanks",
    "PIPES": "select count(*) from pipes",
    "PUMPS": "select count(*) from pumps",
    "VALVES": "select count(*) from valves",
    "TAGS": "select (select count(*) from tags_node) + (select count(*) from tags_link)",
    "STATUS": "select count(*) from status",
    "PATTERNS": "select count(*) from _pattern",
    "CURVES": "select count(*) from _curve",
    "CONTROLS": "select count(*) from controls",
    "RULES": "select count(*) from rules",
    "EMITTERS": "select count(*) from emitters",
    "QUALITY": "select count(*) from quality",
    "SOURCES": "select count(*) from sources",
    "MIXING": "select count(*) from mixing",
    "COORDINATES": "select count(*) from coordinates",
    "VERTICES": "select count(*) from vertices",
    "LABELS": "select count(*) from labels",
    "ENERGY": "select (select count(*) from energy_pump_price) + (select count(*) from energy_pump_pattern)"
              " + (select count(*) from energy_pump_effic)",
    "REACTIONS": "select (select count(*) from reactions_pipe_bulk) + (select count(*) from reactions_pipe_wall)"
                 " + (select count(*) from reactions_tank)",
}


def file_counts(text):
    """What each section of a model file holds, counted the way its records are stored."""
    lines, current = {}, None
    for line in text.splitlines():
        line = line.strip()
        if line.startswith("["):
            current = line[1:].split("]")[0]
        elif line and not line.startswith(";") and current:
            lines.setdefault(current, []).append(line.split())
    counts = {s: len(lines.get(s, [])) for s in COUNTS}
    for s in ("PATTERNS", "CURVES"):
        counts[s] = len({tok[0] for tok in lines.get(s, [])})
    counts["ENERGY"] = sum(tok[0].upper() == "PUMP" for tok in lines.get("ENERGY", []))
    counts["REACTIONS"] = sum(tok[0].upper() in ("BULK", "WALL", "TANK") for tok in lines.get("REACTIONS", []))
    return counts


def export(name, version="2"):
    import api.netexport as netexport

    cs = netexport.export_inp(name, version)
    assert len(cs.operations) == 1 and cs.operations[0]["operation"] == "export"
    return cs.operations[0]["inp"]


@pytest.mark.parametrize("net", ["Net1.inp", "Net3.inp"])
def test_real_models_import_whole_and_round_trip(scratch_projects, networks, net):
    first, second = "t_imp_" + net[:4].lower(), "t_imp_" + net[:4].lower() + "_again"
    scratch_projects += [first, second]
    text = (networks / net).read_text()
    load(first, text)
    expected = file_counts(text)
    assert {s: rows(first, sql)[0][0] for s, sql in COUNTS.items()} == expected
    assert rows(first, "select count(*) from _node")[0][0] == sum(expected[s] for s in ("JUNCTIONS", "RESERVOIRS", "TANKS"))
    assert rows(first, "select count(*) from _link")[0][0] == sum(expected[s] for s in ("PIPES", "PUMPS", "VALVES"))
    assert rows(first, "select count(*) from operation") == [(1,)]  # outside the history
    exported = export(first)
    load(second, exported)
    assert {s: rows(second, sql)[0][0] for s, sql in COUNTS.items()} == expected
    assert export(second) == exported


def test_version_3_text_converts_to_version_2(scratch_projects, networks):
    scratch_projects += ["t_imp_conv", "v3Tov2"]
    load("t_imp_conv", (networks / "Net1.inp").read_text())
    result = ni.convert_inp_v3_to_v2(export("t_imp_conv", "3"))
    assert [op["operation"] for op in result.operations] == ["export"]
    assert pm.is_project_open("v3Tov2")
    converted = result.operations[0]["inp"]
    assert converted == export("v3Tov2")

    def without_options(text):  # the option layouts are converted both ways, the rest is copied
        head, _, rest = text.partition("[OPTIONS]")
        return head + rest[rest.index("["):]
    assert without_options(converted) == without_options(export("t_imp_conv"))
    empty = ni.convert_inp_v3_to_v2("")
    assert pm.is_project_open("v3Tov2") and rows("v3Tov2", "select count(*) from _node") == [(0,)]
    assert os.path.getsize("inp/v3Tov2_temp.inp") == 0 and empty.operations[0]["inp"].startswith("[TITLE]")


# --- all or nothing ---------------------------------------------------------------

OLD_MODEL = "[JUNCTIONS]\nJ1 10\nJ2 20\n[COORDINATES]\nJ1 0 0\nJ2 1 1\n"


def state(name):
    """Every row an import writes or the history holds, in stored order."""
    tables = ("_node", "junctions", "demands", "coordinates", "_region", "region", "operation", "current_operation")
    return {t: rows(name, f"select * from {t}") for t in tables}


def import_databases(name):
    return rows(name, "select datname from pg_database where datname like '~import~%'")


@pytest.mark.parametrize("text, error", [
    ("[REGION]\nR1 DMA\n[BOUND]\nR1 0 0\n", db.DatabaseError),             # a ring of two equal points
    ("[JUNCTIONS]\nJ1 10\nJ2 20\nJ1 30\n", db.DatabaseError),                # a junction given twice
    ("[JUNCTIONS]\nJ1 10\n[COORDINATES]\nJ1 0x10 5\n", ValueError),         # not a coordinate
    ("[JUNCTIONS]\nJ2 20\nJ3 high\n", ValueError),                           # refused by the reader
    ("[JUNCTIONS]\nJ1 10\n[PIPES]\nP1 J1 J9 1 1 1 0\n", ValueError),         # an end node no section defines
    ("", ValueError),                                                         # no section header at all
    ("\x00\x1b\x7f garbage\nJ1 10\n", ValueError),
])
def test_a_failed_import_leaves_the_project_as_it_was(target, capsys, text, error):
    import api.plainnodes as pn

    load(target, OLD_MODEL)
    pn.add_junction(target, db.ChangeSet({"operation": db.API_ADD, "type": "junction", "id": "J3", "x": 2.0,
                                          "y": 2.0, "elevation": 3.0}))
    before = state(target)
    with pytest.raises(error):
        ni.import_inp(target, db.ChangeSet({"inp": text}), "3")
    assert state(target) == before and import_databases(target) == []
    assert pm.is_project_open(target)


def test_a_region_named_twice_keeps_the_later_type(target):
    load(target, "[REGION]\nR1 DMA\nR2 SA\nR1 PMA\n[BOUND]\nR1 0 0\nR1 1 0\nR1 1 1\n")
    assert rows(target, "select id, type from _region order by id") == [("R1", "PMA"), ("R2", "SA")]
    assert rows(target, "select id, r_type from region") == [("R1", "PMA")]


def test_a_leftover_import_database_is_dropped_and_the_project_replaced(target):
    load(target, OLD_MODEL)
    scratch = ni._scratch_name(target)
    assert scratch.startswith("~import~") and len(scratch) == 24 and scratch == ni._scratch_name(target)
    db.write(target, f'create database "{scratch}" with template = project')  # no user entry takes that name
    pm.close_project(target)
    load(target, "[JUNCTIONS]\nJ7 1\n")
    assert rows(target, "select id from _node") == [("J7",)] and import_databases(target) == []


def test_a_project_set_aside_by_an_interrupted_import_comes_back(project, target):
    load(target, OLD_MODEL)
    before = state(target)
    pm.close_project(target)
    # Interrupted between its two renames: the project aside, nothing under its name.
    db.write(project, f'alter database "{target}" rename to "{ni._scratch_name(target)}~old"')
    with pytest.raises(ValueError):
        ni.import_inp(target, db.ChangeSet({"inp": "[JUNCTIONS]\nJ1 high\n"}))
    pm.open_project(target)
    assert state(target) == before and import_databases(target) == []


def test_a_project_set_aside_by_an_interrupted_import_is_kept_once_its_name_is_taken_again(project, target):
    """The project renamed aside and nothing put in its place, as an earlier
    build left it when stopped between its two renames; then the name made
    into a new project and imported into: the copy aside is the only one of
    the old project. It stays as it is through every later import of the name,
    also once the name is free again, and the user renames it back."""
    load(target, OLD_MODEL)
    before = state(target)
    pm.close_project(target)
    aside = f"{ni._scratch_name(target)}~old"
    db.write(project, f'alter database "{target}" rename to "{aside}"')
    try:
        pm.create_project(target)
        for node in ("J7", "J8"):
            load(target, f"[JUNCTIONS]\n{node} 1\n")
            assert rows(target, "select id from _node") == [(node,)] and import_databases(target) == [(aside,)]
            pm.close_project(target)
        assert aside not in pm.list_project()
        comment = rows(project, f"select shobj_description(oid, 'pg_database') from pg_database where datname = '{aside}'")
        assert f'project "{target}"' in comment[0][0]
        pm.delete_project(target)
        with pytest.raises(ValueError):
            ni.import_inp(target, db.ChangeSet({"inp": "[JUNCTIONS]\nJ1 high\n"}))
        assert not pm.have_project(target)
        load(target, "[JUNCTIONS]\nJ9 1\n")
        assert rows(target, "select id from _node") == [("J9",)] and import_databases(target) == [(aside,)]
        pm.close_project(target)
        pm.delete_project(target)
        db.write(project, f'alter database "{aside}" rename to "{target}"')  # as the README has it
        pm.open_project(target)
        assert state(target) == before
    finally:
        db.write(project, f'drop database if exists "{aside}"')


@pytest.mark.parametrize("late", ["create_project", "import"])
def test_a_name_given_meanwhile_is_refused_by_name_or_keeps_the_copy_aside(project, target, late):
    """A database takes the name in a transaction that commits while a call is
    giving the name too: create_project says the name is taken, as when it was
    long taken; an import putting a copy set aside back keeps the copy instead."""
    aside = f"{ni._scratch_name(target)}~old"
    pm.create_project("t_imp_other")
    if late == "import":
        load(target, OLD_MODEL)
        pm.close_project(target)
        db.write(project, f'alter database "{target}" rename to "{aside}"')
    holder = subprocess.Popen(
        ["psql", "-X", "-h", os.environ["DB_HOST"], "-p", os.environ["DB_PORT"], "-U", os.environ["DB_USER"],
         "-d", "postgres", "-c", "begin", "-c", f'alter database "t_imp_other" rename to "{target}"',
         "-c", "select pg_sleep(2)", "-c", "commit"],
        env={**os.environ, "PGPASSWORD": os.environ["DB_PASSWORD"]}, stdout=subprocess.DEVNULL)
    try:
        wait_for(project, "select pid from pg_stat_activity where query like '%pg_sleep(2)%' and pid <> pg_backend_pid()")
        if late == "create_project":
            with pytest.raises(db.DatabaseError) as caught:
                pm.create_project(target)
            assert str(caught.value) == f'database "{target}" already exists'
        else:
            load(target, "[JUNCTIONS]\nJ5 1\n")
            assert rows(target, "select id from _node") == [("J5",)] and import_databases(target) == [(aside,)]
        assert holder.wait(60) == 0
    finally:
        holder.wait(60)
        db.write(project, f'drop database if exists "{aside}"')
        db.write(project, 'drop database if exists "t_imp_other"')


def import_thread(results, key, name, text, version="3"):
    """A thread that imports `text` into `name`: its result, or the error it met, lands in results[key]."""
    def run():
        try:
            results[key] = ni.import_inp(name, db.ChangeSet({"inp": text}), version)
        except Exception as e:  # noqa: BLE001 - reported by the caller's assertions
            results[key] = e

    return threading.Thread(target=run)


def wait_for(project, sql):
    """Polls until `sql` gives a row; its first value."""
    for _ in range(3000):
        found = rows(project, sql)
        if found:
            return found[0][0]
        threading.Event().wait(0.02)
    raise AssertionError("never came: " + sql)


def test_a_swap_cut_off_between_its_renames_leaves_the_project_whole(project, target, monkeypatch):
    """The import's server session ends while the scratch database waits to
    take the project's name (a session of its own holds the rename up): the
    project keeps its name and its model, and nothing is left aside."""
    load(target, OLD_MODEL)
    before = state(target)
    pm.close_project(target)
    stem = ni._scratch_name(target)
    importing = []
    loading, go_on = held_at_junctions(monkeypatch, importing)
    results = {}
    thread = import_thread(results, "import", target, "[JUNCTIONS]\nJ9 1\n", "2")
    importing.append(thread)
    thread.start()
    holder = None
    try:
        assert loading.wait(60)
        scratch = wait_for(project, f"select datname from pg_database where datname like '{stem}.%'")
        holder = subprocess.Popen(
            ["psql", "-X", "-h", os.environ["DB_HOST"], "-p", os.environ["DB_PORT"], "-U", os.environ["DB_USER"],
             "-d", scratch, "-c", "select pg_sleep(60)"], env={**os.environ, "PGPASSWORD": os.environ["DB_PASSWORD"]},
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(project, f"select pid from pg_stat_activity where datname = '{scratch}' and application_name = 'psql'")
        go_on.set()
        swap = wait_for(project, "select pid from pg_stat_activity where state = 'active'"
                                 " and query like '%alter database%' and pid <> pg_backend_pid()")
        assert rows(project, f"select pg_terminate_backend({swap})") == [(True,)]
    finally:
        go_on.set()
        thread.join(60)
        if holder:
            holder.kill()
            holder.wait()
    assert isinstance(results["import"], db.DatabaseError)
    pm.open_project(target)
    assert state(target) == before and import_databases(target) == []


def held_at_junctions(monkeypatch, threads):
    """Output that holds the imports of `threads` at the start of their JUNCTIONS
    section: the event set once one is held, and the one that lets it go on."""
    loading, go_on = threading.Event(), threading.Event()

    class Output:
        def write(self, text):
            if threading.current_thread() in threads and text.endswith("[JUNCTIONS]"):
                loading.set()
                go_on.wait(60)

        def flush(self):
            pass

    monkeypatch.setattr(sys, "stdout", Output())
    return loading, go_on


def test_a_second_import_of_the_name_waits_for_the_first(target, monkeypatch):
    """While one import loads, another of the same name neither touches its
    model file nor its scratch database: it waits, then replaces the result."""
    load(target, OLD_MODEL)
    first_thread = []
    loading, go_on = held_at_junctions(monkeypatch, first_thread)
    results = {}
    first = import_thread(results, "first", target, "[JUNCTIONS]\nJA 1\n")
    second = import_thread(results, "second", target, "[JUNCTIONS]\nJB 1\nJC 2\n")
    first_thread.append(first)
    first.start()
    try:
        assert loading.wait(60)
        second.start()
        waiting = "select count(*) from pg_locks where locktype = 'advisory' and not granted"
        for _ in range(600):
            if rows(target, waiting) != [(0,)]:
                break
            threading.Event().wait(0.05)
        assert rows(target, waiting) == [(1,)]
        assert len(import_databases(target)) == 1 and rows(target, "select id from _node") == [("J1",), ("J2",)]
    finally:
        go_on.set()
        first.join(60)
        if second.ident:
            second.join(60)
    assert results == {"first": True, "second": True}
    pm.open_project(target)
    assert rows(target, "select id from _node") == [("JB",), ("JC",)] and import_databases(target) == []


@pytest.mark.parametrize("second_import", [False, True])
def test_an_import_that_loses_its_lock_stops_before_it_places_anything(target, monkeypatch, tmp_path, second_import):
    """The server ends the session that holds the import lock while a large grid
    loads: the import fails naming the project, its database goes, and the project
    is as it was; a second import of the name, free to start once the lock is gone,
    works in a database and a model file of its own and is the one that lands."""
    grid = tmp_path / "grid.inp"
    subprocess.run([sys.executable, str(TOOLS / "gen_grid.py"), "100", str(grid)], check=True)
    load(target, OLD_MODEL)
    before = state(target)
    stem = ni._scratch_name(target)
    first_thread = []
    loading, go_on = held_at_junctions(monkeypatch, first_thread)
    results = {}
    first = import_thread(results, "first", target, grid.read_text(), "2")
    first_thread.append(first)
    first.start()
    try:
        assert loading.wait(60)
        holder = rows(target, "select pid from pg_locks where locktype = 'advisory' and granted and classid = 731058"
                              f" and objid = hashtext('{stem}')::oid")
        assert len(holder) == 1 and rows(target, f"select pg_terminate_backend({holder[0][0]})") == [(True,)]
        if second_import:
            pm.close_project(target)
            assert ni.import_inp(target, db.ChangeSet({"inp": "[JUNCTIONS]\nJB 1\n"}), "3") is True
            assert "JB 1" in open(f"inp/{target}_temp.inp").read()
    finally:
        go_on.set()
        first.join(120)
    assert isinstance(results["first"], db.DatabaseError), results
    assert f'project "{target}"' in str(results["first"]) and "import lock" in str(results["first"])
    pm.open_project(target)
    if second_import:
        assert rows(target, "select id from _node") == [("JB",)]
    else:
        assert state(target) == before
    assert import_databases(target) == []
    assert not [f for f in os.listdir("inp") if f.startswith(f"{target}_temp.inp.")]


def test_an_import_drops_the_abandoned_scratch_databases_of_other_names(project, target, scratch_projects,
                                                                         monkeypatch):
    """Left by an interrupted import of another name: its scratch database goes
    with the next import of any name; one that an import still running holds
    stays, and so does an old project set aside (its import brings it back)."""
    running = "t_imp_running"
    scratch_projects.append(running)
    abandoned, aside = ni._scratch_name("t_imp_gone"), ni._scratch_name("t_imp_gone2") + "~old"
    db.write(project, f'create database "{aside}" with template = project')
    results = {}

    def run():
        results["running"] = ni.import_inp(running, db.ChangeSet({"inp": "[JUNCTIONS]\nJA 1\n"}), "3")

    other = threading.Thread(target=run)
    loading, go_on = held_at_junctions(monkeypatch, [other])
    other.start()
    try:
        assert loading.wait(60)
        db.write(project, f'create database "{abandoned}" with template = project')
        names = {n for n, in import_databases(project)}
        assert {n[:24] for n in names} == {abandoned, aside[:24], ni._scratch_name(running)}
        assert aside in names and not names & set(pm.list_project())
        load(target, "[JUNCTIONS]\nJ7 1\n")
        assert {n for n, in import_databases(project)} == names - {abandoned}
    finally:
        go_on.set()
        other.join(60)
        db.write(project, f'drop database if exists "{aside}"')
        db.write(project, f'drop database if exists "{abandoned}"')
    assert results == {"running": True} and import_databases(project) == []
    pm.open_project(running)
    assert rows(running, "select id from _node") == [("JA",)]


def test_parse_file_accepts_links_to_nodes_of_other_files(project, tmp_path):
    path = model(tmp_path, "[PIPES]\nPX9 A9 B9 1 1 1 0\n")
    ni.parse_file(project, path, "3")
    assert rows(project, "select id, node1, node2 from pipes where id = 'PX9'") == [("PX9", "A9", "B9")]


# --- errors that say where ------------------------------------------------------------


@pytest.mark.parametrize("text, error, message", [
    (b"[JUNCTIONS]\nJ1 10\nJ3 high\n", ValueError, '[JUNCTIONS] line 3: "J3 high": could not convert'),
    (b"junk\r\n[PIPES]\r\n\r\n  P1 J1  \r\n", IndexError, '[PIPES] line 4: "P1 J1": a pipe line has no end node'),
    (b"[JUNCTIONS]\nJ1 1\n[EMITTERS]\n;c\nJ1\n", IndexError, '[EMITTERS] line 5: "J1": an emitter line has no '),
    (b"[PATTERNS]\nP1\n", IndexError, '[PATTERNS] line 2: "P1": a pattern line has no factor'),
    (b"[JUNCTIONS]\nJ1 1\n[COORDINATES]\nJ1 1 30\xd6\xd0\xce\xc4.0\n", ValueError,
     '[COORDINATES] line 4: "J1 1 30\u4e2d\u6587.0": could not convert string to float'),
    (b"[JUNCTIONS]\nJ1 1\nJ\xff\xfe 2\n", UnicodeDecodeError, '[JUNCTIONS] line 3: "J\\xff\\xfe 2": '),
    (b"\xff\n[TITLE]\n", UnicodeDecodeError, 'line 1: "\\xff": '),
    (b"[REGION]\nX1 dma\n[BOUND]\n;c\nX1 0 0\nX1 1 0\n", KeyError, '[BOUND] line 5: "X1 0 0": \'dma\''),
    (b"[JUNCTIONS]\nJ1 1\n[RESERVOIRS]\nR1 5\n[PUMPS]\nU1 R1 J1 HEAD C1\n[PIPES]\nP1 J1 J9 1 1 1 0\n",
     ValueError, '[PIPES] line 8: "P1 J1 J9 1 1 1 0": link P1 ends at the undefined node J9'),
    (b"[JUNCTIONS]\nJ1 1\n[VALVES]\nV1 X1 J1 1 PRV 1\n", ValueError,
     '[VALVES] line 4: "V1 X1 J1 1 PRV 1": link V1 ends at the undefined node X1'),
    (b"[JUNCTIONS]\nJ1 10\n\n[JUNCTIONS]\nJ2 1\nJ1 30\n", db.DatabaseError, '[JUNCTIONS] line 6: "J1 30": '),
    (b"[REGION]\nR1 DMA\n[BOUND]\nR1 0 0\n", db.DatabaseError, '[BOUND] line 4: "R1 0 0": '),
])
def test_errors_name_the_section_line_and_text(target, tmp_path, text, error, message):
    path = tmp_path / "m.inp"
    path.write_bytes(text)
    with pytest.raises(error) as caught:
        ni.read_inp(target, str(path))
    assert type(caught.value).__name__ == error.__name__
    assert str(caught.value).startswith(message), str(caught.value)
    assert "::" not in str(caught.value) and "_M_" not in str(caught.value)


# A line too short for its section: the field it lacks, by name.
@pytest.mark.parametrize("section, line, missing", [
    ("JUNCTIONS", "J9", "a junction line has no elevation"),
    ("RESERVOIRS", "R9", "a reservoir line has no head"),
    ("TANKS", "T9 10 1 0 5",
     "a line of 5 values is neither a reservoir line (2 or 3 values) nor a tank line (6 or more)"),
    ("PIPES", "10 10 11", "a pipe line has no length"),
    ("PUMPS", "U1 R1", "a pump line has no end node"),
    ("PUMPS", "U1 R1 J1 HEAD C1 speed", "a pump line has no value of speed"),
    ("VALVES", "V9 J1 J2 12 PRV", "a valve line has no setting"),
    ("DEMANDS", "J1", "a demand line has no demand"),
    ("STATUS", "P1", "a status line has no status or setting"),
    ("PATTERNS", "PAT2", "a pattern line has no factor"),
    ("CURVES", "C2 1", "a curve line has no y"),
    ("ENERGY", "PUMP U1 PRICE", "an energy line has no value of PRICE"),
    ("EMITTERS", "J1", "an emitter line has no coefficient"),
    ("QUALITY", "J1", "a quality line has no quality"),
    ("SOURCES", "J1 MASS", "a source line has no strength"),
    ("REACTIONS", "TANK T1", "a reaction line has no coefficient"),
    ("MIXING", "T1", "a mixing line has no model"),
    ("COORDINATES", "J1 1", "a coordinate line has no y"),
    ("VERTICES", "P1", "a vertex line has no x"),
    ("REGION", "R1", "a region line has no type"),
    ("BOUND", "R1 1", "a boundary line has no y"),
    ("DATA_NODE_OF_REGION", "R1", "a region member line has no node"),
    ("LABELS", "1 2", "a label line has no text"),
])
def test_a_short_line_names_what_it_lacks(target, section, line, missing):
    with pytest.raises(IndexError) as caught:
        ni.import_inp(target, db.ChangeSet({"inp": f"[{section}]\n{line}\n"}), "3")
    assert str(caught.value) == f'[{section}] line 2: "{line}": {missing} (list index out of range)'


# Export writes no point that is not finite: the import stores none.
@pytest.mark.parametrize("section, line", [
    ("COORDINATES", "J1 45.0 nan"), ("COORDINATES", "J1 inf 1"), ("COORDINATES", "J1 45.0 1e999"),
    ("COORDINATES", "J1 -Infinity 1"), ("VERTICES", "P1 nan 1"), ("VERTICES", "P1 1 -1e999"),
])
def test_a_point_that_is_not_finite_is_refused(target, section, line):
    text = f"[JUNCTIONS]\nJ1 1\nJ2 2\n[PIPES]\nP1 J1 J2 1 1 1 0\n[{section}]\n{line}\n"
    with pytest.raises(ValueError, match=re.escape(f'[{section}] line 7: "{line}": ') + ".*not a finite number"):
        ni.import_inp(target, db.ChangeSet({"inp": text}), "2")
    assert not pm.have_project(target)


# --- bulk load ------------------------------------------------------------------------

ELEMENTS = """[JUNCTIONS]
J1 10 5 PAT
J\\2 20 * ;c
J'3 30 2.5
J4\t-1.5e-3\t0.1\t*
[RESERVOIRS]
R1 100
R2 1e2 *
[TANKS]
T1 1 2 3 4 5
T2 1 2 3 4 5 6 C1 yes
T3 1 2 3 4 5 6 * no
[PIPES]
P1 J1 J\\2 100 10 100 0
P2 J\\2 J'3 1 2 3 4 cv ;x
[PUMPS]
U1 R1 J1 HEAD C1 speed 1.5 power 3
U2 R2 J4
[VALVES]
V1 T1 J1 8 prv 50
V2 T2 J4 8 FCV 5 0.5
[DEMANDS]
J1 1.5 PAT ; residential  use
J1 2 ;
J'3 -0.0
[COORDINATES]
J1 1 2
J\\2 1.5e3 -2
R1 0.1 0.2
[VERTICES]
P1 1 1
P1 2 2
P2 0.5 7
[PATTERNS]
PAT 1
P2 VARIABLE
P2 1.0 0 2.0 3600
P3 FIXED
P3 1 2 3
PAT 4
[CURVES]
C1 PUMP
C1 1 2
E1 1 2
C1 3 4
"""

BULK_TABLES = {t: "select * from " + t for t in
               ("_node", "_link", "junctions", "demands", "reservoirs", "tanks", "pipes", "pumps", "valves",
                "vertices", "_pattern", "patterns", "_curve", "curves")}
BULK_TABLES["coordinates"] = "select node, st_astext(coord), st_srid(coord) from coordinates"


@pytest.mark.parametrize("net", ["elements", "Net1.inp", "Net3.inp"])
def test_bulk_load_stores_what_the_line_readers_write(scratch_projects, networks, tmp_path, net):
    """A whole-file import loads the element rows in bulk; parse_file writes the
    readers' SQL: both store the same rows in the same order."""
    bulk, lines = "t_imp_bulk", "t_imp_lines"
    scratch_projects += [bulk, lines]
    path = model(tmp_path, ELEMENTS if net == "elements" else (networks / net).read_text())
    assert ni.read_inp(bulk, path) is True
    pm.open_project(bulk)
    pm.create_project(lines)
    pm.open_project(lines)
    ni.parse_file(lines, path, "3")
    for table, sql in BULK_TABLES.items():
        assert (table, rows(bulk, sql)) == (table, rows(lines, sql))
    assert rows(bulk, "select count(*) from _node")[0][0] > 3
