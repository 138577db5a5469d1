"""A real model read in and written out again: export gives back what import takes."""
import api.database as db
import api.netexport as netexport
import api.netimport as netimport
import api.project as project_mod


def test_real_model_round_trip(project, networks):
    source = (networks / "Net3.inp").read_text(encoding="latin-1")
    netimport.import_inp(project, db.ChangeSet({"inp": source}), "2")
    first = netexport.export_inp(project, "2").operations[0]["inp"]
    assert first.count("\n[") == 30
    assert "\n[PIPES]\n20 3 20 99.0 99.0 199.0 0.0 OPEN ;\n" in first
    netimport.import_inp(project, netexport.export_inp(project, "2"), "2")
    assert netexport.export_inp(project, "2").operations[0]["inp"] == first
    project_mod.open_project(project)
