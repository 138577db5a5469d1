"""Checks shared by the pump, valve, pattern and curve tests."""
import api.database as db


def last_entry(name):
    """The newest history entry of a project."""
    return db.read(name, "select * from operation order by id desc limit 1")


def assert_built(b, redo, undo, fwd, back):
    """A built change: exact SQL texts, and one record each way with its keys in order."""
    assert (b.redo_sql, b.undo_sql) == (redo, undo)
    assert [list(r.items()) for r in b.redo_cs] == [list(fwd.items())]
    assert [list(r.items()) for r in b.undo_cs] == [list(back.items())]
