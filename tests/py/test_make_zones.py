"""Zone generators: stored district metering areas and virtual districts replaced as one history entry."""
import re

import pytest

import api.database as db
import api.logiczonemake as vdmake
import api.meterzonemake as dmamake
import api.meterzones as mz
import api.meterzonesolve as dmasolve
import api.netimport as netimport
import api.project as p
import api.zoneset as zs
from zonegeom_net import draw, zone_tables

# A 4 x 2 ladder L00..L31, joined along both rails and every rung.
LADDER = {f"L{c}{r}": (c * 10, r * 10) for c in range(4) for r in range(2)}
PIPES = ([(f"H{c}{r}", f"L{c}{r}", f"L{c + 1}{r}", 10) for c in range(3) for r in range(2)]
         + [(f"V{c}", f"L{c}0", f"L{c}1", 10) for c in range(4)])


@pytest.fixture
def net(project):
    zone_tables(project)
    for table in ("region_dma", "region_vd", "region"):
        db.write(project, f"delete from {table}")
    draw(project, LADDER, pipes=PIPES)
    return project


def entries(project):
    return db.read(project, "select count(*) as n from operation")["n"]


def stored_dmas(project):
    return {a["id"]: (a["parent"], sorted(a["nodes"])) for a in mz.get_all_district_metering_areas(project)}


def test_network_generation_twice_replaces_roots_in_one_entry(net):
    before = entries(net)
    cs = dmamake.generate_district_metering_area(net, 2)
    assert [(op["operation"], op["id"]) for op in cs.operations] == [("add", "DMA_1_1"), ("add", "DMA_1_2")]
    got = stored_dmas(net)
    assert set(got) == {"DMA_1_1", "DMA_1_2"} and all(p is None for p, _ in got.values())
    assert sorted(n for _, ns in got.values() for n in ns) == sorted(LADDER)
    assert entries(net) == before + 1

    again = dmamake.generate_district_metering_area(name=net, part_count=2, inflate_delta=2)
    assert [(op["operation"], op["id"]) for op in again.operations] == [
        ("delete", "DMA_1_1"), ("delete", "DMA_1_2"), ("add", "DMA_1_1"), ("add", "DMA_1_2")]
    assert set(stored_dmas(net)) == {"DMA_1_1", "DMA_1_2"}
    assert entries(net) == before + 2


def test_sub_areas_then_network_generation_deletes_deepest_first(net):
    dmamake.generate_district_metering_area(net, 1)
    sub = dmamake.generate_sub_district_metering_area(net, "DMA_1_1", 2)
    assert [op["id"] for op in sub.operations] == ["DMA_[DMA_1_1]_2_1", "DMA_[DMA_1_1]_2_2"]
    assert all(op["parent"] == "DMA_1_1" for op in sub.operations)
    child = "DMA_[DMA_1_1]_2_1"
    deeper = dmamake.generate_sub_district_metering_area(net, child, 1)
    assert [op["id"] for op in deeper.operations] == ["DMA_[DMA_[DMA_1_1]_2_1]_3_1"]

    # Regenerating under the root: the grandchild goes before the children.
    redo = dmamake.generate_sub_district_metering_area(net, "DMA_1_1", 2)
    deletes = [op["id"] for op in redo.operations if op["operation"] == "delete"]
    assert deletes[0] == "DMA_[DMA_[DMA_1_1]_2_1]_3_1" and len(deletes) == 3
    assert set(stored_dmas(net)) == {"DMA_1_1", "DMA_[DMA_1_1]_2_1", "DMA_[DMA_1_1]_2_2"}

    whole = dmamake.generate_district_metering_area(net, 1)
    assert [op["operation"] for op in whole.operations] == ["delete"] * 3 + ["add"]
    assert whole.operations[2]["id"] == "DMA_1_1"
    assert set(stored_dmas(net)) == {"DMA_1_1"}


def test_sub_generation_under_unknown_area_changes_nothing(net):
    dmamake.generate_district_metering_area(net, 1)
    before = entries(net)
    with pytest.raises(KeyError, match="level"):
        dmamake.generate_sub_district_metering_area(net, "nowhere", 2)
    assert entries(net) == before and set(stored_dmas(net)) == {"DMA_1_1"}


# Each generation by k-way with the partition it stores: the whole ladder, and the ladder as the one root area.
KWAY = dmasolve.PARTITION_TYPE_KWAY
GENERATIONS = {
    "network": (lambda n, c: dmamake.generate_district_metering_area(n, c, KWAY),
                lambda n, c: dmasolve.calculate_district_metering_area_for_network(n, c, KWAY),
                "the network of project {}", "DMA_1_"),
    "sub-area": (lambda n, c: dmamake.generate_sub_district_metering_area(n, "DMA_1_1", c, KWAY),
                 lambda n, c: dmasolve.calculate_district_metering_area_for_region(n, "DMA_1_1", c, KWAY),
                 "district metering area DMA_1_1 of project {}", "DMA_[DMA_1_1]_2_"),
}


