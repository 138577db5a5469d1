"""Junctions, reservoirs and tanks: schema, reads, records, changes with undo, refusals and cascades."""
import ast
import math

import pytest

import api.database as db
import api.fixedheads as fh
import api.plainnodes as pn
import api.storenodes as st

TABLES = "delete from junctions;delete from reservoirs;delete from tanks;delete from pipes;delete from valves;" \
         "delete from pumps;delete from coordinates;delete from _node;delete from _link;"


@pytest.fixture
def pj(project):
    db.write(project, TABLES)
    return project


def C(**op):
    return db.ChangeSet(op)


def last_entry(name):
    return db.read(name, "select * from operation order by id desc limit 1")


def entries(name):
    return db.read(name, "select count(*) as n from operation")["n"]


def state(name, table):
    return (db.read_all(name, f"select * from {table} order by id"),
            db.read_all(name, "select * from _node order by id"),
            db.read_all(name, "select node, st_astext(coord) as p from coordinates order by node"))


# ---- schema ------------------------------------------------------------------------------------

S, F, L = "str", "float", "str_list"
SCHEMAS = [
    (pn.get_junction_schema, [("id", S, 0, 1), ("x", F, 0, 0), ("y", F, 0, 0), ("elevation", F, 0, 0),
                              ("links", L, 0, 1)]),
    (fh.get_reservoir_schema, [("id", S, 0, 1), ("x", F, 0, 0), ("y", F, 0, 0), ("head", F, 0, 0),
                               ("pattern", S, 1, 0), ("links", L, 0, 1)]),
    (st.get_tank_schema, [("id", S, 0, 1), ("x", F, 0, 0), ("y", F, 0, 0)] +
     [(f, F, 0, 0) for f in ("elevation", "init_level", "min_level", "max_level", "diameter", "min_vol")] +
     [("vol_curve", S, 1, 0), ("overflow", S, 1, 0), ("links", L, 0, 1)]),
]


@pytest.mark.parametrize("get_schema, fields", SCHEMAS)
def test_schema_without_a_database(get_schema, fields):
    schema = get_schema("no_such_project")
    assert [(k, d["type"], int(d["optional"]), int(d["readonly"])) for k, d in schema.items()] == fields
    assert all(list(d) == ["type", "optional", "readonly"] for d in schema.values())
    assert get_schema("x") is not get_schema("x")


def test_modules_bind_their_neighbours_and_constants():
    import api.elemquery as eq
    import api.nodeplaces as npl
    for m in (pn, fh, st):
        assert m.execute_command is db.execute_command and m.g_add_prefix is db.g_add_prefix
        assert m.get_node_links is eq.get_node_links and m.sql_insert_coord is npl.sql_insert_coord
        assert m.get_node_coord is npl.get_node_coord
    assert (st.OVERFLOW_YES, st.OVERFLOW_NO) == ("YES", "NO")


# ---- worked examples: exact SQL and records ---------------------------------------------------

J1 = {"operation": "add", "type": "junction", "id": "J1", "x": 1.5, "y": 2, "elevation": 10}
R1 = {"operation": "add", "type": "reservoir", "id": "R1", "x": 10, "y": 20, "head": 25}
T1 = {"operation": "add", "type": "tank", "id": "T1", "x": 1.5, "y": 2, "elevation": 10, "init_level": 2,
      "min_level": 0, "max_level": 5, "diameter": 3.5, "min_vol": 0, "vol_curve": "C1"}
TANK_VALUES = {"elevation": 10.0, "init_level": 2.0, "min_level": 0.0, "max_level": 5.0, "diameter": 3.5,
               "min_vol": 0.0, "vol_curve": "C1", "overflow": None}
TANK_INSERT = ("insert into tanks (id, elevation, init_level, min_level, max_level, diameter, min_vol, vol_curve, "
               "overflow) values ('T1', 10.0, 2.0, 0.0, 5.0, 3.5, 0.0, 'C1', null);")
