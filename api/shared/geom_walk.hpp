// The boundary walk around the drawing of a node set, and the accurate outline
// that splits links where they cross it. Node and link maps are host mappings
// of the topology's shapes: node id -> {"x", "y", "links"}, link id ->
// {"node1", "node2", ...}; they keep their insertion order, which decides ties.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <utility>
#include <vector>

#include "shared/geom_topo.hpp"

namespace py = pybind11;

namespace nm::geom {

// A two-item host sequence of numbers; anything else raises TypeError.
Vec vec_of(py::handle pair);
// v scaled to length 1; a zero vector raises ZeroDivisionError.
Vec normal(Vec v);
// The direction angle of a unit vector in [0, 2pi), from the y component; 0 when a
// component is not a number; |y| > 1 raises ValueError.
double angle(Vec v);
// The direction of `link` seen from its end `node`.
double angle_of_node_link(const std::string& node, const std::string& link, py::handle nodes, py::handle links);

struct Walk {
    py::list path;      // node ids in walk order, ending with the start node
    py::dict vertices;  // link id -> [] for every walked link, in first-use order
    py::list boundary;  // (x, y) of each path entry
};
// Walks counter-clockwise around the drawing from `cursor`, leaving every node by
// the next link counter-clockwise from the one it arrived by, until the first
// step repeats. Nodes at one position are one point of the walk, and a link
// between two of them is never walked. A dead end at the start raises
// IndexError; a drawing on which the walk would not end raises RuntimeError.
Walk walk_boundary(const std::string& cursor, py::handle t_nodes, py::handle t_links);

// Adds the end nodes of every link of `in_links` (link id -> crossing point ids)
// to `new_nodes`, and to `new_links` the link whole (no crossing points) or its
// pieces "LINK_[a]_[b]" between consecutive points along it.
void collect_new_links(py::handle in_links, py::handle t_nodes, py::handle t_links, py::dict new_nodes,
                       py::dict new_links);

// The outline ring of a node set (plain), or the ring with crossing links taken
// into account through the scratch tables (accurate), which hold none of the
// call's rows afterwards, whether it returns or raises. Listed nodes without a
// position take no part, and a node listed twice counts once.
py::list calculate_boundary(const std::string& name, const std::vector<std::string>& nodes, bool accurate);
// The same for the topology of the node set, read already.
py::list calculate_boundary(const std::string& name, const Topology& topo, bool accurate);

// The outline of a zone: one closed ring that holds every node of the
// topology. The drawing is taken as it lies on the map: links that cross
// between their ends are split at the crossing, and a node lying on a link is a
// point of that link. Every piece of the drawing that no link joins to the
// others is walked by itself (a lone node is its point), and the pieces are
// joined into the one ring by straight corridors, walked there and back, from
// the piece of the start node outwards. A topology of one piece whose links
// cross nowhere gives exactly the ring of the walk from its start node. A
// piece that the walk cannot go round, or whose ring would leave one of its
// nodes outside, is outlined by its convex hull. A topology without nodes
// raises ValueError.
std::vector<Vec> zone_ring(const PlainTopology& topo);

}  // namespace nm::geom
