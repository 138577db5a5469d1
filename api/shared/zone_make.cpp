#include "shared/zone_make.hpp"

#include <cmath>

#include "shared/pyutil.hpp"

namespace nm::zonemake {

py::object inflated_outline(const std::string& project, py::handle nodes, double delta) {
    py::module_ geom = nm::import_cached("api.zonegeom");
    py::object boundary = geom.attr("calculate_boundary")(project, nodes);
    return geom.attr("inflate_boundary")(project, boundary, delta);
}

double require_delta(double delta) {
    if (!std::isfinite(delta)) nm::throw_value_error("inflate_delta must be a finite number");
    return delta;
}

}  // namespace nm::zonemake
