/*
 * Offsets closed outlines by a distance with a polygon library that is loaded at run time and
 * called through two plain function pointers. There are two ways in. Host point lists are
 * converted and offset on a fixed two-decimal grid, while rings of plain numbers go through
 * ZoneOffsetter, which picks a grid to suit the ring and handles a single point itself. Both end
 * in library_ring for the call and host_ring for the host's list. Loading is kept apart from
 * offsetting because only loading needs the host, so load() has to come before offset() for any
 * ring that needs the library.
 */
#include "shared/geom_inflate.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <vector>

#include "native/loader.hpp"
#include "shared/db.hpp"
#include "shared/geom_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace nm::geom {

namespace {

using InflatePaths = int (*)(const double*, size_t, double, int32_t, int32_t, double, int32_t, double, double**,
                             size_t*);
using FreePaths = void (*)(double**);

constexpr const char* kLibrary = "CClipper2.dll";
constexpr int32_t kJoinSquare = 0;
constexpr int32_t kEndPolygon = 0;
constexpr double kMiterLimit = 2.0;
// Decimals of the grid: fixed for inflate_boundary, and the least that zone_precision returns.
constexpr int32_t kPrecision = 2;
constexpr double kArcTolerance = 0.0;

struct Clipper {
    InflatePaths inflate;
    FreePaths release;
};

// Loaded on first use from the library file under the working directory of
// that moment, and kept (never unloaded): a later use from the same file takes
// the functions found then. A file that does not load is tried again next time.
Clipper load_clipper() {
    // Keyed by full path, so after a change of working directory another file is loaded beside the
    // first instead of being mistaken for it.
    static std::map<std::filesystem::path, Clipper> loaded;
    std::filesystem::path file = native::library_path(kLibrary);
    auto known = loaded.find(file);
    if (known != loaded.end()) return known->second;
    try {
        void* library = native::load_library(file);
        // Both functions are looked up before the entry is made, so a file that lacks one of them
        // is not remembered as loaded.
        Clipper c{native::function_of<InflatePaths>(library, "inflate_paths", file),
                  native::function_of<FreePaths>(library, "free_paths", file)};
        loaded.emplace(file, c);
        return c;
    } catch (const native::LoadError& e) {
        PyErr_SetString(PyExc_OSError, e.what());
        throw py::error_already_set();
    }
}

// Compares the first two items by host equality, so (1, 2) matches (1.0, 2.0) and further items do
// not count.
bool same_point(py::handle a, py::handle b) {
    py::sequence p = py::reinterpret_borrow<py::sequence>(a), q = py::reinterpret_borrow<py::sequence>(b);
    return p[0].equal(q[0]) && p[1].equal(q[1]);
}

// The library's ring for the open ring `coords`, closed (its first point
// again last); no points when it gives none. No host calls.
ZoneOffset library_ring(const Clipper& clipper, const std::vector<double>& coords, double delta, int32_t precision) {
    ZoneOffset out;
    double* result = nullptr;
    size_t count = 0;
    clipper.inflate(coords.data(), coords.size(), delta, kJoinSquare, kEndPolygon, kMiterLimit, precision,
                    kArcTolerance, &result, &count);
    // `count` is the number of doubles, not of points: 8 means four x, y pairs, which become five
    // points once the first is repeated. Without a result `out` stays empty and its flag false,
    // which host_ring relies on.
    if (count > 0 && result) {
        for (size_t i = 0; i + 1 < count; i += 2) out.points.push_back({result[i], result[i + 1]});
        out.points.push_back(out.points.front());
        out.closes_on_first = true;
    }
    // The points are copied by now, so the library's buffer can go back to the library's own
    // release function.
    clipper.release(&result);
    return out;
}

}  // namespace

py::list inflate_boundary(py::list boundary, double delta) {
    if (boundary.empty()) throw py::index_error("list index out of range");
    // Shortens the caller's own list, by one point at most. A list of one point matches itself and
    // ends up empty, so the library is then given no coordinates.
    if (same_point(boundary[0], boundary[boundary.size() - 1]))
        if (PySequence_DelItem(boundary.ptr(), static_cast<Py_ssize_t>(boundary.size()) - 1) != 0)
            throw py::error_already_set();

    // Called only for its failure: a library that cannot be loaded raises OSError before a bad
    // coordinate can raise its own error.
    load_clipper();
    std::vector<double> coords;
    coords.reserve(boundary.size() * 2);
    for (py::handle point : boundary) {
        py::sequence pair = py::reinterpret_borrow<py::sequence>(point);
        coords.push_back(series::float_of(pair[0], "x"));
        coords.push_back(series::float_of(pair[1], "y"));
    }
    return host_ring(library_ring(load_clipper(), coords, delta, kPrecision));
}

