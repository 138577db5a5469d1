"""Routing of one operation to the executor that owns its type word and verb."""
import importlib

import pytest

import api.cmdrunner as cr
import api.database as db
import api.plainnodes as pn
import api.sections as sec
from batch_checks import change_set as C, cleared

TABLES = "junctions pipes coordinates _node _link".split()

ADD, UPDATE, DELETE = cr._execute_add_command, cr._execute_update_command, cr._execute_delete_command
J1 = {"type": "junction", "id": "J1", "x": 1.0, "y": 2.0, "elevation": 3.0}


@pytest.fixture
def pj(project):
    return cleared(project, TABLES)


def entries(name):
    return db.read(name, "select count(*) as n from operation")["n"]


def test_loading_binds_the_registry_words_the_layer_and_the_executors():
    assert cr.TYPE_JUNCTION == sec.TYPE_JUNCTION and cr.TYPE_VIRTUAL_DISTRICT == "virtual_district"
    assert cr.ChangeSet is db.ChangeSet and (cr.API_ADD, cr.API_UPDATE, cr.API_DELETE) == (
        db.API_ADD, db.API_UPDATE, db.API_DELETE)
    assert cr.set_junction is pn.set_junction and cr.delete_junction is pn.delete_junction
    import api.powercost as pc
    import api.paramcodes as pm
    assert (cr.set_energy, cr.set_pump_energy) == (pc.set_energy, pc.set_pump_energy)
    assert (cr.set_option, cr.set_option_v3) == (pm.set_option, pm.set_option_v3)


# type word, owner module, verbs with an executor (a: add, u: update, d: delete), in registry order
ROUTES = [("auxstore", "auxstore", "u"), ("title", "netcaption", "u")] + [
    (w, o, "aud") for w, o in (("junction", "plainnodes"), ("reservoir", "fixedheads"), ("tank", "storenodes"),
                               ("pipe", "conduitset"), ("pump", "liftlinks"), ("valve", "gatelinks"))] + [
    ("tag", "catmarks", "u"), ("demand", "consumeset", "u"), ("status", "linkmode", "u"),
    ("pattern", "multseries", "aud"), ("curve", "xygraphs", "aud"), ("control", "condactions", "u"),
    ("rule", "ifthenset", "u"), ("energy", "powercost", "u"), ("pump_energy", "powercost", "u"),
    ("emitter", "orificeflow", "u"), ("quality", "initconc", "u"), ("source", "injectset", "aud"),
    ("reaction", "kineticset", "u"), ("pipe_reaction", "kineticset", "u"), ("tank_reaction", "kineticset", "u"),
    ("mixing", "blendmodel", "aud"), ("time", "clockset", "u"), ("option", "paramcodes", "u"),
    ("option_v3", "paramcodes", "u"), ("vertex", "bendpoints", "aud"), ("label", "mapnotes", "aud"),
    ("backdrop", "mapunderlay", "u"), ("scada_device", "telemunits", "aud"),
    ("scada_device_data", "telemreadings", "aud"), ("scada_element", "telemlinks", "aud"),
    ("region", "zoneset", "aud"), ("district_metering_area", "meterzones", "aud"),
    ("service_area", "supplyzones", "aud"), ("virtual_district", "logiczones", "aud")]
VERBS = [("a", "add", ADD), ("u", "set", UPDATE), ("d", "delete", DELETE)]


@pytest.mark.parametrize("word, owner, verbs", ROUTES)
def test_every_word_reaches_the_executor_of_its_owner_for_each_verb(word, owner, verbs, monkeypatch):
    mod = importlib.import_module("api." + owner)
    for letter, prefix, dispatch in VERBS:
        fn = f"{prefix}_{word}"
        calls = []
        if letter in verbs:
            assert getattr(cr, fn) is getattr(mod, fn)
            sentinel = object()
            monkeypatch.setattr(mod, fn, lambda *a, **k: calls.append((a, k)) or sentinel)
            cs = C({"type": word})
            assert dispatch("p", cs) is sentinel and calls == [(("p", cs), {})]
        else:
            assert not hasattr(cr, fn)
            assert dispatch("p", C({"type": word})).operations == []


