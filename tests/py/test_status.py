"""Initial link status: status word and setting, update with undo, the link cascade and STATUS lines."""
import ast

import pytest

import api.database as db
import api.linkmode as lm


@pytest.fixture
def pj(project):
    db.write(project, "delete from status;")
    return project


def rows(name):
    return [(r["link"], r["status"], r["setting"]) for r in db.read_all(name, "select * from status")]


def last_entry(name):
    return db.read(name, "select * from operation order by id desc limit 1")


def status(link, word=None, setting=None, marker="update"):
    return {"operation": marker, "type": "status", "link": link, "status": word, "setting": setting}


def test_constants_schema_and_record():
    assert (lm.LINK_STATUS_OPEN, lm.LINK_STATUS_CLOSED, lm.LINK_STATUS_ACTIVE) == ("OPEN", "CLOSED", "ACTIVE")
    assert list(lm.get_status_schema("any").items()) == [
        ("link", {"type": "str", "optional": False, "readonly": True}),
        ("status", {"type": "str", "optional": True, "readonly": False}),
        ("setting", {"type": "float", "optional": True, "readonly": False})]
    r = lm.Status({"link": "L'1", "status": "open", "setting": "2.5", "other": 1})
    assert (r.type, r.link, r.status, r.setting) == ("status", "L'1", "open", 2.5)
    assert (r.f_type, r.f_link, r.f_status, r.f_setting) == ("'status'", "'L''1'", "'open'", "2.5")
    assert list(r.as_dict().items()) == [("type", "status"), ("link", "L'1"), ("status", "open"), ("setting", 2.5)]
    e = lm.Status({"link": 7, "status": None})
    assert (e.link, e.status, e.setting, e.f_status, e.f_setting) == ("7", None, None, "null", "null")
    assert not hasattr(e, "as_id_dict")
    for bad, error in (({"status": "OPEN"}, KeyError), ({"link": "L", "setting": "x"}, ValueError),
                       ({"link": None}, TypeError), ([("link", "L")], TypeError)):
        with pytest.raises(error):
            lm.Status(bad)


def test_get_status(pj):
    db.write(pj, "insert into status (link, status, setting) values ('L1', null, 0), ('L2', 'CLOSED', null);")
    assert lm.get_status(pj, "NONE") == {"link": "NONE", "status": None, "setting": None}
    got = lm.get_status(pj, "L1")
    assert list(got.items()) == [("link", "L1"), ("status", None), ("setting", 0.0)]
    assert type(got["setting"]) is float
    assert lm.get_status(pj, "L2") == {"link": "L2", "status": "CLOSED", "setting": None}
    with pytest.raises(TypeError):
        lm.get_status(pj, 1)


DEL = "delete from status where link = 'L1';"
INS = "\ninsert into status (link, status, setting) values ('L1', {});"

UPDATES = [
    # stored row, operation fields, forward SQL, undo SQL, forward values, undo values
    (("CLOSED", 1.5), {}, DEL + INS.format("'CLOSED', 1.5"), DEL + INS.format("'CLOSED', 1.5"),
     ("CLOSED", 1.5), ("CLOSED", 1.5)),
    (None, {"setting": 10}, DEL + INS.format("null, 10.0"), DEL, (None, 10.0), (None, None)),
    (("OPEN", None), {"status": None}, DEL, DEL + INS.format("'OPEN', null"), (None, None), ("OPEN", None)),
    (("OPEN", None), {"status": "closed", "setting": "2.5"}, DEL + INS.format("'closed', 2.5"),
     DEL + INS.format("'OPEN', null"), ("closed", 2.5), ("OPEN", None)),
    (None, {"status": "", "junk": 1}, DEL + INS.format("'', null"), DEL, ("", None), (None, None)),
    (None, {"setting": 0.00001}, DEL + INS.format("null, 1e-05"), DEL, (None, 1e-05), (None, None)),
]


