// Zone outlines as text: point lists to and from the lower-case well-known text
// of a one-ring polygon ("polygon((x y,x y,...))") and of a line
// ("linestring(x y,...)"). Nothing here touches the database.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shared/pyutil.hpp"

namespace py = pybind11;

namespace nm::geom {

struct Point {
    double x = 0.0;
    double y = 0.0;
};
using Ring = std::vector<Point>;

// The text of one coordinate as written: a float in the number text form
// (non-finite raises ValueError), an int as plain decimals, a str unchanged,
// any other number through float().
std::string coord_text(py::handle value);

// The "x y" texts of points met before: a point that is a tuple of texts and
// numbers (it cannot change) is written once and then copied while the memo lasts.
using PointTexts = KeptTexts;

// "x y,x y,..." of the points of a host sequence of points, in order; items past
// the second of a point are ignored, a point with fewer than two raises IndexError.
std::string points_text(py::handle boundary, PointTexts* memo = nullptr);

// "polygon((" + points + "))" / "linestring(" + points + ")"; the ring is
// written as given, never closed.
std::string to_postgis_polygon(py::handle boundary, PointTexts* memo = nullptr);
std::string to_postgis_linestring(py::handle boundary);
std::string to_postgis_polygon(const Ring& ring);

// Any letter case; the "polygon((" prefix and "))" suffix are optional; the
// closing point is kept. A piece with fewer than two tokens or a token that is
// not a finite decimal number raises ValueError.
Ring from_postgis_polygon(std::string_view text);
// The same as a host list of (x, y) tuples.
py::list ring_list(const Ring& ring);

}  // namespace nm::geom
