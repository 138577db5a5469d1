// api.supplyzonemake: every stored service area replaced by the areas that the
// service-area calculation finds, one per time step and source, each outlined
// and inflated; the deletes and adds go to the batch runner as one change set,
// one history entry.
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "shared/batch_run.hpp"
#include "shared/db.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"
#include "shared/zone_make.hpp"

namespace py = pybind11;

namespace {

// The "type" word put into both the delete and the add operations.
constexpr const char* SA = "service_area";

// Works in a fixed order: check the input, gather the deletes, run the calculation, outline the
// zones, gather the adds, execute. The batch runner is called only in the last statement, so an
// exception before it leaves the stored areas as they were.
py::object generate(py::object name, double inflate_delta) {
    std::string project = nm::require_str(name, "name");
    double delta = nm::zonemake::require_delta(inflate_delta);
    // Both checks stand ahead of the simulation, so unusable input is refused before that long
    // step starts.
    nm::zonemake::require_a_position(project, nm::registry::get_nodes(project), "the network of project " + project);

    // A local object, so it stays in force until the function returns or throws, the batch run
    // included.
    nm::zonemake::CollectorPause pause;
    nm::ChangeSet cs;
    // The deletes enter the change set ahead of the adds because ids repeat between runs: a second
    // run can produce SA_R1_0 again, and an add is refused while its id is taken.
    for (py::handle id : nm::import_cached("api.supplyzones").attr("get_all_service_area_ids")(project)) {
        py::dict op;
        op["type"] = SA;
        op["id"] = id;
        cs.remove(op);
    }
    py::object steps = nm::import_cached("api.supplyzonesolve").attr("calculate_service_area")(project);
    // The zones of every step and source, in order, outlined together.
    struct Zone {
        // These are owning references, so the source key and node list stay alive after the loop
        // has moved on to another step.
        py::object source, nodes;
        long long time_index;
        std::string id;
    };
    std::vector<Zone> zones;
    std::vector<std::pair<py::object, std::string>> lists;
    // Counts steps, not zones. A step without sources adds no zone but still advances the index,
    // so time_index keeps matching the position in the calculation's result.
    long long time_index = 0;
    for (py::handle step : steps) {
        for (auto [source, nodes] : py::reinterpret_borrow<py::dict>(step)) {
            // Source R1 in steps 0 and 1 gives SA_R1_0 and SA_R1_1; the step number keeps areas of
            // one source apart.
            std::string id = "SA_" + py::str(source).cast<std::string>() + "_" + std::to_string(time_index);
            zones.push_back({py::reinterpret_borrow<py::object>(source), py::reinterpret_borrow<py::object>(nodes),
                             time_index, id});
            lists.emplace_back(zones.back().nodes, "service area " + id);
        }
        ++time_index;
    }
    // Zones and lists are filled in step, and the loop below pairs boundaries[i] with zones[i], so
    // the outlines must come back one per list and in the same order.
    std::vector<py::list> boundaries = nm::zonemake::Outliner(project).outline_all(lists, delta);
    for (size_t i = 0; i < zones.size(); ++i) {
        py::dict op;
        op["type"] = SA;
        op["id"] = zones[i].id;
        op["boundary"] = boundaries[i];
        op["time_index"] = zones[i].time_index;
        op["source"] = zones[i].source;
        op["nodes"] = zones[i].nodes;
        cs.add(op);
    }
    // When the calculation finds no zones, the change set holds just the deletes and is still
    // executed.
    return nm::batch::execute_batch_command(project, py::cast(cs));
}

}  // namespace

PYBIND11_MODULE(supplyzonemake, m) {
    m.doc() =
        "Service area generation: every stored service area replaced by those the service-area calculation "
        "finds, as one history entry.";
    py::module_::import("api.zonegeom");
    py::module_::import("api.supplyzones");
    py::module_::import("api.supplyzonesolve");
    py::module_::import("api.cmdrunner");
    nm::ensure_database_module();

    m.def("generate_service_area", &generate, py::arg("name"), py::arg("inflate_delta") = 0.5,
          "Takes the project name and inflate_delta (number); replaces every stored service area by those the "
          "service-area calculation finds, one per time step and source, each outlined and inflated, as one batch; "
          "returns the batch's change set.");
}
