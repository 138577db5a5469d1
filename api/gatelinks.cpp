// api.gatelinks: valves, links whose setting is kept as text (a number, or the
// curve id of a general purpose valve), their changes with undo and the VALVES
// lines.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/doc_text.hpp"
#include "shared/import_rows.hpp"
#include "shared/record.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace rec = nm::record;

namespace {

using F = rec::Form;
const rec::Kind kValve{"valve", "valves", "_link",
                       {{"id", F::Id},
                        {"node1", F::NodeId},
                        {"node2", F::NodeId},
                        {"diameter", F::Float},
                        {"v_type", F::Word},
                        {"setting", F::Id},
                        {"minor_loss", F::Float}}};

// "<id> <node1> <node2> <diameter> <type> <setting> [<minor loss>]": the type
// word upper-cased, the setting as written, a missing minor loss 0.0.
std::string netimport_valve(py::object line) { return nm::import::line_sql(line, &nm::import::valve_rows); }

}  // namespace

PYBIND11_MODULE(gatelinks, m) {
    m.doc() = "Valves: records, changes with undo and model-file lines.";
    rec::bind_neighbours(m, kValve);
    nm::series::bind_public_names(m, "api.elemquery");
    nm::series::bind_words(m, {{"VALVES_TYPE_PRV", "PRV"},
                               {"VALVES_TYPE_PSV", "PSV"},
                               {"VALVES_TYPE_PBV", "PBV"},
                               {"VALVES_TYPE_FCV", "FCV"},
                               {"VALVES_TYPE_TCV", "TCV"},
                               {"VALVES_TYPE_GPV", "GPV"}});
    rec::bind_reads(m, kValve);
    rec::bind_changes(m, kValve, "Valve");
    m.def("netimport_valve", &netimport_valve, py::arg("line"), nm::doc::import_line("valve").c_str());
    m.def(
        "netexport_valve",
        [](py::object n) {
            return rec::export_rows(kValve, n, [](py::dict row) { return rec::plain_line(kValve, row); });
        },
        py::arg("name"), nm::doc::export_lines("valve").c_str());
}
