// api.supplyzones: service areas, zones that one source node supplies at one
// time step (`region` row plus `region_sa` row), their reads and their changes
// with undo.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/pyutil.hpp"
#include "shared/zone_record.hpp"

namespace py = pybind11;
namespace zn = nm::zone;

namespace {

const zn::ZoneKind kKind{"service_area",
                         "SA",
                         "region_sa",
                         {{"time_index", zn::Form::Integer}, {"source", zn::Form::Text}, {"nodes", zn::Form::Members}},
                         {"source", "nodes", "time_index"}};

py::dict get_schema(py::object name) {
    nm::require_str(name, "name");
    return zn::schema({{"id", "str", false, true},
                       {"boundary", "tuple_list", false, false},
                       {"source", "str", false, false},
                       {"time_index", "int", false, false}});
}

py::dict get_area(py::object name, py::object id) {
    std::string project = nm::require_str(name, "name");
    nm::require_str(id, "id");
    return zn::read_zone(kKind, project, id);
}

py::list get_ids(py::object name) { return zn::zone_ids(kKind, nm::require_str(name, "name")); }

py::list get_all(py::object name) { return zn::zone_records(kKind, nm::require_str(name, "name")); }

py::object add_zone(py::object n, py::object cs) { return zn::add_anchored(kKind, n, cs, {"time_index", "source"}); }
py::object set_zone(py::object n, py::object cs) { return zn::set_anchored(kKind, n, cs, {"time_index", "source"}); }
py::object delete_zone(py::object n, py::object cs) { return zn::delete_zone(kKind, n, cs); }

}  // namespace

PYBIND11_MODULE(supplyzones, m) {
    m.doc() = "Service areas: records of a source node's zone at one time step, changes with undo.";
    nm::ensure_database_module();
    py::module_::import("api.zonegeom");
    py::module_::import("api.zoneset");
    py::module_::import("api.elemquery");
    zn::bind_builders(m, kKind);
    m.def("get_service_area_schema", &get_schema, py::arg("name"));
    m.def("get_service_area", &get_area, py::arg("name"), py::arg("id"));
    nm::def_writer(m, "set_service_area", &set_zone);
    nm::def_writer(m, "add_service_area", &add_zone);
    nm::def_writer(m, "delete_service_area", &delete_zone);
    m.def("get_all_service_area_ids", &get_ids, py::arg("name"));
    m.def("get_all_service_areas", &get_all, py::arg("name"));
}
