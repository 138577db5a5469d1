"""Texts the model can hold: ids a model file carries and text the host cannot encode."""
import importlib

import pytest

import api.consumeset as cm
import api.database as db
import api.mapnotes as mn
import api.plainnodes as pn
import api.project as pm

LONE = "a\udc80b"  # a lone surrogate: no UTF-8 form


@pytest.fixture
def pj(project):
    db.write(project, "delete from labels; delete from demands; delete from junctions; delete from coordinates;"
                      "delete from _node;")
    db.write(project, pn._add_junction(project, db.ChangeSet({"id": "J1", "x": 0, "y": 0, "elevation": 1})).redo_sql)
    return project


def surrogate_cases(project):
    return [
        ("label", lambda: mn.add_label(project, db.ChangeSet({"x": 1, "y": 2, "label": LONE}))),
        ("category", lambda: cm.set_demand(project, db.ChangeSet(
            {"junction": "J1", "demands": [{"demand": 1, "category": LONE}]}))),
        ("pattern", lambda: cm.set_demand(project, db.ChangeSet(
            {"junction": "J1", "demands": [{"demand": 1, "pattern": LONE}]}))),
        ("id", lambda: pn.add_junction(project, db.ChangeSet({"id": LONE, "x": 0, "y": 0, "elevation": 1}))),
        ("name", lambda: pm.open_project(LONE)),
        ("node", lambda: mn.add_label(project, db.ChangeSet({"x": 1, "y": 2, "label": "L", "node": LONE}))),
        ("DURATION", lambda: importlib.import_module("api.clockset").set_time(project, db.ChangeSet(
            {"DURATION": LONE}))),
        ("section", lambda: importlib.import_module("api.netcaption").netimport_title(["a", LONE])),
    ]


@pytest.mark.parametrize("case", range(8))
def test_unencodable_text_is_the_hosts_encode_error_naming_the_argument(pj, case):
    argument, call = surrogate_cases(pj)[case]
    before = db.read(pj, "select count(*) as n from operation")["n"]
    with pytest.raises(UnicodeEncodeError, match=f"in {argument}$"):
        call()
    assert db.read(pj, "select count(*) as n from operation")["n"] == before


# Texts a model-file line cannot carry as one id: each would come back split, trimmed or cut at ";",
# or (a leading "[") read as a section header.
NOT_IDS = ["", "J 1", "J1 ", "J\t1", "J\u30001", 'J"1', "J;1", "J\x011", "J\x7f", "[J1"]

PIPE = {"id": "P1", "node1": "J1", "node2": "J2", "length": 1, "diameter": 1, "roughness": 1, "minor_loss": 0,
        "status": "OPEN"}
TANK = {"id": "T1", "x": 0, "y": 0, "elevation": 1, "init_level": 1, "min_level": 0, "max_level": 2, "diameter": 1,
        "min_vol": 0}
VALVE = {"id": "V1", "node1": "J1", "node2": "J2", "diameter": 1, "v_type": "GPV", "setting": "C1", "minor_loss": 0}

# (module, entry, operation, field that takes the text); None stands where the text goes.
ENTRIES = [
    ("plainnodes", "add_junction", {"id": None, "x": 0, "y": 0, "elevation": 1}, "id"),
    ("plainnodes", "_add_junction", {"id": None, "x": 0, "y": 0, "elevation": 1}, "id"),
    ("conduitset", "add_pipe", PIPE | {"id": "P2", "node1": None}, "node1"),
    ("conduitset", "set_pipe", {"id": "P1", "node2": None}, "node2"),
    ("fixedheads", "add_reservoir", {"id": "R1", "x": 0, "y": 0, "head": 1, "pattern": None}, "pattern"),
    ("storenodes", "add_tank", TANK | {"vol_curve": None}, "vol_curve"),
    ("liftlinks", "add_pump", {"id": "PU1", "node1": "J1", "node2": "J2", "head": None}, "head"),
    ("gatelinks", "add_valve", VALVE | {"setting": None}, "setting"),
    ("multseries", "add_pattern", {"id": None, "factors": [1]}, "id"),
    ("xygraphs", "add_curve", {"id": None, "c_type": "PUMP", "coords": []}, "id"),
    ("consumeset", "set_demand", {"junction": None, "demands": []}, "junction"),
    ("consumeset", "set_demand", {"junction": "J1", "demands": [{"demand": 1, "pattern": None}]}, "pattern"),
    ("catmarks", "set_tag", {"t_type": "NODE", "id": None, "tag": "T"}, "id"),
    ("catmarks", "set_tag", {"t_type": "NODE", "id": "J1", "tag": None}, "tag"),
    ("mapnotes", "add_label", {"x": 5, "y": 5, "label": "L", "node": None}, "node"),
    ("bendpoints", "set_vertex", {"link": None, "coords": [{"x": 1, "y": 1}]}, "link"),
    ("linkmode", "set_status", {"link": None, "status": "OPEN"}, "link"),
    ("orificeflow", "set_emitter", {"junction": None, "coefficient": 1}, "junction"),
    ("initconc", "set_quality", {"node": None, "quality": 1}, "node"),
    ("injectset", "add_source", {"node": "J1", "s_type": "MASS", "strength": 1, "pattern": None}, "pattern"),
    ("blendmodel", "add_mixing", {"tank": None, "model": "FIFO"}, "tank"),
    ("powercost", "set_pump_energy", {"pump": "P1", "effic": None}, "effic"),
]


