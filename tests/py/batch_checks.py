"""Helpers shared by the batch and facade tests."""
import pytest

import api.database as db


def change_set(*ops):
    """A change set holding the given operation mappings themselves, in order."""
    cs = db.ChangeSet()
    for op in ops:
        cs.append(op)
    return cs


def cleared(name, tables):
    """The project with the given tables emptied."""
    db.write(name, "".join(f"delete from {t};" for t in tables))
    return name


def history(name):
    return db.read_all(name, "select * from operation order by id")
