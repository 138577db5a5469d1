"""Test harness: the test cluster, the built package and one fresh project per test module.

The tests run on a cluster of their own (tools/db.sh --test: its own data folder, port and
settings file), never on the user's cluster that NETMODEL_PGPORT and NETMODEL_TAG choose."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parents[2]
TAG = "-" + os.environ["NETMODEL_TAG"] if os.environ.get("NETMODEL_TAG") else ""
BUILD = pathlib.Path(os.environ.get("NETMODEL_BUILD", ROOT / f"build{TAG}"))
ENV_FILE = pathlib.Path(os.environ.get("NETMODEL_TEST_ENV_FILE", ROOT / f".env{TAG}-test"))
NETWORKS = ROOT.parent / "shared" / "data" / "networks"

# The modules run from the build tree, as the host runs them: its api/, inp/ and db_inp/.
os.chdir(BUILD)
sys.path.insert(0, str(BUILD))
# The command line of the cluster script on the test cluster, for a verb.
TEST_CLUSTER = [str(ROOT / "tools" / "db.sh"), "--test"]
subprocess.run([*TEST_CLUSTER, "start"], check=True)
subprocess.run([*TEST_CLUSTER, "template"], check=True)
# The settings of this cluster win over anything the environment held.
for line in ENV_FILE.read_text().splitlines():
    key, sep, value = line.partition("=")
    if sep:
        os.environ[key.strip()] = value.strip()


def project_name_for(module_name):
    """A project name per test module, kept to what the server allows."""
    base = re.sub(r"[^a-z0-9_]", "_", module_name.rsplit(".", 1)[-1].lower())
    return f"t_{base}"[:60]


@pytest.fixture(scope="module")
def project(request):
    """A fresh project copied from the template, open for the module's tests; dropped after."""
    import api.project as p

    name = project_name_for(request.module.__name__)
    if p.is_project_open(name):
        p.close_project(name)
    if p.have_project(name):
        p.delete_project(name)
    p.create_project(name)
    p.open_project(name)
    yield name
    p.close_project(name)
    p.delete_project(name)


@pytest.fixture
def scratch_projects():
    """Names of further projects a test makes; each is closed and dropped after the test."""
    import api.project as p

    names = []
    yield names
    for n in names:
        p.close_project(n)
        if p.have_project(n):
            p.delete_project(n)


@pytest.fixture
def networks():
    return NETWORKS
