"""Service areas over a scripted simulation library: the assignment of every node to a source, the
library's calling contract, and the stored areas replaced as one history entry."""
import json
import math
import pathlib
import shutil

import pytest

import api.database as db
import api.project as p
import api.supplyzonemake as samake
import api.supplyzones as sz
import api.supplyzonesolve as sasolve
from zonegeom_net import draw, zone_tables

BUILD = pathlib.Path.cwd()
FAKE = BUILD / "tests" / "fake_toolkit" / "fake_toolkit.dll"
NAN = "nan"  # the script's spelling of a value that is not a number


class Toolkit:
    """A scratch working directory whose api/toolkit.dll is the scripted library."""

    def __init__(self, root):
        self.root = root
        self.script = root / "script.json"
        self.log = root / "calls.log"

    def run(self, script):
        self.script.write_text(json.dumps(script))
        if self.log.exists():
            self.log.unlink()

    def calls(self):
        return self.log.read_text().splitlines() if self.log.exists() else []

    def names(self):
        return [line.split()[0] for line in self.calls()]


@pytest.fixture
def toolkit(tmp_path, monkeypatch):
    (tmp_path / "api").mkdir()
    (tmp_path / "db_inp").mkdir()
    for library in (BUILD / "api").glob("*.dll"):  # the outline's offsetting library among them
        if library.name != "toolkit.dll":
            shutil.copy(library, tmp_path / "api" / library.name)
    shutil.copy(FAKE, tmp_path / "api" / "toolkit.dll")
    kit = Toolkit(tmp_path)
    monkeypatch.setenv("FAKE_TOOLKIT_SCRIPT", str(kit.script))
    monkeypatch.setenv("FAKE_TOOLKIT_LOG", str(kit.log))
    monkeypatch.chdir(tmp_path)
    return kit


def winners(sources, owner, count=None):
    """One step whose node n has 100 from source position owner[n] and 0 from the others."""
    width = count if count is not None else len(sources)
    return {"sources": sources, "conc": [[100.0 if s == o else 0.0 for s in range(width)] for o in owner]}


NODES = ["A", "B", "C", "D", "E"]

ASSIGNMENTS = [
    pytest.param(
        [{"sources": [1, 3], "conc": [[0, 0], [100, 0], [50, 50.000001], [NAN, 100], [10, NAN]]}],
        [{"B": ["A", "B", "D", "E"], "D": ["C"]}],
        id="ties-to-first-higher-wins-nan-changes-nothing"),
    pytest.param(
        [{"sources": [2, 0, 2, 1], "conc": [[0, 100, 0, 0], [10, 0, 20, 5], [100, 0, 0, 0], [0, 0, 60, 0],
                                            [1, 2, 3, 2]]}],
        [{"C": ["B", "C", "D", "E"], "A": ["A"], "B": []}],
        id="repeated-index-one-key-source-winning-nothing-kept"),
    pytest.param(
        [winners([4], [0] * 5), {"sources": []}, winners([0, 4], [1, 1, 0, 0, 1])],
        [{"E": NODES}, {}, {"A": ["C", "D"], "E": ["A", "B", "E"]}],
        id="step-without-source-is-empty"),
    pytest.param([], [], id="no-time-step"),
]


@pytest.mark.parametrize("steps, expected", ASSIGNMENTS)
def test_assignment(project, toolkit, steps, expected):
    toolkit.run({"nodes": NODES, "steps": steps, "handle": 7})
    assert sasolve.calculate_service_area(project) == expected
    calls = toolkit.calls()
    model = toolkit.root / "db_inp" / f"{project}.db.inp"
    assert calls[0] == f"Start {model}" and model.exists()
    assert calls[-1] == "End 7" and toolkit.names().count("End") == 1
    per_step = len(NODES) if steps else 0
    assert toolkit.names().count("GetConcentration") == sum(per_step for s in steps if s["sources"])