NO_ADD_OR_DELETE = ["title", "tag", "demand", "status", "control", "rule", "energy", "pump_energy", "emitter",
                    "quality", "reaction", "pipe_reaction", "tank_reaction", "time", "option", "option_v3",
                    "backdrop", "auxstore"]
NO_OWNER = ["report", "coordinate", "end"]
UNKNOWN = ["Junction", "junction ", "district metering area", None, 5, ""]


@pytest.mark.parametrize("dispatch, word", [(d, w) for d in (ADD, DELETE) for w in NO_ADD_OR_DELETE] +
                         [(d, w) for d in (ADD, UPDATE, DELETE) for w in NO_OWNER + UNKNOWN])
def test_a_word_without_an_executor_gives_a_new_empty_change_set_and_writes_nothing(pj, dispatch, word):
    before = entries(pj)
    op = {"type": word, "id": "J1", "x": 1.0, "y": 2.0, "elevation": 3.0}
    cs = C(op)
    out = dispatch(pj, cs)
    assert out.operations == [] and out is not cs
    assert entries(pj) == before and cs.operations == [op]


def test_each_verb_reaches_its_executor_and_returns_its_result(pj):
    before = entries(pj)
    added = ADD(pj, C(dict(J1)))
    assert [(r["operation"], r["type"], r["id"]) for r in added.operations] == [(db.API_ADD, "junction", "J1")]
    assert pn.get_junction(pj, "J1")["elevation"] == 3.0 and entries(pj) == before + 1
    # a silent refusal of the executor looks like a word without one
    assert ADD(pj, C(dict(J1))).operations == [] and entries(pj) == before + 1

    updated = UPDATE(pj, C({"type": "junction", "id": "J1", "elevation": 9.5}))
    assert updated.operations[0]["operation"] == db.API_UPDATE
    assert pn.get_junction(pj, "J1")["elevation"] == 9.5

    deleted = DELETE(pj, C({"type": "junction", "id": "J1"}))
    assert deleted.operations[0]["operation"] == db.API_DELETE
    assert pn.get_junction(pj, "J1") == {} and entries(pj) == before + 3


def test_the_whole_change_set_goes_to_the_executor_of_the_first_type(pj):
    pn.add_junction(pj, db.ChangeSet(dict(J1)))
    cs = C({"type": "junction", "id": "J1", "elevation": 4.0}, {"type": "pipe", "id": "P1"})
    UPDATE(pj, cs)
    assert pn.get_junction(pj, "J1")["elevation"] == 4.0
    assert db.read(pj, "select count(*) as n from pipes")["n"] == 0


def test_the_store_word_reaches_the_store_setter():
    store = pytest.importorskip("api.auxstore")
    assert cr.set_auxstore is store.set_auxstore


@pytest.mark.parametrize("dispatch", [ADD, UPDATE, DELETE])
@pytest.mark.parametrize("cs, error", [
    (C(), IndexError),
    (C({"id": "J1"}), KeyError),
    (object(), AttributeError),
])
def test_malformed_change_sets_raise(pj, dispatch, cs, error):
    with pytest.raises(error):
        dispatch(pj, cs)


@pytest.mark.parametrize("fn", [ADD, UPDATE, DELETE, cr.execute_batch_command, cr.execute_batch_commands])
def test_the_project_name_must_be_text(fn):
    with pytest.raises(TypeError):
        fn(None, C(dict(J1)))
    with pytest.raises(TypeError):
        fn(b"p", C(dict(J1)))


def test_arguments_by_keyword(pj):
    out = ADD(name=pj, cs=C(dict(J1)))
    assert out.operations[0]["id"] == "J1"
