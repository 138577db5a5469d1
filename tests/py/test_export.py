"""Model-file export: section text, version choice, the file, and the project's connection.

The section writers are replaced here by stand-ins, so the tests see exactly
which writer filled which section and what export adds around their lines.
"""
import importlib
import os
import pathlib

import pytest

import api.connection as connection
import api.netexport as netexport
import api.project as project_mod
import api.sections as sections

# header word -> (module, version-3 writer, version-2 writer)
WRITERS = {
    "TITLE": ("netcaption", "netexport_title", "netexport_title"),
    "JUNCTIONS": ("plainnodes", "netexport_junction", "netexport_junction"),
    "RESERVOIRS": ("fixedheads", "netexport_reservoir", "netexport_reservoir"),
    "TANKS": ("storenodes", "netexport_tank", "netexport_tank"),
    "PIPES": ("conduitset", "netexport_pipe", "netexport_pipe"),
    "PUMPS": ("liftlinks", "netexport_pump", "netexport_pump"),
    "VALVES": ("gatelinks", "netexport_valve", "netexport_valve"),
    "TAGS": ("catmarks", "netexport_tag", "netexport_tag"),
    "DEMANDS": ("consumeset", "netexport_demand", "netexport_demand"),
    "STATUS": ("linkmode", "netexport_status", "netexport_status"),
    "PATTERNS": ("multseries", "netexport_pattern_v3", "netexport_pattern"),
    "CURVES": ("xygraphs", "netexport_curve_v3", "netexport_curve"),
    "CONTROLS": ("condactions", "netexport_control", "netexport_control"),
    "RULES": ("ifthenset", "netexport_rule", "netexport_rule"),
    "ENERGY": ("powercost", "netexport_energy", "netexport_energy"),
    "EMITTERS": ("orificeflow", "netexport_emitter", "netexport_emitter"),
    "QUALITY": ("initconc", "netexport_quality", "netexport_quality"),
    "SOURCES": ("injectset", "netexport_source", "netexport_source"),
    "REACTIONS": ("kineticset", "netexport_reaction", "netexport_reaction"),
    "MIXING": ("blendmodel", "netexport_mixing", "netexport_mixing"),
    "TIMES": ("clockset", "netexport_time", "netexport_time"),
    "REPORT": ("outlisting", "netexport_report", "netexport_report"),
    "OPTIONS": (None, "runparams.netexport_option_v3", "simparams.netexport_option"),
    "COORDINATES": ("nodeplaces", "netexport_coord", "netexport_coord"),
    "VERTICES": ("bendpoints", "netexport_vertex", "netexport_vertex"),
    "LABELS": ("mapnotes", "netexport_label", "netexport_label"),
    "BACKDROP": ("mapunderlay", "netexport_backdrop", "netexport_backdrop"),
}

ALL_HEADERS = sections.section_name
V2_HEADERS = sections.section_names_for_epanetv2
REGION_HEADERS = ["REGION", "BOUND", "DATA_NODE_OF_REGION"]


def writer_targets():
    """Every (module, function name) pair that export calls."""
    pairs = set()
    for module, v3, v2 in WRITERS.values():
        for qualified in (v3, v2):
            mod, _, fn = qualified.rpartition(".")
            pairs.add((mod or module, fn))
    return sorted(pairs)


class Writers:
    """Stand-ins for the section writers: each returns the lines set for it
    (by default its own name) and records the calls and the registry state."""

    def __init__(self, monkeypatch):
        self.lines = {}
        self.calls = []
        self.open_during = []
        self.fail = None
        for module, fn in writer_targets():
            monkeypatch.setattr(importlib.import_module("api." + module), fn, self._make(fn))

    def _make(self, fn):
        def writer(name):
            self.calls.append(fn)
            self.open_during.append(name in connection.g_conn_dict)
            if fn == self.fail:
                raise RuntimeError("writer failed: " + fn)
            return list(self.lines.get(fn, [fn]))
        return writer

    def silence(self):
        for _, fn in writer_targets():
            self.lines[fn] = []


@pytest.fixture
def writers(monkeypatch):
    return Writers(monkeypatch)


