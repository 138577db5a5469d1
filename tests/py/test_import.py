"""Model-file import: the section scan, SQL batches, progress lines, the loader and its entry points."""
import datetime
import os
import re

import pytest

import api.database as db
import api.netimport as ni
import api.project as pm

STAMP = r"\d{4}-\d\d-\d\d \d\d:\d\d:\d\d: "


@pytest.fixture
def scratch():
    """Names of projects an import creates; dropped after the test."""
    names = []
    yield names
    for n in names:
        pm.close_project(n)
        if pm.have_project(n):
            pm.delete_project(n)


@pytest.fixture
def target(scratch):
    scratch.append("t_imp_target")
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
    cs = db.ChangeSet({"operation": "x"})
    cs.append({"inp": "[TITLE]\nT\n"})
    assert ni.import_inp(project, cs) is False
    assert pm.is_project_open(project) and capsys.readouterr().out == ""
    assert not os.path.exists(f"inp/{project}_temp.inp")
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