# k-way divides the 8 nodes of the ladder into pairs and gives some parts no node once there are more than four.
@pytest.mark.parametrize("part_count, leaves_empty", [(1, False), (3, False), (5, True), (7, True), (8, True)])
@pytest.mark.parametrize("generation", GENERATIONS.values(), ids=GENERATIONS.keys())
def test_a_partition_with_empty_parts_is_refused_whole(net, generation, part_count, leaves_empty):
    generate, partition, where, prefix = generation
    dmamake.generate_district_metering_area(net, 1)
    parts = partition(net, part_count)
    empty = [f"{prefix}{i}" for i, part in enumerate(parts, 1) if not part]
    assert len(parts) == part_count and bool(empty) == leaves_empty
    before = (entries(net), dma_rows(net))
    if leaves_empty:
        with pytest.raises(ValueError, match=re.escape(f"the partition of {where.format(net)} into {part_count} parts"
                                                       f" left parts empty: no node for {', '.join(empty)}") + "$"):
            generate(net, part_count)
        assert (entries(net), dma_rows(net)) == before
    else:
        generate(net, part_count)
        stored = {a["id"]: a["nodes"] for a in mz.get_all_district_metering_areas(net) if a["id"].startswith(prefix)}
        assert stored == {f"{prefix}{i}": part for i, part in enumerate(parts, 1)}
        assert entries(net) == before[0] + 1


@pytest.mark.parametrize("call", [
    lambda n: dmamake.generate_district_metering_area(n, True),
    lambda n: dmamake.generate_district_metering_area(n, 1, None),
    lambda n: dmamake.generate_district_metering_area(None),
    lambda n: dmamake.generate_district_metering_area(n, 1, 0, "wide"),
    lambda n: dmamake.generate_sub_district_metering_area(n, 5),
    lambda n: vdmake.generate_virtual_district(n, ("L00",)),
    lambda n: vdmake.generate_virtual_district(n, ["L00"], "wide"),
])
def test_argument_types_refused(net, call):
    with pytest.raises(TypeError):
        call(net)


@pytest.mark.parametrize("delta", [float("nan"), float("inf")])
def test_non_finite_inflation_refused(net, delta):
    with pytest.raises(ValueError):
        dmamake.generate_district_metering_area(net, 1, 0, delta)
    with pytest.raises(ValueError):
        vdmake.generate_virtual_district(net, ["L00"], delta)


def test_virtual_districts_replaced_in_one_entry(net):
    before = entries(net)
    assert vdmake.generate_virtual_district(net, []).operations == []
    assert entries(net) == before

    cs = vdmake.generate_virtual_district(net, ["L00", "L31"], 1)
    adds = [op for op in cs.operations if op["operation"] == "add"]
    assert [(op["id"], op["center"]) for op in adds] == [("VD_L00", "L00"), ("VD_L31", "L31")]
    assert adds[0]["boundary"][0] == adds[0]["boundary"][-1] and len(adds[0]["boundary"]) >= 4
    assert entries(net) == before + 1

    again = vdmake.generate_virtual_district(net, ["L31"])
    assert [(op["operation"], op["id"]) for op in again.operations] == [
        ("delete", "VD_L00"), ("delete", "VD_L31"), ("add", "VD_L31")]
    rows = db.read_all(net, "select id, center from region_vd")
    assert rows == [{"id": "VD_L31", "center": "L31"}]
    assert entries(net) == before + 2


def test_lone_centre_district_is_stored_as_the_square_round_it(net):
    vdmake.generate_virtual_district(net, ["L00"])
    before = entries(net)
    # X hangs off L31 alone: as a centre beside L31 its district is X by itself.
    draw(net, {**LADDER, "X": (99, 99)}, pipes=PIPES + [("PX", "X", "L31", 10)])
    cs = vdmake.generate_virtual_district(net, ["L31", "X"])
    assert [(op["operation"], op["id"]) for op in cs.operations] == [
        ("delete", "VD_L00"), ("add", "VD_L31"), ("add", "VD_X")]
    assert cs.operations[2]["nodes"] == ["X"]
    assert sorted(cs.operations[2]["boundary"][:-1]) == [(98.5, 98.5), (98.5, 99.5), (99.5, 98.5), (99.5, 99.5)]
    assert entries(net) == before + 1
    assert [r["id"] for r in db.read_all(net, "select id from region_vd order by id")] == ["VD_L31", "VD_X"]


def test_undo_of_the_one_entry_restores_the_previous_areas(net):
    dmamake.generate_district_metering_area(net, 1)
    dmamake.generate_sub_district_metering_area(net, "DMA_1_1", 2)
    previous = stored_dmas(net)
    rings = db.read_all(net, "select id, st_astext(boundary) as b from region order by id")
    dmamake.generate_district_metering_area(net, 2, inflate_delta=1.5)
    assert set(stored_dmas(net)) == {"DMA_1_1", "DMA_1_2"}
    undo = db.read(net, "select undo from operation where id = (select max(id) from operation)")["undo"]
    db.write(net, undo)
    assert stored_dmas(net) == previous
    assert db.read_all(net, "select id, st_astext(boundary) as b from region order by id") == rings


