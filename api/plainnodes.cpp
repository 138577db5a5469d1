// Junctions: the plain demand nodes of the network (table junctions, registry
// _node, a map position and the links that end at them).
#include "shared/record.hpp"
#include "shared/sqltext.hpp"

namespace rec = nm::record;

namespace {

const rec::Kind kJunction{"junction", "junctions", "_node",
                          {{"id", rec::Form::Text},
                           {"x", rec::Form::Coord},
                           {"y", rec::Form::Coord},
                           {"elevation", rec::Form::Float},
                           {"links", rec::Form::Links}}};

// id elevation [demand|* [pattern|*]]: the demand goes to the demand list
// unless the file's DEMANDS section gives the lists.
std::string netimport_junction(py::object line, py::object demand_outside) {
    auto t = rec::value_tokens(line);
    const std::string& id = rec::token_at(t, 0);
    std::string out = rec::registry_insert_sql(kJunction, id) +
                      rec::insert_sql("junctions", {"id", "elevation"},
                                      {nm::sql_literal(id), rec::number_token_sql(rec::token_at(t, 1))});
    bool has_demand = t.size() >= 3 && t[2] != "*";
    if (!has_demand) return out;
    std::string demand = rec::number_token_sql(t[2]);
    std::string pattern = t.size() >= 4 && t[3] != "*" ? nm::sql_literal(t[3]) : "null";
    if (!py::bool_(demand_outside))
        out += rec::insert_sql("demands", {"junction", "demand", "pattern"}, {nm::sql_literal(id), demand, pattern});
    return out;
}

}  // namespace

PYBIND11_MODULE(plainnodes, m) {
    m.doc() = "Junction records: schema, reads, changes with undo and JUNCTIONS lines.";
    rec::bind_neighbours(m, kJunction);
    rec::bind_reads(m, kJunction);
    rec::bind_changes(m, kJunction, "Junction");
    m.def("netimport_junction", &netimport_junction, py::arg("line"), py::arg("demand_outside"));
    rec::bind_export(m, kJunction);
}
