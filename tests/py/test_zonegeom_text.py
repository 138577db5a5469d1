"""Point lists as polygon and line text, and polygon text read back."""
import pytest

import api.zonegeom as zg


@pytest.mark.parametrize(
    "points, polygon",
    [
        ([(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 0.0)], "polygon((0.0 0.0,1.0 0.0,1.0 1.0,0.0 0.0))"),
        ([(1, 2), [3, 4]], "polygon((1 2,3 4))"),
        ([(0.00001, 1e16), (-0.0, 0.1 + 0.2)], "polygon((1e-05 1e+16,-0.0 0.30000000000000004))"),
        ([("12.50", "x"), (1, 2, 3)], "polygon((12.50 x,1 2))"),
        ([(0.0, 0.0), (1.0, 0.0), (1.0, 1.0)], "polygon((0.0 0.0,1.0 0.0,1.0 1.0))"),
        ([], "polygon(())"),
    ],
)
def test_written_as_given(points, polygon):
    assert zg.to_postgis_polygon(points) == polygon
    assert zg.to_postgis_linestring(boundary=points) == "linestring(" + polygon[len("polygon(("):-2] + ")"


@pytest.mark.parametrize(
    "text, points",
    [
        ("POLYGON((0 0,1 0,1 1,0 0))", [(0.0, 0.0), (1.0, 0.0), (1.0, 1.0), (0.0, 0.0)]),
        ("1 2,3 4", [(1.0, 2.0), (3.0, 4.0)]),
        ("polygon((1 2 9,3\n 4))", [(1.0, 2.0), (3.0, 4.0)]),
    ],
)
def test_read(text, points):
    got = zg.from_postgis_polygon(polygon=text)
    assert got == points and all(type(v) is float for p in got for v in p)


def test_read_what_was_written():
    points = [(0.1, 1e-05), (123456789.123, -7.0), (1e22, 5e-324), (0.1, 1e-05)]
    assert zg.from_postgis_polygon(zg.to_postgis_polygon(points)) == points


@pytest.mark.parametrize(
    "text",
    ["polygon((1 2, 3 4))", "polygon((1  2,3 4))", "polygon((0 0,1 0,1 1,0 0),(0.2 0.2,0.4 0.2,0.4 0.4,0.2 0.2))",
     "polygon ((0 0,1 0,1 1,0 0))", "MULTIPOLYGON(((0 0,1 0,1 1,0 0)))", "POINT(1 2)", "LINESTRING(0 0,1 1)",
     "POLYGON EMPTY", "", "polygon((nan 1,2 3))"],
)
def test_unreadable(text):
    with pytest.raises(ValueError):
        zg.from_postgis_polygon(text)


@pytest.mark.parametrize(
    "call, error",
    [
        (lambda: zg.to_postgis_polygon(((0, 0), (1, 1))), TypeError),
        (lambda: zg.to_postgis_linestring(None), TypeError),
        (lambda: zg.from_postgis_polygon(None), TypeError),
        (lambda: zg.to_postgis_polygon([(0, 0), (1,)]), IndexError),
        (lambda: zg.to_postgis_polygon([(0, float("inf"))]), ValueError),
        (lambda: zg.to_postgis_polygon([(0, None)]), TypeError),
    ],
)
def test_refused(call, error):
    with pytest.raises(error):
        call()
