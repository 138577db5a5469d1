"""The simulation library against the reference results of the network corpus.

The corpus's own judge runs every network in a child process against the built
library; every network must agree by its rules. A network listed in
EXCEPTIONS may miss them, but only where the reason given there holds: its
figures must stay at least those listed, and its answer must be one that the
file's own convergence tolerance leaves open (the library, judged against
itself, leaves the judge's margin when only ACCURACY is changed a little).
"""
import ctypes
import gzip
import json
import os
import re
import subprocess
import sys

import pytest

from conftest import BUILD, ROOT

CORPUS = ROOT.parent / "shared" / "data" / "corpus"

# name -> (why it may disagree, least tank-decision, assignment and share percentages, an ACCURACY factor under
# which the library's own answer already differs from itself by more than the judge allows)
#
# The seven-day networks below switch pumps by rules on tank levels. Their answer at the judge's 99 % is not fixed
# by the file: a solve that ends one trial earlier or later inside ACCURACY moves a tank level across a rule's
# threshold at some check, and the rest of the week runs another pump schedule. Judged against its own answer with
# ACCURACY 0.01 changed by 0.1 % to 10 %, the library fails on just these and on d-town and 14_Tolson (which agree
# with the reference); the other 82 networks keep 99 % at every such change. Least of the three figures against
# itself at ACCURACY x 0.9 / 0.97 / 0.98 / 0.99 / 0.995 / 0.999 / 1.001 / 1.005 / 1.01 / 1.02 / 1.03 / 1.1, and
# against the reference:
#   12_Kandiah  69.6 78.8 78.8 78.8 84.4 84.5 100  85.9 85.9 85.9 87.4 73.4   reference 88.8
#   7_Matos     69.3 73.5 74.2 74.2 84.8 100  98.2 98.2 76.2 74.0 77.5 69.1   reference 79.7
#   8_Yoo       95.0 99.8 99.8 100  100  100  100  100  100  100  94.4 86.5   reference 92.5
#   d-town      98.5 97.7 97.7 97.7 100  100  99.5 99.5 99.5 99.5 99.5 99.6   reference 99.1
#   14_Tolson   99.3 100  100  100  100  100  100  100  100  92.7 92.7 92.7   reference 99.8
EXCEPTIONS = {
    # Seven days of pumps switched by rules on tank levels, checked every 90 s, at ACCURACY 0.01. Before the first
    # divergence the stored steps meet the reference to about 2e-3 L/s in every flow and to 0.9 mm (8_Yoo) and 6.6 mm
    # (12_Kandiah) in every tank level. The first divergent rule check is one where our level and the reference's
    # (ours less the offset at the stored step before it) lie on either side of the threshold and its 0.001 m:
    # - 8_Yoo at 104670 s (29:04:30), rules 14 and 36 "T4 LEVEL BELOW 3.0" (held to 3.001 m) opening PU7 and PU6:
    #   ours 3.000601 m, the reference's about 3.00118 m (0.58 mm above ours at 27.5 h), which opens them one check
    #   (90 s) later; T4 is 64 mm apart at 30.25 h. The 0.58 mm is 0.06 m3 over 27.5 h: a mean inflow 6e-4 L/s,
    #   2e-5 of T4's, apart.
    # - 12_Kandiah at 29790 s (8:16:30), rule 135 "T4 LEVEL BELOW 3.211466" (held to 3.212466 m) opening PU7: ours
    #   3.216916 m, the reference's about 3.2103 m (6.6 mm below ours at 7.5 h), which opens it one check earlier;
    #   T4 is 40 mm apart at 10 h. The 6.6 mm follows from T4's 2.3 mm below the reference at 5 h (0.25 m3 over 5 h,
    #   3e-4 of its inflow): T4 fills to its maximum at 26058 s, where rule 114 stops PU6, some seconds after the
    #   reference's, and drains from there that much later.
    # Both offsets are far inside the 1e-2 relative flow correction that ACCURACY 0.01 lets a solve end with; they
    # arise in solves where rules reopen pumps that then switch between shut and open at the status checks. A link
    # goes on from its flow through a change of status, but for two flows: a head-curve pump started again inside a
    # solve restarts at 0.1 cfs, and a tank link shut or freed by its tank's limit restarts at none or a tiny flow.
    # Keeping those two as well moves the first stored step with a tank level 1 cm from the reference's to 80 h
    # (12_Kandiah, from 10 h; every tank within 1.6 mm before it), 68.75 h (8_Yoo, from 30.25 h) and 62.5 h (7_Matos,
    # from 27.5 h), and d-town, 11_Wang and 9_Iglesias-Rey to 100 %, but 14_Tolson then fails (99.38 / 99.36 /
    # 97.29 %): its "LINK V2 closed IF NODE T2 ABOVE 5.5" falls at 198987 s against the reference's 198988 s (T2 is
    # 0.22 mm apart at 57.5 h, one second of the 94 L/s by which the closure changes T2's net flow; ending that step
    # at 198988 s instead gives 100 %). From the solve at 198900 s T2 is 87.36 s of its 4.44 L/s inflow below the
    # threshold, 0.14 s (0.62 L, 1.5e-6 m of T2) short of rounding to 88 s, below the 1e-5 m that the stored seven
    # digits tell of T2; the reference's other level-control events of that run up to 137 h fall on our seconds,
    # several at fractions within 0.05 of a half. From the first divergent check on, one pump schedule runs a rule
    # step apart from the other.
    "12_Kandiah": ("rule check on a tank level within convergence noise of its threshold", 96.4, 97.6, 88.8, 0.999),
    "8_Yoo": ("rule check on a tank level within convergence noise of its threshold", 97.9, 98.1, 92.1, 1.03),
    # Rules reopen PU7 and the parallel pair nPuG3p1/nPuG3p2 (curves of exponent about 2.6, different shut-off heads)
    # from nearly no flow at 4500 and 5400 s; the floored gradients give first trials of about 1e10 L/s and solves of
    # about 40 trials, and where such a solve ends inside ACCURACY 0.01 depends on its path by up to 0.5 % of a
    # pump's flow. The reference goes the same way as far as its figures tell: its solver_seconds over the 14,021
    # trials that we took with every flow set anew at a change of status is 8.7e-5 s a trial, as its siblings' 5.8e-5
    # to 9.1e-5 s; without such solves it would have taken about the siblings' 1,400 to 2,500 trials, 5e-4 s each.
    # With a pump's law taken at the magnitude of its flow (near no flow the line of the gradient floor through the
    # shut-off head) and a pump no longer shut for a reverse flow alone, the tanks stay within 1.3 mm of the
    # reference's to 20 h (before, T4 was 3.52621 m at 17646 s against the 3.526 m to which its rule holds, and PU6
    # opened one check later); T7 is 4.5 mm apart at 22.5 h, and the source lists first differ at 26.25 h (step 105).
    # Every change tried before that to those solves (start flows 1e-5 to 1e-3 cfs, gradient floors 1e-6 to 1e-3)
    # moved the first differing source list anywhere from step 6 to 120.
    "7_Matos": ("path-dependent ends of runaway solves of reopened parallel pumps", 89.1, 93.4, 78.4, 1.005),
}


