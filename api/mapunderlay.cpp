// api.mapunderlay: the backdrop description of the map (the one row of table
// `backdrop`), its replacement with undo and the BACKDROP lines.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/model_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace ser = nm::series;
using nm::DbChangeSet;

namespace {

// Reads and replaces the single backdrop text. build_set pairs the update with one that brings the
// old text back, and set_backdrop executes that pair. The import joins the lines of a section into
// one text and the export splits it again at the same line breaks.
constexpr const char* kType = "backdrop";

py::dict get_backdrop_schema(py::object name) {
    nm::require_str(name, "name");
    py::dict s;
    s["content"] = ser::descriptor("str");
    return s;
}

py::dict read_backdrop(const std::string& project) {
    py::dict row = nm::db::read(project, "select * from backdrop");
    py::dict out;
    out["content"] = row["content"];
    return out;
}

// The change and its undo are both update records, since the row is rewritten in place and not
// added or removed.
py::dict record(py::handle content) {
    py::dict r;
    r["type"] = kType;
    r["content"] = content;
    return nm::with_marker(nm::API_UPDATE, r);
}

// The old text is read before anything is built, as both statements and the undo record need it.
DbChangeSet build_set(py::handle name, py::handle cs) {
    std::string project = nm::require_str(name, "name");
    py::object old = read_backdrop(project)["content"];
    py::object fresh = ser::item(ser::first_operation(cs), "content");
    std::string text = ser::text_of(fresh, "content");
    nm::check_lines_text(text, "content");
    std::string o = nm::sql_literal(ser::text_of(old, "content")), n = nm::sql_literal(text);
    // Each statement names the text it expects to replace: changing A to B is undone by writing A
    // where the content is B. If the text has since become C, that undo matches no row and C
    // stays.
    return ser::built("update backdrop set content = " + n + " where content = " + o + ";",
                      "update backdrop set content = " + o + " where content = " + n + ";", record(fresh),
                      record(old));
}

std::string netimport_backdrop(py::object section) {
    py::list lines = nm::require_list(section, "section");
    // An empty section gives empty SQL, so the stored text is left as it is. A section of one
    // empty line goes on and stores an empty text.
    if (py::len(lines) == 0) return std::string();
    std::string text;
    bool first = true;
    for (auto line : lines) {
        // The break goes between lines and not after the last, so "a" and "b" are joined with a
        // single newline.
        if (!first) text += "\n";
        text += nm::require_str(line, "line");
        first = false;
    }
    // There is no where clause: the import replaces the text whatever it was.
    return "update backdrop set content = " + nm::sql_literal(text) + ";";
}

// Reverses the join of netimport_backdrop. An empty text gives one empty line, and a text ending
// in a newline gives a last empty line, so importing the result restores the same text.
py::list netexport_backdrop(py::object name) {
    std::string text = ser::text_of(read_backdrop(nm::require_str(name, "name"))["content"], "content");
    py::list out;
    size_t start = 0;
    while (true) {
        size_t pos = text.find('\n', start);
        // substr takes a length, hence pos - start. For "ab", a newline and "c", the first pass
        // finds pos 2 and takes "ab"; the next starts at 3, finds no newline and takes the rest.
        out.append(py::str(text.substr(start, pos == std::string::npos ? std::string::npos : pos - start)));
        if (pos == std::string::npos) break;
        start = pos + 1;
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(mapunderlay, m) {
    m.doc() = "Map backdrop: the one description text, its replacement with undo, and BACKDROP lines.";
    nm::ensure_database_module();
    ser::bind_public_names(m, "api.database");

    m.def("get_backdrop_schema", &get_backdrop_schema, py::arg("name"), nm::doc::schema("backdrop").c_str());
    m.def("get_backdrop", [](py::object name) { return read_backdrop(nm::require_str(name, "name")); },
          py::arg("name"),
          "Takes the project name; returns {\"content\": the backdrop description text}.");
    m.def("_set_backdrop", [](py::object n, py::object cs) { return build_set(n, cs); }, py::arg("name"),
          py::arg("cs"),
          nm::doc::builder("replace", "backdrop", "\"content\", the new backdrop description text").c_str());
    nm::def_writer(m, "set_backdrop", [](py::object n, py::object cs) {
        DbChangeSet built = build_set(n, cs);
        return py::cast(nm::db::execute_command(nm::require_str(n, "name"), built));
    }, nm::doc::writer("replace", "backdrop", "\"content\", the new backdrop description text", ""));

    m.def("netimport_backdrop", &netimport_backdrop, py::arg("section"),
          "Takes the BACKDROP lines of a model file (section, a list of texts); returns the SQL text that stores them "
          "as the backdrop description.");
    m.def("netexport_backdrop", &netexport_backdrop, py::arg("name"), nm::doc::export_lines("backdrop").c_str());
}