def test_result_keeps_order_and_types(project, toolkit):
    toolkit.run({"nodes": NODES, "steps": [winners([3, 0], [0, 1, 0, 1, 0])]})
    (step,) = sasolve.calculate_service_area(name=project)
    assert list(step) == ["D", "A"] and step == {"D": ["A", "C", "E"], "A": ["B", "D"]}
    assert all(type(k) is str and all(type(n) is str for n in v) for k, v in step.items())


UNWRITTEN = [
    pytest.param({"nodes": NODES, "node_count": None, "steps": [{"sources": []}]}, [{}], "GetNodeId",
                 id="node-count"),
    pytest.param({"nodes": NODES, "time_count": None, "steps": [winners([0], [0] * 5)]}, [], "GetSourceCount",
                 id="time-count"),
    pytest.param({"nodes": NODES, "steps": [dict(winners([0], [0] * 5), source_count=None)]}, [{}],
                 "GetConcentration", id="source-count"),
]


@pytest.mark.parametrize("script, expected, never", UNWRITTEN)
def test_count_left_unwritten_reads_nothing(project, toolkit, script, expected, never):
    toolkit.run(script)
    assert sasolve.calculate_service_area(project) == expected
    assert never not in toolkit.names() and toolkit.names().count("End") == 1


FAULTS = [
    pytest.param({"nodes": ["A", {"hex": "41ff"}]}, UnicodeDecodeError, None, id="id-not-utf8"),
    pytest.param({"nodes": ["A", None]}, RuntimeError, "GetNodeId", id="id-left-null"),
    pytest.param({"nodes": NODES, "steps": [{"sources": None, "source_count": 2}]}, RuntimeError, "GetSources",
                 id="null-source-array"),
    pytest.param({"nodes": NODES, "steps": [{"sources": [0], "conc": [[1], None]}]}, RuntimeError,
                 "GetConcentration", id="null-concentration-array"),
    pytest.param({"nodes": NODES, "steps": [winners([0, 5], [0] * 5)]}, IndexError, "5", id="source-out-of-range"),
    pytest.param({"nodes": NODES, "steps": [winners([0], [0] * 5)], "start": 7}, RuntimeError, "code 7",
                 id="start-fails"),
]


@pytest.mark.parametrize("script, error, words", FAULTS)
def test_fault_after_start_still_ends_once(project, toolkit, script, error, words):
    toolkit.run(dict(script, handle=9))
    with pytest.raises(error, match=words):
        sasolve.calculate_service_area(project)
    assert toolkit.calls()[-1] == "End 9" and toolkit.names().count("End") == 1


def test_failed_start_reads_nothing(project, toolkit):
    # The scripted library has no TK_ServiceArea_GetError: the code alone is told.
    toolkit.run({"nodes": NODES, "start": -3})
    with pytest.raises(RuntimeError) as raised:
        sasolve.calculate_service_area(project)
    assert str(raised.value) == "TK_ServiceArea_Start failed with code -3"
    assert toolkit.names() == ["Start", "End"]


def test_unknown_project_writes_and_loads_nothing(toolkit):
    toolkit.run({"nodes": NODES})
    with pytest.raises(Exception) as raised:
        sasolve.calculate_service_area("no_such_project")
    assert type(raised.value) is Exception and str(raised.value) == "Not found project [no_such_project]"
    assert toolkit.calls() == [] and list((toolkit.root / "db_inp").iterdir()) == []


def test_name_that_would_leave_the_model_folder_refused(project, toolkit, scratch_projects):
    name = "t_service_areas/../../x"
    scratch_projects.append(name)
    if not p.have_project(name):  # made by hand, as earlier builds let it be made: no call makes it now
        db.write(project, f'create database "{name}" with template = project')
    (toolkit.root / "db_inp" / "t_service_areas").mkdir()  # the way out would exist
    toolkit.run({"nodes": NODES})
    with pytest.raises(ValueError):
        sasolve.calculate_service_area(name)
    assert toolkit.calls() == [] and list(toolkit.root.rglob("*.inp")) == []


@pytest.mark.parametrize("name", [None, b"x", 3])
def test_name_must_be_text(toolkit, name):
    with pytest.raises(TypeError):
        sasolve.calculate_service_area(name)
    assert toolkit.calls() == []


