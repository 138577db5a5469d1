// Spatial questions about a project's network, answered by PostGIS: the nodes
// inside a polygon or a zone, the convex hull of a node set and the links that
// cross the border of a node set. Statements go one by one to the database layer.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "shared/geom_text.hpp"

namespace py = pybind11;

namespace nm::geom {

// Nodes whose point lies inside or on the polygon of the closed ring `boundary`
// (a host point list), in the database's row order. Uses the scratch row
// "get_nodes_in_boundary" of temp_region and removes it again.
std::vector<std::string> get_nodes_in_boundary(const std::string& name, py::handle boundary);

// Member nodes of a zone: the stored member list of a "DMA", "SA" or "VD" zone
// when it is not empty, else the nodes inside or on the zone's polygon; empty
// when no region has that id.
std::vector<std::string> get_nodes_in_region(const std::string& name, const std::string& region_id);

// The convex hull of the nodes' points as a closed ring (temp_node is emptied
// before and after). Fewer than three points off one line raise ValueError.
Ring calculate_convex_hull(const std::string& name, const std::vector<std::string>& nodes);

// Links with exactly one end node in `nodes`, each once, in the order first met.
std::vector<std::string> get_links_on_boundary(const std::string& name, const std::vector<std::string>& nodes);

// The zone member list text of ids: ['J1', 'J2'].
std::string member_list_text(const std::vector<std::string>& nodes);
// The ids of a stored member list text, in order: the list form ['J1'] or the
// tuple form ('J1',) in which a member tuple is stored; parsed as a literal,
// never evaluated. Anything else, or an item that is not text, raises ValueError.
std::vector<std::string> parse_member_list(const std::string& text);

}  // namespace nm::geom
