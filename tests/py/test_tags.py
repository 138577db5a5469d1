"""Node and link tags: the record, the update with undo, TAGS lines and the clearing cascades."""
import ast

import pytest

import api.catmarks as tags
import api.database as db


def last_entry(name):
    return db.read(name, "select redo, undo, redo_cs, undo_cs from operation order by id desc limit 1")


def entry_count(name):
    return db.read(name, "select count(*) as n from operation")["n"]


def update(t_type, id, tag):
    return db.ChangeSet({"operation": "update", "type": "tag", "t_type": t_type, "id": id, "tag": tag})


@pytest.fixture
def tagged(project):
    """J1 tagged T1 and P1 tagged LT, nothing else."""
    db.write(project, "delete from tags_node; delete from tags_link;"
                      "insert into tags_node (id, tag) values ('J1', 'T1');"
                      "insert into tags_link (id, tag) values ('P1', 'LT');")
    return project


def test_schema_constants_and_record_class():
    assert (tags.TAG_TYPE_NODE, tags.TAG_TYPE_LINK) == ("NODE", "LINK")
    schema = tags.get_tag_schema("")
    assert list(schema) == ["t_type", "id", "tag"]
    assert schema["tag"] == {"type": "str", "optional": True, "readonly": False}
    assert schema["id"] == {"type": "str", "optional": False, "readonly": False}
    assert tags.get_tag_schema("")["id"] is not schema["id"]
    t = tags.Tag({"t_type": "NODE", "id": "J'1", "tag": 5})
    assert (t.type, t.t_type, t.id, t.tag) == ("tag", "NODE", "J'1", "5")
    assert (t.f_type, t.f_t_type, t.f_id, t.f_tag) == ("'tag'", "'NODE'", "'J''1'", "'5'")
    assert list(t.as_dict().items()) == [("type", "tag"), ("t_type", "NODE"), ("id", "J'1"), ("tag", "5")]
    assert not hasattr(t, "as_id_dict")
    bare = tags.Tag({"t_type": "LINK", "id": 7.0})
    assert (bare.id, bare.tag, bare.f_tag) == ("7.0", None, "null")
    with pytest.raises(KeyError):
        tags.Tag({"id": "J1"})


def test_readers(tagged):
    assert tags.get_tags(tagged) == [{"t_type": "NODE", "id": "J1", "tag": "T1"},
                                     {"t_type": "LINK", "id": "P1", "tag": "LT"}]
    assert tags.get_tag(tagged, "NODE", "J1") == {"t_type": "NODE", "id": "J1", "tag": "T1"}
    assert tags.get_tag(tagged, "LINK", "J1") == {"t_type": "LINK", "id": "J1", "tag": None}
    assert tags.get_tag(tagged, "VALVE", "V1") == {"t_type": "VALVE", "id": "V1", "tag": None}
    db.write(tagged, "delete from tags_node; delete from tags_link;")
    assert tags.get_tags(tagged) == []
    with pytest.raises(TypeError):
        tags.get_tag(tagged, "NODE", 1)


def test_clearing_a_tag_with_undo(tagged):
    out = tags.set_tag(tagged, update("NODE", "J1", None))
    assert out.operations == [{"operation": "update", "type": "tag", "t_type": "NODE", "id": "J1", "tag": None}]
    entry = last_entry(tagged)
    assert entry["redo"] == "delete from tags_node where id = 'J1';"
    assert entry["undo"] == "delete from tags_node where id = 'J1';\ninsert into tags_node (id, tag) values ('J1', 'T1');"
    assert ast.literal_eval(entry["undo_cs"]) == [
        {"operation": "update", "type": "tag", "t_type": "NODE", "id": "J1", "tag": "T1"}]
    assert tags.get_tag(tagged, "NODE", "J1")["tag"] is None
    # Clearing what is not there still records a change.
    before = entry_count(tagged)
    tags.set_tag(tagged, update("NODE", "J1", None))
    entry = last_entry(tagged)
    assert entry_count(tagged) == before + 1
    assert entry["redo"] == entry["undo"] == "delete from tags_node where id = 'J1';"
    assert [r["tag"] for r in ast.literal_eval(entry["redo_cs"]) + ast.literal_eval(entry["undo_cs"])] == [None, None]


