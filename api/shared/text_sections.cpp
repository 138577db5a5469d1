/*
 * Serves sections of plain text lines, each kept as one table row, and offers them to Python for
 * reading, replacing, import and export. A replacement is never a line-by-line change: build_set
 * reads the stored lines, checks the new ones, and writes both as a full delete plus inserts, one
 * text for redo and one for undo.
 */
#include "shared/text_sections.hpp"

#include "shared/doc_text.hpp"
#include "shared/model_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace nm::text {

void bind_database_names(py::module_& m, std::initializer_list<const char*> names) {
    py::module_ database = import_cached("api.database");
    // The module gets the object the name stands for at this moment; a later rebinding in
    // api.database does not reach it.
    for (const char* n : names) m.attr(n) = database.attr(n);
}

py::dict update_record(const char* type_word, const char* key, py::handle value) {
    py::dict fields;
    fields[key] = value;
    return series::change_record(API_UPDATE, type_word, fields);
}

namespace {

// The stored lines, in the order they were inserted.
py::list stored_lines(const LineSection& s, const std::string& project) {
    // Without the order by, the database may return the rows in any order, and the undo would then
    // restore the lines shuffled.
    PgResult r = db::query(project, std::string("select * from ") + s.table + " order by _order");
    int lc = PQfnumber(r.raw(), "line");
    py::list lines;
    for (int i = 0; i < r.rows(); ++i) lines.append(r.value(i, lc));
    return lines;
}

py::dict get_lines(const LineSection& s, py::handle name) {
    py::dict out;
    out[s.table] = stored_lines(s, require_str(name, "name"));
    return out;
}

std::string insert_line(const LineSection& s, const std::string& line) {
    // Only the line column is given, so the table itself has to fill _order, and the order in
    // which the inserts run becomes the order of the lines.
    return std::string("insert into ") + s.table + " (line) values (" + sql_literal(line) + ");";
}

// "delete from <table>;" and one insert per line, joined by line feeds.
std::string replace_sql(const LineSection& s, const py::list& lines) {
    // An empty list leaves just the delete, which clears the section.
    std::string sql = std::string("delete from ") + s.table + ";";
    for (auto line : lines) sql += "\n" + insert_line(s, require_str(line, "line"));
    return sql;
}

DbChangeSet build_set(const LineSection& s, py::handle name, py::handle cs) {
    py::list old = get_lines(s, name)[s.table];
    py::object op = series::first_operation(cs);
    // The list is the operation's own: the forward record holds that very object.
    py::list lines = require_list(series::item(op, s.table), s.table);
    size_t number = 0;
    // Each line is checked before any SQL is built, so one bad line refuses the whole list; the
    // number passed along counts from 1.
    for (auto line : lines) check_line_text(require_str(line, "line"), s.table, ++number);
    return series::built(replace_sql(s, lines), replace_sql(s, old), update_record(s.type_word, s.table, lines),
                         update_record(s.type_word, s.table, old));
}

}  // namespace

// The section is copied into each lambda, but its two members are bare pointers, so they must
// point to texts that outlive the module, such as literals.
void bind_line_section(py::module_& m, LineSection s) {
    std::string w = s.type_word;
    series::bind_schema(m, w, [s] {
        py::dict schema;
        schema[s.table] = series::descriptor("str_list");
        return schema;
    });
    std::string table = s.table, section = "the " + doc::words(table);
    m.def(("get_" + w).c_str(), [s](py::object name) { return get_lines(s, name); }, py::arg("name"),
          ("Takes the project name; returns {\"" + table + "\": " + section + " lines as a list of texts}.").c_str());
    std::string op = "\"" + table + "\": the new list of " + doc::words(w) + " lines (texts)";
    m.def(("_set_" + w).c_str(), [s](py::object name, py::object cs) { return build_set(s, name, cs); },
          py::arg("name"), py::arg("cs"), doc::builder("replace", table, op).c_str());
    def_writer(
        m, "set_" + w,
        [s](py::object name, py::object cs) {
            DbChangeSet built = build_set(s, name, cs);
            return db::execute_command(require_str(name, "name"), built);
        },
        doc::writer("replace", table, op, ""));
    // Returns the insert for one line and executes nothing; unlike _set_, it puts no delete in
    // front, so running it adds to the lines already stored.
    m.def(("netimport_" + w).c_str(), [s](py::object line) { return insert_line(s, require_str(line, "line")); },
          py::arg("line"), doc::import_line(w).c_str());
    // Gives the bare list, where get_ wraps the same lines in a mapping under the table name.
    m.def(("netexport_" + w).c_str(), [s](py::object name) { return stored_lines(s, require_str(name, "name")); },
          py::arg("name"), doc::export_lines(w).c_str());
}

}  // namespace nm::text
