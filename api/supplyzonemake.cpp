// api.supplyzonemake: every stored service area replaced by the areas that the
// service-area calculation finds, one per time step and source, each outlined
// and inflated; the deletes and adds go to the batch runner as one change set,
// one history entry.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/batch_run.hpp"
#include "shared/db.hpp"
#include "shared/geom_topo.hpp"
#include "shared/pyutil.hpp"
#include "shared/zone_make.hpp"

namespace py = pybind11;

namespace {

constexpr const char* SA = "service_area";

// The inflated outline of a source's members, or the empty outline when they
// have none: no member has a stored position, or the walk finds no link to
// leave its start by (a source that supplies only its own node among them).
py::object outline(nm::zonemake::Outliner& outliner, py::handle nodes, double delta) {
    // The calculation's member lists are lists of texts, as the walk requires.
    nm::geom::Topology topo = outliner.topology(nodes);
    if (topo.nodes.empty()) return py::list();
    try {
        return outliner.outline(topo, delta);
    } catch (py::index_error&) {  // the walk's dead end at its start
        return py::list();
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_IndexError)) throw;
        return py::list();
    }
}

py::object generate(py::object name, double inflate_delta) {
    std::string project = nm::require_str(name, "name");
    double delta = nm::zonemake::require_delta(inflate_delta);

    nm::ChangeSet cs;
    for (py::handle id : nm::import_cached("api.supplyzones").attr("get_all_service_area_ids")(project)) {
        py::dict op;
        op["type"] = SA;
        op["id"] = id;
        cs.remove(op);
    }
    py::object steps = nm::import_cached("api.supplyzonesolve").attr("calculate_service_area")(project);
    nm::zonemake::Outliner outliner(project);
    long long time_index = 0;
    for (py::handle step : steps) {
        for (auto [source, nodes] : py::reinterpret_borrow<py::dict>(step)) {
            // An area without an outline is added with the empty one, which the executor refuses.
            py::object boundary = outline(outliner, nodes, delta);
            py::dict op;
            op["type"] = SA;
            op["id"] = "SA_" + py::str(source).cast<std::string>() + "_" + std::to_string(time_index);
            op["boundary"] = boundary;
            op["time_index"] = time_index;
            op["source"] = source;
            op["nodes"] = nodes;
            cs.add(op);
        }
        ++time_index;
    }
    return nm::batch::execute_batch_command(project, py::cast(cs));
}

}  // namespace

PYBIND11_MODULE(supplyzonemake, m) {
    py::module_::import("api.zonegeom");
    py::module_::import("api.supplyzones");
    py::module_::import("api.supplyzonesolve");
    py::module_::import("api.cmdrunner");
    nm::ensure_database_module();

    m.def("generate_service_area", &generate, py::arg("name"), py::arg("inflate_delta") = 0.5);
}
