"""Link bend points: the vertex record, its changes with undo, the cascade command, VERTICES lines."""
import ast

import pytest

import api.bendpoints as bp
import api.database as db


def points(project):
    """The table as a list of (link, x, y) in _order order."""
    return [(r["link"], r["x"], r["y"])
            for r in db.read_all(project, "select link, x, y from vertices order by _order")]


def last_entry(project):
    return db.read(project, "select redo, undo, redo_cs, undo_cs from operation order by id desc limit 1")


def op(marker, link, coords=None):
    rec = {"operation": marker, "type": "vertex", "link": link}
    if coords is not None:
        rec["coords"] = coords
    return db.ChangeSet(rec)


@pytest.fixture
def clean(project):
    db.write(project, "delete from vertices;")
    return project


def test_schema(project):
    assert bp.get_vertex_schema(project) == {
        "link": {"type": "str", "optional": False, "readonly": True},
        "coords": {"type": "list", "optional": False, "readonly": False,
                   "element": {"x": {"type": "float", "optional": False, "readonly": False},
                               "y": {"type": "float", "optional": False, "readonly": False}}},
    }
    assert list(bp.get_vertex_schema(project)["coords"]) == ["type", "optional", "readonly", "element"]


def test_update_worked_example(clean):
    db.write(clean, "insert into vertices (link, x, y) values ('P1', 0, 0);")
    built = bp._set_vertex(clean, op("update", "P1", [{"x": 1, "y": "2.5"}, {"x": 3, "y": 4}]))
    assert built.redo_sql == ("delete from vertices where link = 'P1';\n"
                              "insert into vertices (link, x, y) values ('P1', 1.0, 2.5);\n"
                              "insert into vertices (link, x, y) values ('P1', 3.0, 4.0);")
    assert built.undo_sql == ("delete from vertices where link = 'P1';\n"
                              "insert into vertices (link, x, y) values ('P1', 0.0, 0.0);")
    assert built.redo_cs == [{"type": "vertex", "link": "P1", "coords": [{"x": 1.0, "y": 2.5}, {"x": 3.0, "y": 4.0}]}]
    assert built.undo_cs == [{"type": "vertex", "link": "P1", "coords": [{"x": 0.0, "y": 0.0}]}]
    assert points(clean) == [("P1", 0.0, 0.0)]  # the builder writes nothing

    result = bp.set_vertex(clean, op("update", "P1", [{"x": 1, "y": "2.5"}, {"x": 3, "y": 4}]))
    assert result.operations == [{"type": "vertex", "link": "P1",
                                  "coords": [{"x": 1.0, "y": 2.5}, {"x": 3.0, "y": 4.0}], "operation": "update"}]
    assert list(result.operations[0]) == ["type", "link", "coords", "operation"]
    assert bp.get_vertex(clean, "P1") == {"link": "P1", "coords": [{"x": 1.0, "y": 2.5}, {"x": 3.0, "y": 4.0}]}
    entry = last_entry(clean)
    assert entry["redo"] == built.redo_sql and entry["undo"] == built.undo_sql
    assert "'operation': 'update'" in entry["undo_cs"]


@pytest.mark.parametrize(
    "marker, builder, before, coords",
    [
        ("update", bp._set_vertex, [("L'1", 5.0, 6.0), ("L'1", 1.0, 1.0)], [{"x": 7, "y": 8}]),
        ("update", bp._set_vertex, [("L'1", 5.0, 6.0), ("L'1", 1.0, 1.0)], []),
        ("add", bp._add_vertex, [], [{"x": 1e-05, "y": -0.0}, {"x": " 2 ", "y": 3}]),
        ("add", bp._add_vertex, [("L'1", 5.0, 6.0)], [{"x": 9, "y": 9}]),
        ("delete", bp._delete_vertex, [("L'1", 5.0, 6.0), ("L'1", 1.0, 1.0)], [{"x": 9, "y": 9}]),
        ("delete", bp._delete_vertex, [], None),
    ],
)
def test_undo_restores_the_table(clean, marker, builder, before, coords):
    db.write(clean, "insert into vertices (link, x, y) values ('OTHER', 1, 1);")
    for link, x, y in before:
        db.write(clean, f"insert into vertices (link, x, y) values ('L''1', {x}, {y});")
    db.write(clean, "insert into vertices (link, x, y) values ('OTHER', 2, 2);")
    original = sorted(points(clean))
    own = [(x, y) for link, x, y in points(clean) if link == "L'1"]
    built = builder(clean, op(marker, "L'1", coords))
    db.write(clean, built.redo_sql)
    db.write(clean, built.undo_sql)
    assert sorted(points(clean)) == original
    assert [(x, y) for link, x, y in points(clean) if link == "L'1"] == own  # same sequence