TANK_UPDATE = ("update tanks set elevation = {e}, init_level = 2.0, min_level = 0.0, max_level = 5.0, diameter = 3.5, "
               "min_vol = 0.0, vol_curve = {c}, overflow = null where id = 'T1';")

ADDS = [
    (pn, "junction", J1,
     ["insert into _node (id, type) values ('J1', 'junction');",
      "insert into junctions (id, elevation) values ('J1', 10.0);",
      "insert into coordinates (node, coord) values ('J1', st_geomfromtext('point(1.5 2.0)'));"],
     ["delete from coordinates where node = 'J1';", "delete from junctions where id = 'J1';",
      "delete from _node where id = 'J1';"],
     {"x": 1.5, "y": 2.0, "elevation": 10.0}),
    (fh, "reservoir", R1,
     ["insert into _node (id, type) values ('R1', 'reservoir');",
      "insert into reservoirs (id, head, pattern) values ('R1', 25.0, null);",
      "insert into coordinates (node, coord) values ('R1', st_geomfromtext('point(10.0 20.0)'));"],
     ["delete from coordinates where node = 'R1';", "delete from reservoirs where id = 'R1';",
      "delete from _node where id = 'R1';"],
     {"x": 10.0, "y": 20.0, "head": 25.0, "pattern": None}),
    (st, "tank", T1,
     ["insert into _node (id, type) values ('T1', 'tank');", TANK_INSERT,
      "insert into coordinates (node, coord) values ('T1', st_geomfromtext('point(1.5 2.0)'));"],
     ["delete from coordinates where node = 'T1';", "delete from tanks where id = 'T1';",
      "delete from _node where id = 'T1';"],
     {"x": 1.5, "y": 2.0} | TANK_VALUES),
]


@pytest.mark.parametrize("mod, word, op, redo, undo, values", ADDS)
def test_add_executes_the_exact_sql_and_records(pj, mod, word, op, redo, undo, values):
    before = entries(pj)
    built = getattr(mod, f"_add_{word}")(pj, C(**op))
    fwd = {"operation": "add", "type": word, "id": op["id"]} | values
    back = {"operation": "delete", "type": word, "id": op["id"]}
    assert (built.redo_sql, built.undo_sql) == ("\n".join(redo), "\n".join(undo))
    assert built.redo_cs == [fwd] and built.undo_cs == [back]
    assert list(built.redo_cs[0]) == list(fwd) and all(type(built.redo_cs[0][k]) is float for k in ("x", "y"))
    assert entries(pj) == before  # a builder writes nothing

    out = getattr(mod, f"add_{word}")(pj, C(**op))
    assert out.operations == [fwd]
    entry = last_entry(pj)
    assert (entry["redo"], entry["undo"]) == ("\n".join(redo), "\n".join(undo))
    assert ast.literal_eval(entry["redo_cs"]) == [fwd] and ast.literal_eval(entry["undo_cs"]) == [back]
    assert getattr(mod, f"get_{word}")(pj, op["id"]) == {"id": op["id"]} | values | {"links": []}


