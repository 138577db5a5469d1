"""Export of a small model built through the record modules, in both versions and both forms."""
import importlib
import os

import pytest

import api.conduitset as conduitset
import api.consumeset as consumeset
import api.database as db
import api.fixedheads as fixedheads
import api.liftlinks as liftlinks
import api.multseries as multseries
import api.netcaption as netcaption
import api.netexport as netexport
import api.plainnodes as plainnodes
import api.project as project_mod
import api.sections as sections
import api.xygraphs as xygraphs

# Sections filled from the settings rows every project starts with: their
# lines are whatever the owning writer gives for a fresh project.
SETTINGS_WRITERS = {
    "ENERGY": ("powercost", "netexport_energy", "netexport_energy"),
    "REACTIONS": ("kineticset", "netexport_reaction", "netexport_reaction"),
    "TIMES": ("clockset", "netexport_time", "netexport_time"),
    "REPORT": ("outlisting", "netexport_report", "netexport_report"),
    "OPTIONS": (None, "runparams.netexport_option_v3", "simparams.netexport_option"),
}


@pytest.fixture(scope="module")
def model(project):
    C = db.ChangeSet
    netcaption.set_title(project, C({"value": "Ωmega net\n;second line"}))
    multseries.add_pattern(project, C({"id": "PAT1", "factors": [1.0, 1.2, 0.5]}))
    xygraphs.add_curve(project, C({"id": "C1", "c_type": "PUMP",
                                   "coords": [{"x": 0.0, "y": 120.0}, {"x": 50.0, "y": 90.0}]}))
    plainnodes.add_junction(project, C({"id": "J1", "x": 1.0, "y": 2.0, "elevation": 100.0}))
    plainnodes.add_junction(project, C({"id": "J2", "x": 3.0, "y": 4.5, "elevation": 95.5}))
    fixedheads.add_reservoir(project, C({"id": "R1", "x": 0.0, "y": 5.5, "head": 120.0, "pattern": "PAT1"}))
    conduitset.add_pipe(project, C({"id": "P1", "node1": "J1", "node2": "J2", "length": 1000.0, "diameter": 12.0,
                                    "roughness": 100.0, "minor_loss": 0.0, "status": "OPEN"}))
    liftlinks.add_pump(project, C({"id": "PU1", "node1": "R1", "node2": "J1", "head": "C1"}))
    consumeset.set_demand(project, C({"junction": "J1", "demands": [{"demand": 2.5, "pattern": "PAT1"}]}))
    project_mod.close_project(project)
    yield project
    project_mod.open_project(project)


MODEL_LINES = {
    "TITLE": ["Ωmega net", ";second line"],
    "JUNCTIONS": ["J1 100.0 ;", "J2 95.5 ;"],
    "RESERVOIRS": ["R1 120.0 PAT1 ;"],
    "PIPES": ["P1 J1 J2 1000.0 12.0 100.0 0.0 OPEN ;"],
    "PUMPS": ["PU1 R1 J1  HEAD C1   ;"],
    "DEMANDS": ["J1 2.5 PAT1 ;"],
    "COORDINATES": ["J1 1.0 2.0", "J2 3.0 4.5", "R1 0.0 5.5"],
    "BACKDROP": [""],
}
PATTERNS = {"3": ["PAT1 FIXED", "PAT1 1.0", "PAT1 1.2", "PAT1 0.5"], "2": ["PAT1 1.0", "PAT1 1.2", "PAT1 0.5"]}
CURVES = {"3": ["C1 PUMP", "C1 0.0 120.0", "C1 50.0 90.0"], "2": [";PUMP:", "C1 0.0 120.0", "C1 50.0 90.0"]}



def settings_lines(name, version):
    out = {}
    project_mod.open_project(name)
    try:
        for header, (module, w3, w2) in SETTINGS_WRITERS.items():
            mod, _, fn = (w3 if version == "3" else w2).rpartition(".")
            out[header] = getattr(importlib.import_module("api." + (mod or module)), fn)(name)
    finally:
        project_mod.close_project(name)
    return out


def expected_text(name, version, headers):
    lines = dict(MODEL_LINES, PATTERNS=PATTERNS[version], CURVES=CURVES[version], **settings_lines(name, version))
    text = []
    for header in headers:
        text.append(("[" if header == "TITLE" else "\n[") + header + "]\n")
        text.append("".join(line + "\n" for line in lines.get(header, [])) or "\n")
    return "".join(text)


@pytest.mark.parametrize("version", ["3", "2"])
def test_export_inp_of_a_small_model(model, version):
    text = netexport.export_inp(model, version).operations[0]["inp"]
    assert text == expected_text(model, version, sections.section_name)
    assert text.startswith("[TITLE]\nΩmega net\n;second line\n\n[JUNCTIONS]\nJ1 100.0 ;\nJ2 95.5 ;\n\n[RESERVOIRS]\n")
    assert "\n[TANKS]\n\n\n[PIPES]\n" in text
    assert not project_mod.is_project_open(model)


@pytest.mark.parametrize("version", ["3", "2"])
def test_dump_inp_of_a_small_model(model, version, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    netexport.dump_inp(model, "small.inp", version)
    text = (tmp_path / "small.inp").read_bytes().decode("utf-8").replace(os.linesep, "\n")
    headers = sections.section_name if version == "3" else sections.section_names_for_epanetv2
    assert text == expected_text(model, version, headers)
    assert not project_mod.is_project_open(model)