def test_missing_library_leaves_the_model_file(project, toolkit):
    (toolkit.root / "api" / "toolkit.dll").unlink()
    with pytest.raises(RuntimeError, match="toolkit.dll"):
        sasolve.calculate_service_area(project)
    assert (toolkit.root / "db_inp" / f"{project}.db.inp").exists()


def test_closed_project_is_opened_for_the_export_and_closed(toolkit, scratch_projects):
    name = "t_service_areas_closed"
    scratch_projects.append(name)
    if p.have_project(name):
        p.delete_project(name)
    p.create_project(name)
    toolkit.run({"nodes": NODES, "steps": [winners([0], [0] * 5)]})
    assert sasolve.calculate_service_area(name) == [{"A": NODES}]
    assert not p.is_project_open(name)
    # A second calculation writes the model file again and loads the library again.
    model = toolkit.root / "db_inp" / f"{name}.db.inp"
    model.write_text("stale")
    assert sasolve.calculate_service_area(name) == [{"A": NODES}]
    assert model.read_text() != "stale" and toolkit.names().count("Start") == 2


# The generator, on a drawn 4 x 2 ladder L00..L31 (rails and rungs), plus a node X hanging off L31.
LADDER = {f"L{c}{r}": (c * 10, r * 10) for c in range(4) for r in range(2)}
PIPES = ([(f"H{c}{r}", f"L{c}{r}", f"L{c + 1}{r}", 10) for c in range(3) for r in range(2)]
         + [(f"V{c}", f"L{c}0", f"L{c}1", 10) for c in range(4)] + [("PX", "L31", "X", 10)])
LADDER_IDS = list(LADDER) + ["X"]  # L00 L01 L10 L11 L20 L21 L30 L31 X
LEFT, RIGHT = [0, 0, 0, 0, 1, 1, 1, 1, 1], [1, 1, 1, 1, 0, 0, 0, 0, 0]  # owners by position


@pytest.fixture
def ladder(project):
    zone_tables(project)
    for table in ("region_sa", "region"):
        db.write(project, f"delete from {table}")
    draw(project, {**LADDER, "X": (40, 0)}, pipes=PIPES)
    return project


def entries(project):
    return db.read(project, "select count(*) as n from operation")["n"]


def stored(project):
    return {a["id"]: (a["time_index"], a["source"], sorted(a["nodes"])) for a in sz.get_all_service_areas(project)}


def test_areas_per_step_and_source_in_one_entry(ladder, toolkit):
    # Sources L00 (0) and L31 (7); the left half goes to L00, the right half to L31, then the other way round.
    steps = [winners([0, 7], LEFT), winners([0, 7], LEFT), winners([7, 0], RIGHT)]
    toolkit.run({"nodes": LADDER_IDS, "steps": steps})
    before = entries(ladder)
    cs = samake.generate_service_area(ladder)
    adds = [(op["id"], op["time_index"], op["source"]) for op in cs.operations if op["operation"] == "add"]
    assert adds == [("SA_L00_0", 0, "L00"), ("SA_L31_0", 0, "L31"), ("SA_L00_1", 1, "L00"),
                    ("SA_L31_1", 1, "L31"), ("SA_L31_2", 2, "L31"), ("SA_L00_2", 2, "L00")]
    assert entries(ladder) == before + 1
    left, right = sorted(LADDER_IDS[:4]), sorted(LADDER_IDS[4:])
    assert stored(ladder)["SA_L00_2"] == (2, "L00", left) and stored(ladder)["SA_L31_0"] == (0, "L31", right)
    ring = cs.operations[0]["boundary"]
    assert len(ring) >= 4 and ring[0] == ring[-1]

    # Again with one step: the six are deleted and the one step's areas added, in one more entry.
    toolkit.run({"nodes": LADDER_IDS, "steps": [winners([0, 7], LEFT)]})
    again = samake.generate_service_area(ladder, inflate_delta=2)
    assert [op["operation"] for op in again.operations] == ["delete"] * 6 + ["add"] * 2
    assert sorted(stored(ladder)) == ["SA_L00_0", "SA_L31_0"] and entries(ladder) == before + 2

    # No time step: every stored area deleted, one entry; then nothing to do, no entry.
    toolkit.run({"nodes": LADDER_IDS, "steps": []})
    assert [op["operation"] for op in samake.generate_service_area(ladder).operations] == ["delete"] * 2
    assert stored(ladder) == {} and entries(ladder) == before + 3
    assert samake.generate_service_area(ladder).operations == [] and entries(ladder) == before + 3


