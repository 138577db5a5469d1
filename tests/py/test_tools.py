"""The first tooling a newcomer meets: the cluster script and the main job script."""
import os
import shutil
import subprocess

import api.project as pm
from conftest import ENV_FILE, ROOT

TOOLS = ROOT / "tools"


def run(args, env_changes, cwd=None):
    env = {k: v for k, v in os.environ.items() if k != "NETMODEL_PGPORT"}
    env.update(env_changes)
    return subprocess.run([str(a) for a in args], env=env, cwd=cwd, capture_output=True, text=True)


def test_start_on_a_port_another_server_holds_names_the_port_and_the_setting(tmp_path):
    port = next(l for l in ENV_FILE.read_text().splitlines() if l.startswith("DB_PORT="))[8:]
    data = tmp_path / "other_cluster"
    out = run([TOOLS / "db.sh", "start"], {"NETMODEL_PGPORT": port, "NETMODEL_PGDATA": str(data),
                                          "NETMODEL_ENV_FILE": str(tmp_path / "env")})
    assert out.returncode != 0
    assert f"port {port} is taken" in out.stderr and "NETMODEL_PGPORT" in out.stderr
    assert not data.exists() and not (tmp_path / "env").exists()


def test_start_without_a_port_keeps_the_settings_file_and_its_port(tmp_path):
    settings = tmp_path / "env"
    shutil.copy(ENV_FILE, settings)
    before = settings.read_bytes()
    out = run([TOOLS / "db.sh", "start"], {"NETMODEL_ENV_FILE": str(settings)})
    assert out.returncode == 0, out.stderr
    assert settings.read_bytes() == before


def test_main_job_reports_a_missing_model_before_any_project_is_made(tmp_path):
    projects = set(pm.list_project())
    out = run([TOOLS / "main.sh", "mine.inp", "newcomer_job"], {}, cwd=tmp_path)
    assert out.returncode != 0
    assert "mine.inp" in out.stderr and str(tmp_path) in out.stderr
    assert set(pm.list_project()) == projects
