"""Cascading change sets: link, node, pattern and curve delete cascades, option mirroring, the expansion."""
import pytest

import api.cmdcascade as cc
import api.database as db

U, D = db.API_UPDATE, db.API_DELETE

TABLES = ("_node _link junctions reservoirs tanks pipes pumps valves tags_node tags_link status demands emitters "
          "quality sources mixing reactions_pipe_bulk reactions_pipe_wall reactions_tank energy_pump_price "
          "energy_pump_pattern energy_pump_effic vertices labels _pattern _curve patterns curves").split()


def put(name, *statements):
    db.write(name, "; ".join(statements))


@pytest.fixture
def net(project):
    """Junctions J1, J2, reservoir R1, tank T1; pipe P1 J1-J2, pump PU1 R1-J1, valve V1 J2-T1; nothing attached."""
    put(project, *[f"delete from {t}" for t in TABLES],
        "insert into _node (id, type) values ('J1', 'junction'), ('J2', 'junction'), ('R1', 'reservoir'),"
        " ('T1', 'tank')",
        "insert into junctions (id, elevation) values ('J1', 1), ('J2', 2)",
        "insert into reservoirs (id, head) values ('R1', 10)",
        "insert into tanks (id, elevation, init_level, min_level, max_level, diameter, min_vol)"
        " values ('T1', 1, 2, 0, 5, 10, 0)",
        "insert into _link (id, type) values ('P1', 'pipe'), ('PU1', 'pump'), ('V1', 'valve')",
        "insert into pipes values ('P1', 'J1', 'J2', 100, 10, 100, 0, 'OPEN')",
        "insert into pumps (id, node1, node2, power) values ('PU1', 'R1', 'J1', 5)",
        "insert into valves values ('V1', 'J2', 'T1', 10, 'PRV', '5', 0)")
    return project


def delete(type_word, id):
    return db.ChangeSet({"operation": D, "type": type_word, "id": id})


def summary(cs):
    """(type word, marker, the record's own key) per record."""
    out = []
    for op in cs.operations:
        key = next((op[k] for k in ("id", "link", "pipe", "pump", "junction", "node", "tank") if k in op), None)
        out.append((op["type"], op["operation"], key))
    return out


def pipe_tail(pipe):
    return [("tag", U, pipe), ("status", U, pipe), ("pipe_reaction", U, pipe), ("vertex", D, pipe)]


# Link cascades

@pytest.mark.parametrize("builder, id", [
    (cc.delete_pipe_cascade_batch_cs, "X"),
    (cc.delete_pipe_cascade_batch_cs, "PU1"),
    (cc.delete_pump_cascade_batch_cs, "P1"),
    (cc.delete_valve_cascade_batch_cs, "J1"),
    (cc.delete_junction_cascade_batch_cs, "P1"),
    (cc.delete_tank_cascade_batch_cs, "J1"),
    (cc.delete_pattern_cascade_batch_cs, "X"),
    (cc.delete_curve_cascade_batch_cs, "X"),
    (cc.delete_pipe_cascade_batch_cs, 17),
])
def test_missing_element_drops_the_request(net, builder, id):
    put(net, "insert into tags_link values ('P1', 'T'), ('PU1', 'T')",
        "insert into patterns (id, factor) values ('X', 1)", "insert into curves (id, x, y) values ('X', 1, 2)")
    cs = delete("pipe", id)
    out = builder(net, cs)
    assert isinstance(out, db.ChangeSet) and out is not cs
    assert out.operations == []
    assert len(cs.operations) == 1


