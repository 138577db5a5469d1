"""JUNCTIONS, RESERVOIRS and TANKS lines: the readers' SQL, the writers' lines and the real model files."""
import pytest

import api.database as db
import api.fixedheads as fh
import api.plainnodes as pn
import api.storenodes as st

NODE = "insert into _node (id, type) values ('{}', '{}');"
JUNC = "insert into junctions (id, elevation) values ('J1', {});"
DEM = "insert into demands (junction, demand, pattern) values ('J1', {}, {});"

JUNCTION_LINES = [
    # line, demand_outside, elevation text, demands statement (None: none)
    ("J1 100", False, "100.0", None),
    ("J1 100 ;", False, "100.0", None),
    ("J1 100 2.5", False, "100.0", ("2.5", "null")),
    ("J1 100 2.5", True, "100.0", None),
    ("J1 100 2.5 *", False, "100.0", ("2.5", "null")),
    ("J1 100 * P1", False, "100.0", None),
    ("J1 100 0", False, "100.0", ("0.0", "null")),
    ("J1 100 2.5 P1 X", False, "100.0", ("2.5", "'P1'")),
    ("J1 100 2.5 P1 ;main", False, "100.0", ("2.5", "'P1'")),
    ("J1\t-3.5e2   0.00001 ", False, "-350.0", ("1e-05", "null")),
    ("J1 100 2.5 ;upper zone", False, "100.0", ("2.5", "null")),  # a comment is never a pattern
    ("J1 100 ;note 2.5 P1", False, "100.0", None),
]


@pytest.mark.parametrize("line, outside, elevation, demand", JUNCTION_LINES)
def test_junction_lines(line, outside, elevation, demand):
    want = NODE.format("J1", "junction") + JUNC.format(elevation) + (DEM.format(*demand) if demand else "")
    assert pn.netimport_junction(line, outside) == want


RESERVOIR_LINES = [
    ("R1 120", "120.0", "null"),
    ("R1 120 P1", "120.0", "'P1'"),
    ("R1 120 ;", "120.0", "null"),
    ("R1 120 ;fixed", "120.0", "null"),
    ("R1 120 P1 ;lake", "120.0", "'P1'"),
    ("R1 120 P1 ;upper lake", "120.0", "'P1'"),
    ("R1 120 ;upper lake", "120.0", "null"),
    ("R1 120 *", "120.0", "'*'"),
    ("R1 1e3 P1", "1000.0", "'P1'"),
]


@pytest.mark.parametrize("line, head, pattern", RESERVOIR_LINES)
def test_reservoir_lines(line, head, pattern):
    assert fh.netimport_reservoir(line) == (NODE.format("R1", "reservoir") +
                                            f"insert into reservoirs (id, head, pattern) values ('R1', {head}, {pattern});")


TANK_LINES = [
    ("T1 850 120 100 150 50.5", "0.0", "null", "null"),
    ("T1 850 120 100 150 50.5 ;", "0.0", "null", "null"),
    ("T1 850 120 100 150 50.5 0 ;", "0.0", "null", "null"),
    ("T1 850 120 100 150 50.5 10 C1", "10.0", "'C1'", "null"),
    ("T1 850 120 100 150 50.5 10 C1 ;note", "10.0", "'C1'", "null"),
    ("T1 850 120 100 150 50.5 0 * yes", "0.0", "null", "'YES'"),
    ("T1 850 120 100 150 50.5 0 c1 no extra", "0.0", "'c1'", "'NO'"),
    ("T1 850 120 100 150 50.5 0 ;main tank", "0.0", "null", "null"),
]


@pytest.mark.parametrize("line, min_vol, curve, overflow", TANK_LINES)
def test_tank_lines(line, min_vol, curve, overflow):
    assert st.netimport_tank(line) == (
        NODE.format("T1", "tank") + "insert into tanks (id, elevation, init_level, min_level, max_level, diameter, "
        f"min_vol, vol_curve, overflow) values ('T1', 850.0, 120.0, 100.0, 150.0, 50.5, {min_vol}, {curve}, {overflow});")


def test_a_line_of_either_section_is_a_reservoir_or_a_tank_by_its_values():
    assert st.netimport_tank("R1 120 ;fixed") == fh.netimport_reservoir("R1 120")
    assert st.netimport_tank("R1 120 P1") == fh.netimport_reservoir("R1 120 P1")
    assert fh.netimport_reservoir("T1 850 120 100 150 50.5") == st.netimport_tank("T1 850 120 100 150 50.5")


def test_quotes_are_doubled_in_every_statement():
    assert pn.netimport_junction("O'H 1 2 P'1", False).count("'O''H'") == 3
    assert "'P''1'" in pn.netimport_junction("O'H 1 2 P'1", False)
    assert fh.netimport_reservoir("O'H 1 P'1").count("'O''H'") == 2
    assert st.netimport_tank("O'H 1 1 1 1 1").count("'O''H'") == 2


