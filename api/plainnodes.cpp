// Junctions: the plain demand nodes of the network (table junctions, registry
// _node, a map position and the links that end at them).
#include "shared/import_rows.hpp"
#include "shared/pyutil.hpp"
#include "shared/record.hpp"
#include "shared/sqltext.hpp"

namespace rec = nm::record;

namespace {

const rec::Kind kJunction{"junction", "junctions", "_node",
                          {{"id", rec::Form::Id},
                           {"x", rec::Form::Coord},
                           {"y", rec::Form::Coord},
                           {"elevation", rec::Form::Float},
                           {"links", rec::Form::Links}}};

// id elevation [demand|* [pattern|*]]: the demand goes to the demand list
// unless the file's DEMANDS section gives the lists.
std::string netimport_junction(py::object line, py::object demand_outside) {
    std::string text = nm::require_str(line, "line");
    nm::import::Rows rows;
    nm::import::junction_rows(text, py::bool_(demand_outside), rows);
    return nm::import::rows_sql(rows);
}

}  // namespace

PYBIND11_MODULE(plainnodes, m) {
    m.doc() = "Junction records: schema, reads, changes with undo and JUNCTIONS lines.";
    rec::bind_neighbours(m, kJunction);
    rec::bind_reads(m, kJunction);
    rec::bind_changes(m, kJunction, "Junction");
    m.def("netimport_junction", &netimport_junction, py::arg("line"), py::arg("demand_outside"),
          "Takes one JUNCTIONS line of a model file and demand_outside (truth value: the file's DEMANDS section gives "
          "the demand lists); returns the SQL text that stores the junction.");
    rec::bind_export(m, kJunction);
}
