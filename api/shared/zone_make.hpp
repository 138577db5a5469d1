// What the zone generators share: the inflated outline of a member list, the
// check that members have map positions, the check of the inflation distance
// and the parent chain of a metering area.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "shared/geom_topo.hpp"

namespace py = pybind11;

namespace nm::zonemake {

// The outlines of many member lists of one network that does not change
// meanwhile (a generator's zones, before it submits them): the network is read
// once, for the first list, and the offsetting library loaded once.
class Outliner {
public:
    explicit Outliner(const std::string& project) : network_(project) {}
    // The outline of `nodes`, a list of texts (geom::zone_ring: one ring round every member with
    // a position) offset outwards by `delta`. Should the offset leave a member
    // outside, the hull of the members is offset instead. An outline that comes
    // out empty (a shrinking `delta`) is returned as such, with a warning that
    // names `zone` and says that it is left out; so is a zone none of whose
    // members has a map position.
    // A list met before (the same ids in the same order, the same delta) gets
    // a copy of the outline it got then: the zones of successive time steps
    // often repeat one another.
    py::list outline(py::handle nodes, double delta, const std::string& zone);
    // The outlines of many (nodes, zone) pairs, as outline() gives them one
    // after another (the same results, warnings and errors, in order), with
    // the offsets of different lists made on several threads at once.
    std::vector<py::list> outline_all(const std::vector<std::pair<py::object, std::string>>& zones, double delta);

private:
    geom::NetworkReader network_;
    std::unordered_map<std::string, py::list> outlines_;  // by memo_key, those that warned of nothing
};

// The host's cyclic garbage collector held off while a generator builds and
// submits its zones: they are many small acyclic values beside the member lists
// of the whole calculation, which every collection would walk again. The
// collector is as it was once the scope ends.
class CollectorPause {
public:
    CollectorPause();
    ~CollectorPause();
    CollectorPause(const CollectorPause&) = delete;
    CollectorPause& operator=(const CollectorPause&) = delete;

private:
    bool was_enabled_;
};

// Refuses, with ValueError, nodes to outline none of which has a map position:
// "no node of " + what + " has a map position".
void require_a_position(const std::string& project, const std::vector<std::string>& nodes, const std::string& what);

// The inflation distance as given; a value that is not finite raises ValueError.
double require_delta(double delta);

// The parents of the district metering area `id` from its region_dma row
// upwards, nearest first, ending after `stop` when the chain meets it. A
// parent met a second time (the links form a cycle) raises ValueError naming
// the area; an id without a region_dma row raises IndexError.
std::vector<py::object> area_ancestors(const std::string& project, py::handle id, py::handle stop = py::handle());

}  // namespace nm::zonemake
