// api.liftlinks: pumps, links with the keyword parameters of their model-file
// line (power, head curve, speed, speed pattern), their changes with undo, the
// PUMPS lines, and the cascades that clear a pump's pattern or curve.
#include <pybind11/pybind11.h>

#include <map>
#include <string>
#include <vector>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/import_rows.hpp"
#include "shared/pyutil.hpp"
#include "shared/record.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace rec = nm::record;

namespace {

using F = rec::Form;
const rec::Kind kPump{"pump", "pumps", "_link",
                      {{"id", F::Id},
                       {"node1", F::NodeId},
                       {"node2", F::NodeId},
                       {"power", F::OptFloat},
                       {"head", F::OptId},
                       {"speed", F::OptFloat},
                       {"pattern", F::OptId}}};

// The line's keywords, in the order export writes them, with their columns.
struct Keyword {
    const char* word;     // as export writes it
    const char* column;   // lower case: also the word import matches
    bool number;
};
constexpr Keyword kKeywords[] = {
    {"POWER", "power", true}, {"HEAD", "head", false}, {"SPEED", "speed", true}, {"PATTERN", "pattern", false}};

// "<id> <node1> <node2> [POWER <v>] [HEAD <id>] [SPEED <v>] [PATTERN <id>]";
// keywords in any case and order, the last of a repeated keyword wins, other
// words and their values are passed over.
std::string netimport_pump(py::object line) { return nm::import::line_sql(line, &nm::import::pump_rows); }

// "<id> <node1> <node2> <power> <head> <speed> <pattern> ;", each keyword part
// "<KEYWORD> <value>" or empty for a null column.
std::string pump_line(py::dict row) {
    std::string line = rec::stored_text(row["id"]) + " " + rec::stored_text(row["node1"]) + " " +
                       rec::stored_text(row["node2"]);
    for (const Keyword& k : kKeywords) {
        py::object v = row[k.column];
        line += " ";
        if (!v.is_none()) line += std::string(k.word) + " " + rec::stored_text(v);
    }
    return line + " ;";
}

// Clears the head curve of every pump that uses `curve`; a pump with no power
// gets the power 0.0 with it.
nm::ChangeSet unset_pump_by_curve(py::object name, py::object curve) {
    std::string project = nm::require_str(name, "name");
    std::string lit = nm::sql_literal(nm::require_str(curve, "curve"));
    nm::ChangeSet out;
    for (auto row : nm::db::read_all(project, "select * from pumps where head = " + lit)) {
        py::dict op;
        op["operation"] = nm::API_UPDATE;
        op["type"] = kPump.type_word;
        op["id"] = row["id"];
        op["head"] = py::none();
        if (row["power"].is_none()) op["power"] = 0.0;
        out.append(op);
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(liftlinks, m) {
    m.doc() = "Pumps: records with their keyword parameters, changes with undo, model-file lines and cascades.";
    rec::bind_neighbours(m, kPump);
    nm::series::bind_public_names(m, "api.elemquery");
    rec::bind_reads(m, kPump);
    rec::bind_changes(m, kPump, "Pump");
    m.def("netimport_pump", &netimport_pump, py::arg("line"), nm::doc::import_line("pump").c_str());
    m.def("netexport_pump", [](py::object n) { return rec::export_rows(kPump, n, pump_line); }, py::arg("name"),
          nm::doc::export_lines("pump").c_str());
    m.def("unset_pump_by_curve", &unset_pump_by_curve, py::arg("name"), py::arg("curve"),
          "Takes the project name and a curve id; returns the change set (not executed) that clears the head curve of "
          "every pump using it (power 0.0 for one without power).");
    rec::bind_unset(m, kPump, "unset_pump_by_pattern", "pattern", "pattern");
}