UPDATES = [
    # module, stored, operation, forward SQL, undo SQL, changed fields of the forward record
    (pn, J1, {"x": 3},
     "update junctions set elevation = 10.0 where id = 'J1';\n"
     "update coordinates set coord = st_geomfromtext('point(3.0 2.0)') where node = 'J1';",
     "update coordinates set coord = st_geomfromtext('point(1.5 2.0)') where node = 'J1';\n"
     "update junctions set elevation = 10.0 where id = 'J1';", {"x": 3.0}),
    (pn, J1, {"elevation": "12.5", "links": ["X"], "type": "pipe", "id": "J1"},
     "update junctions set elevation = 12.5 where id = 'J1';\n"
     "update coordinates set coord = st_geomfromtext('point(1.5 2.0)') where node = 'J1';",
     "update coordinates set coord = st_geomfromtext('point(1.5 2.0)') where node = 'J1';\n"
     "update junctions set elevation = 10.0 where id = 'J1';", {"elevation": 12.5}),
    (fh, R1 | {"pattern": "P0"}, {"head": 30, "pattern": "P1"},
     "update reservoirs set head = 30.0, pattern = 'P1' where id = 'R1';\n"
     "update coordinates set coord = st_geomfromtext('point(10.0 20.0)') where node = 'R1';",
     "update coordinates set coord = st_geomfromtext('point(10.0 20.0)') where node = 'R1';\n"
     "update reservoirs set head = 25.0, pattern = 'P0' where id = 'R1';", {"head": 30.0, "pattern": "P1"}),
    (fh, R1 | {"pattern": "P0"}, {"pattern": None, "elevation": 3},
     "update reservoirs set head = 25.0, pattern = null where id = 'R1';\n"
     "update coordinates set coord = st_geomfromtext('point(10.0 20.0)') where node = 'R1';",
     "update coordinates set coord = st_geomfromtext('point(10.0 20.0)') where node = 'R1';\n"
     "update reservoirs set head = 25.0, pattern = 'P0' where id = 'R1';", {"pattern": None}),
    (st, T1, {"vol_curve": None, "elevation": 0.00001, "diameter": " 3.5 "},
     TANK_UPDATE.format(e="1e-05", c="null") +
     "\nupdate coordinates set coord = st_geomfromtext('point(1.5 2.0)') where node = 'T1';",
     "update coordinates set coord = st_geomfromtext('point(1.5 2.0)') where node = 'T1';\n" +
     TANK_UPDATE.format(e="10.0", c="'C1'"), {"vol_curve": None, "elevation": 1e-05}),
]


@pytest.mark.parametrize("mod, stored, change, redo, undo, changed", UPDATES)
def test_update_rewrites_every_column_from_the_merged_record(pj, mod, stored, change, redo, undo, changed):
    word = stored["type"]
    getattr(mod, f"add_{word}")(pj, C(**stored))
    old = getattr(mod, f"get_{word}")(pj, stored["id"])
    del old["links"]
    built = getattr(mod, f"_set_{word}")(pj, C(**({"operation": "update", "id": stored["id"]} | change)))
    assert (built.redo_sql, built.undo_sql) == (redo, undo)
    assert built.redo_cs == [{"operation": "update", "type": word} | old | changed]
    assert built.undo_cs == [{"operation": "update", "type": word} | old]


@pytest.mark.parametrize("mod, stored", [(pn, J1), (fh, R1), (st, T1)])
def test_update_of_the_id_alone_rewrites_the_stored_values(pj, mod, stored):
    word = stored["type"]
    getattr(mod, f"add_{word}")(pj, C(**stored))
    built = getattr(mod, f"_set_{word}")(pj, C(id=stored["id"]))
    assert built.redo_sql.split("\n") == built.undo_sql.split("\n")[::-1]
    assert built.redo_cs == built.undo_cs
    before = entries(pj)
    assert getattr(mod, f"set_{word}")(pj, C(id=stored["id"])).operations == built.redo_cs
    assert entries(pj) == before + 1


@pytest.mark.parametrize("mod, op, table", [(pn, J1, "junctions"), (fh, R1 | {"pattern": "P'1"}, "reservoirs"),
                                             (st, T1 | {"overflow": "yes"}, "tanks")])
def test_add_update_delete_and_their_undo_restore_the_tables(pj, mod, op, table):
    """Each change's undo SQL, run after it, gives back the tables exactly; its redo SQL repeats it."""
    word, key = op["type"], op["id"]

    def step(fn, change):
        before = state(pj, table)
        getattr(mod, fn)(pj, C(**change))
        after = state(pj, table)
        assert after != before
        entry = last_entry(pj)
        db.write(pj, entry["undo"])
        assert state(pj, table) == before
        db.write(pj, entry["redo"])
        assert state(pj, table) == after
        return entry

    step(f"add_{word}", op)
    step(f"set_{word}", {"id": key, "x": -7.25, "y": 1e16})
    entry = step(f"delete_{word}", {"id": key})
    assert state(pj, table) == ([], [], [])
    assert ast.literal_eval(entry["undo_cs"])[0]["x"] == -7.25


