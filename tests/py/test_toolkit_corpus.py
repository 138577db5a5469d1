"""The simulation library against the reference results of the network corpus.

The corpus's own judge runs every network in a child process against the built
library. Every network must agree by its rules, but for one whose answer its own
file leaves open: the manifest gives, per network, how far the reference solver
moves from itself when only ACCURACY changes by 3 % or less, and the judge lets
such a network fail with --open-ok.
"""
import os
import subprocess
import sys

import pytest

from conftest import BUILD, ROOT

CORPUS = ROOT.parent / "shared" / "data" / "corpus"


@pytest.mark.skipif(not (CORPUS / "judge.py").is_file(), reason="no network corpus beside the checkout")
def test_every_corpus_network_agrees_but_those_their_files_leave_open():
    run = subprocess.run([sys.executable, str(CORPUS / "judge.py"), str(BUILD / "api" / "toolkit.dll"), str(CORPUS),
                          "--open-ok", "-j", str(min(8, os.cpu_count() or 2)), "--timeout", "300"],
                         capture_output=True, text=True, timeout=1800)
    failed = [line for line in run.stdout.splitlines() if line.startswith("FAIL ")]
    assert run.returncode == 0, "\n".join(failed + run.stdout.splitlines()[-2:] + [run.stderr])
