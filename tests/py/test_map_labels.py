"""Map labels: the Label record, changes with undo (and their refusals), the node cascade, LABELS lines."""
import ast

import pytest

import api.database as db
import api.mapnotes as mn


def rows(project):
    return db.read_all(project, "select x, y, label, node from labels order by x, y, label")


def entries(project):
    return db.read(project, "select count(*) as n from operation")["n"]


def op(marker, **fields):
    return db.ChangeSet({"operation": marker, "type": "label", **fields})


@pytest.fixture
def clean(project):
    db.write(project, "delete from labels;")
    return project


def test_schema_and_record_class(project):
    assert mn.get_label_schema(project) == {
        "x": {"type": "float", "optional": False, "readonly": False},
        "y": {"type": "float", "optional": False, "readonly": False},
        "label": {"type": "str", "optional": False, "readonly": False},
        "node": {"type": "str", "optional": True, "readonly": False},
    }
    lab = mn.Label({"x": "1.5", "y": 2, "label": "it's", "node": "N'1"})
    assert (lab.type, lab.x, lab.y, lab.label, lab.node) == ("label", 1.5, 2.0, "it's", "N'1")
    assert (lab.f_type, lab.f_x, lab.f_y, lab.f_label, lab.f_node) == ("'label'", 1.5, 2.0, "'it''s'", "'N''1'")
    assert list(lab.as_dict().items()) == [("type", "label"), ("x", 1.5), ("y", 2.0), ("label", "it's"),
                                           ("node", "N'1")]
    assert lab.as_xy_dict() == {"type": "label", "x": 1.5, "y": 2.0}
    assert mn.Label({"x": 1, "y": 2, "label": "a", "node": None}).f_node == "null"
    assert mn.Label({"x": 1, "y": 2, "label": "a"}).node is None
    with pytest.raises(KeyError):
        mn.Label({"x": 1, "y": 2})


def test_get_label(clean):
    assert mn.get_label(clean, 5, 7) == {"x": 5.0, "y": 7.0, "label": None, "node": None}
    db.write(clean, "insert into labels (x, y, label, node) values (5, 7, 'L', null), (1e-05, 2, 'M', 'J1');")
    assert mn.get_label(clean, 5, 7) == {"x": 5.0, "y": 7.0, "label": "L", "node": None}
    assert mn.get_label(clean, 0.00001, 2.0) == {"x": 1e-05, "y": 2.0, "label": "M", "node": "J1"}
    with pytest.raises(TypeError):
        mn.get_label(clean, "5", 7)


@pytest.mark.parametrize(
    "fields, insert, node",
    [
        ({"x": 1, "y": 2.5, "label": "Pump1"}, "insert into labels (x, y, label, node) values (1.0, 2.5, 'Pump1', null);",
         None),
        ({"x": "3", "y": 4, "label": "it's", "node": None},
         "insert into labels (x, y, label, node) values (3.0, 4.0, 'it''s', null);", None),
        ({"x": 0.00001, "y": -0.0, "label": "a", "node": "N'1"},
         "insert into labels (x, y, label, node) values (1e-05, -0.0, 'a', 'N''1');", "N'1"),
    ],
)
def test_add_then_undo(clean, fields, insert, node):
    built = mn._add_label(clean, op("add", **fields))
    x, y = float(fields["x"]), float(fields["y"])
    assert built.redo_sql == insert
    assert built.undo_sql == f"delete from labels where x = {x!r} and y = {y!r};"
    assert built.redo_cs == [{"operation": "add", "type": "label", "x": x, "y": y, "label": fields["label"],
                              "node": node}]
    assert built.undo_cs == [{"operation": "delete", "type": "label", "x": x, "y": y}]
    result = mn.add_label(clean, op("add", **fields))
    assert result.operations == built.redo_cs
    assert rows(clean) == [{"x": x, "y": y, "label": fields["label"], "node": node}]
    db.write(clean, built.undo_sql)
    assert rows(clean) == []


def test_update_and_delete_with_undo(clean):
    db.write(clean, "insert into labels (x, y, label, node) values (5, 7, 'it''s', 'J1'), (8, 9, 'Other', null);")
    original = rows(clean)

    # Only the node detached: the stored text is written again.
    built = mn._set_label(clean, op("update", x=5, y=7, node=None))
    assert built.redo_sql == "update labels set label = 'it''s', node = null where x = 5.0 and y = 7.0;"
    assert built.undo_sql == "update labels set label = 'it''s', node = 'J1' where x = 5.0 and y = 7.0;"
    assert built.redo_cs == [{"operation": "update", "type": "label", "x": 5.0, "y": 7.0, "label": "it's",
                              "node": None}]
    assert built.undo_cs == [{"operation": "update", "type": "label", "x": 5.0, "y": 7.0, "label": "it's",
                              "node": "J1"}]
    # Only the text given: the stored node stays.
    keep = mn._set_label(clean, op("update", x=5, y=7, label="New"))
    assert keep.redo_sql == "update labels set label = 'New', node = 'J1' where x = 5.0 and y = 7.0;"

    mn.set_label(clean, op("update", x=5, y=7, label="New", node="J2"))
    assert rows(clean)[0] == {"x": 5.0, "y": 7.0, "label": "New", "node": "J2"}
    db.write(clean, db.read(clean, "select undo from operation order by id desc limit 1")["undo"])
    assert rows(clean) == original

    gone = mn._delete_label(clean, op("delete", x=5, y=7))
    assert gone.redo_sql == "delete from labels where x = 5.0 and y = 7.0;"
    assert gone.undo_sql == "insert into labels (x, y, label, node) values (5.0, 7.0, 'it''s', 'J1');"
    assert gone.redo_cs == [{"operation": "delete", "type": "label", "x": 5.0, "y": 7.0}]
    assert gone.undo_cs == [{"operation": "add", "type": "label", "x": 5.0, "y": 7.0, "label": "it's",
                             "node": "J1"}]
    result = mn.delete_label(clean, op("delete", x=5, y=7))
    assert result.operations == gone.redo_cs
    entry = db.read(clean, "select undo, undo_cs from operation order by id desc limit 1")
    assert ast.literal_eval(entry["undo_cs"]) == gone.undo_cs
    db.write(clean, entry["undo"])
    assert rows(clean) == original