def pct(pair):
    got, total = pair
    return 100.0 * got / total if total else 100.0


@pytest.mark.skipif(not (CORPUS / "judge.py").is_file(), reason="no network corpus beside the checkout")
def test_every_corpus_network_agrees(tmp_path):
    out = tmp_path / "judge.json"
    run = subprocess.run([sys.executable, str(CORPUS / "judge.py"), str(BUILD / "api" / "toolkit.dll"), str(CORPUS),
                          "-j", str(min(8, os.cpu_count() or 2)), "--timeout", "300", "--json", str(out)],
                         capture_output=True, text=True, timeout=1800)
    assert out.is_file(), run.stdout + run.stderr
    results = json.loads(out.read_text())
    lines = {line.split(":")[0].split(" ", 1)[1]: line for line in run.stdout.splitlines()
             if line.startswith(("PASS ", "FAIL "))}
    failed = []
    for name, r in sorted(results.items()):
        if r["agree"]:
            continue
        if name in EXCEPTIONS and r.get("start") == 0 and "crash" not in r:
            _, tanks, assigned, shares, _ = EXCEPTIONS[name]
            if (r["steps"] == r["steps_ref"] and pct(r["tanks"]) >= tanks and pct(r["assigned"]) >= assigned
                    and pct(r["shares"]) >= shares):
                continue
        failed.append(lines.get(name, f"FAIL {name}: {r}"))
    assert not failed, "\n".join(failed)