// Picks the decimals from the ring's larger extent and from the distance, then limits them by the
// size of the coordinates. For an extent of 0.01 and a delta of 0.0005 the extent asks for 4
// decimals (100 / 0.01 = 10^4) and the delta for 5 (10 / 0.0005 = 20000, log 4.3, rounded up), so
// the result is 5.
int32_t zone_precision(const std::vector<Vec>& ring, double delta) {
    double lo_x = HUGE_VAL, lo_y = HUGE_VAL, hi_x = -HUGE_VAL, hi_y = -HUGE_VAL, far = 0.0;
    for (Vec p : ring) {
        lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x), lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
        far = std::max({far, std::fabs(p.x), std::fabs(p.y)});
    }
    double span = std::max(hi_x - lo_x, hi_y - lo_y);
    double wanted = kPrecision;
    // At least a hundred steps across the zone, and steps of a tenth of the distance at most.
    if (span > 0.0) wanted = std::max(wanted, std::ceil(std::log10(100.0 / span) - 1e-9));
    // The 1e-9 keeps an exact power of ten from being rounded up one decimal too far by noise in
    // the logarithm. The sign of delta does not matter, and a delta of zero makes no demand.
    if (delta != 0.0) wanted = std::max(wanted, std::ceil(std::log10(10.0 / std::fabs(delta)) - 1e-9));
    // The scaled coordinates stay far inside the library's integer range.
    double room = far > 0.0 ? std::floor(15.0 - std::log10(far)) : 8.0;
    // Large coordinates take decimals away: at 5e8 the room is floor(15 - 8.7) = 6. The lower
    // bound of the clamp wins even when the room is smaller than that.
    return static_cast<int32_t>(std::clamp(std::min(wanted, room), static_cast<double>(kPrecision), 8.0));
}

namespace {

// True for an empty ring as well, so callers test for emptiness first. A closed ring whose points
// all coincide counts as one point.
bool one_point(const std::vector<Vec>& ring) {
    return std::all_of(ring.begin(), ring.end(), [&](Vec p) { return p.x == ring[0].x && p.y == ring[0].y; });
}

}  // namespace

void ZoneOffsetter::load() {
    // The object stays with the functions it got first, even if the working directory changes
    // later.
    if (inflate_) return;
    Clipper c = load_clipper();
    inflate_ = reinterpret_cast<void*>(c.inflate);
    release_ = reinterpret_cast<void*>(c.release);
}

// False for an empty ring too: offset() refuses that one before it would touch the library.
bool ZoneOffsetter::needs_library(const std::vector<Vec>& ring) const { return !ring.empty() && !one_point(ring); }

ZoneOffset ZoneOffsetter::offset(std::vector<Vec> ring, double delta) const {
    if (ring.empty()) throw_value_error("an outline without points");
    ZoneOffset out;
    if (one_point(ring)) {
        // A lone node: the square of the offset around its point.
        if (delta <= 0.0) return out;
        Vec c = ring[0];
        // Runs round the square and ends on a fifth point of its own, so closes_on_first stays
        // false. Point (10, 20) with delta 2 gives (8, 18), (12, 18), (12, 22), (8, 22), (8, 18).
        for (auto [a, b] : {std::pair{-1.0, -1.0}, {1.0, -1.0}, {1.0, 1.0}, {-1.0, 1.0}, {-1.0, -1.0}})
            out.points.push_back({c.x + a * delta, c.y + b * delta});
        return out;
    }
    // The library takes the ring open. The one-point case is gone by now, so at least two points
    // remain after the pop.
    if (ring.size() > 1 && ring.front().x == ring.back().x && ring.front().y == ring.back().y) ring.pop_back();
    int32_t precision = zone_precision(ring, delta);
    std::vector<double> coords;
    coords.reserve(ring.size() * 2);
    for (Vec p : ring) coords.push_back(p.x), coords.push_back(p.y);
    // Casts the pointers back to the types load() took them from; they are null until load() has
    // run.
    Clipper clipper{reinterpret_cast<InflatePaths>(inflate_), reinterpret_cast<FreePaths>(release_)};
    return library_ring(clipper, coords, delta, precision);
}

py::list host_ring(const ZoneOffset& offset) {
    py::list ring;
    // An empty offset has the flag unset, so this cannot drop below zero. A library ring of five
    // points has four of its own, and its last place gets the first tuple object again.
    size_t own = offset.points.size() - (offset.closes_on_first ? 1 : 0);
    for (size_t i = 0; i < own; ++i) ring.append(py::make_tuple(offset.points[i].x, offset.points[i].y));
    if (offset.closes_on_first) ring.append(ring[0]);
    return ring;
}

// Loads the library only if the ring needs it, so a lone point can be offset where the library is
// absent.
py::list inflate_zone_ring(std::vector<Vec> ring, double delta) {
    ZoneOffsetter offsetter;
    if (offsetter.needs_library(ring)) offsetter.load();
    return host_ring(offsetter.offset(std::move(ring), delta));
}

// Takes the fixed two-decimal route of inflate_boundary, not the finer grid of inflate_zone_ring.
// The list from ring_list is fresh, so losing its closing point there affects nobody else.
py::list inflate_region(const std::string& name, const std::string& region_id, double delta) {
    py::object row = db::try_read(
        name, "select id, st_astext(boundary) as boundary_geom from region where id = " + sql_literal(region_id));
    if (row.is_none()) return py::list();
    py::object text = row.cast<py::dict>()["boundary_geom"];
    if (text.is_none()) throw_value_error("region " + region_id + " has no boundary");
    return inflate_boundary(ring_list(from_postgis_polygon(str_of(text))), delta);
}

}  // namespace nm::geom