@pytest.mark.parametrize("t_type, id, tag, stored", [
    ("LINK", "P1", "new", "new"),      # replaces, never adds a second row
    ("NODE", "J9", 5, "5"),
    ("NODE", "NOWHERE", "x", "x"),     # no element check
    ("LINK", "P'2", "zone_a", "zone_a"),
])
def test_setting_a_tag(tagged, t_type, id, tag, stored):
    built = tags._set_tag(tagged, update(t_type, id, tag))
    table = "tags_node" if t_type == "NODE" else "tags_link"
    lit = id.replace("'", "''")
    assert built.redo_sql == (f"delete from {table} where id = '{lit}';\n"
                              f"insert into {table} (id, tag) values ('{lit}', '{stored}');")
    tags.set_tag(tagged, update(t_type, id, tag))
    assert db.read_all(tagged, f"select tag from {table} where id = '{lit}'") == [{"tag": stored}]


def test_kind_other_than_node_or_link(tagged):
    before = entry_count(tagged)
    for kind in ["link", "node", "PUMP"]:
        with pytest.raises(Exception, match="^Only support NODE and Link$"):
            tags.set_tag(tagged, update(kind, "P1", "x"))
    assert entry_count(tagged) == before
    assert tags.get_tag(tagged, "LINK", "P1")["tag"] == "LT"


@pytest.mark.parametrize("op", [
    {"t_type": "NODE", "id": "J1"},
    {"t_type": "NODE", "tag": "x"},
    {"id": "J1", "tag": "x"},
])
def test_incomplete_update_is_refused_silently(tagged, op):
    before = entry_count(tagged)
    assert tags.set_tag(tagged, db.ChangeSet(op)).operations == []
    assert entry_count(tagged) == before and tags.get_tag(tagged, "NODE", "J1")["tag"] == "T1"


@pytest.mark.parametrize("line, sql", [
    ("node J1 Zone A", "insert into tags_node (id, tag) values ('J1', 'Zone');"),
    ("NODE J1 T1 ;note", "insert into tags_node (id, tag) values ('J1', 'T1');"),
    ("link P'1 T1", "insert into tags_link (id, tag) values ('P''1', 'T1');"),
    ("PUMP PU1 T1", ""),
    ("NODE J1 ;only a note", ""),
])
def test_line_reader(line, sql):
    assert tags.netimport_tag(line) == sql


@pytest.mark.parametrize("line, error", [("NODE J1", ValueError), ("", ValueError), (None, TypeError)])
def test_line_reader_refuses(line, error):
    with pytest.raises(error):
        tags.netimport_tag(line)


def test_lines_survive_import_and_export(project):
    db.write(project, "delete from tags_node; delete from tags_link;")
    lines = ["LINK P1 main", "NODE J1 T1", "node J2 north"]
    db.write(project, "".join(tags.netimport_tag(line) for line in lines))
    assert tags.netexport_tag(project) == ["NODE J1 T1", "NODE J2 north", "LINK P1 main"]
    tags.set_tag(project, update("NODE", "J3", "T3"))
    tags.set_tag(project, update("NODE", "J4", "north-east"))
    out = tags.netexport_tag(project)
    assert out[-3:-1] == ["NODE J3 T3", "NODE J4 north-east"] and out[-1] == "LINK P1 main"
    assert tags.netimport_tag(out[-2]) == "insert into tags_node (id, tag) values ('J4', 'north-east');"
    # A row without a tag, written by another party, is no tag.
    db.write(project, "insert into tags_link (id, tag) values ('P2', null);")
    assert tags.get_tag(project, "LINK", "P2")["tag"] is None
    assert "LINK P2" not in " ".join(tags.netexport_tag(project))


def test_clearing_cascades(tagged):
    assert tags.delete_tag_by_link(tagged, "P9").operations == []
    assert tags.delete_tag_by_node(tagged, "P1").operations == []
    for fn, kind, id in [(tags.delete_tag_by_node, "NODE", "J1"), (tags.delete_tag_by_link, "LINK", "P1")]:
        cs = fn(tagged, id)
        assert [list(r.items()) for r in cs.operations] == [
            [("operation", "update"), ("type", "tag"), ("t_type", kind), ("id", id), ("tag", None)]]
        tags.set_tag(tagged, cs)
        assert tags.get_tag(tagged, kind, id)["tag"] is None
        assert fn(tagged, id).operations == []
    assert tags.get_tags(tagged) == []
