// api.xygraphs: curves, an id and type word registered in _curve with their
// points as ordered rows of `curves`; their changes with undo and the CURVES
// lines of both model-file layouts.
#include <pybind11/pybind11.h>

#include <map>
#include <string>
#include <vector>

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

namespace {

// Reads, changes and writes out curves, each held as one registry row in _curve with its points as
// rows of curves. A curve exists when its _curve row does, so reading and export both go by that
// row. The builders return SQL rather than run it: a redo text, an undo text and a change record
// for each direction. Set and delete read the stored curve first, since their undo is made from
// it. Points read back by _order, so the builders emit their inserts in list order.
constexpr const char* kType = "curve";

// The name is only checked; no project data is read. The nested "element" describes one point of
// the coords list.
py::dict get_curve_schema(py::object name) {
    nm::require_str(name, "name");
    py::dict point;
    point["x"] = ser::descriptor("float");
    point["y"] = ser::descriptor("float");
    py::dict coords = ser::descriptor("list");
    coords["element"] = point;
    py::dict s;
    s["id"] = ser::descriptor("str", false, true);
    s["c_type"] = ser::descriptor("str");
    s["coords"] = coords;
    return s;
}

py::dict point(double x, double y) {
    py::dict p;
    p["x"] = x;
    p["y"] = y;
    return p;
}

py::dict read_curve(const std::string& project, py::handle id) {
    std::string lit = nm::sql_literal(nm::require_str(id, "id"));
    // The registry row decides whether the curve exists. Without it the result is an empty
    // mapping, while a registered curve with no points gives its id and type with an empty coords
    // list.
    py::object reg = nm::db::try_read(project, "select * from _curve where id = " + lit);
    if (reg.is_none()) return py::dict();
    nm::PgResult r = nm::db::query(project, "select * from curves where id = " + lit + " order by _order");
    int xc = PQfnumber(r.raw(), "x"), yc = PQfnumber(r.raw(), "y");
    py::list coords;
    for (int i = 0; i < r.rows(); ++i) {
        // x is converted in a statement of its own, as C++ leaves the order of function arguments
        // open; this way x is handled before y.
        double x = ser::float_of(r.value(i, xc), "x");
        coords.append(point(x, ser::float_of(r.value(i, yc), "y")));
    }
    py::dict out;
    out["id"] = id;
    out["c_type"] = ser::item(reg, "type");
    out["coords"] = coords;
    return out;
}

py::dict get_curve(py::object name, py::object id) {
    std::string project = nm::require_str(name, "name");
    nm::require_str(id, "id");
    return read_curve(project, id);
}

// The arguments are pasted in as finished SQL text, so callers must quote the id and format the
// numbers first. No _order is given, so the sequence of the inserts matters.
std::string point_insert(const std::string& lit, const std::string& x, const std::string& y) {
    return "insert into curves (id, x, y) values (" + lit + ", " + x + ", " + y + ");";
}

// The registry statement, then one insert per point with its values as given.
std::string with_points(std::string sql, const std::string& lit, py::handle coords) {
    for (auto p : coords) {
        std::string x = ser::given_number_sql(ser::item(p, "x"));
        std::string y = ser::given_number_sql(ser::item(p, "y"));
        sql += "\n" + point_insert(lit, x, y);
    }
    return sql;
}

// A type both layouts have a word for (the version-3 type line "<id> <type>"
// would otherwise read back as a point), in any case as the reader takes it.
void check_type(const ser::Target& t) {
    nm::check_word_item(t.op, "c_type", false);
    std::vector<std::string> types;
    // The allowed words come from the curve_types list bound when the module loads, so a type
    // added there is accepted here as well.
    for (auto w : nm::import_cached("api.xygraphs").attr("curve_types")) types.push_back(w.cast<std::string>());
    nm::check_word_among(t.op, "c_type", types, std::string(kType) + " " + py::str(t.id).cast<std::string>());
}

std::string type_sql(py::handle c_type) { return nm::sql_literal(ser::text_of(c_type, "c_type")); }

// Points go before the registry row, so that no point is left without its registered curve between
// the two statements.
std::string drop_sql(const std::string& lit) {
    return "delete from curves where id = " + lit + ";\ndelete from _curve where id = " + lit + ";";
}

std::string register_sql(const std::string& lit, py::handle c_type) {
    return "insert into _curve (id, type) values (" + lit + ", " + type_sql(c_type) + ");";
}

py::dict id_only(py::handle id) {
    py::dict d;
    d["id"] = id;
    return d;
}

// Each coordinate is converted to a double once and used in both the SQL and the record, so the
// two agree. Three points give a redo of four statements, one registration and three inserts; the
// undo is the two deletes of drop_sql however many points there are.
DbChangeSet build_add(py::handle name, py::handle cs) {
    ser::Target t = ser::target_of(name, cs);
    check_type(t);
    py::dict fresh;
    fresh["id"] = t.id;
    fresh["c_type"] = ser::item(t.op, "c_type");
    std::string redo = register_sql(t.lit, fresh["c_type"]);
    py::list coords;
    for (auto p : ser::take_list(ser::item(t.op, "coords"))) {
        double x = ser::float_of(ser::item(p, "x"), "x");
        double y = ser::float_of(ser::item(p, "y"), "y");
        redo += "\n" + point_insert(t.lit, nm::number_text(x), nm::number_text(y));
        coords.append(point(x, y));
    }
    fresh["coords"] = coords;
    return ser::built(redo, drop_sql(t.lit), ser::change_record(nm::API_ADD, kType, fresh),
                      ser::change_record(nm::API_DELETE, kType, id_only(t.id)));
}

// A field missing from the change set is taken from the stored curve, but the points are rewritten
// in any case: changing only the type of a curve with two points still gives one delete, one
// update and two inserts.
DbChangeSet build_set(py::handle name, py::handle cs) {
    ser::Target t = ser::target_of(name, cs);
    check_type(t);
    py::dict old = read_curve(t.project, t.id);
    py::object old_type = ser::item(old, "c_type");
    py::dict fresh;
    fresh["id"] = t.id;
    fresh["coords"] = ser::has_key(t.op, "coords") ? ser::take_items(ser::item(t.op, "coords"))
                                                   : ser::item(old, "coords");
    fresh["c_type"] = ser::has_key(t.op, "c_type") ? ser::item(t.op, "c_type") : old_type;
    // One template serves both directions: the new values give the redo, the old ones the undo.
    // Clearing the points first keeps the previous rows from mixing with the reinserted list.
    auto sql = [&](py::handle c_type, py::handle coords) {
        return with_points("delete from curves where id = " + t.lit + ";\nupdate _curve set type = " +
                               type_sql(c_type) + " where id = " + t.lit + ";",
                           t.lit, coords);
    };
    return ser::built(sql(fresh["c_type"], fresh["coords"]), sql(old_type, old["coords"]),
                      ser::change_record(nm::API_UPDATE, kType, fresh), ser::change_record(nm::API_UPDATE, kType, old));
}

DbChangeSet build_delete(py::handle name, py::handle cs) {
    ser::Target t = ser::target_of(name, cs);
    py::dict old = read_curve(t.project, t.id);
    // The undo registers the curve before its points and inserts them in the order they were read,
    // so the list comes back in its old sequence.
    std::string undo = with_points(register_sql(t.lit, ser::item(old, "c_type")), t.lit, old["coords"]);
    return ser::built(drop_sql(t.lit), undo, ser::change_record(nm::API_DELETE, kType, id_only(t.id)),
                      ser::change_record(nm::API_ADD, kType, old));
}

std::string netimport_curve(py::object line) { return nm::import::line_sql(line, &nm::import::curve_rows); }

// Each registered curve as one block: its type line (";TYPE:" or "<id> TYPE"),
// then its points in _order. The points of all curves come in one query.
py::list export_lines(py::object name, bool v3) {
    std::string project = nm::require_str(name, "name");
    nm::PgResult reg = nm::db::query(project, "select * from _curve");
    // The subquery leaves out points whose id has no registry row. The sort runs over all curves
    // together, yet each curve's own points stay in order when they are split by id below.
    nm::PgResult pts =
        nm::db::query(project, "select * from curves where id in (select id from _curve) order by _order");
    // The underscore in py_ is needed: a plain py would hide the namespace alias that the loops
    // below use.
    int pi = PQfnumber(pts.raw(), "id"), px = PQfnumber(pts.raw(), "x"), py_ = PQfnumber(pts.raw(), "y");
    std::map<std::string, std::vector<std::string>> points;
    for (int i = 0; i < pts.rows(); ++i) {
        std::string id = py::str(pts.value(i, pi)).cast<std::string>();
        points[id].push_back(id + " " + nm::number_text(ser::float_of(pts.value(i, px), "x")) + " " +
                             nm::number_text(ser::float_of(pts.value(i, py_), "y")));
    }
    int ri = PQfnumber(reg.raw(), "id"), rt = PQfnumber(reg.raw(), "type");
    py::list out;
    for (int i = 0; i < reg.rows(); ++i) {
        std::string id = py::str(reg.value(i, ri)).cast<std::string>();
        std::string type = py::str(reg.value(i, rt)).cast<std::string>();
        // For id C1 and type PUMP this gives "C1 PUMP" in version 3 and ";PUMP:" in version 2.
        out.append(py::str(v3 ? id + " " + type : ";" + type + ":"));
        // For a curve without points the lookup makes an empty entry, so just its type line is
        // written.
        for (const auto& line : points[id]) out.append(py::str(line));
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(xygraphs, m) {
    m.doc() = "Curves: typed ordered point lists with undo, and their model-file lines.";
    nm::ensure_database_module();
    ser::bind_public_names(m, "api.database");

    ser::bind_words(m,
                    {{"CURVE_TYPE_PUMP", "PUMP"},
                     {"CURVE_TYPE_EFFICIENCY", "EFFICIENCY"},
                     {"CURVE_TYPE_VOLUME", "VOLUME"},
                     {"CURVE_TYPE_HEADLOSS", "HEADLOSS"}},
                    "curve_types");

    m.def("get_curve_schema", &get_curve_schema, py::arg("name"), nm::doc::schema("curve").c_str());
    m.def("get_curve", &get_curve, py::arg("name"), py::arg("id"),
          "Takes the project name and a curve id; returns {\"id\", \"c_type\", \"coords\": its points as a list of "
          "{\"x\", \"y\"}}, or an empty mapping when there is no such curve.");
    ser::bind_changes(m, "curve", read_curve, build_add, build_set, build_delete,
                      "\"c_type\", its type word, and \"coords\", its points as a list of {\"x\", \"y\"}");
    m.def("netimport_curve", &netimport_curve, py::arg("line"), nm::doc::import_line("curve").c_str());
    m.def("netexport_curve", [](py::object n) { return export_lines(n, false); }, py::arg("name"),
          "Takes the project name; returns the CURVES lines of every stored curve in the version-2 layout.");
    m.def("netexport_curve_v3", [](py::object n) { return export_lines(n, true); }, py::arg("name"),
          "Takes the project name; returns the CURVES lines of every stored curve in the version-3 layout, with its "
          "type.");
}