def test_outlines_shrunk_to_nothing_store_nothing(net):
    before = entries(net)
    with pytest.warns(UserWarning, match=r"^district metering area DMA_1_[12] is left out: its outline offset by"
                                         r" -100.0 is empty$") as said:
        assert dmamake.generate_district_metering_area(net, 2, inflate_delta=-100).operations == []
    assert sorted(str(w.message).split()[3] for w in said) == ["DMA_1_1", "DMA_1_2"]
    assert entries(net) == before and stored_dmas(net) == {}


def test_isolated_nodes_join_no_district(net):
    draw(net, {**LADDER, "Y": (50, 50)}, pipes=PIPES)
    cs = vdmake.generate_virtual_district(net, ["L00"])
    assert [op["id"] for op in cs.operations] == ["VD_L00"]
    assert "Y" not in cs.operations[0]["nodes"]


def dma_rows(project):
    return db.read_all(project, "select id, parent, nodes from region_dma order by id")


# A metering-area row left behind by the delete of its region alone.
@pytest.mark.parametrize("setup, regenerate, expected", [
    (lambda n: dmamake.generate_district_metering_area(n, 2), lambda n: dmamake.generate_district_metering_area(n, 2),
     {"DMA_1_1", "DMA_1_2"}),
    (lambda n: (dmamake.generate_district_metering_area(n, 1), dmamake.generate_sub_district_metering_area(
        n, "DMA_1_1", 2)), lambda n: dmamake.generate_sub_district_metering_area(n, "DMA_1_1", 2),
     {"DMA_1_1", "DMA_[DMA_1_1]_2_1", "DMA_[DMA_1_1]_2_2"}),
], ids=["roots", "children"])
def test_a_leftover_area_row_is_replaced_with_the_others(net, setup, regenerate, expected):
    setup(net)
    leftover = sorted(expected)[-2]
    zs.delete_region(net, db.ChangeSet({"id": leftover}))
    before, rows = entries(net), dma_rows(net)
    assert mz.get_district_metering_area(net, leftover) == {}
    regenerate(net)
    assert set(stored_dmas(net)) == expected and entries(net) == before + 1
    assert db.read_all(net, "select id from region_dma where id not in (select id from region)") == []
    db.write(net, db.read(net, "select undo from operation where id = (select max(id) from operation)")["undo"])
    assert dma_rows(net) == rows


def test_a_parent_cycle_is_refused_before_anything_is_submitted(net):
    dmamake.generate_district_metering_area(net, 2)
    db.write(net, "update region_dma set parent = 'DMA_1_2' where id = 'DMA_1_1';"
                  "update region_dma set parent = 'DMA_1_1' where id = 'DMA_1_2'")
    before = (entries(net), dma_rows(net))
    for call in (lambda: mz.get_district_metering_area(net, "DMA_1_1"),
                 lambda: mz.is_descendant_of(net, "DMA_1_1", "nowhere"),
                 lambda: dmamake.generate_district_metering_area(net, 2),
                 lambda: dmamake.generate_sub_district_metering_area(net, "DMA_1_1", 2)):
        with pytest.raises(ValueError, match="DMA_1_"):
            call()
    assert mz.is_descendant_of(net, "DMA_1_1", "DMA_1_2")
    assert (entries(net), dma_rows(net)) == before


# The ladder, and its one area, have 8 nodes.
@pytest.mark.parametrize("part_count", [0, -1, 9, 500])
def test_a_part_count_below_one_or_above_the_nodes_is_refused_before_anything_is_submitted(net, part_count, capfd):
    dmamake.generate_district_metering_area(net, 1)
    before = (entries(net), dma_rows(net))
    for call in (dmamake.generate_district_metering_area, lambda n, c: dmamake.generate_sub_district_metering_area(
            n, "DMA_1_1", c, 1)):
        with pytest.raises(ValueError, match=rf"^part_count.* {part_count}\b"):
            call(net, part_count)
    assert (entries(net), dma_rows(net)) == before
    assert capfd.readouterr().out == ""


def test_every_part_of_a_real_network_is_stored_around_its_members(scratch_projects, networks):
    name = "t_make_zones_net1"
    scratch_projects.append(name)
    p.create_project(name)
    netimport.import_inp(name, db.ChangeSet({"inp": (networks / "Net1.inp").read_text()}), "2")
    p.open_project(name)
    parts = dmasolve.calculate_district_metering_area_for_network(name, 4)
    assert min(len(part) for part in parts) == 2  # two nodes joined by one pipe
    dmamake.generate_district_metering_area(name, 4)
    assert {a["id"]: a["nodes"] for a in mz.get_all_district_metering_areas(name)} == {
        f"DMA_1_{i}": part for i, part in enumerate(parts, 1)}
    outside = db.read_all(name, "select d.id, c.node from region_dma d join region r on r.id = d.id"
                                " join coordinates c on not st_covers(r.boundary, c.coord)")
    assert [row for row in outside if row["node"] in mz.get_district_metering_area(name, row["id"])["nodes"]] == []
