// api.logiczonemake: every stored virtual district replaced by the districts
// found around a list of centre nodes, each outlined and inflated; the deletes
// and adds go to the batch runner as one change set, one history entry.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/batch_run.hpp"
#include "shared/db.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"
#include "shared/zone_make.hpp"

namespace py = pybind11;

namespace {

// Builds the full replacement in memory before any stored district is changed. The ids now stored
// become removals, the solver assigns nodes to the centres, and the outliner draws a ring for each
// group, which becomes an add. The closing batch call is what applies them, so an exception raised
// earlier leaves the stored districts in place.
constexpr const char* VD = "virtual_district";

py::object generate(py::object name, py::object centers, double inflate_delta) {
    std::string project = nm::require_str(name, "name");
    py::list list = nm::require_list(centers, "centers");
    double delta = nm::zonemake::require_delta(inflate_delta);

    nm::ChangeSet cs;
    // Removals are queued ahead of the adds because ids come back: a stored VD_J1 has to go before
    // a new district around J1 can take that id.
    for (py::handle id : nm::import_cached("api.logiczones").attr("get_all_virtual_district_ids")(project)) {
        py::dict op;
        op["type"] = VD;
        op["id"] = id;
        cs.remove(op);
    }
    nm::zonemake::require_a_position(project, nm::registry::get_nodes(project), "the network of project " + project);
    py::object found = nm::import_cached("api.logiczonesolve").attr("calculate_virtual_district")(project, list);
    nm::zonemake::Outliner outliner(project);
    // An empty list of centres yields no districts, and the batch then holds just the removals.
    // The solver's isolated nodes are not used here.
    for (py::handle district : found["virtual_districts"]) {
        py::object center = district["center"];
        py::object nodes = district["nodes"];
        // Centre J1 gives the id VD_J1. The solver merges a centre listed twice into one district,
        // so one run does not produce the same id twice.
        std::string id = "VD_" + py::str(center).cast<std::string>();
        py::object boundary = outliner.outline(nodes, delta, "virtual district " + id);
        py::dict op;
        op["type"] = VD;
        op["id"] = id;
        op["boundary"] = boundary;
        op["center"] = center;
        op["nodes"] = nodes;
        cs.add(op);
    }
    return nm::batch::execute_batch_command(project, py::cast(cs));
}

}  // namespace

PYBIND11_MODULE(logiczonemake, m) {
    m.doc() =
        "Virtual district generation: every stored virtual district replaced by those found around given centre "
        "nodes, as one history entry.";
    py::module_::import("api.zonegeom");
    py::module_::import("api.logiczones");
    py::module_::import("api.logiczonesolve");
    py::module_::import("api.cmdrunner");
    nm::ensure_database_module();

    m.def("generate_virtual_district", &generate, py::arg("name"), py::arg("centers"), py::arg("inflate_delta") = 0.5,
          "Takes the project name, a list of center node ids (centers) and inflate_delta (number); replaces every "
          "stored virtual district by those found around the centers, each outlined and inflated, as one batch; "
          "returns the batch's change set.");
}
