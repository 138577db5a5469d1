// Reservoirs: fixed-head nodes with an optional head pattern (table
// reservoirs, registry _node, a map position and the links that end at them).
#include "shared/doc_text.hpp"
#include "shared/import_rows.hpp"
#include "shared/record.hpp"
#include "shared/sqltext.hpp"

namespace rec = nm::record;

namespace {

const rec::Kind kReservoir{"reservoir", "reservoirs", "_node",
                           {{"id", rec::Form::Id},
                            {"x", rec::Form::Coord},
                            {"y", rec::Form::Coord},
                            // The listing shows a null head as None; the single read fails on it.
                            {"head", rec::Form::Float, true},
                            {"pattern", rec::Form::OptId},
                            {"links", rec::Form::Links}}};

// id head [pattern]; "*" is a pattern id like any other here.
std::string netimport_reservoir(py::object line) { return nm::import::line_sql(line, &nm::import::reservoir_rows); }

}  // namespace

PYBIND11_MODULE(fixedheads, m) {
    m.doc() = "Reservoir records: schema, reads, changes with undo, RESERVOIRS lines and the pattern cascade.";
    rec::bind_neighbours(m, kReservoir);
    rec::bind_reads(m, kReservoir);
    rec::bind_changes(m, kReservoir, "Reservoir");
    m.def("netimport_reservoir", &netimport_reservoir, py::arg("line"), nm::doc::import_line("reservoir").c_str());
    rec::bind_export(m, kReservoir);
    rec::bind_unset(m, kReservoir, "unset_reservoir_by_pattern", "pattern", "pattern");
}