def test_delete_of_a_node_without_position_restores_it_at_zero(pj):
    db.write(pj, "insert into _node values ('J9', 'junction');insert into junctions values ('J9', 4);")
    built = pn._delete_junction(pj, C(id="J9"))
    assert built.redo_sql.startswith("delete from coordinates where node = 'J9';")
    assert built.undo_sql.endswith("insert into coordinates (node, coord) values ('J9', "
                                   "st_geomfromtext('point(0.0 0.0)'));")
    assert built.undo_cs == [{"operation": "add", "type": "junction", "id": "J9", "x": 0.0, "y": 0.0,
                              "elevation": 4.0}]


def test_ids_with_quotes_are_literals_everywhere(pj):
    op = J1 | {"id": "O'Hara"}
    built = pn._add_junction(pj, C(**op))
    assert built.redo_sql.count("'O''Hara'") == 3 and built.undo_sql.count("'O''Hara'") == 3
    pn.add_junction(pj, C(**op))
    assert pn.get_junction(pj, "O'Hara")["id"] == "O'Hara"
    assert pn.delete_junction(pj, C(id="O'Hara")).operations == [{"operation": "delete", "type": "junction",
                                                                  "id": "O'Hara"}]


def test_only_the_first_operation_is_built(pj):
    cs = db.ChangeSet(J1)
    cs.append(J1 | {"id": "J2"})
    pn.add_junction(pj, cs)
    assert [r["id"] for r in pn.get_all_junctions(pj)] == ["J1"]


# ---- refusals ----------------------------------------------------------------------------------

@pytest.mark.parametrize("fn, op", [
    ("add_junction", J1),                                   # already a junction
    ("add_junction", J1 | {"id": "R1"}),                    # a reservoir's id
    ("add_reservoir", R1 | {"id": "J1"}),                   # a junction's id
    ("add_tank", T1 | {"id": "R1"}),                        # a reservoir's id
    ("set_junction", {"id": "J2"}), ("delete_tank", {"id": "J1"}), ("set_reservoir", {"id": "J1"}),
    ("add_junction", {"x": 1, "y": 1, "elevation": 1}),     # no id
    ("delete_reservoir", {"ID": "R1"}),
])
def test_silent_refusals_write_nothing(pj, fn, op):
    pn.add_junction(pj, C(**J1))
    fh.add_reservoir(pj, C(**R1))
    mod = {"junction": pn, "reservoir": fh, "tank": st}[fn.split("_")[1]]
    before = [state(pj, t) for t in ("junctions", "reservoirs", "tanks")], entries(pj)
    assert getattr(mod, fn)(pj, C(**op)).operations == []
    assert ([state(pj, t) for t in ("junctions", "reservoirs", "tanks")], entries(pj)) == before


