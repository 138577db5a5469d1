// SCADA devices and SCADA elements: one row of one table keyed by "id", with
// no registry row and no map position. The rows, the record class and the
// SQL statements are those of the element-record engine (shared/record.hpp);
// what differs is kept here:
//   - listings return the stored rows unchanged, ordered by id, and an id
//     listing goes beside them;
//   - one statement each way per change:
//       add    redo: insert        undo: delete
//       update redo: update (new)  undo: update (stored)
//       delete redo: delete        undo: insert
//   - a kind may fill a field the input leaves empty (the record maker);
//   - the executors check only that the record is absent (add) or present
//     (update, delete), and whatever extra check the kind gives.
#pragma once
#include <pybind11/pybind11.h>

#include "shared/db.hpp"
#include "shared/record.hpp"

namespace py = pybind11;

namespace nm::scada {

// Builds the record of a kind from a mapping (the engine's make_record, then
// whatever the kind fills in).
using Maker = record::Record (*)(py::handle input);
// An extra test of the request (project name, change set) before an add or update.
using Check = bool (*)(py::handle name, py::handle cs);

struct Kind {
    const record::Kind* rows;
    Maker make;
};

// "select * from <table> order by id", unchanged.
py::list get_all(const Kind& kind, const std::string& project);
// The text form of each id of "select id from <table> order by id".
py::list get_all_ids(const Kind& kind, const std::string& project);

DbChangeSet build_add(const Kind& kind, py::handle name, py::handle cs);
DbChangeSet build_set(const Kind& kind, py::handle name, py::handle cs);
DbChangeSet build_delete(const Kind& kind, py::handle name, py::handle cs);

// Bind, in this order: get_<w>_schema, get_<w>, get_all_<w>s, get_all_<w>_ids.
void bind_reads(py::module_& m, const Kind& kind);
// Bind the record class `cls` (built through the kind's maker), then
// _set_<w>, set_<w>, _add_<w>, add_<w>, _delete_<w>, delete_<w>. `check`, when
// given, runs after the existence test of add and update; false refuses.
void bind_changes(py::module_& m, const Kind& kind, const char* cls, Check check = nullptr);

}  // namespace nm::scada
