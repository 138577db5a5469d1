// api.zoneset: regions, the named polygons of table `region` that every zone
// kind shares: the region record, its changes with undo on the region row
// alone, and the line readers of the REGION, BOUND and DATA_NODE_OF_REGION
// sections.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/lines.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"
#include "shared/zone_record.hpp"

namespace py = pybind11;
namespace ser = nm::series;
namespace zn = nm::zone;
using nm::DbChangeSet;

namespace {

// Reads regions and changes them through pairs of functions: a builder makes the redo SQL, the
// undo SQL and a record for each, and an executor tests the request before it runs what the
// builder made. Python gets both: the underscored names only build and skip the executor's tests,
// the plain names test and execute. Set and delete take the old boundary for the undo from the
// stored row, so the region must exist when they build. The line readers at the end stand apart
// and work on text alone.
constexpr const char* kType = "region";

py::dict get_region_schema(py::object name) {
    nm::require_str(name, "name");
    return zn::schema({{"id", "str", false, true}, {"boundary", "tuple_list", false, false}});
}

py::dict get_region(py::object name, py::object id) { return zn::get_region(nm::require_str(name, "name"), id); }

// The default handle is null, which leaves "boundary" out of the record. Python's None is a
// non-null handle and would be stored as a value, so delete records omit the argument instead of
// passing None.
py::dict record(const char* marker, py::handle id, py::handle boundary = py::handle()) {
    py::dict fields;
    fields["id"] = id;
    if (boundary) fields["boundary"] = boundary;
    return ser::change_record(marker, kType, fields);
}

// The kind is passed as None, as the change set supplies just an id and a boundary. Neither the
// ring nor a taken id is tested here; add_region does that first.
DbChangeSet build_add(py::handle name, py::handle cs) {
    nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    py::object id = ser::item(op, "id"), boundary = ser::item(op, "boundary");
    std::string lit = nm::sql_literal(ser::text_of(id, "id"));
    return ser::built(zn::region_insert(lit, boundary, py::none()), zn::region_delete(lit),
                      record(nm::API_ADD, id, boundary),
                      record(nm::API_DELETE, id));
}

DbChangeSet build_set(py::handle name, py::handle cs) {
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    py::object id = ser::item(op, "id"), boundary = ser::item(op, "boundary");
    // Reads the boundary as it stands before the update runs; the undo SQL and the undo record are
    // both made from it.
    py::object old = ser::item(zn::get_region(project, id), "boundary");
    std::string lit = nm::sql_literal(ser::text_of(id, "id"));
    return ser::built(zn::region_update(lit, boundary), zn::region_update(lit, old),
                      record(nm::API_UPDATE, id, boundary), record(nm::API_UPDATE, id, old));
}

DbChangeSet build_delete(py::handle name, py::handle cs) {
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    py::object id = ser::item(op, "id");
    py::object old = ser::item(zn::get_region(project, id), "boundary");
    std::string lit = nm::sql_literal(ser::text_of(id, "id"));
    // The undo restores the row's kind too, on which the zone's member query depends.
    py::object kind = nm::db::read(project, "select r_type from region where id = " + lit)["r_type"];
    // The kind goes into the undo SQL alone. The undo record shows id and boundary, the same
    // fields as an ordinary add.
    return ser::built(zn::region_delete(lit), zn::region_insert(lit, old, kind), record(nm::API_DELETE, id),
                      record(nm::API_ADD, id, old));
}

// The region executors take the first operation without testing for an empty
// change set: its IndexError reaches the caller.
py::object add_region(py::object name, py::object cs) {
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    // The key test comes first, so the id is looked up below only in an operation that has one.
    // The ring test keeps a boundary that is no closed ring from reaching the builder.
    if (!ser::has_key(op, "id") || !zn::given_ring(op)) return zn::refused();
    // An existing region gives a non-empty mapping, so a taken id is refused here before any
    // insert is built.
    if (py::len(zn::get_region(project, ser::item(op, "id"))) != 0) return zn::refused();
    return zn::execute(project, build_add(name, cs));
}

py::object set_region(py::object name, py::object cs) {
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    if (!ser::has_key(op, "id") || !zn::given_ring(op)) return zn::refused();
    // The reverse of the test in add_region: an unknown id is refused, since build_set would find
    // no old boundary to restore.
    if (py::len(zn::get_region(project, ser::item(op, "id"))) == 0) return zn::refused();
    return zn::execute(project, build_set(name, cs));
}

py::object delete_region(py::object name, py::object cs) {
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    // No boundary is asked for, as build_delete reads the stored one for its undo.
    if (!ser::has_key(op, "id")) return zn::refused();
    if (py::len(zn::get_region(project, ser::item(op, "id"))) == 0) return zn::refused();
    return zn::execute(project, build_delete(name, cs));
}

// ---- model-file lines ----

std::string netimport_region(py::object line) {
    // The tokens are kept in a named variable because id is a reference that may point into them.
    // The line "R1 T1" gives an insert of R1 and T1 into _region; further tokens are ignored, and
    // the statement does not touch the table region.
    std::vector<std::string> tok = nm::split_tokens(nm::require_str(line, "line"));
    const std::string& id = nm::token_at(tok, 0, "region", "id");
    return "insert into _region (id, type) values (" + nm::sql_literal(id) + ", " +
           nm::sql_literal(nm::token_at(tok, 1, "region", "type")) + ");";
}

// The token list is a temporary, but it lives until the returned string has been made. BOUND and
// DATA_NODE_OF_REGION lines share this reader, which uses nothing after the first token.
std::string first_token(py::object line) {
    return nm::token_at(nm::split_tokens(nm::require_str(line, "line")), 0, "region", "id");
}

}  // namespace

