"""Rules spanning several blocks keep their line order through set, read, export and undo."""
import pytest

import api.database as db
import api.ifthenset as rules

BLOCKS = [
    "RULE 1", "IF TANK 1 LEVEL ABOVE 19.1", "THEN PUMP 335 STATUS IS CLOSED", "AND PIPE 330 STATUS IS OPEN",
    "RULE 2", "IF SYSTEM CLOCKTIME >= 8 AM", "AND SYSTEM CLOCKTIME < 6 PM", "THEN PUMP 10 STATUS IS OPEN",
    "ELSE PUMP 10 STATUS IS CLOSED", "PRIORITY 2",
    "RULE 3", "IF NODE 'x' PRESSURE BELOW 20 ;it's low", "THEN VALVE 7 SETTING IS 30",
]


def rewrite_rows(name):
    """Rewrite the first rows in place, which moves them behind the others in the table's storage."""
    db.write(name, "update rules set line = line where _order in (select _order from rules order by _order limit 6);")


def test_blocks_survive_set_read_and_export(project):
    rules.set_rule(project, db.ChangeSet({"operation": "update", "type": "rule", "rules": BLOCKS}))
    rewrite_rows(project)
    # The fixture does scramble storage order; the readers must not follow it.
    assert [r["line"] for r in db.read_all(project, "select line from rules")] != BLOCKS
    assert rules.get_rule(project) == {"rules": BLOCKS}
    assert rules.netexport_rule(project) == BLOCKS
    built = rules._set_rule(project, db.ChangeSet({"rules": []}))
    assert built.undo_sql.split("\n")[1:] == [
        "insert into rules (line) values (" + "'" + line.replace("'", "''") + "');" for line in BLOCKS]
    assert built.undo_cs[0]["rules"] == BLOCKS


def test_blocks_survive_import_and_undo(project):
    db.write(project, "delete from rules;")
    db.write(project, "".join(rules.netimport_rule(line) for line in BLOCKS))
    rewrite_rows(project)
    assert rules.netexport_rule(project) == BLOCKS
    rules.set_rule(project, db.ChangeSet({"rules": BLOCKS[:4]}))
    undo = db.read(project, "select undo from operation order by id desc limit 1")["undo"]
    db.write(project, undo)
    rewrite_rows(project)
    assert rules.netexport_rule(project) == BLOCKS


@pytest.mark.parametrize("value", ["RULE 1\nIF TANK 1 LEVEL ABOVE 1", {"RULE 1": 1}])
def test_text_in_place_of_lines_is_refused(project, value):
    with pytest.raises(TypeError):
        rules.set_rule(project, db.ChangeSet({"rules": value}))
