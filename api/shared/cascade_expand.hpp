// Cascading change-set builders: a delete of an element, pattern or curve
// widened into the change set that first clears or deletes what depends on it,
// an option update mirrored into the other option layout, and the expansion
// that picks one of them for the first operation of a change set. They only
// read the project; nothing here executes or records history.
#pragma once
#include <pybind11/pybind11.h>

namespace py = pybind11;

namespace nm::cascade {

// The delete cascades: (name, cs) -> a new change set holding the dependants'
// records and then every record of `cs`; empty when the element named by the
// first operation's "id" is not stored.
py::object delete_pipe(py::handle name, py::handle cs);
py::object delete_pump(py::handle name, py::handle cs);
py::object delete_valve(py::handle name, py::handle cs);
py::object delete_junction(py::handle name, py::handle cs);
py::object delete_reservoir(py::handle name, py::handle cs);
py::object delete_tank(py::handle name, py::handle cs);
py::object delete_pattern(py::handle name, py::handle cs);
py::object delete_curve(py::handle name, py::handle cs);

// Mark the first operation of `cs` as an option update of one layout and
// append its conversion into the other layout; returns `cs` itself.
py::object set_option(py::handle cs);
py::object set_option_v3(py::handle cs);

// The expansion of one requested change: the cascade of a delete, the mirrored
// option update, or `cs` itself for everything else.
py::object rewrite_cmdfacade(py::handle name, py::handle cs);

// What the expansion reads of one operation mapping without reading the
// project: "operation", "type" and, for a delete that has a cascade, "id".
// A missing key raises the host's key error, as the expansion would.
void check_expandable(py::handle op);

}  // namespace nm::cascade