def test_pipe_with_every_dependant(net):
    put(net, "insert into tags_link values ('P1', 'main')",
        "insert into status values ('P1', 'CLOSED', null)",
        "insert into reactions_pipe_bulk values ('P1', -0.5)", "insert into reactions_pipe_wall values ('P1', -1)",
        "insert into vertices (link, x, y) values ('P1', 1, 2), ('P1', 3, 4)")
    cs = delete("pipe", "P1")
    given = cs.operations[0]
    out = cc.delete_pipe_cascade_batch_cs(net, cs)
    assert summary(out) == pipe_tail("P1") + [("pipe", D, "P1")]
    ops = out.operations
    assert ops[0] == {"operation": U, "type": "tag", "t_type": "LINK", "id": "P1", "tag": None}
    assert ops[1] == {"operation": U, "type": "status", "link": "P1", "status": None, "setting": None}
    assert ops[2] == {"operation": U, "type": "pipe_reaction", "pipe": "P1", "bulk": None, "wall": None}
    assert ops[4] is given and cs.operations == [given] and len(given) == 3
    assert summary(cc.delete_pipe_cascade_batch_cs(net, cs)) == summary(out)


@pytest.mark.parametrize("builder, kind, id, rows, expected", [
    (cc.delete_pipe_cascade_batch_cs, "pipe", "P1", ["insert into reactions_pipe_wall values ('P1', 2)"],
     {"type": "pipe_reaction", "pipe": "P1", "bulk": None, "wall": None}),
    (cc.delete_pump_cascade_batch_cs, "pump", "PU1", ["insert into energy_pump_effic values ('PU1', 'C1')"],
     {"type": "pump_energy", "pump": "PU1", "price": None, "pattern": None, "effic": None}),
])
def test_one_coefficient_clears_the_whole_record(net, builder, kind, id, rows, expected):
    put(net, *rows)
    out = builder(net, delete(kind, id))
    assert out.operations[0] == {"operation": U, **expected}
    assert summary(out)[1:] == [(kind, D, id)]


def test_each_link_kind_asks_only_its_own_helpers(net):
    for link in ("P1", "PU1", "V1"):
        put(net, f"insert into tags_link values ('{link}', 't')", f"insert into status values ('{link}', 'OPEN', 1)",
            f"insert into reactions_pipe_bulk values ('{link}', 1)",
            f"insert into energy_pump_price values ('{link}', 2)",
            f"insert into vertices (link, x, y) values ('{link}', 0, 0)")
    assert [t for t, _, _ in summary(cc.delete_pipe_cascade_batch_cs(net, delete("pipe", "P1")))] == \
        ["tag", "status", "pipe_reaction", "vertex", "pipe"]
    assert [t for t, _, _ in summary(cc.delete_pump_cascade_batch_cs(net, delete("pump", "PU1")))] == \
        ["tag", "status", "pump_energy", "vertex", "pump"]
    assert [t for t, _, _ in summary(cc.delete_valve_cascade_batch_cs(net, delete("valve", "V1")))] == \
        ["tag", "status", "vertex", "valve"]


def test_plain_link_keeps_every_given_record_and_checks_only_the_first(net):
    first = {"operation": D, "type": "pipe", "id": "P1"}
    second = {"operation": "whatever", "type": "pump", "id": "nothing"}
    cs = db.ChangeSet(first)
    cs.operations.append(second)
    out = cc.delete_pipe_cascade_batch_cs(cs=cs, name=net)
    assert len(out.operations) == 2
    assert out.operations[0] is first and out.operations[1] is second


def test_quoted_id_gets_its_cascade(net):
    put(net, "insert into _link values ('P''1', 'pipe')", "insert into pipes values ('P''1', 'J1', 'J2', 1, 1, 1, 0, 'OPEN')",
        "insert into tags_link values ('P''1', 'q')")
    assert summary(cc.delete_pipe_cascade_batch_cs(net, delete("pipe", "P'1"))) == [("tag", U, "P'1"), ("pipe", D, "P'1")]


