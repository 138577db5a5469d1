"""Service areas of the handed-out networks through the simulation library, judged against the
reference results: the sources of every step, the assignment of every node, the stored areas."""
import json

import pytest

import api.database as db
import api.netimport as netimport
import api.project as p
import api.supplyzonemake as samake
import api.supplyzones as sz
import api.supplyzonesolve as sasolve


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
