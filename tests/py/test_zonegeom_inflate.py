"""Outlines offset through the offsetting library in the api folder."""
import os

import pytest

import api.database as db
import api.zonegeom as zg
from zonegeom_net import lit, zone_tables

SQUARE = [(0.0, 0.0), (10.0, 0.0), (10.0, 10.0), (0.0, 10.0), (0.0, 0.0)]


def bbox(ring):
    xs, ys = [p[0] for p in ring], [p[1] for p in ring]
    return min(xs), min(ys), max(xs), max(ys)


@pytest.mark.parametrize("delta, grown", [(None, 0.5), (1, 1.0), (2.25, 2.25), (-1, -1.0)])
def test_inflate_closed_ring(delta, grown):
    ring = list(SQUARE)
    got = zg.inflate_boundary("p", ring) if delta is None else zg.inflate_boundary("p", ring, delta=delta)
    assert ring == SQUARE[:-1]
    assert got[0] == got[-1] and len(got) >= 5
    assert all(type(v) is float for p in got for v in p)
    assert bbox(got) == pytest.approx((-grown, -grown, 10 + grown, 10 + grown))


def test_inflate_open_ring_and_clockwise():
    ring = [(0, 0), (0, 4), (4, 4), (4, 0)]
    got = zg.inflate_boundary("p", ring, 1)
    assert ring == [(0, 0), (0, 4), (4, 4), (4, 0)]
    assert bbox(got) == pytest.approx((-1, -1, 5, 5))


def test_inflate_keeps_spur_tips():
    # An outline with a dead end at (5, 15), walked there and back.
    ring = [(10, 0), (10, 10), (5, 10), (5, 15), (5, 10), (0, 10), (0, 0), (10, 0)]
    assert bbox(zg.inflate_boundary("p", ring, 0.5)) == pytest.approx((-0.5, -0.5, 10.5, 15.5))


# Two distinct points: the segment there and back, squared off delta beyond both ends.
@pytest.mark.parametrize("ring, box", [
    ([(0, 0), (10, 0), (0, 0)], (-0.5, -0.5, 10.5, 0.5)),
    ([(0, 0), (0, 0), (10, 0), (10, 0)], (-0.5, -0.5, 10.5, 0.5)),
    ([(3, 4), (3, -6)], (2.5, -6.5, 3.5, 4.5)),
])
def test_inflate_two_points_to_the_rectangle_around_them(ring, box):
    got = zg.inflate_boundary("p", ring, 0.5)
    assert got[0] == got[-1] and len(got) == 5
    assert sorted(got[:-1]) == sorted({(x, y) for x in box[::2] for y in box[1::2]})


@pytest.mark.parametrize("ring, delta", [([(1.0, 1.0)], 0.5), ([(2, 2), (2, 2), (2, 2)], 0.5),
                                         ([(0, 0), (10, 0), (0, 0)], -0.5)])
def test_inflate_without_result(ring, delta):
    assert zg.inflate_boundary("p", ring, delta) == []


@pytest.mark.parametrize(
    "args, error",
    [(("p", []), IndexError), (("p", [(0, 0), ("a", 1), (2, 2)]), ValueError), (("p", [(0, 0), (1, 1)], "1"), TypeError),
     ((None, SQUARE), TypeError), (("p", tuple(SQUARE)), TypeError), (("p", [(0, 0), (1, 1)], float("nan")), ValueError)],
)
def test_inflate_refused(args, error):
    with pytest.raises(error):
        zg.inflate_boundary(*args)


def test_library_missing(tmp_path):
    ring = list(SQUARE)
    here = os.getcwd()
    os.chdir(tmp_path)
    try:
        with pytest.raises(OSError, match="CClipper2.dll"):
            zg.inflate_boundary("p", ring)
    finally:
        os.chdir(here)
    assert ring == SQUARE[:-1]


def test_inflate_region(project):
    zone_tables(project)
    db.write(project, "insert into region (id, boundary, r_type) values ("
                      f"{lit(chr(39) + 'R')}, {lit(zg.to_postgis_polygon(SQUARE))}, null)")
    got = zg.inflate_region(project, "'R", 1)
    assert got[0] == got[-1] and bbox(got) == pytest.approx((-1, -1, 11, 11))
    assert zg.inflate_region(name=project, region_id="none") == []
    with pytest.raises(TypeError):
        zg.inflate_region(project, None)