def test_refusals(net):
    with pytest.raises(TypeError, match="name"):
        cc.delete_pipe_cascade_batch_cs(None, delete("pipe", "P1"))
    with pytest.raises(TypeError):
        cc.delete_pipe_cascade_batch_cs(net)
    with pytest.raises(TypeError):
        cc.rewrite_cmdfacade(net, delete("pipe", "P1"), 1)
    with pytest.raises(IndexError):
        cc.delete_pipe_cascade_batch_cs(net, db.ChangeSet())
    with pytest.raises(KeyError):
        cc.delete_junction_cascade_batch_cs(net, db.ChangeSet({"operation": D, "type": "junction"}))
    # A stored element named by a value that is not text: the first reader that takes text refuses it.
    put(net, "insert into _link values ('7', 'pipe')", "insert into pipes values ('7', 'J1', 'J2', 1, 1, 1, 0, 'OPEN')",
        "insert into _node values ('8', 'junction')", "insert into junctions values ('8', 0)")
    with pytest.raises(TypeError, match="must be str"):
        cc.delete_pipe_cascade_batch_cs(net, delete("pipe", 7))
    with pytest.raises(TypeError, match="id must be str"):
        cc.delete_junction_cascade_batch_cs(net, delete("junction", 8))
    with pytest.raises(KeyError):
        cc.delete_pipe_cascade_batch_cs("not_open_here", delete("pipe", "P1"))


# Node cascades

def test_junction_links_then_attachments_then_delete(net):
    # A second pipe created after the valve, a looped pipe at J1 and a listed link without a registry row.
    put(net, "insert into _link values ('P2', 'pipe'), ('LOOP', 'pipe')",
        "insert into pipes values ('P2', 'J2', 'J1', 1, 1, 1, 0, 'OPEN'), ('LOOP', 'J1', 'J1', 1, 1, 1, 0, 'OPEN'),"
        " ('GHOST', 'J1', 'J2', 1, 1, 1, 0, 'OPEN')",
        "insert into valves values ('V2', 'J1', 'J2', 10, 'TCV', '1', 0)", "insert into _link values ('V2', 'valve')",
        "insert into tags_link values ('P2', 'x')", "insert into vertices (link, x, y) values ('V2', 1, 1)",
        "insert into tags_node values ('J1', 'n')", "insert into demands (junction, demand) values ('J1', 3)",
        "insert into emitters values ('J1', 0.5)", "insert into quality values ('J1', 1)",
        "insert into sources values ('J1', 'MASS', 1, null)",
        "insert into labels values (1, 2, 'a', 'J1'), (3, 4, 'b', 'J2')")
    cs = delete("junction", "J1")
    out = cc.delete_junction_cascade_batch_cs(net, cs)
    got = summary(out)
    pipes = [r for r in got if r[0] == "pipe"]
    assert sorted(p[2] for p in pipes) == ["LOOP", "P1", "P2"]
    # Pipes (with their cascades) first, then the pump, then the valve.
    order = [t for t, _, _ in got]
    assert order.index("pump") > max(i for i, t in enumerate(order) if t == "pipe")
    assert got[-10:] == [("pump", D, "PU1"), ("vertex", D, "V2"), ("valve", D, "V2"),
                         ("tag", U, "J1"), ("demand", U, "J1"), ("emitter", U, "J1"), ("quality", U, "J1"),
                         ("source", D, "J1"), ("label", U, None), ("junction", D, "J1")]
    assert ("tag", U, "P2") in got and "GHOST" not in [r[2] for r in got]
    record = next(op for op in out.operations if op["type"] == "pump")
    assert list(record.items()) == [("operation", D), ("type", "pump"), ("id", "PU1")]
    ops = out.operations
    assert ops[-1] is cs.operations[0]
    assert ops[-2] == {"operation": U, "type": "label", "x": 1.0, "y": 2.0, "node": None}
    assert ops[-6]["demands"] == []