@pytest.mark.parametrize("stored, fields, redo, undo, fwd, back", UPDATES)
def test_set_status_rewrites_the_row_and_undo_restores_it(pj, stored, fields, redo, undo, fwd, back):
    if stored:
        w, s = stored
        db.write(pj, "insert into status (link, status, setting) values ('L1', "
                     f"{repr(w) if w else 'null'}, {s if s is not None else 'null'});")
    before = rows(pj)
    built = lm._set_status(pj, db.ChangeSet({"operation": "update", "type": "status", "link": "L1", **fields}))
    assert (built.redo_sql, built.undo_sql) == (redo, undo)
    assert built.redo_cs == [status("L1", *fwd)] and built.undo_cs == [status("L1", *back)]
    assert list(built.redo_cs[0]) == ["operation", "type", "link", "status", "setting"]
    out = lm.set_status(pj, db.ChangeSet({"link": "L1", **fields}))
    assert out.operations == [status("L1", *fwd)]
    entry = last_entry(pj)
    assert (entry["redo"], entry["undo"]) == (redo, undo)
    assert ast.literal_eval(entry["undo_cs"]) == [status("L1", *back)]
    assert rows(pj) == ([("L1", *fwd)] if fwd != (None, None) else [])
    db.write(pj, entry["undo"])
    assert rows(pj) == before


def test_set_status_errors_write_nothing(pj):
    top = last_entry(pj)["id"]
    for op, error in (({"status": "OPEN"}, KeyError), ({"link": "L1", "setting": "high"}, ValueError),
                      ({"link": 3}, TypeError), ({"link": "L1", "setting": float("nan")}, ValueError)):
        with pytest.raises(error):
            lm.set_status(pj, db.ChangeSet(op))
    with pytest.raises(IndexError):
        lm.set_status(pj, db.ChangeSet())
    assert rows(pj) == [] and last_entry(pj)["id"] == top


def test_delete_status_by_link(pj):
    db.write(pj, "insert into status (link, status, setting) values ('L1', 'OPEN', null), ('L1', null, 2);")
    assert lm.delete_status_by_link(pj, "L9").operations == []
    out = lm.delete_status_by_link(pj, "L1")
    assert out.operations == [status("L1")]
    assert len(rows(pj)) == 2
    # Run as an update it removes every row of the link.
    lm.set_status(pj, db.ChangeSet(out.operations[0]))
    assert rows(pj) == []


@pytest.mark.parametrize("line, values", [
    ("L1 open", "'L1', 'OPEN', null"),
    ("L1\tOpen", "'L1', 'OPEN', null"),
    ("  L'1 closed ;shut  ", "'L''1', 'CLOSED', null"),
    ("L1 ACTIVE extra", "'L1', 'ACTIVE', null"),
    ("L1 1.5", "'L1', null, 1.5"),
    ("L1 10 ;note", "'L1', null, 10.0"),
    ("L1 0.00001", "'L1', null, 1e-05"),
])
def test_netimport_status_lines(line, values):
    assert lm.netimport_status(line) == "insert into status (link, status, setting) values (" + values + ");"


@pytest.mark.parametrize("line, error", [("L1 shut", ValueError), ("L1 1.5;x", ValueError), ("L1", IndexError),
                                         ("L1 ;open", IndexError), (b"L1 OPEN", TypeError)])
def test_netimport_status_refuses_bad_lines(line, error):
    with pytest.raises(error):
        lm.netimport_status(line)


def test_netexport_status_and_a_real_file(pj, networks):
    assert lm.netexport_status(pj) == []
    db.write(pj, "insert into status (link, status, setting) values "
                 "('L1', 'CLOSED', 1.5), ('L2', null, 3), ('L3', '', null), ('L4', 'open', null), ('L5', null, null);")
    assert lm.netexport_status(pj) == ["L1 CLOSED", "L1 1.5", "L2 3.0", "L4 open"]
    # The STATUS lines of a real model file, imported and written back.
    db.write(pj, "delete from status;")
    text = (networks / "Net3.inp").read_text()
    section = text.split("[STATUS]", 1)[1].split("[", 1)[0]
    lines = [l.strip() for l in section.splitlines() if l.strip() and not l.strip().startswith(";")]
    db.write(pj, "".join(lm.netimport_status(l) for l in lines))
    assert lm.netexport_status(pj) == [" ".join(l.split()).replace("Closed", "CLOSED") for l in lines]
