// api.netcaption: the title of the network model, one text in the single row
// of `title`; its update with undo and the TITLE section lines.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/model_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"
#include "shared/text_sections.hpp"

namespace py = pybind11;
using nm::DbChangeSet;

namespace {

// Names the table's record kind in both the update record and its undo record.
constexpr const char* kType = "title";

py::dict get_title_schema(py::object name) {
    nm::require_str(name, "name");
    py::dict s;
    s["value"] = nm::series::descriptor("str");
    return s;
}

// Shared by the public getter and by build_set, which needs the old text for its undo. The value
// may be None when the stored title is null.
py::dict read_title(const std::string& project) {
    py::dict row = nm::db::read(project, "select * from title");
    py::dict out;
    out["value"] = row["value"];
    return out;
}

py::dict get_title(py::object name) { return read_title(nm::require_str(name, "name")); }

// A null stored title (written by another party) is set back to null on undo.
std::string update_sql(py::handle value) {
    if (value.is_none()) return "update title set value = null;";
    return "update title set value = " + nm::sql_literal(nm::require_str(value, "value")) + ";";
}

// Only builds the change and runs nothing. The new value is checked before the old title is read,
// so a bad value fails without a query. It must be a text, so None can reach update_sql only as
// the old value.
DbChangeSet build_set(py::object name, py::object cs) {
    std::string project = nm::require_str(name, "name");
    py::object value = nm::series::item(nm::series::first_operation(cs), "value");
    nm::check_lines_text(nm::require_str(value, "value"), "value");
    // Has to be read before the update runs, since the undo SQL and the undo record both carry it.
    py::object old = read_title(project)["value"];
    return nm::series::built(update_sql(value), update_sql(old), nm::text::update_record(kType, "value", value),
                             nm::text::update_record(kType, "value", old));
}

std::string netimport_title(py::object section) {
    py::list lines = nm::require_list(section, "section");
    // No lines give no SQL at all, so the stored title stays as it is instead of becoming empty.
    if (py::len(lines) == 0) return "";
    // The lines "A" and "B" become one text with a single line feed between them and none at the
    // end, which netexport_title splits back into the same two lines.
    std::string text = nm::utf8_of(py::str("\n").attr("join")(lines), "section");  // text lines only
    return "update title set value = " + nm::sql_literal(text) + ";";
}

// The stored text split at every line feed; a null title is one empty line.
py::list netexport_title(py::object name) {
    py::object value = get_title(name)["value"];
    py::str text = value.is_none() ? py::str("") : py::str(value);
    // Splits at line feeds only and keeps empty pieces: a text ending in a line feed gives a last
    // empty line, and an empty text gives one empty line rather than an empty list.
    return text.attr("split")("\n");
}

}  // namespace

PYBIND11_MODULE(netcaption, m) {
    m.doc() = "Title of the network model: its update with undo and the TITLE lines.";
    nm::ensure_database_module();
    nm::text::bind_database_names(m, {"read", "execute_command", "DbChangeSet", "g_update_prefix"});

    m.def("get_title_schema", &get_title_schema, py::arg("name"), nm::doc::schema("title").c_str());
    m.def("get_title", &get_title, py::arg("name"),
          "Takes the project name; returns {\"value\": the title text, or None}.");
    m.def("_set_title", &build_set, py::arg("name"), py::arg("cs"),
          nm::doc::builder("update", "title", "\"value\", the new title text").c_str());
    // Builds first and executes second, so the undo holds the title from before this update;
    // _set_title exposes the first step alone.
    nm::def_writer(m, "set_title", [](py::object name, py::object cs) {
        DbChangeSet built = build_set(name, cs);
        return nm::db::execute_command(nm::require_str(name, "name"), built);
    }, nm::doc::writer("update", "title", "\"value\", the new title text", ""));
    m.def("netimport_title", &netimport_title, py::arg("section"),
          "Takes the TITLE lines of a model file (section, a list of texts); returns the SQL text that stores them, "
          "joined by line breaks, as the title (\"\" for no lines).");
    m.def("netexport_title", &netexport_title, py::arg("name"),
          "Takes the project name; returns the title split into its lines (one empty line when there is none).");
}