def test_tank_and_reservoir_attachments(net):
    put(net, "delete from pumps", "delete from valves", "delete from _link where id <> 'P1'",
        "insert into tags_node values ('T1', 'n'), ('R1', 'r')", "insert into quality values ('T1', 1), ('R1', 2)",
        "insert into sources values ('T1', 'MASS', 1, null), ('R1', 'SETPOINT', 2, null)",
        "insert into reactions_tank values ('T1', -1)", "insert into mixing values ('T1', 'MIXED', null)",
        "insert into labels values (1, 1, 'a', 'T1'), (2, 2, 'b', 'T1'), (3, 3, 'c', 'R1')",
        "insert into demands (junction, demand) values ('R1', 1)", "insert into emitters values ('R1', 1)",
        "insert into reactions_tank values ('R1', 1)", "insert into mixing values ('R1', 'FIFO', null)")
    assert summary(cc.delete_tank_cascade_batch_cs(net, delete("tank", "T1"))) == [
        ("tag", U, "T1"), ("quality", U, "T1"), ("source", D, "T1"), ("tank_reaction", U, "T1"),
        ("mixing", D, "T1"), ("label", U, None), ("label", U, None), ("tank", D, "T1")]
    assert summary(cc.delete_reservoir_cascade_batch_cs(net, delete("reservoir", "R1"))) == [
        ("tag", U, "R1"), ("quality", U, "R1"), ("source", D, "R1"), ("label", U, None), ("reservoir", D, "R1")]


def test_bare_node_yields_the_given_records(net):
    put(net, "insert into _node values ('J9', 'junction')", "insert into junctions values ('J9', 0)")
    cs = delete("junction", "J9")
    cs.operations.append({"operation": D, "type": "junction", "id": "J1"})
    out = cc.delete_junction_cascade_batch_cs(net, cs)
    assert out is not cs and out.operations == cs.operations
    assert all(a is b for a, b in zip(out.operations, cs.operations))


def test_two_nodes_of_one_link_each_carry_its_cascade(net):
    a = summary(cc.delete_junction_cascade_batch_cs(net, delete("junction", "J2")))
    b = summary(cc.delete_tank_cascade_batch_cs(net, delete("tank", "T1")))
    assert ("valve", D, "V1") in a and b == [("valve", D, "V1"), ("tank", D, "T1")]


# Pattern and curve cascades

def test_pattern_references_cleared_in_kind_order(net):
    put(net, "insert into _pattern values ('PAT'), ('OTHER')",
        "update reservoirs set pattern = 'PAT'", "insert into _node values ('R2', 'reservoir')",
        "insert into reservoirs values ('R2', 1, 'PAT')", "update pumps set pattern = 'PAT'",
        "insert into energy_pump_pattern values ('PU1', 'PAT')", "insert into energy_pump_price values ('PU1', 0.2)",
        "insert into energy_pump_effic values ('PU1', 'E1')",
        "insert into demands (junction, demand, pattern) values ('J1', 10, 'PAT'), ('J1', 5, 'OTHER'),"
        " ('J2', 1, 'PAT'), ('J2', 2, 'PAT')",
        "insert into sources values ('J1', 'MASS', 1, 'PAT')")
    out = cc.delete_pattern_cascade_batch_cs(net, delete("pattern", "PAT"))
    assert [(t, k) for t, _, k in summary(out)] == [
        ("reservoir", "R1"), ("reservoir", "R2"), ("pump", "PU1"), ("demand", "J1"), ("demand", "J2"),
        ("pump_energy", "PU1"), ("source", "J1"), ("pattern", "PAT")]
    ops = out.operations
    assert [(d["demand"], d["pattern"]) for d in ops[3]["demands"]] == [(10.0, None), (5.0, "OTHER")]
    assert (ops[5]["price"], ops[5]["pattern"], ops[5]["effic"]) == (0.2, None, "E1")
    assert ops[2]["pattern"] is None and ops[6]["pattern"] is None


def test_pattern_without_references_and_registered_without_values(net):
    put(net, "insert into _pattern values ('EMPTY')")
    cs = delete("pattern", "EMPTY")
    assert cc.delete_pattern_cascade_batch_cs(net, cs).operations == cs.operations


