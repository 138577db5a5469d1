// api.clockset: the times settings of a project (`times`, type word "time"):
// schema, read, update with undo, and the TIMES section lines.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/kvsettings.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"

namespace py = pybind11;
namespace kv = nm::kv;

namespace {

// Handles the times settings as a fixed list of keys, each with one value in a table. Reading and
// updating are left to the shared settings code, which gets this description; the functions here
// just turn model-file lines into SQL updates and rows back into lines. A key missing from the
// list would be passed over by the import.
const kv::Settings kTimes{"time",
                          "times",
                          {"DURATION", "HYDRAULIC TIMESTEP", "QUALITY TIMESTEP", "RULE TIMESTEP", "PATTERN TIMESTEP",
                           "PATTERN START", "REPORT TIMESTEP", "REPORT START", "START CLOCKTIME", "STATISTIC"}};

// "TOTAL DURATION" is the older spelling of "DURATION".
std::string renamed(std::string line) {
    // The line must begin with the older spelling to be changed: "TOTAL DURATION 24:00" becomes
    // "DURATION 24:00". Each search resumes after the text just put in, so the loop moves forward
    // and ends.
    static const std::string older = "TOTAL DURATION", key = "DURATION";
    if (line.rfind(older, 0) != 0) return line;
    for (size_t at = line.find(older); at != std::string::npos; at = line.find(older, at + key.size()))
        line.replace(at, older.size(), key);
    return line;
}

std::string netimport_time(py::object section) {
    std::string sql;
    for (auto item : nm::require_list(section, "section")) {
        std::string line = nm::require_str(item, "line");
        if (!line.empty() && line[0] == ';') continue;
        // Upper-casing and stripping come first because the tests for the older spelling and for
        // the keys look at the start of the line in upper case. The value is upper-cased as well:
        // "statistic averaged" stores AVERAGED.
        std::string text = renamed(kv::strip(kv::upper(line)));
        // No key is the start of another, so a line matches at most one and adds at most one
        // update. Blank lines and unknown settings match none and add nothing. If a key appears on
        // two lines, both updates are written, in line order.
        for (const char* key : kTimes.keys)
            if (text.rfind(key, 0) == 0)
                sql += kv::update_sql(kTimes.table, key, kv::rest_after(text, std::string(key).size()));
    }
    return sql;
}

py::list netexport_time(py::object name) {
    py::list out;
    for (auto row : kv::ordered_rows(kTimes, nm::require_str(name, "name")))
        out.append(py::str(kv::row_line(row)));
    return out;
}

}  // namespace

PYBIND11_MODULE(clockset, m) {
    m.doc() = "Times settings: reads, updates with undo and the TIMES lines.";
    nm::ensure_database_module();
    kv::bind(m, kTimes);
    nm::series::bind_words(m, {{"TIME_STATISTIC_NONE", "NONE"},
                               {"TIME_STATISTIC_AVERAGED", "AVERAGED"},
                               {"TIME_STATISTIC_MINIMUM", "MINIMUM"},
                               {"TIME_STATISTIC_MAXIMUM", "MAXIMUM"},
                               {"TIME_STATISTIC_RANGE", "RANGE"}});
    m.def("netimport_time", &netimport_time, py::arg("section"),
          "Takes the TIMES lines of a model file (section, a list of texts); returns the SQL text that stores their "
          "settings.");
    m.def("netexport_time", &netexport_time, py::arg("name"),
          "Takes the project name; returns the TIMES lines of the stored time settings as a list of texts.");
}