@pytest.mark.parametrize("call, error", [
    (lambda: pn.netimport_junction("", False), IndexError),
    (lambda: pn.netimport_junction("J1", False), IndexError),
    (lambda: pn.netimport_junction("J1 ;main", False), IndexError),
    (lambda: pn.netimport_junction("J1 high", False), ValueError),
    (lambda: pn.netimport_junction("J1 1 lots", True), ValueError),
    (lambda: pn.netimport_junction("J1 nan", False), ValueError),
    (lambda: pn.netimport_junction(None, False), TypeError),
    (lambda: fh.netimport_reservoir("R1"), IndexError),
    (lambda: fh.netimport_reservoir("R1 ;main"), IndexError),
    (lambda: fh.netimport_reservoir(b"R1 1"), TypeError),
    (lambda: st.netimport_tank("T1 850 120 100 150"), IndexError),
    (lambda: st.netimport_tank("T1 850 120 100"), IndexError),
    (lambda: fh.netimport_reservoir("R1 120 P1 x"), IndexError),
    (lambda: st.netimport_tank("T1 850 120 100 150 ;note"), IndexError),
    (lambda: st.netimport_tank("T1 850 120 100 150 5 x"), ValueError),
    (lambda: st.netimport_tank("T1 850 120 100 150 inf"), ValueError),
])
def test_line_refusals(call, error):
    with pytest.raises(error):
        call()


@pytest.fixture
def pj(project):
    db.write(project, "delete from junctions;delete from reservoirs;delete from tanks;delete from demands;"
                      "delete from coordinates;delete from _node;")
    return project


def test_writers_give_the_section_lines_and_read_back(pj):
    assert (pn.netexport_junction(pj), fh.netexport_reservoir(pj), st.netexport_tank(pj)) == ([], [], [])
    db.write(pj, pn.netimport_junction("J1 100", False) + fh.netimport_reservoir("R1 120") +
             fh.netimport_reservoir("R2 120.5 P1") + st.netimport_tank("T1 850 120 100 150 50.5") +
             st.netimport_tank("T2 1 2 3 4 5 6 C1") + st.netimport_tank("T3 1 2 3 4 5 6 * yes"))
    lines = pn.netexport_junction(pj), fh.netexport_reservoir(pj), st.netexport_tank(pj)
    assert lines == (["J1 100.0 ;"], ["R1 120.0  ;", "R2 120.5 P1 ;"],
                     ["T1 850.0 120.0 100.0 150.0 50.5 0.0   ;", "T2 1.0 2.0 3.0 4.0 5.0 6.0 C1  ;",
                      "T3 1.0 2.0 3.0 4.0 5.0 6.0 * YES ;"])
    assert pn.netimport_junction(lines[0][0], False) == pn.netimport_junction("J1 100", False)
    assert [fh.netimport_reservoir(ln) for ln in lines[1]] == [fh.netimport_reservoir("R1 120"),
                                                               fh.netimport_reservoir("R2 120.5 P1")]
    assert st.netimport_tank(lines[2][2]) == st.netimport_tank("T3 1 2 3 4 5 6 * yes")


def section(path, header):
    """The data lines of one section as the importer hands them over."""
    out, inside = [], False
    for raw in path.read_text().splitlines():
        line = raw.strip()
        if line.startswith("["):
            inside = line.upper() == header
        elif inside and line and not line.startswith(";"):
            out.append(line)
    return out


@pytest.mark.parametrize("model, counts, sample", [
    ("Net1.inp", (9, 1, 1, 9), ("11", 710.0, "9", 800.0, "2", 850.0, 50.5)),
    ("Net3.inp", (92, 2, 3, 92), ("15", 32.0, "Lake", 167.0, "1", 131.9, 85.0)),
])
def test_real_model_files(pj, networks, model, counts, sample):
    path = networks / model
    junctions, reservoirs, tanks = (section(path, h) for h in ("[JUNCTIONS]", "[RESERVOIRS]", "[TANKS]"))
    db.write(pj, "".join(pn.netimport_junction(ln, False) for ln in junctions) +
             "".join(fh.netimport_reservoir(ln) for ln in reservoirs) +
             "".join(st.netimport_tank(ln) for ln in tanks))
    n = lambda t: db.read(pj, f"select count(*) as n from {t}")["n"]
    assert (n("junctions"), n("reservoirs"), n("tanks"), n("demands")) == counts
    j, e, r, h, t, te, td = sample
    assert pn.get_junction(pj, j)["elevation"] == e and fh.get_reservoir(pj, r)["head"] == h
    assert fh.get_reservoir(pj, r)["pattern"] is None
    tank = st.get_tank(pj, t)
    assert (tank["elevation"], tank["diameter"], tank["vol_curve"]) == (te, td, None)
    assert len(pn.get_all_junctions(pj)) == len(junctions)
    assert len(pn.netexport_junction(pj)) == len(junctions) and len(st.netexport_tank(pj)) == len(tanks)