@pytest.mark.parametrize("fn, op, error", [
    (pn.add_junction, {"id": None, "x": 1, "y": 1, "elevation": 1}, TypeError),
    (pn._add_junction, {"id": None, "x": 1, "y": 1, "elevation": 1}, TypeError),
    (pn.add_junction, {"id": "J5", "y": 1, "elevation": 1}, KeyError),
    (pn.add_junction, {"id": "J5", "x": 1, "y": 1, "elevation": math.nan}, ValueError),
    (fh.add_reservoir, {"id": "R5", "x": math.inf, "y": 1, "head": 1}, ValueError),
    (fh.add_reservoir, {"id": "R5", "x": 1, "y": 1, "head": "high"}, ValueError),
    (st.add_tank, T1 | {"id": "T5", "min_vol": None}, TypeError),
    (st.add_tank, {k: v for k, v in T1.items() if k != "min_vol"}, KeyError),
    (pn.set_junction, {"id": "J1", "elevation": None}, TypeError),
    (pn.set_junction, {"id": "J1", "y": "nan"}, ValueError),
    (pn._set_junction, {"id": "J7"}, KeyError),
    (pn._delete_junction, {"id": "J7"}, KeyError),
    (pn.add_junction, None, IndexError),
])
def test_errors_reach_the_caller_before_anything_is_written(pj, fn, op, error):
    pn.add_junction(pj, C(**J1))
    before = state(pj, "junctions"), entries(pj)
    with pytest.raises(error):
        fn(pj, db.ChangeSet() if op is None else C(**op))
    assert (state(pj, "junctions"), entries(pj)) == before


def test_the_registry_key_refuses_a_second_row(pj):
    pn.add_junction(pj, C(**J1))
    with pytest.raises(Exception):
        fh.execute_command(pj, fh._add_reservoir(pj, C(**(R1 | {"id": "J1"}))))
    assert fh.get_reservoir(pj, "J1") == {}


def test_non_text_arguments_are_refused():
    with pytest.raises(TypeError):
        pn.get_junction_schema(None)
    with pytest.raises(TypeError):
        st.get_tank("p", 5)
    with pytest.raises(TypeError):
        fh.unset_reservoir_by_pattern("p", None)
    with pytest.raises(TypeError):
        pn.Junction([("id", "J1")])


# ---- reads -------------------------------------------------------------------------------------

def test_a_node_without_position_gets_zero_outside_the_history(pj):
    db.write(pj, "insert into _node values ('J1', 'junction'), ('J2', 'junction'), ('T1', 'tank');"
                 "insert into junctions values ('J2', 7), ('J1', 5);"
                 "insert into tanks values ('T1', 1, 2, 3, 4, 5, 6, '', null);")
    before = entries(pj)
    assert pn.get_junction(pj, "J3") == {} and state(pj, "junctions")[2] == []
    assert pn.get_junction(pj, "J1") == {"id": "J1", "x": 0.0, "y": 0.0, "elevation": 5.0, "links": []}
    assert state(pj, "junctions")[2] == [{"node": "J1", "p": "POINT(0 0)"}]
    listed = pn.get_all_junctions(pj)
    assert [j["id"] for j in listed] == ["J2", "J1"]  # the table's order, not sorted
    assert all(list(j) == ["id", "x", "y", "elevation", "links"] for j in listed)
    assert len(state(pj, "junctions")[2]) == 2
    tank = st.get_tank(pj, "T1")
    assert (tank["vol_curve"], tank["overflow"], tank["min_vol"]) == ("", None, 6.0)
    assert entries(pj) == before


def test_links_of_a_node_pipes_first(pj):
    pn.add_junction(pj, C(**J1))
    pn.add_junction(pj, C(**(J1 | {"id": "J2"})))
    db.write(pj, "insert into valves values ('V1', 'J1', 'J2', 1, 'PRV', '1', 0);"
                 "insert into pipes values ('P1', 'J2', 'J1', 1, 1, 1, 0, 'OPEN');")
    assert pn.get_junction(pj, "J1")["links"] == ["P1", "V1"]
    assert [j["links"] for j in pn.get_all_junctions(pj)] == [["P1", "V1"], ["P1", "V1"]]


def test_a_null_head_is_listed_as_none_and_fails_the_single_read(pj):
    db.write(pj, "insert into _node values ('R1', 'reservoir');insert into reservoirs values ('R1', null, null);")
    assert fh.get_all_reservoirs(pj) == [{"id": "R1", "x": 0.0, "y": 0.0, "head": None, "pattern": None,
                                          "links": []}]
    with pytest.raises(TypeError):
        fh.get_reservoir(pj, "R1")
    with pytest.raises(TypeError):
        fh.set_reservoir(pj, C(id="R1"))


