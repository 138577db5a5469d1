// api.outlisting: the REPORT section. Its rows come with the project and are
// never written: an import stores nothing of the section, an export writes
// the stored rows.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/kvsettings.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"

namespace py = pybind11;

PYBIND11_MODULE(outlisting, m) {
    m.doc() = "REPORT section lines.";
    nm::ensure_database_module();
    m.def(
        "netimport_report",
        [](py::object section) {
            nm::require_list(section, "section");
            return std::string();
        },
        py::arg("section"),
        "Takes the REPORT lines of a model file (section, a list of texts); returns the SQL text that stores them.");
    m.def(
        "netexport_report",
        [](py::object name) {
            py::list out;
            for (auto row : nm::db::read_all(nm::require_str(name, "name"), "select * from report"))
                out.append(py::str(nm::kv::row_line(row)));
            return out;
        },
        py::arg("name"),
        "Takes the project name; returns the stored REPORT lines as a list of texts.");
}
