// Batch execution: every operation of a change set routed to the executor that
// owns its type word, after the cascade expansion has widened it; either folded
// into one history entry or left as one entry per change.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace nm::batch {

// One row of the dispatch table: a type word, the module that owns it (without
// the "api." prefix) and its add, update and delete executors (nullptr: none).
struct Route {
    const char* type;
    const char* owner;
    const char* add;
    const char* update;
    const char* remove;
};

// The store's word, known to the update dispatcher alone, and its executor.
inline constexpr Route kStoreRoute = {"auxstore", "auxstore", nullptr, "set_auxstore", nullptr};

// The section registry's type words in registry order, with their owners.
const Route* routes_begin();
const Route* routes_end();

// The three dispatchers: the executor of cs.operations[0]["type"] for the verb
// called with (name, cs) and its result returned unchanged; a new empty change
// set for a word without an executor for the verb.
py::object dispatch_add(const std::string& name, py::handle cs);
py::object dispatch_update(const std::string& name, py::handle cs);
py::object dispatch_delete(const std::string& name, py::handle cs);

// Every operation checked for what its expansion reads, then each expanded
// just before it runs and dispatched in order, all in one transaction under
// the project's writer lock and folded into one history entry; a failing
// operation is rolled back alone and ends the run with one printed line.
// Nothing of a batch that does not commit stays: neither changes nor mode.
// A failure met because the connection is lost is raised as that loss, and no
// operation is blamed for it.
py::object execute_batch_command(const std::string& name, py::handle cs);
// The same check, expansion and dispatch, every change left as its own history
// entry: each operation, the reads of its expansion and the changes it widens
// into one writer call (WriterScope), committed before the next operation.
py::object execute_batch_commands(const std::string& name, py::handle cs);

}  // namespace nm::batch
