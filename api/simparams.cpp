// api.simparams: the OPTIONS section of a version-2 model file. The reader
// fills one version-2 option record and its version-3 form, so an import sets
// both option tables; the writer gives the lines of `options`.
#include <pybind11/pybind11.h>

#include <set>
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

// Keys the writer never writes, and those it leaves out under demand-driven analysis.
const std::set<std::string> kNeverWritten{"PRESSURE", "HTOL", "QTOL", "RQTOL"};
// These keys are dropped only when the stored demand model is DDA, whereas the keys in
// kNeverWritten are dropped under either model.
const char* const dda_ignore[] = {"HEADERROR", "FLOWCHANGE", "MINIMUM PRESSURE", "REQUIRED PRESSURE",
                                  "PRESSURE EXPONENT"};

// An empty list gives an empty change set, so such an import touches neither option table. A list
// holding only comment lines is not empty: it still yields the record as new_record made it, plus
// its version-3 form.
py::object read_section(py::object section) {
    py::list lines = nm::require_list(section, "section");
    if (py::len(lines) == 0) return py::cast(nm::ChangeSet());
    py::dict record = opt::new_record(opt::v2().type_word);
    for (auto item : lines) {
        std::string line = nm::require_str(item, "line");
        if (opt::is_comment(line)) continue;
        opt::apply_v2_line(record, line);
    }
    // The version-3 form is derived from the finished record, so this has to follow the last
    // applied line. The merge goes through a reference into the Python-held object, which is why
    // the returned result carries both forms.
    py::object result = py::cast(nm::ChangeSet(record));
    result.cast<nm::ChangeSet&>().merge(opt::generate_v3(result).cast<nm::ChangeSet&>());
    return result;
}

std::string netimport_option(py::object section) {
    return opt::records_sql(read_section(section), opt::v2().type_word, opt::v2().table, opt::v3().table);
}

// Comparing a std::string with a C string goes by content and is exact, so case and inner blanks
// in the key matter.
bool dda_ignored(const std::string& key) {
    for (const char* k : dda_ignore)
        if (key == k) return true;
    return false;
}

py::list netexport_option(py::object name) {
    std::string project = nm::require_str(name, "name");
    py::list rows = nm::kv::ordered_rows(opt::v2(), project);
    // The demand model is found in a pass of its own, because its row may come after rows whose
    // output depends on it. Without a "DEMAND MODEL" row the flag stays false and the DDA keys are
    // kept.
    bool is_dda = false;
    for (auto row : rows)
        if (nm::kv::stored_text(nm::series::item(row, "key")) == "DEMAND MODEL")
            is_dda = nm::series::item(row, "value").equal(py::str(opt::DEMAND_MODEL_DDA));
    py::list out;
    for (auto row : rows) {
        std::string key = nm::kv::stored_text(nm::series::item(row, "key"));
        // With DDA stored, "HEADERROR" and "HTOL" are both skipped; with another model "HEADERROR"
        // is written and "HTOL" is still skipped.
        if (kNeverWritten.count(key) || (is_dda && dda_ignored(key))) continue;
        std::string value = nm::kv::stored_text(nm::series::item(row, "value"));
        // A value that is empty or only blanks gives no line, so the file never names an option
        // without a setting.
        if (nm::kv::strip(value).empty()) continue;
        out.append(py::str(nm::kv::row_line(row)));
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(simparams, m) {
    m.doc() = "OPTIONS section of a version-2 model file.";
    nm::ensure_database_module();
    nm::import_cached("api.paramcodes");
    m.def("_netimport_option", &read_section, py::arg("section"),
          "Takes the OPTIONS lines of a version-2 model file (section, a list of texts); returns the option records "
          "they give for both layouts.");
    m.def("netimport_option", &netimport_option, py::arg("section"),
          "Takes the OPTIONS lines of a version-2 model file (section, a list of texts); returns the SQL text that "
          "stores them in both option layouts.");
    m.def("netexport_option", &netexport_option, py::arg("name"),
          "Takes the project name; returns the OPTIONS lines of the version-2 layout as a list of texts.");
}
