"""The REPORT section: an import stores nothing of it, an export writes the template's rows."""
import api.database as db
import api.outlisting as ol


def test_report_lines(project, networks):
    template = ol.netexport_report(project)
    assert template == [f"{r['key']} {r['value']}" for r in db.read_all(project, "select * from report")]
    assert template  # the template provides rows
    lines = [l.strip() for l in (networks / "Net1.inp").read_text().splitlines()]
    section = lines[lines.index("[REPORT]") + 1:]
    section = [l for l in section[:next(i for i, l in enumerate(section) if l.startswith("["))] if l]
    for given in ([], section, ["Status Full", "Nodes All"]):
        assert ol.netimport_report(given) == ""
    assert ol.netexport_report(project) == template
    db.write(project, "update report set value = '' where key = 'PAGE';")
    assert "PAGE " in ol.netexport_report(project)
    db.write(project, "delete from report;")
    assert ol.netexport_report(project) == []
