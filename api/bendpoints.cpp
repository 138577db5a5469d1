// api.bendpoints: the bend points of links (table `vertices`, one row per
// point, ordered by the database-assigned `_order`): the vertex record, its
// changes with undo, the cascade command of a deleted link and the VERTICES
// lines of the model file.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/coords.hpp"
#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/import_rows.hpp"
#include "shared/lines.hpp"
#include "shared/model_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace ser = nm::series;
using nm::DbChangeSet;
using nm::series::descriptor;

namespace {

// Stores the bend points of a link as one ordered list that is replaced as a whole, never point by
// point. Add, update and delete all go through rewrite, which reads the stored points, then makes
// a redo text from the operation and an undo text from what was read. The builders differ in the
// id check, in the point list they pass and in the operation marker they put on the two records
// afterwards. Execution is a separate last step, so the same builders also serve the bindings that
// just return the change.
constexpr const char* kType = "vertex";

py::dict get_vertex_schema(py::object name) {
    nm::require_str(name, "name");
    py::dict link = descriptor("str", false, true);
    py::dict element;
    element["x"] = descriptor("float");
    element["y"] = descriptor("float");
    py::dict coords = descriptor("list");
    // The shape of one list item is nested under "element", beside the list's own descriptor.
    coords["element"] = element;
    py::dict s;
    s["link"] = link;
    s["coords"] = coords;
    return s;
}

py::dict point(double x, double y) { return nm::coords::coord_dict({x, y}); }

// {"link": link, "coords": [{"x", "y"}, ...]} in _order order.
py::dict read_vertex(const std::string& project, py::handle link) {
    std::string lit = nm::sql_literal(nm::require_str(link, "link"));
    // The sequence of points is the shape of the link, and SQL promises no row order without the
    // order by.
    nm::PgResult r = nm::db::query(project, "select * from vertices where link = " + lit + " order by _order");
    // With select * the column positions depend on the table, so they are looked up by name, once
    // before the loop.
    int xc = PQfnumber(r.raw(), "x"), yc = PQfnumber(r.raw(), "y");
    py::list coords;
    for (int i = 0; i < r.rows(); ++i)
        coords.append(point(ser::float_of(r.value(i, xc), "x"), ser::float_of(r.value(i, yc), "y")));
    py::dict out;
    // A link without rows still gives a full record, with an empty list, so callers need no
    // special case for it.
    out["link"] = link;
    out["coords"] = coords;
    return out;
}

// The insert leaves out _order, which the database assigns, so the order in which these statements
// run becomes the order of the points.
std::string point_insert(const std::string& lit, double x, double y) {
    return "insert into vertices (link, x, y) values (" + lit + ", " + nm::number_text(x) + ", " +
           nm::number_text(y) + ");";
}

// {"type": "vertex"} followed by the record's keys.
py::dict typed(const py::dict& record) {
    // Works on a new dict, which puts "type" first and leaves the given record as it was.
    py::dict out;
    out["type"] = kType;
    for (auto item : record) out[item.first] = item.second;
    return out;
}

// The prefix merged into the record in place: its entries after the record's keys.
void merge_marker(py::handle record, const char* marker) {
    // The borrowed reference points to the same dict, so the marker lands in the change set's own
    // record and not in a copy.
    py::reinterpret_borrow<py::dict>(record)["operation"] = marker;
}

// The link's points written anew. An add or an update names the link of new
// points: one a model file can carry (`check`); a delete writes none.
DbChangeSet rewrite(py::handle name, py::handle cs, bool check) {
    // For stored points (0,0) and new points (1,2), (3,4), redo is the delete followed by two
    // inserts, and undo is the same delete followed by the insert of (0,0). Nothing is executed
    // here.
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    if (check) nm::check_id_item(op, "link", false);
    py::object link = ser::item(op, "link");
    // Read before anything is changed: the undo text and the undo record both come from this
    // state.
    py::dict old = read_vertex(project, link);
    std::string lit = nm::sql_literal(nm::text_form(link, "link"));

    // Both texts open with this delete, so each direction starts from a link without points and
    // can't leave old ones between the new.
    std::string del = "delete from vertices where link = " + lit + ";";
    std::string redo = del;
    py::list coords;
    for (auto p : ser::take_list(ser::item(op, "coords"))) {
        // The coordinates are converted once and used for both the SQL and the record, so the two
        // agree even when the caller gave numbers in another form.
        double x = ser::float_of(ser::item(p, "x"), "x");
        double y = ser::float_of(ser::item(p, "y"), "y");
        redo += "\n" + point_insert(lit, x, y);
        coords.append(point(x, y));
    }
    std::string undo = del;
    // The old points go back in the order they were read. They get new _order values from the
    // database, but their sequence is kept.
    for (auto p : py::list(old["coords"]))
        undo += "\n" + point_insert(lit, p["x"].cast<double>(), p["y"].cast<double>());

    py::dict fresh;
    fresh["link"] = link;
    fresh["coords"] = coords;
    py::list redo_cs, undo_cs;
    // The records carry a type but no operation yet; that is added by the caller, which knows what
    // kind of change it is.
    redo_cs.append(typed(fresh));
    undo_cs.append(typed(old));
    return DbChangeSet{redo, undo, redo_cs, undo_cs};
}

DbChangeSet build_set(py::handle name, py::handle cs) { return rewrite(name, cs, true); }

// An add is a replace with other markers: points the link already has are deleted by redo and put
// back by undo.
DbChangeSet build_add(py::handle name, py::handle cs) {
    DbChangeSet out = build_set(name, cs);
    merge_marker(out.redo_cs[0], nm::API_ADD);
    merge_marker(out.undo_cs[0], nm::API_DELETE);
    return out;
}

DbChangeSet build_delete(py::handle name, py::handle cs) {
    // The name is checked before the next statement changes the caller's operation.
    nm::require_str(name, "name");
    // The caller's own operation gets the empty point list.
    ser::first_operation(cs)[py::str("coords")] = py::list();
    // With the list emptied, rewrite adds no insert to redo, which is then the bare delete, while
    // undo still restores the stored points. The id check is off, so a link can be cleared
    // whatever its id looks like.
    DbChangeSet out = rewrite(name, cs, false);
    merge_marker(out.redo_cs[0], nm::API_DELETE);
    merge_marker(out.undo_cs[0], nm::API_ADD);
    return out;
}

py::object execute(py::handle name, DbChangeSet built) {
    return py::cast(nm::db::execute_command(nm::require_str(name, "name"), built));
}

// Returns a command and executes nothing. The query just tests whether the link has points; the
// command names no "coords", since build_delete sets that key itself.
py::object delete_vertex_by_link(py::object name, py::object link) {
    std::string project = nm::require_str(name, "name");
    std::string id = nm::require_str(link, "link");
    if (nm::db::try_read(project, "select * from vertices where link = " + nm::sql_literal(id)).is_none())
        return py::cast(nm::ChangeSet());
    py::dict command;
    command["operation"] = nm::API_DELETE;
    command["type"] = kType;
    command["link"] = link;
    return py::cast(nm::ChangeSet(command));
}

py::list get_all_vertex_links(py::object name) {
    // There is one row per point, so a link with three bend points appears three times in the
    // result.
    nm::PgResult r = nm::db::query(nm::require_str(name, "name"), "select link from vertices order by link");
    py::list out;
    for (int i = 0; i < r.rows(); ++i) out.append(py::str(r.value(i, 0)));
    return out;
}

std::string netimport_vertex(py::object line) { return nm::import::line_sql(line, &nm::import::vertex_rows); }

py::list netexport_vertex(py::object name) {
    // Ordering the whole table by _order keeps each link's points in sequence. Lines of different
    // links may alternate, which does no harm because each line names its link.
    nm::PgResult r = nm::db::query(nm::require_str(name, "name"), "select * from vertices order by _order");
    int lc = PQfnumber(r.raw(), "link"), xc = PQfnumber(r.raw(), "x"), yc = PQfnumber(r.raw(), "y");
    py::list out;
    for (int i = 0; i < r.rows(); ++i) {
        std::string line = py::str(r.value(i, lc)).cast<std::string>() + " " +
                           py::str(r.value(i, xc)).cast<std::string>() + " " +
                           py::str(r.value(i, yc)).cast<std::string>();
        out.append(py::str(line));
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(bendpoints, m) {
    m.doc() = "Link bend points: ordered point lists with undo, and VERTICES lines.";
    nm::ensure_database_module();
    ser::bind_public_names(m, "api.database");

    m.def("get_vertex_schema", &get_vertex_schema, py::arg("name"), nm::doc::schema("vertex").c_str());
    m.def(
        "get_vertex",
        [](py::object name, py::object link) {
            std::string project = nm::require_str(name, "name");
            nm::require_str(link, "link");
            return read_vertex(project, link);
        },
        py::arg("name"), py::arg("link"),
        "Takes the project name and a link id; returns {\"link\": the id, \"coords\": its bend points as a list of "
        "{\"x\", \"y\"} in order}, the list empty when it has none.");
    m.def(
        "get_all_vertices",
        [](py::object name) { return nm::db::read_all(nm::require_str(name, "name"), "select * from vertices order by link"); },
        py::arg("name"),
        "Takes the project name; returns every stored bend point row (link, x, y and their order) as mappings, by "
        "link.");
    m.def("get_all_vertex_links", &get_all_vertex_links, py::arg("name"),
          "Takes the project name; returns the link id of every stored bend point, by link, as a list of texts.");

    const std::string points = "\"link\" (the link id) and \"coords\", its points as a list of {\"x\", \"y\"}";
    const std::string gone = "\"link\", the link whose points go (its \"coords\" set to [])";
    // This binding returns the change with no "operation" key in its records, unlike the add and
    // delete builders below.
    m.def("_set_vertex", [](py::object n, py::object cs) { return build_set(n, cs); }, py::arg("name"), py::arg("cs"),
          nm::doc::builder("replace", "vertex_list", points).c_str());
    m.def("_add_vertex", [](py::object n, py::object cs) { return build_add(n, cs); }, py::arg("name"), py::arg("cs"),
          nm::doc::builder("add", "vertex_list", points).c_str());
    m.def("_delete_vertex", [](py::object n, py::object cs) { return build_delete(n, cs); }, py::arg("name"),
          py::arg("cs"), nm::doc::builder("delete", "vertex_list", gone).c_str());
    nm::def_writer(m, "set_vertex", [](py::object n, py::object cs) {
        DbChangeSet built = build_set(n, cs);
        // Undoing a replace is again a replace, so both directions are marked as updates. The
        // marker has to be set before execution, since build_set leaves it out.
        merge_marker(built.redo_cs[0], nm::API_UPDATE);
        merge_marker(built.undo_cs[0], nm::API_UPDATE);
        return execute(n, built);
    }, nm::doc::writer("replace", "vertex_list", points, ""));
    nm::def_writer(m, "add_vertex", [](py::object n, py::object cs) { return execute(n, build_add(n, cs)); },
                   nm::doc::writer("add", "vertex_list", points, ""));
    nm::def_writer(m, "delete_vertex", [](py::object n, py::object cs) { return execute(n, build_delete(n, cs)); },
                   nm::doc::writer("delete", "vertex_list", gone, ""));
    m.def("delete_vertex_by_link", &delete_vertex_by_link, py::arg("name"), py::arg("link"),
          "Takes the project name and a link id; returns the change set (not executed) that deletes the link's bend "
          "points, empty when it has none.");

    m.def("netimport_vertex", &netimport_vertex, py::arg("line"), nm::doc::import_line("vertex").c_str());
    m.def("netexport_vertex", &netexport_vertex, py::arg("name"), nm::doc::export_lines("vertex").c_str());
}