PYBIND11_MODULE(zoneset, m) {
    m.doc() = "Regions: the shared zone polygons, their changes with undo, and the region section lines.";
    nm::ensure_database_module();
    // Loads zonegeom, and with it the modules that one imports, before any region function is
    // bound; an import error there stops this module too.
    py::module_::import("api.zonegeom");
    m.def("get_region_schema", &get_region_schema, py::arg("name"), nm::doc::schema("region").c_str());
    m.def("get_region", &get_region, py::arg("name"), py::arg("id"),
          "Takes the project name and a region id; returns {\"id\", \"boundary\" (a list of (x, y) points)}, or an "
          "empty mapping when there is no such region.");
    m.def(
        "_add_region", [](py::object n, py::object cs) { return build_add(n, cs); }, py::arg("name"), py::arg("cs"),
        nm::doc::builder("add", "region", "the new region's \"id\" and \"boundary\", a closed ring of (x, y) points")
            .c_str());
    m.def(
        "_set_region", [](py::object n, py::object cs) { return build_set(n, cs); }, py::arg("name"), py::arg("cs"),
        nm::doc::builder("update", "region",
                         "the region's \"id\" and its new \"boundary\", a closed ring of (x, y) points")
            .c_str());
    m.def(
        "_delete_region", [](py::object n, py::object cs) { return build_delete(n, cs); }, py::arg("name"),
        py::arg("cs"), nm::doc::builder("delete", "region", "the \"id\" of the region").c_str());
    nm::def_writer(
        m, "add_region", &add_region,
        nm::doc::writer("add", "region", "the new region's \"id\" and \"boundary\", a closed ring of (x, y) points",
                        "when it has no \"id\", the boundary is no closed ring or the id is taken"));
    nm::def_writer(m, "set_region", &set_region,
                   nm::doc::writer("update", "region",
                                   "the region's \"id\" and its new \"boundary\", a closed ring of (x, y) points",
                                   "when it has no \"id\", the boundary is no closed ring or there is no such region"));
    nm::def_writer(m, "delete_region", &delete_region,
                   nm::doc::writer("delete", "region", "the \"id\" of the region",
                                   "when it has no \"id\" or there is no such region"));
    m.def("netimport_region", &netimport_region, py::arg("line"),
          "Takes one REGION line of a model file (\"id type\"); returns the SQL text that registers the region.");
    m.def("netimport_bound", &first_token, py::arg("line"),
          "Takes one BOUND line of a model file; returns its first token, the region id.");
    m.def("netimport_regionnodes", &first_token, py::arg("line"),
          "Takes one DATA_NODE_OF_REGION line of a model file; returns its first token, the region id.");
}
