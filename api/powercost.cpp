// api.powercost: energy settings. The global settings are the key/value record
// `energy` (type word "energy"); a pump's own price, price pattern and
// efficiency curve ("pump_energy") live in energy_pump_price, _pattern and
// _effic while set. Also the cascades that clear what a deleted pump, pattern
// or curve leaves behind, and the ENERGY section lines.
#include <pybind11/pybind11.h>

#include <regex>
#include <string>

#include "shared/db.hpp"
#include "shared/kvsettings.hpp"
#include "shared/lines.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/settings_owner.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace kv = nm::kv;
namespace own = nm::owner;

namespace {

// The empty global pattern, which the writer leaves out, is what a new project holds.
const kv::Settings kEnergy{"energy",
                           "energy",
                           {"GLOBAL PRICE", "GLOBAL PATTERN", "GLOBAL EFFIC", "DEMAND CHARGE"},
                           {},
                           {{"GLOBAL PATTERN", {0, false, true}}}};

// Each field has a table of its own, keyed by pump, so a pump can have a price without a pattern
// or curve. The order of the fields is relied on twice: by the index constants below and by the
// keyword array in netexport_energy.
const own::Kind kPumpEnergy{"pump_energy",
                            "pump",
                            {{"price", "energy_pump_price", "price", own::Form::Float},
                             {"pattern", "energy_pump_pattern", "pattern", own::Form::Text},
                             {"effic", "energy_pump_effic", "effic", own::Form::Text}}};
// Positions in kPumpEnergy.fields, counted from 0; reordering the fields without changing these
// would make a cascade clear the wrong column.
constexpr size_t kPatternField = 1, kEfficField = 2;

// A keyword names a table and a column: plain lower-case names stand as they
// are, anything else is a quoted identifier.
std::string name_sql(const std::string& n) {
    // Static, so the expression is compiled once. regex_match must cover the whole name:
    // "energy_pump_price" passes, while a name with a space or a hyphen is quoted.
    static const std::regex plain("[a-z_][a-z0-9_]*");
    return std::regex_match(n, plain) ? n : nm::sql_ident(n);
}

// Turns a PUMP line into one insert. "PUMP P1 Price 0.5" gives the pump P1, the keyword price and
// the table energy_pump_price with its column price. The tokens are fetched in order, so tokens[2]
// is read for the message only after position 2 has been asked for.
std::string pump_line(const std::vector<std::string>& tokens) {
    const std::string& pump = nm::token_at(tokens, 1, "energy", "pump");
    std::string keyword = kv::lower(nm::token_at(tokens, 2, "energy", "keyword"));
    const std::string& token = nm::token_at(tokens, 3, "energy", "value of " + tokens[2]);
    // A price is parsed as a number and written unquoted; a pattern or curve id becomes a text
    // literal with its case kept.
    std::string value = keyword == "price" ? nm::number_text(nm::series::token_float(token)) : nm::sql_literal(token);
    // The file's long keyword is shortened before the names are built, as table and column both
    // use "effic".
    if (keyword == "efficiency") keyword = "effic";
    // The keyword comes from the line and lands in two identifiers, so both pass through name_sql.
    return "insert into " + name_sql("energy_pump_" + keyword) + " (pump, " + name_sql(keyword) + ") values (" +
           nm::sql_literal(pump) + ", " + value + ");";
}

// Splits the ENERGY lines in two: a PUMP line inserts a row for its pump, another line updates one
// global setting. A line that starts with no known key gives an empty text, which stores nothing.
std::string netimport_energy(py::object line_obj) {
    std::string line = nm::require_str(line_obj, "line");
    std::vector<std::string> tokens = kv::split(line);
    if (!tokens.empty() && kv::upper(tokens[0]) == "PUMP") return pump_line(tokens);
    // Matching is done on an upper-case copy, so the file may write its keywords in either case;
    // values cut from this copy are upper-case too.
    std::string text = kv::strip(kv::upper(line));
    const char* key = kv::first_prefix(kEnergy.keys, text);
    if (!key) return "";
    std::string k = key, value;
    // The id is cut from the stripped original, so leading blanks cannot shift the offset of 14
    // characters. The efficiency test is needed because "GLOBAL EFFICIENCY 75" also matches the
    // key "GLOBAL EFFIC": skipping only its 12 characters would leave "IENCY 75" as the value,
    // skipping 17 leaves 75.
    if (k == "GLOBAL PATTERN")
        value = kv::rest_after(kv::strip(line), k.size());  // a pattern id keeps its case
    else if (text.rfind("GLOBAL EFFICIENCY", 0) == 0)
        value = kv::rest_after(text, std::string("GLOBAL EFFICIENCY").size());
    else
        value = kv::rest_after(text, k.size());
    return kv::update_sql(kEnergy.table, k, value);
}

// Writes the global settings first, then the pump settings one field at a time: prices, then
// patterns, then efficiency curves.
py::list netexport_energy(py::object name) {
    std::string project = nm::require_str(name, "name");
    py::list out;
    for (auto row : kv::ordered_rows(kEnergy, project)) {
        std::string value = kv::stored_text(nm::series::item(row, "value"));
        // A setting with a blank value has no line; a new project's empty global pattern is the
        // usual case.
        if (kv::strip(value).empty()) continue;
        out.append(py::str(kv::row_line(row)));
    }
    // Parallel to kPumpEnergy.fields: entry i is the keyword for field i, with the blanks that
    // separate it from its neighbours. " EFFIC " is read back by pump_line without the renaming it
    // does for "efficiency".
    const char* words[] = {" PRICE ", " PATTERN ", " EFFIC "};
    for (size_t i = 0; i < kPumpEnergy.fields.size(); ++i) {
        const own::Field& f = kPumpEnergy.fields[i];
        // Pumps without a value have no row in the field's table and so produce no line. The query
        // sets no order, so the lines come as the database returns them.
        for (auto row : nm::db::read_all(project, std::string("select * from ") + f.table))
            out.append(py::str("PUMP " + kv::stored_text(nm::series::item(row, "pump")) + words[i] +
                               kv::stored_text(nm::series::item(row, f.column))));
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(powercost, m) {
    m.doc() = "Energy settings: global and per pump, their cascades and the ENERGY lines.";
    nm::ensure_database_module();
    kv::bind(m, kEnergy);
    own::bind(m, kPumpEnergy);
    own::bind_class<0>(m, "PumpEnergy", kPumpEnergy);
    // The field index selects which column is compared with the given id, so one helper serves
    // both this cascade and the curve one.
    m.def(
        "unset_pump_energy_by_pattern",
        [](py::object name, py::object pattern) { return own::unset_by(kPumpEnergy, kPatternField, name, pattern); },
        py::arg("name"), py::arg("pattern"),
        "Takes the project name and a pattern id; returns the change set (not executed) that clears the price pattern "
        "of every pump energy naming it.");
    m.def(
        "unset_pump_energy_by_curve",
        [](py::object name, py::object curve) { return own::unset_by(kPumpEnergy, kEfficField, name, curve); },
        py::arg("name"), py::arg("curve"),
        "Takes the project name and a curve id; returns the change set (not executed) that clears the efficiency curve "
        "of every pump energy naming it.");
    m.def("netimport_energy", &netimport_energy, py::arg("line"),
          "Takes one ENERGY line of a model file; returns the SQL text that stores its setting in a new project.");
    m.def("netexport_energy", &netexport_energy, py::arg("name"),
          "Takes the project name; returns the ENERGY lines of the global and pump energy settings.");
}
