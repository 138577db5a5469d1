"""One-call cascade deletes and option changes: the stamp, one batch, one history entry."""
import pytest

import api.cmdfacade as cf
import api.cmdrunner as cr
import api.database as db
import api.fixedheads as fh
import api.paramcodes as pc
from batch_checks import change_set as C, cleared, history

TABLES = ("junctions reservoirs tanks pipes pumps valves coordinates vertices tags_node tags_link status "
          "patterns _pattern _node _link").split()

FACADES = [
    ("delete_junction_cascade", db.API_DELETE, "junction"),
    ("delete_reservoir_cascade", db.API_DELETE, "reservoir"),
    ("delete_tank_cascade", db.API_DELETE, "tank"),
    ("delete_pipe_cascade", db.API_DELETE, "pipe"),
    ("delete_pump_cascade", db.API_DELETE, "pump"),
    ("delete_valve_cascade", db.API_DELETE, "valve"),
    ("delete_pattern_cascade", db.API_DELETE, "pattern"),
    ("delete_curve_cascade", db.API_DELETE, "curve"),
    ("set_option_ex", db.API_UPDATE, "option"),
    ("set_option_v3_ex", db.API_UPDATE, "option_v3"),
]


@pytest.fixture
def pj(project):
    cleared(project, TABLES)
    ops = [{"operation": db.API_ADD, "type": "junction", "id": j, "x": 1.0, "y": 2.0, "elevation": 3.0}
           for j in ("J1", "J2", "J3")]
    ops += [{"operation": db.API_ADD, "type": "pipe", "id": p, "node1": a, "node2": b, "length": 10.0,
             "diameter": 100.0, "roughness": 110.0, "minor_loss": 0.0, "status": "OPEN"}
            for p, a, b in (("P1", "J1", "J2"), ("P2", "J2", "J3"), ("P3", "J1", "J3"))]
    ops.append({"operation": db.API_UPDATE, "type": "tag", "t_type": "LINK", "id": "P1", "tag": "main"})
    cr.execute_batch_commands(project, C(*ops))
    return project


def ids(name, table):
    return [r["id"] for r in db.read_all(name, f"select id from {table} order by id")]


def mode(name):
    return db.read(name, "select option from operation_table")["option"]


def test_the_module_binds_its_functions_in_table_order():
    assert [n for n in vars(cf) if n in dict((f, 0) for f, _, _ in FACADES)] == [f for f, _, _ in FACADES]
    assert cf.execute_batch_command is cr.execute_batch_command and cf.TYPE_PIPE == "pipe"


@pytest.mark.parametrize("fn, marker, word", FACADES)
def test_the_request_is_stamped_in_place_after_its_own_keys(pj, fn, marker, word):
    request = {"id": "nothing_here", "operation": db.API_ADD, "type": "pipe"} if fn.startswith("delete") else {}
    cs = C(request)
    getattr(cf, fn)(pj, cs)
    assert cs.operations[0] is request
    assert list(request.items())[-2:] == [("operation", marker), ("type", word)]


def test_a_junction_delete_takes_its_links_and_their_tags_in_one_entry(pj):
    count = len(history(pj))
    request = {"id": "J1"}
    out = cf.delete_junction_cascade(pj, C(request))
    assert list(request) == ["id", "operation", "type"]
    assert [(r["type"], r["id"]) for r in out.operations if r["type"] in ("pipe", "junction")] == [
        ("pipe", "P1"), ("pipe", "P3"), ("junction", "J1")]
    assert ids(pj, "junctions") == ["J2", "J3"] and ids(pj, "pipes") == ["P2"] and ids(pj, "tags_link") == []
    assert len(history(pj)) == count + 1 and mode(pj) == "operation"
    db.write(pj, history(pj)[-1]["undo"])
    assert ids(pj, "junctions") == ["J1", "J2", "J3"] and ids(pj, "pipes") == ["P1", "P2", "P3"]
    assert ids(pj, "tags_link") == ["P1"]


def test_only_the_first_operation_is_stamped_and_the_rest_runs_in_the_same_batch(pj):
    count = len(history(pj))
    second = {"operation": db.API_DELETE, "type": "pipe", "id": "P2"}
    cs = C({"operation": db.API_ADD, "type": "pipe", "id": "J1"}, second)
    cf.delete_junction_cascade(pj, cs)
    assert second == {"operation": db.API_DELETE, "type": "pipe", "id": "P2"}
    assert ids(pj, "junctions") == ["J2", "J3"] and ids(pj, "pipes") == []
    assert len(history(pj)) == count + 1


def test_a_pattern_delete_clears_what_names_it_first(pj):
    cr.execute_batch_commands(pj, C(
        {"operation": db.API_ADD, "type": "pattern", "id": "PAT", "factors": [1.0, 2.0]},
        {"operation": db.API_ADD, "type": "reservoir", "id": "R1", "x": 0.0, "y": 0.0, "head": 50.0,
         "pattern": "PAT"}))
    out = cf.delete_pattern_cascade(pj, C({"id": "PAT"}))
    assert [(r["operation"], r["type"]) for r in out.operations] == [
        (db.API_UPDATE, "reservoir"), (db.API_DELETE, "pattern")]
    assert fh.get_reservoir(pj, "R1")["pattern"] is None and ids(pj, "_pattern") == []


def test_an_id_that_names_nothing_changes_nothing(pj):
    before = history(pj)
    for fn in ("delete_junction_cascade", "delete_pipe_cascade", "delete_curve_cascade"):
        assert getattr(cf, fn)(pj, C({"id": "J9"})).operations == []
    assert history(pj) == before and mode(pj) == "operation"


def test_an_option_change_writes_both_layouts_in_one_entry(pj):
    count = len(history(pj))
    cf.set_option_ex(pj, C({"UNITS": "LPS", "HEADERROR": "0"}))
    assert pc.get_option(pj)["UNITS"] == "LPS" and pc.get_option_v3(pj)["FLOW_UNITS"] == "LPS"
    assert len(history(pj)) == count + 1
    cf.set_option_v3_ex(pj, C({"FLOW_UNITS": "GPM"}))
    assert pc.get_option(pj)["UNITS"] == "GPM" and len(history(pj)) == count + 2


@pytest.mark.parametrize("cs, error", [(C(), IndexError), (object(), AttributeError), (C([1]), TypeError),
                                       (C({"x": 1}), KeyError)])
def test_malformed_requests_raise_and_leave_the_mode_normal(pj, cs, error):
    before = history(pj)
    with pytest.raises(error):
        cf.delete_junction_cascade(pj, cs)
    assert history(pj) == before and mode(pj) == "operation"


@pytest.mark.parametrize("fn", [f for f, _, _ in FACADES])
def test_the_project_name_must_be_text(fn):
    with pytest.raises(TypeError):
        getattr(cf, fn)(None, C({"id": "J1"}))
