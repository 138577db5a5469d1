"""Users: the schema, the lookup by user name, the listing without passwords and the User record."""
import pytest

import api.accountset as acc
import api.database as db


@pytest.fixture
def users(project):
    db.write(project, "delete from users")
    return project


def test_schema_is_new_on_every_call():
    s = acc.get_user_schema("any")
    assert s == {
        "id": {"type": "str", "optional": False, "readonly": True},
        "name": {"type": "str", "optional": False, "readonly": False},
        "password": {"type": "str", "optional": False, "readonly": False},
    }
    s["id"]["readonly"] = False
    del s["name"]
    assert acc.get_user_schema("any")["id"]["readonly"] is True and "name" in acc.get_user_schema("any")


def test_lookup_and_listing(users):
    assert acc.get_all_users(users) == []
    assert acc.get_user(users, "ann") == {}
    db.write(users, "insert into users values (7, 'ann', 'secret'), (8, 'o''neil', 'pw'), (9, '', null),"
                    " (null, 'bob', 'x')")
    assert acc.get_user(users, "ann") == {"id": "7", "name": "ann"}
    assert acc.get_user(users, "o'neil") == {"id": "8", "name": "o'neil"}
    assert acc.get_user(users, "") == {"id": "9", "name": ""}
    assert acc.get_user(users, "bob") == {"id": "None", "name": "bob"}
    assert acc.get_user(users, "o") == {}
    assert acc.get_all_users(users) == [
        {"user_id": 7, "username": "ann"}, {"user_id": 8, "username": "o'neil"},
        {"user_id": 9, "username": ""}, {"user_id": None, "username": "bob"},
    ]


def test_several_rows_of_one_name_use_the_first(users):
    db.write(users, "insert into users values (1, 'twin', 'a'), (2, 'twin', 'b')")
    first = db.try_read(users, "select user_id from users where username = 'twin'")["user_id"]
    assert acc.get_user(users, "twin")["id"] == str(first)


@pytest.mark.parametrize("call", [
    lambda p: acc.get_user(p, None),
    lambda p: acc.get_user(p, 3),
    lambda p: acc.get_user(None, "ann"),
    lambda p: acc.get_all_users(None),
    lambda p: acc.get_user_schema(None),
    lambda p: acc.User(None),
    lambda p: acc.User([("user_id", 1)]),
])
def test_wrong_argument_types(users, call):
    with pytest.raises(TypeError):
        call(users)


def test_user_record():
    u = acc.User({"user_id": 3, "username": "ann", "password": "pw"})
    assert (u.type, u.id, u.name, u.password) == ("user", "3", "ann", "pw")
    assert u.as_dict() == {"type": "user", "id": "3", "name": "ann"}
    assert u.as_id_dict() == {"type": "user", "id": "3"}
    assert acc.User({"user_id": "x", "username": None, "password": None}).as_dict()["name"] == "None"
    with pytest.raises(KeyError):
        acc.User({"user_id": 3, "username": "ann"})