@pytest.fixture
def closed_project(project):
    """The module's project, closed for the test and open again after it."""
    project_mod.close_project(project)
    yield project
    project_mod.open_project(project)


def inp_of(cs):
    assert len(cs.operations) == 1
    record = cs.operations[0]
    assert list(record) == ["operation", "inp"] and record["operation"] == "export"
    return record["inp"]


def expected_text(sections):
    """The model text of (header, lines) pairs, as the file layout lays it out."""
    out = []
    for header, lines in sections:
        out.append(("[" if header == "TITLE" else "\n[") + header + "]\n")
        out.append("\n".join(lines))
        out.append("\n")
    return "".join(out)


def test_headers_empty_sections_and_writer_lines(project, writers):
    writers.silence()
    writers.lines.update(netexport_title=["a", "b"], netexport_reservoir=["r"])
    text = inp_of(netexport.export_inp(project))
    assert text.splitlines()[:10] == ["[TITLE]", "a", "b", "", "[JUNCTIONS]", "", "", "[RESERVOIRS]", "r", ""]
    assert text.splitlines()[10] == "[TANKS]"
    assert text.startswith("[TITLE]\na\nb\n\n[JUNCTIONS]\n\n\n[RESERVOIRS]\nr\n\n[TANKS]\n")
    assert text.endswith("\n[BACKDROP]\n\n\n[END]\n\n")
    assert "\n\n[REGION]\n\n\n[BOUND]\n\n\n[DATA_NODE_OF_REGION]\n\n\n[LABELS]\n" in text
    lines = {"TITLE": ["a", "b"], "RESERVOIRS": ["r"]}
    assert text == expected_text([(h, lines.get(h, [])) for h in ALL_HEADERS])


def test_writer_lines_are_taken_as_they_come(project, writers):
    writers.silence()
    writers.lines["netexport_junction"] = ["  J1\t10  ; spaced ", ";comment", "", "Ω ü 水"]
    text = inp_of(netexport.export_inp(project, "3"))
    assert "\n[JUNCTIONS]\n  J1\t10  ; spaced \n;comment\n\nΩ ü 水\n\n[RESERVOIRS]\n" in text


def sections_of(text):
    """header -> body lines, in the order the headers appear."""
    out, current = {}, None
    for line in text.split("\n"):
        if line.startswith("[") and line.endswith("]"):
            current = line[1:-1]
            out[current] = []
        elif line:
            out[current].append(line)
    return out


@pytest.mark.parametrize("args, v3", [
    ((), True), (("3",), True), (("2",), False), (("4",), False), (("3.0",), False), (("",), False),
    ((" 3",), False),
])
def test_version_chooses_the_writers(project, writers, args, v3):
    text = inp_of(netexport.export_inp(project, *args))
    got = sections_of(text)
    assert list(got) == ALL_HEADERS
    for header, (_, w3, w2) in WRITERS.items():
        assert got[header] == [(w3 if v3 else w2).rpartition(".")[2]], header
    for header in REGION_HEADERS + ["END"]:
        assert got[header] == []
    assert len(writers.calls) == len(WRITERS)


def test_unknown_versions_give_exactly_the_version_2_text(project, writers):
    v2 = inp_of(netexport.export_inp(project, "2"))
    assert inp_of(netexport.export_inp(project, version="4")) == v2
    assert inp_of(netexport.export_inp(project=project, version="")) == v2
    assert v2 != inp_of(netexport.export_inp(project, "3"))


@pytest.mark.parametrize("version, headers", [
    ("3", ALL_HEADERS),
    ("2", V2_HEADERS),
    ("x", V2_HEADERS),
])
def test_dump_writes_the_export_text_as_a_file(project, writers, tmp_path, monkeypatch, version, headers):
    writers.lines["netexport_title"] = ["Ωmega ü"]
    monkeypatch.chdir(tmp_path)
    netexport.dump_inp(project, "out.inp", version)
    raw = (tmp_path / "out.inp").read_bytes()
    assert not raw.startswith(b"\xef\xbb\xbf")
    assert "[TITLE]\nΩmega ü\n".replace("\n", os.linesep).encode("utf-8") in raw
    text = raw.decode("utf-8").replace(os.linesep, "\n")
    assert list(sections_of(text)) == headers
    exported = inp_of(netexport.export_inp(project, version))
    if "REGION" not in headers:
        exported = exported.replace("\n[REGION]\n\n\n[BOUND]\n\n\n[DATA_NODE_OF_REGION]\n\n", "")
    assert text == exported


