"""A batch's runs of zone adds and of zone deletes are checked and applied together: what it stores,
records, returns and prints is what running the same requests one by one through their executors gives."""
import contextlib
import io

import pytest

import api.cmdrunner as cr
import api.database as db
import api.logiczones as lz
import api.project as p
import api.supplyzones as sz
from zonegeom_net import draw, zone_tables

NODES = {"J1": (0.0, 0.0), "J2": (10.0, 0.0), "J'3": (10.0, 10.0), "Jé4": (0.0, 10.0)}
RING = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 0.0)]
ODD_RING = [[1e16, -0.0], (1e-7, 2.5), (123456789.125, 3), [1e16, -0.0]]


def area(i, **fields):
    out = {"type": "service_area", "id": f"SA_{i}", "boundary": RING, "time_index": i, "source": "J1",
           "nodes": ["J1", "J2"]}
    out.update(fields)
    return {k: v for k, v in out.items() if v is not None}


def district(i, **fields):
    out = {"type": "virtual_district", "id": f"VD_{i}", "boundary": RING, "center": "J2", "nodes": ("J2", "J1")}
    out.update(fields)
    return out


def remove(zone_id, kind="service_area"):
    return ("delete", {"type": kind, "id": zone_id})


# Each case: the requests (after the stored zones' deletes) and what is stored before the batch.
CASES = {
    "accepted and refused": [
        area(0),
        area(1, nodes=["J1", "J'3", "Jé4"], source="J'3", boundary=ODD_RING),
        area(2, source="GHOST"),            # not a node: refused
        area(3, nodes=["J1", "NOPE"]),      # a member that is not a node
        area(4, boundary=RING[:3]),         # not a closed ring
        area(5, time_index=None),           # a key missing
        {"type": "service_area", "boundary": RING},  # no id
        area(6, id="SA_'quoted'\t\"both\"\\", nodes=("J2",), time_index=2**31 - 1),
        district(0),
        district(1, center="GHOST"),
        area(7),
    ],
    "an id given twice": [area(0), area(1), area(0, time_index=9), area(2)],
    "an id stored already": [area(0), area(1, id="SA_kept"), area(2)],
    "members that are not texts": [area(0), area(1, nodes=["J1", 2]), area(2)],
    "a forward statement the server refuses": [area(0), area(1, id="R_only"), area(2)],
    "after a delete": [remove("SA_kept"), area(0), area(1, id="SA_kept")],
    "around a delete": [area(0), district(0), remove("SA_kept"), area(1), area(2, id="SA_kept")],
    # Deletes: of stored zones, of a region without its side row, of ids not stored, without an id.
    "deletes taken and refused": [remove("SA_kept"), remove("R_only"), remove("SA_none"),
                                  ("delete", {"type": "service_area"}), remove("VD_kept", "virtual_district"),
                                  remove("SA_kept", "virtual_district"), area(0), area(1, id="SA_kept")],
    "a delete given twice": [remove("SA_kept"), remove("SA_other"), remove("SA_kept"), area(0)],
    "a stored outline that does not read": [remove("SA_other"), remove("SA_point"), remove("SA_kept")],
    "deletes between adds": [area(0), remove("SA_kept"), remove("SA_0"), area(1), remove("VD_kept", "virtual_district"),
                             district(0), remove("SA_other")],
}
# Stored before the batch: whole service areas and a virtual district, a region row without its side
# row, and an area whose outline is not a polygon.
SETUP = [
    "insert into region (id, boundary, r_type) values ('SA_kept', 'polygon((0 0,1 0,1 1,0 0))', 'SA')",
    "insert into region_sa (id, time_index, source, nodes) values ('SA_kept', 0, 'J1', '[''J1'']')",
    "insert into region (id, boundary, r_type) values ('SA_other', 'polygon((0 0,2 0,2 2,0 0))', 'SA')",
    "insert into region_sa (id, time_index, source, nodes) values ('SA_other', 3, 'J2', '[''J2'', ''J1'']')",
    "insert into region (id, boundary, r_type) values ('VD_kept', 'polygon((0 0,1 0,1 1,0 0))', 'VD')",
    "insert into region_vd (id, center, nodes) values ('VD_kept', 'J2', '[''J2'']')",
    "insert into region (id, boundary, r_type) values ('R_only', 'polygon((0 0,1 0,1 1,0 0))', 'SA')",
    "insert into region (id, boundary, r_type) values ('SA_point', 'point(0 0)', 'SA')",
    "insert into region_sa (id, time_index, source, nodes) values ('SA_point', 0, 'J1', '[''J1'']')",
]
STORED = [
    "select id, redo, undo, parent, redo_cs, undo_cs from operation where id > 0 order by id",
    "select id, st_astext(boundary) as boundary, r_type from region order by id",
    "select * from region_sa order by id",
    "select * from region_vd order by id",
    "select count(*) as n from batch_operation",
]


def run(name, requests):
    p.create_project(name)
    p.open_project(name)
    draw(name, NODES, pipes=[("P1", "J1", "J2"), ("P2", "J2", "J'3"), ("P3", "J'3", "Jé4")])
    zone_tables(name)
    for sql in SETUP:
        db.write(name, sql)
    cs = db.ChangeSet()
    for request in requests:
        verb, fields = request if isinstance(request, tuple) else ("add", request)
        getattr(cs, verb)(dict(fields))
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed):
        result = cr.execute_batch_command(name, cs)
    stored = [db.read_all(name, sql) for sql in STORED]
    return [repr(op) for op in result.operations], printed.getvalue(), stored


@pytest.mark.parametrize("case", CASES)
def test_joint_runs_match_one_by_one(case, scratch_projects, monkeypatch):
    scratch_projects += ["t_joint_zones", "t_joint_zones_each"]
    joint = run("t_joint_zones", CASES[case])
    # Executors of their own make the batch run each add and delete through them.
    for module, name in ((sz, "add_service_area"), (lz, "add_virtual_district"), (sz, "delete_service_area"),
                         (lz, "delete_virtual_district")):
        own = getattr(module, name)
        monkeypatch.setattr(module, name, lambda n, c, own=own: own(n, c))
    each = run("t_joint_zones_each", CASES[case])
    assert joint[0] == each[0]
    assert joint[1] == each[1]
    assert joint[2] == each[2]
    ops, printed, (history, regions, areas, districts, batch_rows) = joint
    assert len(history) == 1 and batch_rows == [{"n": 1}]
    assert ops, "nothing ran"
    if case == "accepted and refused":
        assert sorted(a["id"] for a in areas) == sorted(["SA_0", "SA_1", "SA_7", "SA_'quoted'\t\"both\"\\", "SA_kept",
                                                         "SA_other", "SA_point"])
        assert [d["id"] for d in districts] == ["VD_0", "VD_kept"]
        assert not printed
    if case == "a forward statement the server refuses":
        assert printed.startswith("ERROR: Fail to execute ") and "R_only" in printed
        assert sorted(a["id"] for a in areas) == ["SA_0", "SA_kept", "SA_other", "SA_point"]
    if case == "deletes taken and refused":
        assert sorted(a["id"] for a in areas) == ["SA_0", "SA_kept", "SA_other", "SA_point"]
        assert districts == [] and "R_only" in [r["id"] for r in regions] and not printed
    if case == "a stored outline that does not read":
        assert printed.startswith("ERROR: Fail to execute ") and "SA_point" in printed
        assert sorted(a["id"] for a in areas) == ["SA_kept", "SA_point"]