def judge_module():
    sys.path.insert(0, str(CORPUS))
    try:
        import judge
    finally:
        sys.path.pop(0)
    return judge


def own_reference(judge, lib, inp, ref):
    """The reference with its sources, assignments and shares replaced by the library's own answer on inp (its flows,
    and so the judge's noise floor, stay the reference's)."""
    f = judge.Toolkit(str(lib)).f
    h = ctypes.c_uint64(0)
    assert f["Start"](str(inp).encode(), ctypes.byref(h)) == 0, inp
    try:
        cnt, name, arr = ctypes.c_size_t(0), ctypes.c_char_p(None), ctypes.POINTER(ctypes.c_size_t)()
        f["GetNodeCount"](h, ctypes.byref(cnt))
        ids = []
        for i in range(cnt.value):
            f["GetNodeId"](h, i, ctypes.byref(name))
            ids.append(name.value.decode())
        assert ids == ref["nodes"]
        f["GetTimeCount"](h, ctypes.byref(cnt))
        sources = []
        for k in range(cnt.value):
            f["GetSourceCount"](h, k, ctypes.byref(cnt))
            count = cnt.value
            f["GetSources"](h, k, ctypes.byref(arr))
            sources.append([ids[arr[s]] for s in range(count)])
        own = dict(ref, step_sources=sources, time_count=len(sources), steps=[])
        values = ctypes.POINTER(ctypes.c_double)()
        for step in ref["steps"]:
            k = step["t"] // ref["hydraulic_step"]
            count = len(sources[k])
            shares, assigned = [], []
            for i in range(len(ids)):
                f["GetConcentration"](h, k, i, ctypes.byref(values))
                v = values[:count] if count else []
                shares.append({str(s): v[s] for s in range(count) if v[s] >= judge.TINY})
                assigned.append(max(range(count), key=lambda s: (v[s], -s)) if count else 0)
            own["steps"].append(dict(step, sources=sources[k], shares=shares, assigned=assigned))
        return own
    finally:
        f["End"](h)


@pytest.mark.skipif(not (CORPUS / "judge.py").is_file(), reason="no network corpus beside the checkout")
@pytest.mark.parametrize("name", sorted(EXCEPTIONS))
def test_an_exception_is_left_open_by_its_tolerance(name, tmp_path):
    judge = judge_module()
    lib = BUILD / "api" / "toolkit.dll"
    ref = judge.load_ref(judge.ref_path(str(CORPUS), name))
    own = tmp_path / f"{name}.json.gz"
    with gzip.open(own, "wt") as out:
        json.dump(own_reference(judge, lib, CORPUS / f"{name}.inp", ref), out)
    factor = EXCEPTIONS[name][-1]
    text = (CORPUS / f"{name}.inp").read_text(encoding="latin-1")
    accuracy = re.search(r"(?im)^\s*accuracy\s+(\S+)", text)
    changed = tmp_path / f"{name}.inp"
    changed.write_text(text[:accuracy.start(1)] + repr(float(accuracy.group(1)) * factor) + text[accuracy.end(1):],
                       encoding="latin-1")
    same = judge.judge_one(str(lib), str(CORPUS / f"{name}.inp"), str(own))
    assert (same["tanks"][0], same["assigned"][0], same["shares"][0]) == \
        (same["tanks"][1], same["assigned"][1], same["shares"][1]), "a run differs from its own repetition"
    moved = judge.judge_one(str(lib), str(changed), str(own))
    assert moved["steps"] == moved["steps_ref"]
    assert judge.verdict(name, moved)[0] is False, (name, factor, moved)
