"""Service areas of the handed-out networks through the simulation library, judged against the
reference results: the sources of every step, the assignment of every node, the stored areas."""
import ast
import json

import pytest

import api.cmdrunner as cr
import api.database as db
import api.netimport as netimport
import api.project as p
import api.supplyzonemake as samake
import api.supplyzones as sz
import api.supplyzonesolve as sasolve
from batch_checks import change_set


@pytest.fixture(scope="module", params=["Net1", "Net3"])
def net(request):
    """(project, reference) for one network, imported once for the module."""
    from conftest import NETWORKS

    name = f"t_service_areas_{request.param.lower()}"
    if p.have_project(name):
        p.delete_project(name)
    p.create_project(name)
    text = (NETWORKS / f"{request.param}.inp").read_text(encoding="latin-1")
    netimport.import_inp(name, db.ChangeSet({"inp": text}), "2")
    p.open_project(name)
    reference = json.loads((NETWORKS.parent / "reference" / f"{request.param}.json").read_text())
    yield name, reference
    p.close_project(name)
    p.delete_project(name)


def share(matches):
    return sum(matches) / len(matches)


def owners(areas):
    return {node: source for source, members in areas.items() for node in members}


def reference_owners(reference):
    """Per stored step: node -> source (no entry when the step has no source)."""
    return [{node: step["sources"][position] for node, position in zip(reference["nodes"], step["assigned"])}
            for step in reference["steps"]]


def test_assignment_agrees_with_the_reference(net):
    name, ref = net
    steps = sasolve.calculate_service_area(name)
    assert len(steps) == ref["time_count"]

    order = {node: i for i, node in enumerate(ref["nodes"])}
    kind = dict(zip(ref["nodes"], ref["node_types"]))
    reservoirs = [n for n in ref["nodes"] if kind[n] == "RESERVOIR"]
    tanks = [n for n in ref["nodes"] if kind[n] == "TANK"]
    for areas in steps:
        sources = list(areas)
        assert sources == sorted(sources, key=order.__getitem__)
        assert sources[:len(reservoirs)] == reservoirs and set(sources[len(reservoirs):]) <= set(tanks)
        assert sorted(n for members in areas.values() for n in members) == sorted(ref["nodes"])
        assert all(members == sorted(members, key=order.__getitem__) for members in areas.values())

    decisions = [(tank in areas) == (tank in listed)
                 for areas, listed in zip(steps, ref["step_sources"]) for tank in tanks]
    assert share(decisions) >= 0.99

    every = ref["step_every"]
    assigned = [owners(steps[k * every]).get(node) == theirs.get(node)
                for k, theirs in enumerate(reference_owners(ref)) for node in ref["nodes"]]
    assert share(assigned) >= 0.99


def test_generated_areas_are_the_outlined_sources_of_every_step(net):
    name, ref = net
    before = db.read(name, "select count(*) as n from operation")["n"]
    samake.generate_service_area(name)
    assert db.read(name, "select count(*) as n from operation")["n"] == before + 1

    stored = {a["id"]: a for a in sz.get_all_service_areas(name)}
    steps = sasolve.calculate_service_area(name)
    expected = {f"SA_{source}_{t}": (t, source, members) for t, areas in enumerate(steps)
                for source, members in areas.items() if members}
    assert sorted(stored) == sorted(expected)
    for sid, (t, source, members) in expected.items():
        area = stored[sid]
        assert (area["time_index"], area["source"], area["nodes"]) == (t, source, members)
        assert area["boundary"][0] == area["boundary"][-1] and len(area["boundary"]) >= 4
    # Every member inside its own area's outline, the areas of several pieces and of one node included.
    outside = db.read_all(name, "select s.id, c.node from region_sa s join region r using (id)"
                                " join coordinates c on not st_covers(r.boundary, c.coord)")
    assert [(row["id"], row["node"]) for row in outside if row["node"] in stored[row["id"]]["nodes"]] == []


def imported(scratch_projects, name, network):
    from conftest import NETWORKS

    scratch_projects.append(name)
    if p.have_project(name):
        p.delete_project(name)
    p.create_project(name)
    netimport.import_inp(name, db.ChangeSet({"inp": (NETWORKS / network).read_text(encoding="latin-1")}), "2")
    p.open_project(name)
    return name


def test_the_one_entry_holds_the_entries_of_its_records_joined(scratch_projects):
    # The generation's one history entry against its records run again one by
    # one, each its own entry, in a second copy of the network: the entry is
    # those entries joined, redo in order and undo in reverse, the record
    # lists read back and written as one list, and both copies store the same.
    one = imported(scratch_projects, "t_service_areas_fold_one", "Net3.inp")
    samake.generate_service_area(one)
    entry = db.read(one, "select redo, undo, redo_cs, undo_cs from operation where id = "
                         "(select id from current_operation)")
    records = ast.literal_eval(entry["redo_cs"])
    assert len(records) > 50 and {r["operation"] for r in records} == {db.API_ADD}

    each = imported(scratch_projects, "t_service_areas_fold_each", "Net3.inp")
    first = db.read(each, "select max(id) as id from operation")["id"]
    cr.execute_batch_commands(each, change_set(*records))
    rows = db.read_all(each, f"select redo, undo, redo_cs, undo_cs from operation where id > {first} order by id")
    assert len(rows) == len(records)
    assert entry == {
        "redo": "\n".join(r["redo"] for r in rows),
        "undo": "\n".join(r["undo"] for r in reversed(rows)),
        "redo_cs": repr([rec for r in rows for rec in ast.literal_eval(r["redo_cs"])]),
        "undo_cs": repr([rec for r in reversed(rows) for rec in ast.literal_eval(r["undo_cs"])]),
    }
    stored = "select r.id, st_astext(r.boundary) as b, r.r_type, s.time_index, s.source, s.nodes from region r " \
             "join region_sa s on s.id = r.id order by r.id"
    assert db.read_all(one, stored) == db.read_all(each, stored)


UNSOLVABLE = [
    pytest.param("[JUNCTIONS]\nJ1 0 10\nJ2 0 5\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J1 1000 12 100 0 Open\n[END]\n",
                 "TK_ServiceArea_Start failed with code 20: junction J2 is not connected to any reservoir or tank",
                 id="junction-apart"),
    pytest.param("[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J1 1000 12 100 0 Open\n"
                 "[OPTIONS]\nTrials 1\nUnbalanced Stop\n[END]\n",
                 "TK_ServiceArea_Start failed with code 20: the hydraulic equations did not converge at 0:00:00 "
                 "after 1 trial", id="unbalanced"),
]


@pytest.mark.parametrize("text, message", UNSOLVABLE)
def test_a_run_that_cannot_be_solved_says_why(scratch_projects, text, message):
    name = "t_service_areas_unsolvable"
    scratch_projects.append(name)
    if p.have_project(name):
        p.delete_project(name)
    p.create_project(name)
    netimport.import_inp(name, db.ChangeSet({"inp": text}), "2")
    with pytest.raises(RuntimeError) as raised:
        sasolve.calculate_service_area(name)
    assert str(raised.value) == message
