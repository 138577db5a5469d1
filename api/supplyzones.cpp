// api.supplyzones: service areas, zones that one source node supplies at one
// time step (`region` row plus `region_sa` row), their reads and their changes
// with undo.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/zone_record.hpp"

namespace py = pybind11;
namespace zn = nm::zone;

namespace {

// Refers to the kind inside kServiceAreas, so reads, deletes and the anchored add and set share
// one definition. A change to that definition reaches all of them.
const zn::ZoneKind& kKind = zn::kServiceAreas.kind;

// The project name is checked to be a string but otherwise unused: the schema is fixed and no
// database is read.
py::dict get_schema(py::object name) {
    nm::require_str(name, "name");
    return zn::schema({{"id", "str", false, true},
                       {"boundary", "tuple_list", false, false},
                       {"source", "str", false, false},
                       {"time_index", "int", false, false}});
}

// Both arguments must be strings. The id is checked here but passed on as the Python object it
// came as, while the name goes on as a C++ string.
py::dict get_area(py::object name, py::object id) {
    std::string project = nm::require_str(name, "name");
    nm::require_str(id, "id");
    return zn::read_zone(kKind, project, id);
}

// The id listing and the record listing below differ only in the helper they call; both check the
// name first, so a name that is not a string fails before any read.
py::list get_ids(py::object name) { return zn::zone_ids(kKind, nm::require_str(name, "name")); }

py::list get_all(py::object name) { return zn::zone_records(kKind, nm::require_str(name, "name")); }

// Adding and setting take the whole kServiceAreas description, since an area is tied to a source
// node that has to be checked along with its ring and nodes.
py::object add_zone(py::object n, py::object cs) { return zn::add_anchored(zn::kServiceAreas, n, cs); }
py::object set_zone(py::object n, py::object cs) { return zn::set_anchored(zn::kServiceAreas, n, cs); }
// A delete needs only the id, so the plain kind is enough and the source plays no part.
py::object delete_zone(py::object n, py::object cs) { return zn::delete_zone(kKind, n, cs); }

}  // namespace

PYBIND11_MODULE(supplyzones, m) {
    m.doc() = "Service areas: records of a source node's zone at one time step, changes with undo.";
    // The database module and the three imports come before any binding, so a module that cannot
    // be loaded makes the import of this one fail instead of a later call.
    nm::ensure_database_module();
    py::module_::import("api.zonegeom");
    py::module_::import("api.zoneset");
    py::module_::import("api.elemquery");
    zn::bind_builders(m, kKind);
    m.def("get_service_area_schema", &get_schema, py::arg("name"), nm::doc::schema("service_area").c_str());
    m.def("get_service_area", &get_area, py::arg("name"), py::arg("id"),
          "Takes the project name and an area id; returns {\"id\", \"boundary\", \"source\", \"nodes\", "
          "\"time_index\"}, or an empty mapping when there is no such area.");
    // The three writers take the same pair, a project name and a change set; the text given with
    // each names the keys it expects and the cases in which the change does not go through.
    nm::def_writer(
        m, "set_service_area", &set_zone,
        nm::doc::writer("update", "service_area",
                        "the area's \"id\" and the fields to change among \"boundary\" (a closed ring), "
                        "\"time_index\", \"source\" (a node), \"nodes\"",
                        "when it has no \"id\", there is no such area, or the ring, source or nodes do not hold"));
    nm::def_writer(m, "add_service_area", &add_zone,
                   nm::doc::writer("add", "service_area",
                                   "the new area's \"id\", \"boundary\" (a closed ring of (x, y) points), "
                                   "\"time_index\", \"source\" (a node) and optionally \"nodes\"",
                                   "when a key is missing, the id is taken, or the ring, source or nodes do not hold"));
    nm::def_writer(m, "delete_service_area", &delete_zone,
                   nm::doc::writer("delete", "service_area", "the \"id\" of the area",
                                   "when it has no \"id\" or there is no such area"));
    // Takes the two functions by name, so it has to follow their definitions above. The set
    // function is not among them; renaming the add or the delete means changing the text here too.
    zn::keep_own_executors(m, "add_service_area", "delete_service_area");
    m.def("get_all_service_area_ids", &get_ids, py::arg("name"), nm::doc::id_listing("service_area").c_str());
    m.def("get_all_service_areas", &get_all, py::arg("name"), nm::doc::listing("service_area").c_str());
}