@pytest.mark.parametrize(
    "executor, cs",
    [
        (mn.set_label, op("update", x=1, y=1, label="ghost")),
        (mn.delete_label, op("delete", x=1, y=1)),
        (mn.add_label, op("add", x=5, y="7", label="second")),
    ],
)
def test_refused_where_the_undo_could_not_restore(clean, executor, cs):
    db.write(clean, "insert into labels (x, y, label, node) values (5, 7, 'first', null);")
    before, n = rows(clean), entries(clean)
    result = executor(clean, cs)
    assert result.operations == []
    assert rows(clean) == before and entries(clean) == n


@pytest.mark.parametrize(
    "executor, cs, error",
    [
        (mn.add_label, db.ChangeSet(), IndexError),
        (mn.add_label, op("add", x=1, label="a"), KeyError),
        (mn.add_label, op("add", x=1, y=2), KeyError),
        (mn.add_label, op("add", x="one", y=2, label="a"), ValueError),
        (mn.set_label, op("update", x="5", y=7, label="a"), TypeError),
        (mn.delete_label, op("delete", y=7), KeyError),
        (mn._set_label, db.ChangeSet(), IndexError),
    ],
)
def test_errors_write_nothing(clean, executor, cs, error):
    n = entries(clean)
    with pytest.raises(error):
        executor(clean, cs)
    assert rows(clean) == [] and entries(clean) == n


def test_unset_label_by_node(clean):
    db.write(clean, "insert into labels (x, y, label, node) values (1, 2, 'a', 'N''1'), (3, 4, 'b', 'N''1'),"
                    " (5, 6, 'c', 'J9');")
    assert mn.unset_label_by_node(clean, "none").operations == []
    cs = mn.unset_label_by_node(clean, "N'1")
    assert sorted(cs.operations, key=lambda r: r["x"]) == [
        {"operation": "update", "type": "label", "x": 1.0, "y": 2.0, "node": None},
        {"operation": "update", "type": "label", "x": 3.0, "y": 4.0, "node": None},
    ]
    assert all(r["node"] == "N'1" for r in rows(clean)[:2])  # built, not run
    # Run through the update executor, the labels keep their text.
    for rec in cs.operations:
        mn.set_label(clean, db.ChangeSet(rec))
    assert [(r["label"], r["node"]) for r in rows(clean)] == [("a", None), ("b", None), ("c", "J9")]
    with pytest.raises(TypeError):
        mn.unset_label_by_node(clean, None)


@pytest.mark.parametrize(
    "line, label, node",
    [
        ("10 20 Pump1", "'Pump1'", "null"),
        ("10 20 Pump1 J1", "'Pump1'", "'J1'"),
        ("10 20 Pump1 ;note", "'Pump1'", "null"),
        ("10 20 Pump1 J1 ;note", "'Pump1'", "'J1'"),
        ("10 20 Pump1 ;main pump", "'Pump1'", "null"),
        ('10 20 "Source 1"', "'\"Source 1\"'", "null"),
        ('10 20 "Source 1" N\'1', "'\"Source 1\"'", "'N''1'"),
        ("10 20 it's", "'it''s'", "null"),
    ],
)
def test_label_line_reader(line, label, node):
    assert mn.netimport_label(line) == f"insert into labels (x, y, label, node) values (10.0, 20.0, {label}, {node});"


def test_label_lines_round_trip(clean):
    lines = ['6.99 73.63 "Source 1"', "1e-5 -2 Tank J1", "3 4 Note ;remark"]
    db.write(clean, "".join(mn.netimport_label(line) for line in lines))
    exported = sorted(mn.netexport_label(clean))
    assert exported == ['1e-05 -2.0 Tank J1', '3.0 4.0 Note ', '6.99 73.63 "Source 1" ']
    # Written lines read back to the same rows.
    before = rows(clean)
    db.write(clean, "delete from labels;" + "".join(mn.netimport_label(line) for line in exported))
    assert rows(clean) == before
    with pytest.raises(IndexError):
        mn.netimport_label("1 2")
    with pytest.raises(ValueError):
        mn.netimport_label("x 2 A")
    db.write(clean, "delete from labels;")
    assert mn.netexport_label(clean) == []
