"""The first tooling a newcomer meets: the cluster script, the main job and the test runner,
run as the user runs them, against a user's cluster of their own on a scratch port."""
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile

import pytest

from conftest import BUILD, ENV_FILE, NETWORKS, ROOT

TOOLS = ROOT / "tools"
# What chooses a cluster or its settings: a scripts' run gets only what the test gives it.
CHOSEN = ("NETMODEL_PGPORT", "NETMODEL_PGDATA", "NETMODEL_ENV_FILE", "NETMODEL_CLUSTER", "NETMODEL_TEST_PGPORT",
          "NETMODEL_TEST_PGDATA", "NETMODEL_TEST_ENV_FILE", "DB_NAME", "DB_HOST", "DB_PORT", "DB_USER",
          "DB_PASSWORD")


def run(args, env_changes, cwd=None):
    env = {k: v for k, v in os.environ.items() if k not in CHOSEN}
    env["NETMODEL_BUILD"] = str(BUILD)
    env.update(env_changes)
    return subprocess.run([str(a) for a in args], env=env, cwd=cwd, capture_output=True, text=True)


def free_port(taken=()):
    """A port no server listens on: from NETMODEL_SCRATCH_PGPORTS ("first-last") when set, else the system's choice."""
    span = os.environ.get("NETMODEL_SCRATCH_PGPORTS")
    candidates = range(int(span.split("-")[0]), int(span.split("-")[1]) + 1) if span else [0]
    for port in candidates:
        if port in taken:
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return s.getsockname()[1]
    raise AssertionError("no free port in " + span)


def settings_of(env_file):
    return dict(line.split("=", 1) for line in pathlib.Path(env_file).read_text().splitlines() if "=" in line)


class UserCluster:
    """A user's cluster in a folder of its own: the settings a user's shell would hold."""

    def __init__(self, folder, port):
        self.folder, self.port = folder, port
        self.env = {"NETMODEL_PGPORT": str(port), "NETMODEL_PGDATA": str(folder / "data"),
                    "NETMODEL_ENV_FILE": str(folder / "env")}

    def psql(self, database, sql):
        s = settings_of(self.env["NETMODEL_ENV_FILE"])
        out = subprocess.run(["psql", "-X", "-At", "-v", "ON_ERROR_STOP=1", "-h", s["DB_HOST"], "-p", s["DB_PORT"],
                              "-U", s["DB_USER"], "-d", database, "-c", sql],
                             env={**os.environ, "PGPASSWORD": s["DB_PASSWORD"]}, capture_output=True, text=True)
        assert out.returncode == 0, out.stderr
        return out.stdout.split()

    def host(self, code, *args):
        """Python code run as a host of this cluster, from the build folder."""
        env = {k: v for k, v in os.environ.items() if k not in CHOSEN}
        env.update(settings_of(self.env["NETMODEL_ENV_FILE"]))
        out = subprocess.run([sys.executable, "-c", "import sys; sys.path.insert(0, '.')\n" + code, *args],
                             env=env, cwd=BUILD, capture_output=True, text=True)
        assert out.returncode == 0, out.stderr
        return out.stdout

    def make_project(self, name):
        """A project holding Net1, made as a user makes one; its junction count."""
        self.host("import api.project as pm, api.netimport as ni\n"
                  "pm.create_project(sys.argv[1]); ni.read_inp(sys.argv[1], sys.argv[2], '2')",
                  name, str(NETWORKS / "Net1.inp"))
        return self.junctions(name)

    def junctions(self, name):
        return self.psql(name, "select count(*) from junctions")

    def settings(self):
        return self.psql("postgres", "select setting from pg_settings where name in"
                                     " ('fsync', 'synchronous_commit', 'full_page_writes') order by name")


@pytest.fixture(scope="module")
def user_cluster():
    folder = pathlib.Path(tempfile.mkdtemp(prefix="nm-"))  # short: the server's socket lies in it
    folder.chmod(0o755)  # reachable by the server's own user
    cluster = UserCluster(folder, free_port())
    try:
        for verb in ("start", "template"):
            out = run([TOOLS / "db.sh", verb], cluster.env)
            assert out.returncode == 0, out.stderr
        yield cluster
    finally:
        run([TOOLS / "db.sh", "stop"], cluster.env)
        shutil.rmtree(folder, ignore_errors=True)


def test_start_on_a_port_another_server_holds_names_the_port_and_the_setting(tmp_path):
    port = settings_of(ENV_FILE)["DB_PORT"]
    data = tmp_path / "other_cluster"
    out = run([TOOLS / "db.sh", "start"], {"NETMODEL_PGPORT": port, "NETMODEL_PGDATA": str(data),
                                          "NETMODEL_ENV_FILE": str(tmp_path / "env")})
    assert out.returncode != 0
    assert f"port {port} is taken" in out.stderr and "NETMODEL_PGPORT" in out.stderr
    assert not data.exists() and not (tmp_path / "env").exists()


def test_start_without_a_port_keeps_the_settings_file_and_its_port(user_cluster):
    settings = pathlib.Path(user_cluster.env["NETMODEL_ENV_FILE"])
    before = settings.read_bytes()
    out = run([TOOLS / "db.sh", "start"], {k: v for k, v in user_cluster.env.items() if k != "NETMODEL_PGPORT"})
    assert out.returncode == 0, out.stderr
    assert settings.read_bytes() == before


