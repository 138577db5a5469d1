// Reservoirs: fixed-head nodes with an optional head pattern (table
// reservoirs, registry _node, a map position and the links that end at them).
#include "shared/record.hpp"
#include "shared/sqltext.hpp"

namespace rec = nm::record;

namespace {

const rec::Kind kReservoir{"reservoir", "reservoirs", "_node",
                           {{"id", rec::Form::Text},
                            {"x", rec::Form::Coord},
                            {"y", rec::Form::Coord},
                            // The listing shows a null head as None; the single read fails on it.
                            {"head", rec::Form::Float, true},
                            {"pattern", rec::Form::OptText},
                            {"links", rec::Form::Links}}};

// id head [pattern]; "*" is a pattern id like any other here.
std::string netimport_reservoir(py::object line) {
    auto t = rec::value_tokens(line);
    const std::string& id = rec::token_at(t, 0);
    std::string head = rec::number_token_sql(rec::token_at(t, 1));
    std::string pattern = t.size() >= 3 ? nm::sql_literal(t[2]) : "null";
    return rec::registry_insert_sql(kReservoir, id) +
           rec::insert_sql("reservoirs", {"id", "head", "pattern"}, {nm::sql_literal(id), head, pattern});
}

}  // namespace

PYBIND11_MODULE(fixedheads, m) {
    m.doc() = "Reservoir records: schema, reads, changes with undo, RESERVOIRS lines and the pattern cascade.";
    rec::bind_neighbours(m, kReservoir);
    rec::bind_reads(m, kReservoir);
    rec::bind_changes(m, kReservoir, "Reservoir");
    m.def("netimport_reservoir", &netimport_reservoir, py::arg("line"));
    rec::bind_export(m, kReservoir);
    rec::bind_unset(m, kReservoir, "unset_reservoir_by_pattern", "pattern", "pattern");
}
