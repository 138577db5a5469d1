// api.meterzones: district metering areas, zones with a polygon, a member
// list and a place in a tree of areas (`region` row plus `region_dma` row),
// their reads with the computed nesting level, and their changes with undo.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"
#include "shared/zone_make.hpp"
#include "shared/zone_record.hpp"

namespace py = pybind11;
namespace ser = nm::series;
namespace zn = nm::zone;

namespace {

// Keeps district metering areas as a tree, leaving the common zone work to the zn helpers, which
// are steered by kKind. The code here adds the nesting level, worked out from the parent chain at
// each read, and the rules of the tree. A writer parses the request, compares it with the stored
// area, fills in and checks fields, and only then has a change built and executed. A parent must
// exist, may not close a cycle, and cannot be deleted while it has children, since the walks up
// the tree depend on intact links.
const zn::ZoneKind kKind{"district_metering_area",
                         "DMA",
                         "region_dma",
                         {{"parent", zn::Form::OptText}, {"nodes", zn::Form::Members}},
                         {"parent", "nodes"}};

// The level is one more than the number of ancestors: a root has 1, its child 2, a grandchild 3.
py::dict read_area(const std::string& project, py::handle id) {
    py::dict area = zn::read_zone(kKind, project, id);
    // Returned before the level is set, because callers take an empty mapping to mean that there
    // is no such area. A level added here would make a missing area look present.
    if (py::len(area) == 0) return area;
    area["level"] = 1 + static_cast<long long>(nm::zonemake::area_ancestors(project, id).size());
    return area;
}

py::dict get_schema(py::object name) {
    nm::require_str(name, "name");
    return zn::schema({{"id", "str", false, true},
                       {"boundary", "tuple_list", false, false},
                       {"parent", "str", true, false},
                       {"level", "int", false, true}});
}

// Besides serving Python callers, this is the existence test of the writers, which look at the
// length of the result.
py::dict get_area(py::object name, py::object id) {
    std::string project = nm::require_str(name, "name");
    nm::require_str(id, "id");
    return read_area(project, id);
}

py::list get_ids(py::object name) { return zn::zone_ids(kKind, nm::require_str(name, "name")); }

// Each area is read on its own, with its own walk up the parent chain, so the cost grows with the
// number of areas and the depth of the tree.
py::list get_all(py::object name) {
    std::string project = nm::require_str(name, "name");
    py::list out;
    for (auto id : zn::zone_ids(kKind, project)) out.append(read_area(project, id));
    return out;
}

// Asks region_dma directly and not through read_area, so a child row whose region row is gone
// still counts as a child.
bool has_child(py::object name, py::object parent) {
    std::string project = nm::require_str(name, "name");
    std::string sql = "select * from region_dma where parent = " + nm::sql_literal(nm::require_str(parent, "parent"));
    return !nm::db::try_read(project, sql).is_none();
}

bool descendant_of(const std::string& project, py::handle descendant, py::handle ancestor) {
    // The chain is walked with the ancestor given as third argument, and the answer is whether its
    // last entry is that ancestor. The test for an empty chain has to come first, as back() may
    // not be called on an empty container.
    auto chain = nm::zonemake::area_ancestors(project, descendant, ancestor);
    return !chain.empty() && chain.back().equal(ancestor);
}

bool is_descendant_of(py::object name, py::object descendant, py::object ancestor) {
    std::string project = nm::require_str(name, "name");
    nm::require_str(descendant, "descendant");
    nm::require_str(ancestor, "ancestor");
    return descendant_of(project, descendant, ancestor);
}


// A parent other than None must read as an area.
bool parent_exists(const std::string& project, py::handle op) {
    // Reads the key without testing for it, so both callers put a parent into the operation
    // beforehand if none was given.
    py::object parent = ser::item(op, "parent");
    return parent.is_none() || py::len(get_area(py::str(project), parent)) != 0;
}

py::object add_area(py::object name, py::object cs) {
    zn::Request r = zn::request_of(name, cs);
    if (r.op.is_none() || !ser::has_key(r.op, "id")) return zn::refused();
    // The id must still be free; changing an existing area is left to set_area.
    if (py::len(get_area(name, ser::item(r.op, "id"))) != 0) return zn::refused();
    if (!zn::given_ring(r.op)) return zn::refused();
    // Without a parent the new area becomes a root. The default must be in place before
    // parent_exists reads the key.
    if (!ser::has_key(r.op, "parent")) r.op["parent"] = py::none();
    if (!parent_exists(r.project, r.op)) return zn::refused();
    if (!zn::members_or(r.project, r.op, py::list())) return zn::refused();
    return zn::execute(r.project, zn::build_add(kKind, name, cs));
}

// Fields that are not given fall back on the stored area, and the checks run after that. A parent
// taken over from the stored area is therefore tested just like a new one.
py::object set_area(py::object name, py::object cs) {
    zn::Request r = zn::request_of(name, cs);
    if (r.op.is_none() || !ser::has_key(r.op, "id")) return zn::refused();
    py::object id = ser::item(r.op, "id");
    py::dict stored = get_area(name, id);
    if (py::len(stored) == 0) return zn::refused();
    if (!zn::ring_or_stored(r.op, stored)) return zn::refused();
    if (!ser::has_key(r.op, "parent")) r.op["parent"] = stored["parent"];
    if (!parent_exists(r.project, r.op)) return zn::refused();
    // The area itself or one of its descendants as its parent would close a
    // cycle in the parent tree, which the level and descendant walks rely on.
    py::object parent = ser::item(r.op, "parent");
    // With A the parent of B and B the parent of C, giving A the parent C is refused, because A is
    // on C's chain. The equality test covers an area named as its own parent, which its chain of
    // ancestors would not show.
    if (!parent.is_none() && (parent.equal(id) || descendant_of(r.project, parent, id))) return zn::refused();
    if (!zn::members_or(r.project, r.op, stored["nodes"])) return zn::refused();
    return zn::execute(r.project, zn::build_set(kKind, name, cs));
}

// A region_dma row whose region row is gone (the region deleted on its own)
// is no area, yet its delete removes the leftover row, so that it neither
// stays behind nor keeps a new area of its id from being stored whole.
py::object delete_leftover(const zn::Request& r, py::handle id) {
    std::string lit = nm::sql_literal(nm::str_of(id));
    // The "not exists" clause limits the match to a row without its region, so a complete area
    // cannot be removed by this path.
    py::object row = nm::db::try_read(r.project, "select parent, nodes from region_dma where id = " + lit +
                                                     " and not exists (select 1 from region where region.id = " + lit +
                                                     ")");
    // A leftover row that other areas still name as their parent stays, as deleting it would cut
    // their chains.
    if (row.is_none() || has_child(py::str(r.project), py::str(nm::str_of(id)))) return zn::refused();
    py::object parent = row["parent"];
    // The undo puts back only the region_dma row, since the region row was already gone before
    // this delete. A missing parent is written as the bare word null.
    std::string undo = "insert into region_dma (id, parent, nodes) values (" + lit + ", " +
                       (parent.is_none() ? std::string("null") : nm::sql_literal(nm::str_of(parent))) + ", " +
                       nm::sql_literal(nm::str_of(row["nodes"])) + ");";
    py::dict key, restored;
    key["id"] = id;
    restored["id"] = id;
    restored["parent"] = parent;
    // The change record carries the members in parsed form, while the SQL undo above writes the
    // stored text back as it was.
    restored["nodes"] = zn::parse_members(row["nodes"]);
    return zn::execute(r.project, ser::built("delete from region_dma where id = " + lit + ";", undo,
                                             ser::change_record(nm::API_DELETE, kKind.type_word, key),
                                             ser::change_record(nm::API_ADD, kKind.type_word, restored)));
}

// An id that reads as no area is not refused at once but handed to delete_leftover, which refuses
// it if there is no leftover row either. Because children block a delete, a whole branch has to be
// removed from its deepest areas upwards.
py::object delete_area(py::object name, py::object cs) {
    zn::Request r = zn::request_of(name, cs);
    if (r.op.is_none() || !ser::has_key(r.op, "id")) return zn::refused();
    py::dict stored = get_area(name, ser::item(r.op, "id"));
    if (py::len(stored) == 0) return delete_leftover(r, ser::item(r.op, "id"));
    if (has_child(name, stored["id"])) return zn::refused();
    return zn::execute(r.project, zn::build_delete(kKind, name, cs));
}

}  // namespace