def test_curve_references_cleared(net):
    put(net, "insert into _curve (id, type) values ('C1', 'HEAD')", "update tanks set vol_curve = 'C1'",
        "insert into _link values ('PU2', 'pump')", "update pumps set power = null, head = 'C1'",
        "insert into pumps (id, node1, node2, power, head) values ('PU2', 'R1', 'J2', 3, 'C1')",
        "insert into energy_pump_effic values ('PU2', 'C1')", "insert into energy_pump_pattern values ('PU2', 'P')")
    out = cc.delete_curve_cascade_batch_cs(net, delete("curve", "C1"))
    assert [(t, k) for t, _, k in summary(out)] == [
        ("tank", "T1"), ("pump", "PU1"), ("pump", "PU2"), ("pump_energy", "PU2"), ("curve", "C1")]
    ops = out.operations
    assert ops[0]["vol_curve"] is None
    assert ops[1]["head"] is None and ops[1]["power"] == 0.0 and "power" not in ops[2]
    assert (ops[3]["price"], ops[3]["pattern"], ops[3]["effic"]) == (None, "P", None)


# Option mirroring

@pytest.mark.parametrize("fn, given, mirrored", [
    (cc.set_option_cs, {"UNITS": "LPS", "QUALITY": "TRACE N1"},
     {"FLOW_UNITS": "LPS", "QUALITY_MODEL": "TRACE", "TRACE_NODE": "N1", "operation": U, "type": "option_v3"}),
    (cc.set_option_cs, {"DEMAND MODEL": "DDA"}, {"DEMAND_MODEL": "FIXED", "operation": U, "type": "option_v3"}),
    (cc.set_option_cs, {"DEMAND MODEL": "dda"}, {"DEMAND_MODEL": "POWER", "operation": U, "type": "option_v3"}),
    (cc.set_option_cs, {"QUALITY": "chemical mg/L"}, {"QUALITY_MODEL": "CHEMICAL", "operation": U, "type": "option_v3"}),
    (cc.set_option_cs, {"QUALITY": "  "}, None),
    (cc.set_option_cs, {"FLOW_UNITS": "LPS"}, None),
    (cc.set_option_v3_cs, {"QUALITY_MODEL": "trace", "TRACE_NODE": "N1"},
     {"QUALITY": "TRACE N1", "operation": U, "type": "option"}),
    (cc.set_option_v3_cs, {"DEMAND_MODEL": "FIXED"}, {"DEMAND MODEL": "DDA", "operation": U, "type": "option"}),
    (cc.set_option_v3_cs, {"DEMAND_MODEL": "POWER"}, {"DEMAND MODEL": "PDA", "operation": U, "type": "option"}),
    (cc.set_option_v3_cs, {"TRACE_NODE": "N1"}, None),
    (cc.set_option_v3_cs, {}, None),
])
def test_option_mirroring(fn, given, mirrored):
    first = {"operation": "add", "type": "anything", **given}
    cs = db.ChangeSet(first)
    assert fn(cs) is cs
    assert cs.operations[0] is first
    assert first["operation"] == U and first["type"] == ("option" if fn is cc.set_option_cs else "option_v3")
    assert {k: v for k, v in first.items() if k not in ("operation", "type")} == given
    if mirrored is None:
        assert len(cs.operations) == 1
    else:
        assert len(cs.operations) == 2 and list(cs.operations[1].items()) == list(mirrored.items())


def test_option_mirroring_appends_after_every_record_each_call():
    cs = db.ChangeSet({"operation": U, "type": "option", "UNITS": "LPS"})
    cs.operations += [{"x": 1}, {"y": 2}]
    cc.set_option_cs(cs=cs)
    cc.set_option_cs(cs)
    assert cs.operations[1:3] == [{"x": 1}, {"y": 2}]
    assert [op.get("FLOW_UNITS") for op in cs.operations[3:]] == ["LPS", "LPS"]
    with pytest.raises(IndexError):
        cc.set_option_v3_cs(db.ChangeSet())