def test_a_one_member_area_is_stored_and_a_memberless_one_named(ladder, toolkit):
    # Step 0: X (8) wins only itself, L10 (2) wins nothing. Step 1 has no source. Step 2: L00 wins all.
    steps = [winners([0, 8, 2], [0] * 8 + [1]), {"sources": []}, winners([0], [0] * 9)]
    toolkit.run({"nodes": LADDER_IDS, "steps": steps})
    before = entries(ladder)
    with pytest.warns(UserWarning, match=r"^service area SA_L10_0 is left out: it has no member$"):
        cs = samake.generate_service_area(ladder)
    assert [(op["id"], op["time_index"]) for op in cs.operations] == [("SA_L00_0", 0), ("SA_X_0", 0), ("SA_L00_2", 2)]
    assert sorted(stored(ladder)) == ["SA_L00_0", "SA_L00_2", "SA_X_0"] and entries(ladder) == before + 1


def test_steps_that_repeat_an_assignment_repeat_its_outline_and_its_warning(ladder, toolkit):
    step = winners([0, 8, 2], [0] * 8 + [1])
    toolkit.run({"nodes": LADDER_IDS, "steps": [step, step]})
    with pytest.warns(UserWarning) as said:
        cs = samake.generate_service_area(ladder)
    assert [str(w.message) for w in said] == [f"service area SA_L10_{t} is left out: it has no member" for t in (0, 1)]
    ops = {op["id"]: op for op in cs.operations}
    assert sorted(ops) == ["SA_L00_0", "SA_L00_1", "SA_X_0", "SA_X_1"]
    for source in ("L00", "X"):
        first, again = ops[f"SA_{source}_0"]["boundary"], ops[f"SA_{source}_1"]["boundary"]
        assert first == again and first is not again and len(first) >= 4


def test_failed_calculation_changes_nothing(ladder, toolkit):
    toolkit.run({"nodes": LADDER_IDS, "steps": [winners([0, 7], LEFT)]})
    samake.generate_service_area(ladder)
    before, areas = entries(ladder), stored(ladder)
    toolkit.run({"nodes": LADDER_IDS, "steps": [winners([0, 7], LEFT)], "start": 4})
    with pytest.raises(RuntimeError, match="code 4"):
        samake.generate_service_area(ladder)
    assert entries(ladder) == before and stored(ladder) == areas


def test_undo_of_the_entry_restores_the_areas_before(ladder, toolkit):
    toolkit.run({"nodes": LADDER_IDS, "steps": [winners([0, 7], LEFT)]})
    samake.generate_service_area(ladder)
    previous = stored(ladder)
    toolkit.run({"nodes": LADDER_IDS, "steps": [winners([7], [0] * 9), winners([0], [0] * 9)]})
    samake.generate_service_area(ladder)
    assert sorted(stored(ladder)) == ["SA_L00_1", "SA_L31_0"]
    db.write(ladder, db.read(ladder, "select undo from operation where id = (select max(id) from operation)")["undo"])
    assert stored(ladder) == previous


@pytest.mark.parametrize("call, error", [
    (lambda n: samake.generate_service_area(None), TypeError),
    (lambda n: samake.generate_service_area(n, "wide"), TypeError),
    (lambda n: samake.generate_service_area(n, math.nan), ValueError),
])
def test_generator_arguments_refused_before_anything_runs(ladder, toolkit, call, error):
    with pytest.raises(error):
        call(ladder)
    assert toolkit.calls() == []