PYBIND11_MODULE(meterzones, m) {
    m.doc() = "District metering areas: records with their nesting level, the parent tree, changes with undo.";
    nm::ensure_database_module();
    // These imports are made for their effect, as the results are dropped. If one of them fails,
    // loading this module fails with it, before any function can be called.
    py::module_::import("api.zonegeom");
    py::module_::import("api.zoneset");
    py::module_::import("api.elemquery");
    zn::bind_builders(m, kKind);
    m.def("get_district_metering_area_schema", &get_schema, py::arg("name"),
          nm::doc::schema("district_metering_area").c_str());
    m.def("get_district_metering_area", &get_area, py::arg("name"), py::arg("id"),
          "Takes the project name and an area id; returns {\"id\", \"boundary\", \"parent\", \"nodes\", \"level\"}, or "
          "an empty mapping when there is no such area.");
    nm::def_writer(
        m, "set_district_metering_area", &set_area,
        nm::doc::writer(
            "update", "district_metering_area",
            "the area's \"id\" and the fields to change among \"boundary\" (a closed ring), \"parent\", \"nodes\"",
            "when it has no \"id\", there is no such area, or the ring, parent (no own descendant) or nodes do not "
            "hold"));
    nm::def_writer(m, "add_district_metering_area", &add_area,
                   nm::doc::writer("add", "district_metering_area",
                                   "the new area's \"id\", \"boundary\" (a closed ring of (x, y) points) and "
                                   "optionally \"parent\" and \"nodes\"",
                                   "when it has no \"id\", the id is taken, or the ring, parent or nodes do not hold"));
    m.def("_has_child", &has_child, py::arg("name"), py::arg("parent"),
          "Takes the project name and an area id (parent); returns True when some district metering area names it as "
          "its parent.");
    m.def("is_descendant_of", &is_descendant_of, py::arg("name"), py::arg("descendant"), py::arg("ancestor"),
          "Takes the project name and two area ids, descendant and ancestor; returns True when the ancestor is on the "
          "descendant's parent chain.");
    nm::def_writer(m, "delete_district_metering_area", &delete_area,
                   nm::doc::writer("delete", "district_metering_area", "the \"id\" of the area",
                                   "when it has no \"id\", there is no such area or it has child areas"));
    m.def("get_all_district_metering_area_ids", &get_ids, py::arg("name"),
          nm::doc::id_listing("district_metering_area").c_str());
    m.def("get_all_district_metering_areas", &get_all, py::arg("name"),
          nm::doc::listing("district_metering_area").c_str());
}