# ---- record classes ----------------------------------------------------------------------------

def test_record_classes_keep_converted_fields_and_sql_forms():
    j = pn.Junction({"type": "tank", "id": 7, "x": True, "y": " 2.5 ", "elevation": 10, "links": ["P"]})
    assert (j.type, j.id, j.x, j.y, j.elevation) == ("junction", "7", 1.0, 2.5, 10.0)
    assert (j.f_type, j.f_id, j.f_elevation) == ("'junction'", "'7'", 10.0)
    assert not hasattr(j, "f_x") and not hasattr(j, "links")
    assert list(j.as_dict()) == ["type", "id", "x", "y", "elevation"]
    assert j.as_id_dict() == {"type": "junction", "id": "7"}
    r = fh.Reservoir({"id": "R'1", "x": 0, "y": 0, "head": 25, "pattern": ""})
    assert (r.f_id, r.f_head, r.f_pattern, r.pattern) == ("'R''1'", 25.0, "''", "")
    assert fh.Reservoir({"id": "R1", "x": 0, "y": 0, "head": 1}).f_pattern == "null"
    t = st.Tank(T1 | {"overflow": None})
    assert (t.f_vol_curve, t.f_overflow, t.overflow) == ("'C1'", "null", None)
    assert list(t.as_dict())[2:] == ["x", "y", *TANK_VALUES]


# ---- cascades ----------------------------------------------------------------------------------

def test_unset_cascades_clear_a_pattern_or_curve(pj):
    for i, pat in enumerate(["P'1", "P2", "P'1"]):
        fh.add_reservoir(pj, C(**(R1 | {"id": f"R{i}", "pattern": pat})))
    st.add_tank(pj, C(**T1))
    before = entries(pj)
    cs = fh.unset_reservoir_by_pattern(pj, "P'1")
    assert sorted(r["id"] for r in cs.operations) == ["R0", "R2"]
    assert all(list(r.items()) == [("operation", "update"), ("type", "reservoir"), ("id", r["id"]),
                                   ("pattern", None)] for r in cs.operations)
    assert fh.unset_reservoir_by_pattern(pj, "P9").operations == []
    assert st.unset_tank_by_curve(pj, "C1").operations == [{"operation": "update", "type": "tank", "id": "T1",
                                                            "vol_curve": None}]
    assert entries(pj) == before
    st.set_tank(pj, db.ChangeSet(st.unset_tank_by_curve(pj, "C1").operations[0]))
    assert st.get_tank(pj, "T1")["vol_curve"] is None and st.get_tank(pj, "T1")["diameter"] == 3.5


@pytest.mark.parametrize("count", [3, 70])
def test_the_listing_gives_what_the_single_reads_give(pj, count):
    """Few nodes are read one by one, many in one batch: both store the missing positions alike."""
    db.write(pj, f"insert into _node select 'J' || i, 'junction' from generate_series(1, {count}) i;"
                 f"insert into junctions select 'J' || i, i from generate_series(1, {count}) i;"
                 "insert into coordinates values ('J2', st_geomfromtext('point(4 5)'));"
                 "insert into pipes values ('P1', 'J1', 'J2', 1, 1, 1, 0, 'OPEN'), ('P2', 'J3', 'J3', 1, 1, 1, 0, 'OPEN');"
                 "insert into valves values ('V1', 'J2', 'J1', 1, 'PRV', '1', 0);")
    before = entries(pj)
    listed = pn.get_all_junctions(pj)
    assert len(state(pj, "junctions")[2]) == count and entries(pj) == before
    assert listed == [pn.get_junction(pj, j["id"]) for j in listed]
    assert [j["links"] for j in listed[:3]] == [["P1", "V1"], ["P1", "V1"], ["P2"]]
    assert listed[1]["x"] == 4.0 and listed[0]["x"] == 0.0
