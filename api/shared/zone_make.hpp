// What the zone generators share: the inflated outline of a member list, the
// check of the inflation distance and the parent chain of a metering area.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "shared/geom_topo.hpp"

namespace py = pybind11;

namespace nm::zonemake {

// The boundary walk of `nodes` (accurate mode off) offset outwards by `delta`,
// through the host entries of api.zonegeom; their errors reach the caller.
py::object inflated_outline(const std::string& project, py::handle nodes, double delta);

// The same outlines for many member lists of one network that does not change
// meanwhile (a generator's zones, before it submits them): the network is read
// once, for the first list, and the offsetting library loaded once. Each
// outline gives what inflated_outline gives for its list, errors included.
class Outliner {
public:
    explicit Outliner(const std::string& project) : project_(project), network_(project) {}
    // The topology of the members (a list of texts, as the host entry requires).
    geom::Topology topology(py::handle nodes);
    // The inflated outline of the members whose topology that is.
    py::list outline(const geom::Topology& topo, double delta);
    py::list outline(py::handle nodes, double delta) { return outline(topology(nodes), delta); }

private:
    std::string project_;
    geom::NetworkReader network_;
};

// The inflation distance as given; a value that is not finite raises ValueError.
double require_delta(double delta);

// The parents of the district metering area `id` from its region_dma row
// upwards, nearest first, ending after `stop` when the chain meets it. A
// parent met a second time (the links form a cycle) raises ValueError naming
// the area; an id without a region_dma row raises IndexError.
std::vector<py::object> area_ancestors(const std::string& project, py::handle id, py::handle stop = py::handle());

}  // namespace nm::zonemake
