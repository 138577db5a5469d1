// api.multseries: time patterns, an id registered in _pattern with its factors
// as ordered rows of `patterns`; their changes with undo and the PATTERNS lines
// of both model-file layouts.
#include <pybind11/pybind11.h>

#include <string>
#include <unordered_set>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/import_rows.hpp"
#include "shared/lines.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace ser = nm::series;
using nm::DbChangeSet;

namespace {

// Kind name written into each change record built below, for the change and for its undo alike.
constexpr const char* kType = "pattern";

py::dict get_pattern_schema(py::object name) {
    nm::require_str(name, "name");
    py::dict s;
    s["id"] = ser::descriptor("str", false, true);
    s["factors"] = ser::descriptor("float_list");
    return s;
}

// Registration in _pattern decides whether the pattern exists, not its factor rows. An unknown id
// gives an empty dict, while a registered id without rows gives its id and an empty "factors"
// list, so callers can tell the two apart.
py::dict read_pattern(const std::string& project, py::handle id) {
    std::string lit = nm::sql_literal(nm::require_str(id, "id"));
    if (nm::db::try_read(project, "select * from _pattern where id = " + lit).is_none()) return py::dict();
    // List order is carried by _order alone; without the sort the database could return the
    // multipliers in any order.
    nm::PgResult r = nm::db::query(project, "select * from patterns where id = " + lit + " order by _order");
    int fc = PQfnumber(r.raw(), "factor");
    py::list factors;
    for (int i = 0; i < r.rows(); ++i) factors.append(py::float_(ser::float_of(r.value(i, fc), "factor")));
    py::dict out;
    out["id"] = id;
    out["factors"] = factors;
    return out;
}

// Checks the id before read_pattern is called; the change builders call read_pattern directly.
py::dict get_pattern(py::object name, py::object id) {
    std::string project = nm::require_str(name, "name");
    nm::require_str(id, "id");
    return read_pattern(project, id);
}

// "insert into patterns ..." for each factor, each on its own line after `head`.
std::string factor_inserts(std::string sql, const std::string& lit, py::handle factors) {
    for (auto f : factors) {
        // An empty head gets no leading line break, so the text starts straight at the first
        // insert. With no factors the head comes back unchanged.
        if (!sql.empty()) sql += "\n";
        // The insert names no _order, so the sequence of the factors rests on these statements
        // running in list order.
        sql += "insert into patterns (id, factor) values (" + lit + ", " + ser::given_number_sql(f) + ");";
    }
    return sql;
}

// A null handle leaves the "factors" key out, as the delete records need. An empty list is not a
// null handle and is still recorded.
py::dict fields(py::handle id, py::handle factors) {
    py::dict d;
    d["id"] = id;
    if (factors) d["factors"] = factors;
    return d;
}

// Factor rows go first and the id last, the reverse of the order in which build_add stores them.
std::string drop_sql(const std::string& lit) {
    return "delete from patterns where id = " + lit + ";\ndelete from _pattern where id = " + lit + ";";
}

// Serves as the head for factor_inserts in build_add and in the undo of build_delete, so the id is
// registered before its factors.
std::string register_sql(const std::string& lit) { return "insert into _pattern (id) values (" + lit + ");"; }

// Hands over the forward SQL, the undo SQL and then the matching two records. Adding a pattern
// with two factors gives one insert into _pattern and two into patterns; its undo is the two
// deletes of drop_sql.
DbChangeSet build_add(py::handle name, py::handle cs) {
    ser::Target t = ser::target_of(name, cs);
    py::object factors = ser::take_items(ser::item(t.op, "factors"));
    return ser::built(factor_inserts(register_sql(t.lit), t.lit, factors), drop_sql(t.lit),
                      ser::change_record(nm::API_ADD, kType, fields(t.id, factors)),
                      ser::change_record(nm::API_DELETE, kType, fields(t.id, {})));
}

// Replaces the whole factor list instead of editing rows: both directions clear the rows of the id
// and insert a full list, so going from three factors to two leaves no third row behind. The row
// in _pattern is not touched.
DbChangeSet build_set(py::handle name, py::handle cs) {
    ser::Target t = ser::target_of(name, cs);
    py::dict old = read_pattern(t.project, t.id);
    py::object old_factors = ser::item(old, "factors");
    // A change without "factors" falls back to the stored list, so the same values are written
    // again rather than cleared.
    py::object factors =
        ser::has_key(t.op, "factors") ? ser::take_items(ser::item(t.op, "factors")) : old_factors;
    std::string clear = "delete from patterns where id = " + t.lit + ";";
    return ser::built(factor_inserts(clear, t.lit, factors), factor_inserts(clear, t.lit, old_factors),
                      ser::change_record(nm::API_UPDATE, kType, fields(t.id, factors)),
                      ser::change_record(nm::API_UPDATE, kType, old));
}

// The stored factors are read while they still exist, because the undo text has to carry them all:
// it registers the id again and then inserts each old factor.
DbChangeSet build_delete(py::handle name, py::handle cs) {
    ser::Target t = ser::target_of(name, cs);
    py::dict old = read_pattern(t.project, t.id);
    std::string undo = factor_inserts(register_sql(t.lit), t.lit, ser::item(old, "factors"));
    return ser::built(drop_sql(t.lit), undo, ser::change_record(nm::API_DELETE, kType, fields(t.id, {})),
                      ser::change_record(nm::API_ADD, kType, old));
}

std::string netimport_pattern(py::object line, py::object fixed) {
    std::string text = nm::require_str(line, "line");
    // Takes any Python object by its truth value, not just a bool. A result of -1 means that the
    // object's own truth test raised, and that Python error is passed on.
    int truth = PyObject_IsTrue(fixed.ptr());
    if (truth < 0) throw py::error_already_set();
    nm::import::Rows rows;
    nm::import::pattern_rows(text, truth != 0, rows);
    return nm::import::rows_sql(rows);
}

// Every factor row in _order across all patterns; with `headers`, each
// pattern's first row is preceded by "<id> FIXED".
py::list export_lines(py::object name, bool headers) {
    std::string project = nm::require_str(name, "name");
    // Sorted by _order alone, not by id, so rows of different patterns may alternate. A pattern
    // registered without factors has no row here and therefore yields no line, not even a header.
    nm::PgResult r = nm::db::query(project, "select * from patterns order by _order");
    int ic = PQfnumber(r.raw(), "id"), fc = PQfnumber(r.raw(), "factor");
    std::unordered_set<std::string> seen;
    py::list out;
    for (int i = 0; i < r.rows(); ++i) {
        std::string id = py::str(r.value(i, ic)).cast<std::string>();
        // The insert succeeds only at the first sight of an id, which gives one header per
        // pattern. Two rows of A and one of B make five lines: "A FIXED", two for A, "B FIXED",
        // one for B.
        if (headers && seen.insert(id).second) out.append(py::str(id + " FIXED"));
        out.append(py::str(id + " " + nm::number_text(ser::float_of(r.value(i, fc), "factor"))));
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(multseries, m) {
    m.doc() = "Time patterns: ordered factor lists with undo, and their model-file lines.";
    nm::ensure_database_module();
    ser::bind_public_names(m, "api.database");

    // Both words are offered to Python, though export_lines writes only FIXED.
    ser::bind_words(m, {{"PATTERN_V3_TYPE_FIXED", "FIXED"}, {"PATTERN_V3_TYPE_VARIABLE", "VARIABLE"}},
                    "pattern_v3_types");

    m.def("get_pattern_schema", &get_pattern_schema, py::arg("name"), nm::doc::schema("pattern").c_str());
    m.def("get_pattern", &get_pattern, py::arg("name"), py::arg("id"),
          "Takes the project name and a pattern id; returns {\"id\", \"factors\": its list of floats}, or an empty "
          "mapping when there is no such pattern.");
    // The reader and the three builders are handed over together, so the bound change functions
    // share the SQL and undo rules above.
    ser::bind_changes(m, "pattern", read_pattern, build_add, build_set, build_delete,
                      "\"factors\", its multipliers as a list of numbers");
    m.def("netimport_pattern", &netimport_pattern, py::arg("line"), py::arg("fixed") = true,
          "Takes one PATTERNS line of a model file and fixed (truth value: the version-2 layout of id and factors, "
          "else the version-3 one); returns the SQL text that stores it.");
    m.def("netexport_pattern", [](py::object n) { return export_lines(n, false); }, py::arg("name"),
          "Takes the project name; returns the PATTERNS lines of every stored pattern in the version-2 layout.");
    m.def("netexport_pattern_v3", [](py::object n) { return export_lines(n, true); }, py::arg("name"),
          "Takes the project name; returns the PATTERNS lines of every stored pattern in the version-3 layout.");
}
