"""The map sections of real model files: read in, written out, and read back to the same tables."""
import pytest

import api.bendpoints as bp
import api.database as db
import api.mapnotes as mn
import api.mapunderlay as mu
import api.nodeplaces as npl

READERS = {"COORDINATES": npl.netimport_coord, "VERTICES": bp.netimport_vertex, "LABELS": mn.netimport_label}
WRITERS = {"COORDINATES": npl.netexport_coord, "VERTICES": bp.netexport_vertex, "LABELS": mn.netexport_label,
           "BACKDROP": mu.netexport_backdrop}
TABLES = {
    "COORDINATES": "select node, st_astext(coord) as p from coordinates order by node",
    "VERTICES": "select link, x, y from vertices order by _order",
    "LABELS": "select x, y, label, node from labels order by x, y",
    "BACKDROP": "select content from backdrop",
}


def sections(path):
    """Section lines as the import hands them on: stripped, empty lines dropped."""
    out, current = {}, None
    for raw in path.read_text(encoding="latin-1").splitlines():
        line = raw.strip()
        if line.startswith("["):
            current = out.setdefault(line.strip("[]").upper(), [])
        elif line and current is not None:
            current.append(line)
    return out


def load(project, secs):
    db.write(project, "delete from coordinates;delete from vertices;delete from labels;")
    sql = ""
    for header, reader in READERS.items():
        sql += "".join(reader(line) for line in secs.get(header, []) if not line.startswith(";"))
    sql += mu.netimport_backdrop(secs.get("BACKDROP", []))
    db.write(project, sql)


def snapshot(project):
    return {h: db.read_all(project, q) for h, q in TABLES.items()}


@pytest.mark.parametrize("model", ["Net1.inp", "Net3.inp"])
def test_map_sections_round_trip(project, networks, model):
    secs = sections(networks / model)
    load(project, secs)
    first = snapshot(project)
    data = [line for line in secs["COORDINATES"] if not line.startswith(";")]
    assert len(first["COORDINATES"]) == len(data)
    assert len(first["LABELS"]) == len([line for line in secs["LABELS"] if not line.startswith(";")])
    assert all(r["label"].startswith('"') and r["label"].endswith('"') for r in first["LABELS"])
    assert first["BACKDROP"] == [{"content": "\n".join(secs["BACKDROP"])}]

    written = {h: w(project) for h, w in WRITERS.items()}
    node, x, y = data[0].split()[:3]
    assert f"{node} {float(x)!r} {float(y)!r}" in written["COORDINATES"]
    load(project, written)
    assert snapshot(project) == first
