"""An edit stores only what the project's own export carries back: a reference or keyword that the import would
refuse in the exported file is refused by the edit, naming what and where, with nothing written; a model file the
format allows is read, and its export reads back the same."""
import contextlib
import gzip
import io
import json
import re

import pytest

import api.cmdfacade as cf
import api.cmdrunner as cr
import api.conduitset as cd
import api.database as db
import api.fixedheads as fh
import api.gatelinks as gl
import api.injectset as isrc
import api.liftlinks as ll
import api.linkmode as lm
import api.netexport as ne
import api.netimport as ni
import api.plainnodes as pn
import api.project as pm
import api.storenodes as st
import api.xygraphs as xy
from batch_checks import change_set as C, history
from conftest import NETWORKS

CORPUS = NETWORKS.parent / "corpus"

MODEL = """[TITLE]
refs
[JUNCTIONS]
J1 10
J2 12
[RESERVOIRS]
R1 100
[TANKS]
T1 50 5 0 10 20
[PIPES]
P1 J1 J2 100 12 100 0
P2 J2 T1 100 12 100 0
[PUMPS]
PU R1 J1 HEAD C1
[CURVES]
C1 100 80
[STATUS]
P1 OPEN
[END]
"""

PIPE = {"length": 1.0, "diameter": 1.0, "roughness": 100.0, "minor_loss": 0.0, "status": "OPEN"}
VALVE = {"diameter": 12.0, "v_type": "PRV", "setting": "5", "minor_loss": 0.0}


def quiet(fn, *args):
    with contextlib.redirect_stdout(io.StringIO()):
        return fn(*args)


def exported(name):
    return {v: ne.export_inp(name, v).operations[0]["inp"] for v in ("2", "3")}


def reads_back(texts, target):
    """Each version's export imported into `target` gives the same export again."""
    for version, text in texts.items():
        quiet(ni.import_inp, target, db.ChangeSet({"inp": text}), version)
        assert ne.export_inp(target, version).operations[0]["inp"] == text


@pytest.fixture
def pj(project):
    quiet(ni.import_inp, project, db.ChangeSet({"inp": MODEL}), "2")
    pm.open_project(project)
    return project


@pytest.fixture
def other(scratch_projects):
    scratch_projects.append("t_edit_round_trip_other")
    return scratch_projects[0]


REFUSED = [
    (cd.set_pipe, {"id": "P1", "node1": "GHOST"}, "pipe P1: its node1 GHOST is not a node of the project"),
    (cd.add_pipe, {"id": "PN", "node1": "J1", "node2": "GHOST"} | PIPE,
     "pipe PN: its node2 GHOST is not a node of the project"),
    (ll.set_pump, {"id": "PU", "node2": "P1"}, "pump PU: its node2 P1 is not a node of the project"),
    (gl.add_valve, {"id": "V1", "node1": "GHOST", "node2": "J2"} | VALVE,
     "valve V1: its node1 GHOST is not a node of the project"),
    (pn.delete_junction, {"id": "J2"},
     "junction J2 is an end of the links P1, P2; delete_junction_cascade deletes them with the junction"),
    (fh.delete_reservoir, {"id": "R1"},
     "reservoir R1 is an end of the link PU; delete_reservoir_cascade deletes it with the reservoir"),
    (st.delete_tank, {"id": "T1"}, "tank T1 is an end of the link P2; delete_tank_cascade deletes it with the tank"),
    (xy.set_curve, {"id": "C1", "c_type": "WRONG"}, "curve C1: the c_type WRONG is none of PUMP, EFFICIENCY"),
    (xy.add_curve, {"id": "C2", "c_type": "LEVEL", "coords": [{"x": 1, "y": 2}]}, "curve C2: the c_type LEVEL"),
    (lm.set_status, {"link": "P1", "status": "SHUT"}, "status P1: the status SHUT is none of OPEN, CLOSED, ACTIVE"),
    (lm.set_status, {"link": "P1", "status": "5"}, "status P1: the status 5 is none of"),
    (isrc.add_source, {"node": "J1", "s_type": "1e3", "strength": 1}, "source J1: the s_type 1e3 reads as a number"),
]


@pytest.mark.parametrize("call, op, message", REFUSED)
def test_edits_the_export_could_not_carry_are_refused(pj, other, call, op, message):
    before, entries = exported(pj), len(history(pj))
    with pytest.raises(ValueError, match=re.escape(message)):
        call(pj, db.ChangeSet(op))
    assert len(history(pj)) == entries and exported(pj) == before
    reads_back(before, other)


# References the import takes as they are (a missing curve or pattern, a keyword in any case) stay editable, and
# come back from the export as the import reads them.
KEPT = [
    (ll.set_pump, {"id": "PU", "head": "GHOST", "pattern": "GHOST"}, ll.get_pump,
     {"head": "GHOST", "pattern": "GHOST"}),
    (fh.set_reservoir, {"id": "R1", "pattern": "GHOST"}, fh.get_reservoir, {"pattern": "GHOST"}),
    (cd.set_pipe, {"id": "P1", "node1": "T1", "status": "cv"}, cd.get_pipe, {"node1": "T1", "status": "CV"}),
    (xy.set_curve, {"id": "C1", "c_type": "volume"}, xy.get_curve, {"c_type": "VOLUME"}),
    (lm.set_status, {"link": "P1", "status": "closed"}, lm.get_status, {"status": "CLOSED"}),
]


