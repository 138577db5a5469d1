// api.injectset: water quality sources, one per node, kept in `sources`; their
// add, update and delete with undo, the cascades of a deleted node or pattern,
// and the SOURCES lines.
#include <pybind11/pybind11.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "shared/attach_record.hpp"
#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/lines.hpp"
#include "shared/model_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/record.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace at = nm::attach;
namespace ser = nm::series;

namespace {

const at::Kind kSource{"source",
                       "sources",
                       {{"node", at::Form::Id},
                        {"s_type", at::Form::Word, {}, true},
                        {"strength", at::Form::Float},
                        {"pattern", at::Form::OptId}},
                       true};

// The source types; the first is the type of a line that leaves it out.
const std::string kTypes[] = {"CONCEN", "MASS", "FLOWPACED", "SETPOINT"};

// "<node> [<type>] <strength> [<pattern>]": a second value that is no type
// word but a number is the strength of a line that leaves the type out (CONCEN).
std::string netimport_source(py::object line) {
    auto tokens = nm::split_tokens(nm::require_str(line, "line"));
    py::object node = py::str(nm::token_at(tokens, 0, "source", "node"));
    std::string type = nm::record::upper(nm::token_at(tokens, 1, "source", "strength"));
    size_t value_at = 2;
    if (std::find(std::begin(kTypes), std::end(kTypes), type) == std::end(kTypes) && nm::reads_as_number(tokens[1])) {
        type = kTypes[0];
        value_at = 1;
    }
    py::object s_type = py::str(type);
    py::object strength = py::float_(ser::token_float(nm::token_at(tokens, value_at, "source", "strength")));
    py::object pattern = py::none();
    if (tokens.size() > value_at + 1) pattern = py::str(tokens[value_at + 1]);
    return at::insert_sql(at::Record{&kSource, {node, s_type, strength, pattern}});
}

nm::ChangeSet unset_source_by_pattern(py::object name, py::object pattern) {
    std::string project = nm::require_str(name, "name");
    std::string lit = nm::sql_literal(nm::require_str(pattern, "pattern"));
    nm::ChangeSet out;
    for (auto row : nm::db::read_all(project, "select node from sources where pattern = " + lit)) {
        py::dict op;
        op["type"] = kSource.type_word;
        op["node"] = ser::item(row, "node");
        op["pattern"] = py::none();
        out.append(nm::with_marker(nm::API_UPDATE, op));
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(injectset, m) {
    m.doc() = "Water quality sources of nodes, with undo, cascades and their model-file lines.";
    nm::ensure_database_module();
    ser::bind_public_names(m, "api.database");
    ser::bind_public_names(m, "api.elemquery");

    ser::bind_words(m, {{"SOURCE_TYPE_CONCEN", "CONCEN"},
                        {"SOURCE_TYPE_MASS", "MASS"},
                        {"SOURCE_TYPE_FLOWPACED", "FLOWPACED"},
                        {"SOURCE_TYPE_SETPOINT", "SETPOINT"}});

    at::bind_explicit(m, kSource, "Source", at::Guard::AddOnly);
    m.def("netimport_source", &netimport_source, py::arg("line"), nm::doc::import_line("source").c_str());
    m.def("netexport_source", [](py::object name) { return at::export_lines(kSource, name); }, py::arg("name"),
          nm::doc::export_lines("source").c_str());
    at::bind_owner_cascade(m, kSource, nm::API_DELETE);
    m.def("unset_source_by_pattern", &unset_source_by_pattern, py::arg("name"), py::arg("pattern"),
          "Takes the project name and a pattern id; returns the change set (not executed) that sets \"pattern\" to "
          "None on every source naming it.");
}