def test_each_user_cluster_has_a_test_cluster_of_its_own(tmp_path):
    """Without settings of its own, the test cluster of a tag follows from the user's: never the
    user's port or folder, and never another tag's."""
    seen = set()
    for tag, port in (("a", "55001"), ("b", "55002"), ("", "54329")):
        for flag in ([], ["--test"]):
            out = run([TOOLS / "db.sh", *flag, "status"], {"NETMODEL_TAG": tag, "NETMODEL_PGPORT": port})
            assert out.returncode == 0, out.stderr
            words = out.stdout.split()
            seen |= {("folder", words[3]), ("port", words[5])}
            assert words[1] == ("test" if flag else "user"), out.stdout
    assert len(seen) == 12


def test_the_test_runner_leaves_the_users_projects_alone(user_cluster, tmp_path):
    """tools/test.sh with the user's settings in the shell: the test that drops every project
    not excluded runs on the test cluster, and the user's project keeps its model."""
    junctions = user_cluster.make_project("keep_me")
    test_port = free_port({user_cluster.port})
    out = run([TOOLS / "test.sh", "-k", "test_clean_keeps_server_databases_and_excluded"],
              {**user_cluster.env, "NETMODEL_TEST_PGPORT": str(test_port),
               "NETMODEL_TEST_PGDATA": str(user_cluster.folder / "test_data"),
               "NETMODEL_TEST_ENV_FILE": str(user_cluster.folder / "test_env")})
    try:
        assert out.returncode == 0, out.stdout[-3000:] + out.stderr[-3000:]
        assert "1 passed" in out.stdout, out.stdout[-3000:]
        assert settings_of(user_cluster.folder / "test_env")["DB_PORT"] == str(test_port)
        assert "keep_me" in user_cluster.psql("postgres", "select datname from pg_database")
        assert user_cluster.junctions("keep_me") == junctions and junctions != ["0"]
    finally:
        run([TOOLS / "db.sh", "--test", "stop"], {"NETMODEL_TEST_PGDATA": str(user_cluster.folder / "test_data")})


@pytest.mark.parametrize("running", [True, False])
def test_a_cluster_left_without_durable_commits_gets_them_back_whole(user_cluster, running):
    """A user's cluster whose settings file holds the three lines an earlier version wrote
    there: the next start takes them out, whether the server runs or not, and the projects stay."""
    assert user_cluster.settings() == ["on", "on", "on"]
    name = "durable_" + ("running" if running else "stopped")
    junctions = user_cluster.make_project(name)
    conf = user_cluster.folder / "data" / "postgresql.conf"
    if not running:
        assert run([TOOLS / "db.sh", "stop"], user_cluster.env).returncode == 0
    with open(conf, "a") as f:
        f.write("fsync = off\nsynchronous_commit = off\nfull_page_writes = off\n")
    if running:
        subprocess.run(["runuser", "-u", "postgres", "--"] * (os.getuid() == 0) +
                       ["/usr/lib/postgresql/15/bin/pg_ctl", "-D", str(conf.parent), "reload"], check=True)
        for _ in range(50):
            if user_cluster.settings() == ["off", "off", "off"]:
                break
            subprocess.run(["sleep", "0.1"])
        assert user_cluster.settings() == ["off", "off", "off"]
    out = run([TOOLS / "db.sh", "start"], user_cluster.env)
    assert out.returncode == 0, out.stderr
    assert not {"fsync = off", "synchronous_commit = off", "full_page_writes = off"} & set(conf.read_text().splitlines())
    assert user_cluster.settings() == ["on", "on", "on"]
    assert user_cluster.junctions(name) == junctions


def test_main_job_reports_a_missing_model_before_any_project_is_made(user_cluster, tmp_path):
    databases = user_cluster.psql("postgres", "select datname from pg_database order by datname")
    out = run([TOOLS / "main.sh", "mine.inp", "newcomer_job"], user_cluster.env, cwd=tmp_path)
    assert out.returncode != 0
    assert "mine.inp" in out.stderr and str(tmp_path) in out.stderr
    assert user_cluster.psql("postgres", "select datname from pg_database order by datname") == databases


def test_main_job_refuses_a_name_taken_and_deletes_only_what_it_made(user_cluster):
    junctions = user_cluster.make_project("users_own")
    taken = run([TOOLS / "main.sh", NETWORKS / "Net1.inp", "users_own"], user_cluster.env)
    assert taken.returncode != 0 and '"users_own"' in taken.stderr, taken.stderr
    assert "deleted project" not in taken.stdout
    assert user_cluster.junctions("users_own") == junctions
    made = run([TOOLS / "main.sh", NETWORKS / "Net1.inp", "job_made"], user_cluster.env)
    assert made.returncode == 0, made.stderr
    assert "created project job_made" in made.stdout and "deleted project job_made" in made.stdout
    names = user_cluster.psql("postgres", "select datname from pg_database")
    assert "job_made" not in names and "users_own" in names
