// api.runparams: the OPTIONS section of a version-3 model file. Lines whose
// first word is a version-3 key fill a version-3 record; every other line is
// read by the version-2 line rules. Each record is also converted into the
// other layout, so an import leaves both option tables saying the same.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/kvsettings.hpp"
#include "shared/options_v2.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/settings_options.hpp"

namespace py = pybind11;
namespace opt = nm::options;

namespace {

bool is_v3_key(const std::string& word) {
    for (const char* key : opt::v3().keys)
        if (word == key) return true;
    return false;
}

py::dict parse_v2(py::object v2_lines) { return opt::parse_v2(nm::require_list(v2_lines, "v2_lines")); }

// The records, in order: the version-3 lines, the version-3 form of the
// version-2 style lines, the version-2 form of the version-3 lines, and the
// version-2 style lines themselves (written to `options` last, as their
// version-3 form is written to `options_v3` last).
py::object read_section(py::object section) {
    py::list lines = nm::require_list(section, "section");
    if (py::len(lines) == 0) return py::cast(nm::ChangeSet());
    py::dict cs_v3 = opt::new_record(opt::v3().type_word);
    py::list v2_lines;
    for (auto item : lines) {
        std::string line = nm::require_str(item, "line");
        if (opt::is_comment(line)) continue;
        std::vector<std::string> tokens = nm::kv::split(nm::kv::strip(line));
        if (tokens.empty()) throw py::index_error("list index out of range");
        if (is_v3_key(tokens[0])) {
            std::string value;
            for (size_t i = 1; i < tokens.size(); ++i) value += (i > 1 ? " " : "") + tokens[i];
            cs_v3[py::str(tokens[0])] = py::str(value);
        } else {
            v2_lines.append(py::str(nm::kv::strip(line)));
        }
    }
    py::dict cs_v2 = opt::parse_v2(v2_lines);
    py::object result = py::cast(nm::ChangeSet(cs_v3));
    nm::ChangeSet& out = result.cast<nm::ChangeSet&>();
    out.merge(opt::generate_v3(py::cast(nm::ChangeSet(cs_v2))).cast<nm::ChangeSet&>());
    out.merge(opt::generate_v2(result).cast<nm::ChangeSet&>());
    if (opt::holds_setting(cs_v2)) out.append(cs_v2);
    return result;
}

std::string netimport_option_v3(py::object section) {
    return opt::records_sql(read_section(section), opt::v3().type_word, opt::v3().table, opt::v2().table);
}

py::list netexport_option_v3(py::object name) {
    py::list out;
    for (auto row : nm::kv::ordered_rows(opt::v3(), nm::require_str(name, "name"))) {
        std::string value = nm::kv::stored_text(nm::series::item(row, "value"));
        if (nm::kv::strip(value).empty()) continue;
        out.append(py::str(nm::kv::row_line(row)));
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(runparams, m) {
    m.doc() = "OPTIONS section of a version-3 model file.";
    nm::ensure_database_module();
    nm::import_cached("api.paramcodes");
    m.def("_parse_v2", &parse_v2, py::arg("v2_lines"),
          "Takes version-2 style OPTIONS lines (v2_lines, a list of texts); returns the version-2 option mapping they "
          "hold.");
    m.def("_netimport_option_v3", &read_section, py::arg("section"),
          "Takes the OPTIONS lines of a version-3 model file (section, a list of texts); returns the option records "
          "they give for both layouts.");
    m.def("netimport_option_v3", &netimport_option_v3, py::arg("section"),
          "Takes the OPTIONS lines of a version-3 model file (section, a list of texts); returns the SQL text that "
          "stores them in both option layouts.");
    m.def("netexport_option_v3", &netexport_option_v3, py::arg("name"),
          "Takes the project name; returns the OPTIONS lines of the version-3 layout as a list of texts.");
}
