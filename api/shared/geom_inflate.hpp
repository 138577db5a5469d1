// Zone outlines offset by a distance through the polygon offsetting library
// "CClipper2.dll" in the "api" folder under the working directory.
#pragma once
#include <pybind11/pybind11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "shared/geom_walk.hpp"

namespace py = pybind11;

namespace nm::geom {

// The ring offset by `delta`, closed; [] when the library gives no ring. A
// closed `boundary` loses its closing point in place first; an empty one raises
// IndexError; a library that cannot be loaded raises OSError.
py::list inflate_boundary(py::list boundary, double delta);

// A zone outline (a ring of zone_ring) offset by `delta` for storing, closed;
// [] when nothing is left. The library's grid is fine enough for the ring's
// extent and for `delta` (never coarser than inflate_boundary's), so that a
// small zone in coordinates of small units keeps its shape; a ring of one
// point is the square reaching `delta` to each side of it.
py::list inflate_zone_ring(std::vector<Vec> ring, double delta);

// inflate_zone_ring in two halves, the first without the host, so that many
// rings can be offset on several threads at once: the offset points (the
// closing point last) and whether the host's ring repeats its first point
// object there (the library's rings) or a point of its own (a lone point's
// square).
struct ZoneOffset {
    std::vector<Vec> points;
    bool closes_on_first = false;
};
class ZoneOffsetter {
public:
    // Loads the library unless loaded (OSError when it cannot be); needed
    // before offset() meets a ring of more than one point.
    void load();
    bool needs_library(const std::vector<Vec>& ring) const;
    // A ring without points raises ValueError; once loaded, nothing else calls the host.
    ZoneOffset offset(std::vector<Vec> ring, double delta) const;

private:
    void* inflate_ = nullptr;
    void* release_ = nullptr;
};
py::list host_ring(const ZoneOffset& offset);
// The number of decimals the offset of that ring is rounded to.
int32_t zone_precision(const std::vector<Vec>& ring, double delta);

// The stored boundary of the region offset by `delta`; [] when there is no
// region of that id (the library is then not loaded).
py::list inflate_region(const std::string& name, const std::string& region_id, double delta);

}  // namespace nm::geom