def test_add_and_delete_records(clean):
    db.write(clean, "insert into vertices (link, x, y) values ('P9', 5, 6);")
    add = bp._add_vertex(clean, op("add", "P9", [{"x": 1, "y": 2}]))
    assert add.redo_cs == [{"type": "vertex", "link": "P9", "coords": [{"x": 1.0, "y": 2.0}], "operation": "add"}]
    assert add.undo_cs == [{"type": "vertex", "link": "P9", "coords": [{"x": 5.0, "y": 6.0}],
                            "operation": "delete"}]

    cs = op("delete", "P9", [{"x": 1, "y": 2}])
    given = cs.operations[0]["coords"]
    result = bp.delete_vertex(clean, cs)
    assert cs.operations[0]["coords"] == [] and given == [{"x": 1, "y": 2}]  # replaced, not emptied
    assert result.operations == [{"type": "vertex", "link": "P9", "coords": [], "operation": "delete"}]
    entry = last_entry(clean)
    assert entry["redo"] == "delete from vertices where link = 'P9';"
    assert entry["undo"] == ("delete from vertices where link = 'P9';\n"
                             "insert into vertices (link, x, y) values ('P9', 5.0, 6.0);")
    assert ast.literal_eval(entry["undo_cs"]) == [
        {"type": "vertex", "link": "P9", "coords": [{"x": 5.0, "y": 6.0}], "operation": "add"}]
    assert points(clean) == []
    assert bp.get_vertex(clean, "P9") == {"link": "P9", "coords": []}


def test_executors_always_record(clean):
    count = lambda: db.read(clean, "select count(*) as n from operation")["n"]
    n = count()
    bp.set_vertex(clean, op("update", "NOPOINTS", []))
    bp.delete_vertex(clean, op("delete", "NOPOINTS"))
    assert count() == n + 2
    # Only the first operation is applied.
    cs = op("add", "FIRST", [{"x": 1, "y": 1}])
    cs.append({"operation": "add", "type": "vertex", "link": "SECOND", "coords": [{"x": 2, "y": 2}]})
    bp.add_vertex(clean, cs)
    assert points(clean) == [("FIRST", 1.0, 1.0)]


@pytest.mark.parametrize(
    "cs, error",
    [
        (db.ChangeSet(), IndexError),
        (db.ChangeSet({"operation": "update", "type": "vertex"}), KeyError),
        (op("update", 5, []), TypeError),
        (op("update", "P1"), KeyError),
        (op("update", "P1", [{"x": 1}]), KeyError),
        (op("update", "P1", [{"x": "one", "y": 1}]), ValueError),
    ],
)
def test_builder_errors_write_nothing(clean, cs, error):
    n = db.read(clean, "select count(*) as n from operation")["n"]
    with pytest.raises(error):
        bp.set_vertex(clean, cs)
    assert db.read(clean, "select count(*) as n from operation")["n"] == n
    assert points(clean) == []


def test_listings_and_cascade(clean):
    for link, x in [("B", 1), ("A", 2), ("B", 3), ("B", 4)]:
        db.write(clean, f"insert into vertices (link, x, y) values ('{link}', {x}, 0);")
    assert bp.get_all_vertex_links(clean) == ["A", "B", "B", "B"]
    rows = bp.get_all_vertices(clean)
    assert [r["link"] for r in rows] == ["A", "B", "B", "B"] and set(rows[0]) == {"link", "x", "y", "_order"}
    assert bp.get_vertex(clean, "B")["coords"] == [{"x": 1.0, "y": 0.0}, {"x": 3.0, "y": 0.0}, {"x": 4.0, "y": 0.0}]

    assert bp.delete_vertex_by_link(clean, "none").operations == []
    cascade = bp.delete_vertex_by_link(clean, "B")
    assert cascade.operations == [{"operation": "delete", "type": "vertex", "link": "B"}]
    assert list(cascade.operations[0]) == ["operation", "type", "link"]
    assert len(points(clean)) == 4  # built, not run
    with pytest.raises(TypeError):
        bp.delete_vertex_by_link(clean, None)


def test_vertex_lines(clean):
    lines = ["P1 10 2e3", "P'2 1e-5 3 ;bend", "P1 -1 -2"]
    statements = [bp.netimport_vertex(line) for line in lines]
    assert statements == [
        "insert into vertices (link, x, y) values ('P1', 10.0, 2000.0);",
        "insert into vertices (link, x, y) values ('P''2', 1e-05, 3.0);",
        "insert into vertices (link, x, y) values ('P1', -1.0, -2.0);",
    ]
    db.write(clean, "".join(statements))
    # Insertion order across links, not grouped by link.
    assert bp.netexport_vertex(clean) == ["P1 10.0 2000.0", "P'2 1e-05 3.0", "P1 -1.0 -2.0"]
    with pytest.raises(IndexError):
        bp.netimport_vertex("P1 10")
    with pytest.raises(ValueError):
        bp.netimport_vertex("P1 ten 3")
    db.write(clean, "delete from vertices;")
    assert bp.netexport_vertex(clean) == []