def test_dump_paths_and_replacement(project, writers, tmp_path, monkeypatch):
    writers.silence()
    monkeypatch.chdir(tmp_path)
    (tmp_path / "sub").mkdir()
    old = tmp_path / "sub" / "m.inp"
    old.write_text("x" * 100000)
    netexport.dump_inp(project, os.path.join("sub", "m.inp"), "2")
    assert old.read_text().startswith("[TITLE]") and old.stat().st_size < 1000
    absolute = tmp_path / "elsewhere.inp"
    netexport.dump_inp(project, str(absolute))
    assert "[REGION]" in absolute.read_text()
    assert sorted(p.name for p in tmp_path.iterdir()) == ["elsewhere.inp", "sub"]


def test_missing_project(writers, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    cs = netexport.export_inp("t_no_such_project_here")
    assert cs.operations == []
    kept = tmp_path / "kept.inp"
    kept.write_text("old")
    assert netexport.dump_inp("t_no_such_project_here", "kept.inp", "2") is None
    assert kept.read_text() == "old"
    assert "t_no_such_project_here" not in connection.g_conn_dict
    assert writers.calls == []


@pytest.mark.parametrize("call", [
    lambda p: netexport.export_inp(p),
    lambda p: netexport.dump_inp(p, "open_state.inp", "2"),
])
def test_open_state_is_kept(closed_project, writers, tmp_path, monkeypatch, call):
    monkeypatch.chdir(tmp_path)
    call(closed_project)
    assert writers.open_during and all(writers.open_during)
    assert not project_mod.is_project_open(closed_project)
    project_mod.open_project(closed_project)
    conn = connection.g_conn_dict[closed_project]
    call(closed_project)
    assert connection.g_conn_dict[closed_project] is conn
    project_mod.close_project(closed_project)


@pytest.mark.parametrize("call, error", [
    (lambda p: netexport.export_inp(p, "2"), RuntimeError),
    (lambda p: netexport.dump_inp(p, "fail.inp", "3"), RuntimeError),
    (lambda p: netexport.dump_inp(p, os.path.join("no_such_folder", "x.inp")), FileNotFoundError),
    (lambda p: netexport.dump_inp(p, "a_folder"), OSError),
])
def test_a_failure_reaches_the_caller_and_closes_what_export_opened(
        closed_project, writers, tmp_path, monkeypatch, call, error):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "a_folder").mkdir()
    writers.fail = "netexport_tank"
    with pytest.raises(error):
        call(closed_project)
    assert not project_mod.is_project_open(closed_project)
    assert (tmp_path / "a_folder").is_dir()


def test_a_failure_leaves_an_open_project_open(project, writers):
    writers.fail = "netexport_pipe"
    with pytest.raises(RuntimeError, match="netexport_pipe"):
        netexport.export_inp(project)
    assert project_mod.is_project_open(project)
    assert writers.calls[-1] == "netexport_pipe" and "netexport_valve" not in writers.calls


def test_a_partly_written_file_stays(project, writers, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    writers.lines["netexport_title"] = ["t"]
    writers.fail = "netexport_reservoir"
    with pytest.raises(RuntimeError):
        netexport.dump_inp(project, "part.inp")
    text = (tmp_path / "part.inp").read_text()
    assert text.startswith("[TITLE]\nt\n") and text.rstrip().endswith("[RESERVOIRS]")


@pytest.mark.parametrize("call", [
    lambda: netexport.export_inp(None),
    lambda: netexport.export_inp("p", 3),
    lambda: netexport.export_inp(b"p"),
    lambda: netexport.dump_inp("p", None),
    lambda: netexport.dump_inp("p", pathlib.Path("x.inp")),
    lambda: netexport.dump_inp("p", "x.inp", None),
])
def test_arguments_must_be_text(writers, call):
    with pytest.raises(TypeError):
        call()
    assert writers.calls == []
