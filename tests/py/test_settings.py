"""Connection settings: read once at load from the environment, a .env file merged in first."""
import json
import os
import subprocess
import sys

import pytest

from conftest import BUILD

PROBE = r"""
import json, sys
sys.path.insert(0, sys.argv[1])
import api.dbsettings as s
out = {"config": list(s.get_pg_config().items()), "password": s.get_pg_password(),
       "conn": s.get_pgconn_string(), "conn_p1": s.get_pgconn_string("p1")}
print(json.dumps(out))
"""

VARS = ("DB_NAME", "DB_HOST", "DB_PORT", "DB_USER", "DB_PASSWORD")


def load_settings(tmp_path, env_file=None, **env):
    """Load the settings module in a fresh host whose working directory is tmp_path."""
    if env_file is not None:
        (tmp_path / ".env").write_text(env_file)
    child_env = {k: v for k, v in os.environ.items() if k not in VARS}
    child_env.update(env)
    out = subprocess.run([sys.executable, "-c", PROBE, str(BUILD)], cwd=tmp_path, env=child_env,
                         capture_output=True, text=True, check=True)
    return json.loads(out.stdout)


def test_environment_wins_over_env_file_and_unset_is_none(tmp_path):
    got = load_settings(tmp_path, env_file="DB_HOST=filehost\nDB_NAME=admin\n# comment\nDB_USER='u1'\n",
                        DB_HOST="envhost", DB_PORT="5433")
    assert got["config"] == [["name", "admin"], ["host", "envhost"], ["port", "5433"], ["user", "u1"]]
    assert got["password"] is None
    assert got["conn"] == "dbname=admin host=envhost port=5433 user=u1 password=None"
    assert got["conn_p1"] == "dbname=p1 host=envhost port=5433 user=u1 password=None"


def test_missing_env_file_is_no_error(tmp_path):
    got = load_settings(tmp_path, DB_PASSWORD="")
    assert got["config"] == [["name", None], ["host", None], ["port", None], ["user", None]]
    assert got["password"] == ""
    assert got["conn"].endswith("password=''")


import api.dbsettings as dbsettings  # noqa: E402


@pytest.mark.parametrize("kwargs, text", [
    (dict(db_name="a b", db_host="h", db_port=5433, db_user="u", db_password=""),
     "dbname='a b' host=h port=5433 user=u password=''"),
    (dict(db_name="it's", db_host="h", db_port="1", db_user="u", db_password="p\\q"),
     "dbname='it\\'s' host=h port=1 user=u password='p\\\\q'"),
    (dict(db_name=None, db_host="h", db_port="1", db_user="u", db_password="secret"),
     "dbname=None host=h port=1 user=u password=secret"),
])
def test_connection_text_quoting(kwargs, text):
    assert dbsettings.get_pgconn_string(**kwargs) == text


def test_connection_text_refuses_extra_arguments():
    with pytest.raises(TypeError):
        dbsettings.get_pgconn_string("a", "b", "c", "d", "e", "f")
    with pytest.raises(TypeError):
        dbsettings.get_pgconn_string(dbname="x")