@pytest.fixture
def net(pj):
    import api.conduitset as cs
    pn.add_junction(pj, db.ChangeSet({"id": "J2", "x": 1, "y": 1, "elevation": 1}))
    pn.add_junction(pj, db.ChangeSet({"id": "C1", "x": 2, "y": 2, "elevation": 1}))  # a link may end at the id below
    db.write(pj, "delete from pipes; delete from _link where id = 'P1'; delete from curves; delete from _curve;")
    cs.add_pipe(pj, db.ChangeSet(PIPE))
    importlib.import_module("api.xygraphs").add_curve(pj, db.ChangeSet({"id": "C9", "c_type": "PUMP", "coords": []}))
    return pj


def history_and_tables(name):
    return db.read_all(name, "select id, redo from operation order by id") + \
        db.read_all(name, "select id, type from _node order by id") + db.read_all(name, "select * from pipes")


@pytest.mark.parametrize("module, entry, op, field", ENTRIES, ids=[f"{e[1]}-{e[3]}" for e in ENTRIES])
def test_an_id_a_model_file_cannot_carry_is_refused_naming_the_field(net, module, entry, op, field):
    fn = getattr(importlib.import_module(f"api.{module}"), entry)
    before = history_and_tables(net)
    for text in NOT_IDS:
        given = {k: (text if v is None else v) for k, v in op.items()}
        if "demands" in given:
            given["demands"] = [{k: (text if v is None else v) for k, v in e.items()} for e in given["demands"]]
        with pytest.raises(ValueError, match=f"^{field} "):
            fn(net, db.ChangeSet(given))
    assert history_and_tables(net) == before
    # The same operation with an id a file can carry goes through.
    ok = {k: ("C1" if v is None else v) for k, v in op.items()}
    if "demands" in ok:
        ok["demands"] = [{k: ("C1" if v is None else v) for k, v in e.items()} for e in ok["demands"]]
    fn(net, db.ChangeSet(ok))


@pytest.mark.parametrize("label, ok", [
    ('"Source 1"', True), ('"a;b"', True), ("Tank", True), ('""', True),
    ("Source 1", False), ("Tank ", False), ("", False), ('"a"b"', False), ('"open', False), ('"a" b', False),
    ('"line\nbreak"', False), ("a;b", False), ("[Tank", False),
])
def test_label_texts_are_one_token_or_one_quoted_text(pj, label, ok):
    cs = db.ChangeSet({"x": 9, "y": 9, "label": label})
    if not ok:
        with pytest.raises(ValueError, match="^label "):
            mn.add_label(pj, cs)
        assert db.read_all(pj, "select * from labels") == []
        return
    mn.add_label(pj, cs)
    line, = mn.netexport_label(pj)
    db.write(pj, "delete from labels;" + mn.netimport_label(line))
    assert db.read(pj, "select label from labels")["label"] == label


def test_a_stored_text_that_is_no_id_can_still_be_deleted(net):
    import api.conduitset as cs
    db.write(net, "insert into _link (id, type) values ('P 9', 'pipe');"
                  "insert into pipes (id, node1, node2, length, diameter, roughness, minor_loss, status)"
                  " values ('P 9', 'J1', 'J2', 1, 1, 1, 0, 'OPEN');")
    assert cs.delete_pipe(net, db.ChangeSet({"id": "P 9"})).operations
    assert cs.get_pipe(net, "P 9") == {}


# Words a model-file line holds after its first token (status, type and model words): each must come back as
# one token, so none holds white space, ";" or a control character, nor is a required one empty (an optional
# one given as the empty text is written as no word).
NOT_WORDS = ["OPEN X", " OPEN", "OPEN\t", "OPEN\n[X]", "OPEN;", "OP\rEN", "OP\x01EN"]

# (module, entry, operation, field that takes the word, a word the file carries)
WORD_ENTRIES = [
    ("conduitset", "add_pipe", PIPE | {"id": "P3", "status": None}, "status", "CV"),
    ("conduitset", "set_pipe", {"id": "P1", "status": None}, "status", "closed"),
    ("gatelinks", "add_valve", VALVE | {"v_type": None}, "v_type", "PRV"),
    ("storenodes", "add_tank", TANK | {"overflow": None}, "overflow", "YES"),
    ("blendmodel", "add_mixing", {"tank": "T1", "model": None}, "model", "2COMP"),
    ("injectset", "add_source", {"node": "J1", "s_type": None, "strength": 1}, "s_type", "MASS"),
    ("linkmode", "set_status", {"link": "P1", "status": None}, "status", "OPEN"),
    ("xygraphs", "add_curve", {"id": "C8", "c_type": None, "coords": []}, "c_type", "HEADLOSS"),
    ("xygraphs", "set_curve", {"id": "C9", "c_type": None}, "c_type", "volume"),
]


@pytest.mark.parametrize("module, entry, op, field, word", WORD_ENTRIES,
                         ids=[f"{e[1]}-{e[3]}" for e in WORD_ENTRIES])
def test_a_word_a_model_file_line_cannot_carry_is_refused_naming_the_field(net, module, entry, op, field, word):
    fn = getattr(importlib.import_module(f"api.{module}"), entry)
    optional = entry in ("set_status", "add_tank")
    before = history_and_tables(net)
    for text in NOT_WORDS + ([] if optional else [""]):
        with pytest.raises(ValueError, match=f"^{field} "):
            fn(net, db.ChangeSet({k: (text if v is None else v) for k, v in op.items()}))
    assert history_and_tables(net) == before
    for text in [word] + ([""] if optional else []):
        fn(net, db.ChangeSet({k: (text if v is None else v) for k, v in op.items()}))