# Expansion

@pytest.mark.parametrize("op, expect", [
    ({"operation": D, "type": "pipe", "id": "P1"}, ["tag", "pipe"]),
    ({"operation": D, "type": "pump", "id": "PU1"}, ["pump"]),
    ({"operation": D, "type": "valve", "id": "V1"}, ["valve"]),
    ({"operation": D, "type": "junction", "id": "J2"}, ["tag", "pipe", "valve", "junction"]),
    ({"operation": D, "type": "reservoir", "id": "R1"}, ["pump", "reservoir"]),
    ({"operation": D, "type": "tank", "id": "T1"}, ["valve", "tank"]),
    ({"operation": D, "type": "pattern", "id": "PAT"}, ["reservoir", "pattern"]),
    ({"operation": D, "type": "curve", "id": "C1"}, ["curve"]),
    ({"operation": D, "type": "pipe", "id": "NEW"}, []),
    ({"operation": U, "type": "option", "UNITS": "LPS"}, ["option", "option_v3"]),
    ({"operation": U, "type": "option", "TRIALS": "4", "FLOW_UNITS": "LPS"}, ["option", "option_v3"]),
    ({"operation": U, "type": "option_v3", "FLOW_UNITS": "LPS"}, ["option_v3", "option"]),
    ({"operation": U, "type": "option", "BOGUS": "1"}, ["option"]),
])
def test_expansion_cascades_and_mirrors(net, op, expect):
    put(net, "insert into tags_link values ('P1', 'x')", "insert into _pattern values ('PAT')",
        "update reservoirs set pattern = 'PAT'", "insert into _curve (id, type) values ('C1', 'HEAD')")
    cs = db.ChangeSet(op)
    out = cc.rewrite_cmdfacade(net, cs)
    assert [o["type"] for o in out.operations] == expect
    if op["operation"] == U:
        assert out is cs
    elif expect:
        assert out is not cs and out.operations[-1] is op


@pytest.mark.parametrize("op", [
    {"operation": "add", "type": "pipe", "id": "P1"},
    {"operation": U, "type": "pipe", "id": "P1"},
    {"operation": U, "type": "time", "DURATION": "1"},
    {"operation": "other", "type": "option", "UNITS": "LPS"},
    *({"operation": D, "type": t, "id": "P1"} for t in (
        "source", "mixing", "vertex", "label", "region", "district_metering_area", "service_area",
        "virtual_district", "scada_device", "scada_device_data", "scada_element", "Pipe", "PIPE")),
])
def test_expansion_passes_everything_else_through(net, op):
    cs = db.ChangeSet(op)
    cs.operations.append({"operation": D, "type": "pipe", "id": "P1"})
    before = [dict(o) for o in cs.operations]
    out = cc.rewrite_cmdfacade(name=net, cs=cs)
    assert out is cs and cs.operations == before


@pytest.mark.parametrize("op, error", [
    ({"operation": "add", "inp": "x.inp"}, KeyError),
    ({"type": "pipe", "id": "P1"}, KeyError),
    ({"operation": D, "id": "P1"}, KeyError),
])
def test_expansion_needs_marker_and_type(net, op, error):
    with pytest.raises(error):
        cc.rewrite_cmdfacade(net, db.ChangeSet(op))
    with pytest.raises(IndexError):
        cc.rewrite_cmdfacade(net, db.ChangeSet())
    with pytest.raises(TypeError, match="name"):
        cc.rewrite_cmdfacade(1, db.ChangeSet(op))


def test_module_binds_the_names_it_builds_on():
    assert cc.ChangeSet is db.ChangeSet and cc.API_DELETE == D
    import api.elemquery as eq
    import api.sections as sections
    assert cc.get_node_links is eq.get_node_links and cc.is_valve is eq.is_valve
    assert cc.TYPE_PIPE == sections.TYPE_PIPE == "pipe"
