#include "shared/zone_make.hpp"

#include <cmath>
#include <set>

#include "shared/db.hpp"
#include "shared/geom_inflate.hpp"
#include "shared/geom_walk.hpp"
#include "shared/pyutil.hpp"
#include "shared/sqltext.hpp"

namespace nm::zonemake {

py::object inflated_outline(const std::string& project, py::handle nodes, double delta) {
    py::module_ geom = nm::import_cached("api.zonegeom");
    py::object boundary = geom.attr("calculate_boundary")(project, nodes);
    return geom.attr("inflate_boundary")(project, boundary, delta);
}

geom::Topology Outliner::topology(py::handle nodes) {
    std::vector<std::string> ids;
    for (py::handle item : require_list(nodes, "nodes")) ids.push_back(require_str(item, "nodes"));
    return network_.topology(ids);
}

py::list Outliner::outline(const geom::Topology& topo, double delta) {
    py::list boundary = geom::calculate_boundary(project_, topo, false);
    return geom::inflate_boundary(boundary, delta);
}

double require_delta(double delta) {
    if (!std::isfinite(delta)) nm::throw_value_error("inflate_delta must be a finite number");
    return delta;
}

std::vector<py::object> area_ancestors(const std::string& project, py::handle id, py::handle stop) {
    auto parent_of = [&](py::handle area) -> py::object {
        py::dict row = db::read(project, "select parent from region_dma where id = " + sql_literal(str_of(area)));
        return row["parent"];
    };
    std::vector<py::object> chain;
    std::set<std::string> seen{str_of(id)};
    for (py::object p = parent_of(id); !p.is_none(); p = parent_of(p)) {
        chain.push_back(p);
        if (stop && p.equal(stop)) break;
        if (!seen.insert(str_of(p)).second)
            throw_value_error("district metering area " + py_repr(id) + ": its parent links form a cycle through " +
                              py_repr(p));
    }
    return chain;
}

}  // namespace nm::zonemake
