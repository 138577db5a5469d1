#include "shared/geom_inflate.hpp"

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
    static std::map<std::filesystem::path, Clipper> loaded;
    std::filesystem::path file = native::library_path(kLibrary);
    auto known = loaded.find(file);
    if (known != loaded.end()) return known->second;
    try {
        void* library = native::load_library(file);
        Clipper c{native::function_of<InflatePaths>(library, "inflate_paths", file),
                  native::function_of<FreePaths>(library, "free_paths", file)};
        loaded.emplace(file, c);
        return c;
    } catch (const native::LoadError& e) {
        PyErr_SetString(PyExc_OSError, e.what());
        throw py::error_already_set();
    }
}

bool same_point(py::handle a, py::handle b) {
    py::sequence p = py::reinterpret_borrow<py::sequence>(a), q = py::reinterpret_borrow<py::sequence>(b);
    return p[0].equal(q[0]) && p[1].equal(q[1]);
}

}  // namespace

py::list inflate_boundary(py::list boundary, double delta) {
    if (boundary.empty()) throw py::index_error("list index out of range");
    if (same_point(boundary[0], boundary[boundary.size() - 1]))
        if (PySequence_DelItem(boundary.ptr(), static_cast<Py_ssize_t>(boundary.size()) - 1) != 0)
            throw py::error_already_set();

    Clipper clipper = load_clipper();
    std::vector<double> coords;
    coords.reserve(boundary.size() * 2);
    for (py::handle point : boundary) {
        py::sequence pair = py::reinterpret_borrow<py::sequence>(point);
        coords.push_back(series::float_of(pair[0], "x"));
        coords.push_back(series::float_of(pair[1], "y"));
    }

    double* result = nullptr;
    size_t count = 0;
    clipper.inflate(coords.data(), coords.size(), delta, kJoinSquare, kEndPolygon, kMiterLimit, kPrecision,
                    kArcTolerance, &result, &count);
    py::list ring;
    if (count > 0 && result) {
        for (size_t i = 0; i + 1 < count; i += 2) ring.append(py::make_tuple(result[i], result[i + 1]));
        ring.append(ring[0]);
    }
    clipper.release(&result);
    return ring;
}

py::list inflate_region(const std::string& name, const std::string& region_id, double delta) {
    py::object row = db::try_read(
        name, "select id, st_astext(boundary) as boundary_geom from region where id = " + sql_literal(region_id));
    if (row.is_none()) return py::list();
    py::object text = row.cast<py::dict>()["boundary_geom"];
    if (text.is_none()) throw_value_error("region " + region_id + " has no boundary");
    return inflate_boundary(ring_list(from_postgis_polygon(str_of(text))), delta);
}

}  // namespace nm::geom
