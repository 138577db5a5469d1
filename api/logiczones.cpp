// api.logiczones: virtual districts, zones around a center node (`region` row
// of kind "VD" plus `region_vd` row), their reads and their changes with undo.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/zone_record.hpp"

namespace py = pybind11;
namespace zn = nm::zone;

namespace {

// Fits the shared zone code to virtual districts. The functions below check the project name or
// pass it on with the change set, then leave the work to nm::zone. Reads and the delete need just
// the plain zone kind, which this reference names without copying it; add and set take the whole
// kVirtualDistricts description, as they also deal with the center.
const zn::ZoneKind& kKind = zn::kVirtualDistricts.kind;

// The name is checked for its type but has no effect on the answer, which is the same for each
// project. `nodes` is not listed here, although records carry it and the writers accept it.
py::dict get_schema(py::object name) {
    nm::require_str(name, "name");
    return zn::schema({{"id", "str", false, true},
                       {"boundary", "tuple_list", false, false},
                       {"center", "str", false, false}});
}

// The id is checked first so that a value of another type raises an error, while a string that
// matches no district gives an empty mapping.
py::dict get_district(py::object name, py::object id) {
    std::string project = nm::require_str(name, "name");
    nm::require_str(id, "id");
    return zn::read_zone(kKind, project, id);
}

py::list get_ids(py::object name) { return zn::zone_ids(kKind, nm::require_str(name, "name")); }

py::list get_all(py::object name) { return zn::zone_records(kKind, nm::require_str(name, "name")); }

// A change to the center or its nodes goes through the anchored helpers. Passing kKind to the
// general zone code, as the delete does, would leave out what kVirtualDistricts holds beyond the
// plain kind.
py::object add_zone(py::object n, py::object cs) { return zn::add_anchored(zn::kVirtualDistricts, n, cs); }
py::object set_zone(py::object n, py::object cs) { return zn::set_anchored(zn::kVirtualDistricts, n, cs); }
py::object delete_zone(py::object n, py::object cs) { return zn::delete_zone(kKind, n, cs); }

}  // namespace

PYBIND11_MODULE(logiczones, m) {
    m.doc() = "Virtual districts: records of a center node's zone, changes with undo.";
    // The database module and the modules imported below are loaded before anything is bound, so a
    // failure among them stops the import instead of showing up in a later call.
    nm::ensure_database_module();
    py::module_::import("api.zonegeom");
    py::module_::import("api.zoneset");
    py::module_::import("api.elemquery");
    zn::bind_builders(m, kKind);
    m.def("get_virtual_district_schema", &get_schema, py::arg("name"), nm::doc::schema("virtual_district").c_str());
    m.def("get_virtual_district", &get_district, py::arg("name"), py::arg("id"),
          "Takes the project name and a district id; returns {\"id\", \"boundary\", \"center\", \"nodes\"}, or an "
          "empty mapping when there is no such district.");
    m.def("get_all_virtual_district_ids", &get_ids, py::arg("name"), nm::doc::id_listing("virtual_district").c_str());
    m.def("get_all_virtual_districts", &get_all, py::arg("name"), nm::doc::listing("virtual_district").c_str());
    nm::def_writer(m, "add_virtual_district", &add_zone,
                   nm::doc::writer("add", "virtual_district",
                                   "the new district's \"id\", \"boundary\" (a closed ring of (x, y) points), "
                                   "\"center\" (a node) and optionally \"nodes\"",
                                   "when a key is missing, the id is taken, or the ring, center or nodes do not hold"));
    nm::def_writer(
        m, "set_virtual_district", &set_zone,
        nm::doc::writer("update", "virtual_district",
                        "the district's \"id\" and the fields to change among \"boundary\" (a closed ring), \"center\" "
                        "(a node), \"nodes\"",
                        "when it has no \"id\", there is no such district, or the ring, center or nodes do not hold"));
    nm::def_writer(m, "delete_virtual_district", &delete_zone,
                   nm::doc::writer("delete", "virtual_district", "the \"id\" of the district",
                                   "when it has no \"id\" or there is no such district"));
    // Comes after the writers are bound, since it refers to two of them by name. The set function
    // is not passed, so renaming the add or delete binding means changing the name here too.
    zn::keep_own_executors(m, "add_virtual_district", "delete_virtual_district");
}