@pytest.mark.parametrize("call, op, get, expected", KEPT)
def test_edits_the_import_accepts_are_kept(pj, other, call, op, get, expected):
    entries = len(history(pj))
    assert call(pj, db.ChangeSet(op)).operations
    assert len(history(pj)) == entries + 1
    key = next(iter(op.values()))
    for version, text in exported(pj).items():
        quiet(ni.import_inp, other, db.ChangeSet({"inp": text}), version)
        pm.open_project(other)
        stored = get(other, key)
        assert {k: stored[k] for k in expected} == expected
        pm.close_project(other)


def test_the_cascade_deletes_a_node_with_its_links(pj, other):
    assert cf.delete_junction_cascade(pj, db.ChangeSet({"id": "J2"})).operations
    assert db.read_all(pj, "select id from pipes") == []
    reads_back(exported(pj), other)


def test_a_batch_command_ending_a_link_at_no_node_fails_alone(pj, capsys):
    bad = {"operation": db.API_ADD, "type": "pipe", "id": "PX", "node1": "J1", "node2": "GHOST"} | PIPE
    good = {"operation": db.API_ADD, "type": "junction", "id": "J3", "x": 0.0, "y": 0.0, "elevation": 1.0}
    linked = {"operation": db.API_ADD, "type": "pipe", "id": "P3", "node1": "J1", "node2": "J3"} | PIPE
    entries = len(history(pj))
    out = cr.execute_batch_command(pj, C(good, linked, bad, {"operation": db.API_DELETE, "type": "junction",
                                                              "id": "J1"}))
    assert [r["id"] for r in out.operations] == ["J3", "P3"]
    assert capsys.readouterr().out == "ERROR: Fail to execute " + repr(bad) + "\n"
    assert len(history(pj)) == entries + 1
    ends = db.read_all(pj, "select node1, node2 from pipes union all select node1, node2 from pumps")
    nodes = {r["id"] for r in db.read_all(pj, "select id from _node")}
    assert {n for r in ends for n in (r["node1"], r["node2"])} <= nodes


# Lines the format allows that an earlier reader refused: pipes without a minor loss or a status, [TANKS] lines
# of a reservoir and [RESERVOIRS] lines of a tank, sources without a type.
LINES = """[JUNCTIONS]
J1 10
J2 12
[RESERVOIRS]
R1 100
T2 50 5 0 10 20
[TANKS]
R2 90 ;a fixed head, written as the tank section allows
R3 80 PAT
[PIPES]
P1 J1 J2 100 12 100
P2 J2 R1 100 12 100 CV
P3 J1 R2 100 12 100 ;no minor loss
P4 J1 T2 100 12 100 0.5 Closed
[PATTERNS]
PAT 1 2
[SOURCES]
J1 1.5
J2 0.5 PAT ;no type
R1 mass 2
[END]
"""


def test_lines_without_optional_values_are_read_as_the_format_reads_them(pj, other):
    quiet(ni.import_inp, pj, db.ChangeSet({"inp": LINES}), "2")
    pm.open_project(pj)
    pipes = {r["id"]: (r["minor_loss"], r["status"]) for r in cd.get_all_pipes(pj)}
    assert pipes == {"P1": (0.0, "OPEN"), "P2": (0.0, "CV"), "P3": (0.0, "OPEN"), "P4": (0.5, "CLOSED")}
    assert {(r["id"], r["head"], r["pattern"]) for r in fh.get_all_reservoirs(pj)} == {
        ("R1", 100.0, None), ("R2", 90.0, None), ("R3", 80.0, "PAT")}
    assert [r["id"] for r in st.get_all_tanks(pj)] == ["T2"]
    sources = db.read_all(pj, "select node, s_type, strength, pattern from sources order by node")
    assert [tuple(r.values()) for r in sources] == [("J1", "CONCEN", 1.5, None), ("J2", "CONCEN", 0.5, "PAT"),
                                                   ("R1", "MASS", 2.0, None)]
    reads_back(exported(pj), other)


@pytest.mark.parametrize("line", ["[TANKS]\nT9 1 2 3", "[RESERVOIRS]\nT9 1 2 3 4"])
def test_a_storage_line_of_four_or_five_values_is_refused(pj, line):
    refused = r"\[(TANKS|RESERVOIRS)\] line 4: .*neither a reservoir line .* nor a tank line"
    with pytest.raises(IndexError, match=refused):
        quiet(ni.import_inp, pj, db.ChangeSet({"inp": "[JUNCTIONS]\nJ1 1\n" + line + "\n[END]\n"}), "2")


def node_kinds(path):
    with gzip.open(path.with_suffix(".json.gz"), "rt") as f:
        types = json.load(f)["node_types"]
    return [types.count(k) for k in ("JUNCTION", "RESERVOIR", "TANK")]


# Real files with pipe lines without a minor loss, sources without a type and two-word tank lines.
@pytest.mark.parametrize("model", ["NPCL-1", "FFCL-1", "example", "BAK", "JEP5-13"])
def test_corpus_files_import_and_read_back(pj, other, model):
    path = CORPUS / f"{model}.inp"
    quiet(ni.read_inp, pj, str(path), "2")
    pm.open_project(pj)
    counts = [db.read(pj, f"select count(*) as n from {t}")["n"] for t in ("junctions", "reservoirs", "tanks")]
    assert counts == node_kinds(path)
    reads_back(exported(pj), other)
