// api.zonegeom: zone outlines. Point lists as polygon and line text, the nodes
// inside a polygon or a zone, convex hulls and the links on a zone's border, the
// topology of a node set, the boundary walk around it (plain, or with crossing
// links split) and the offsetting of outlines.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "shared/db.hpp"
#include "shared/geom_inflate.hpp"
#include "shared/geom_query.hpp"
#include "shared/geom_text.hpp"
#include "shared/geom_topo.hpp"
#include "shared/geom_walk.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace geom = nm::geom;
namespace reg = nm::registry;

namespace {

// Gives Python access to the zone geometry of nm::geom. The wrappers check the Python arguments,
// pass them on as C++ values and convert the result back, so the geometry itself is not computed
// here. Functions that depend on stored nodes, links or regions take the project name, while the
// walk, the link collection and the vector helpers get their data from the caller. A caller can
// build a Topology and feed its mappings to the walk step by step, or ask calculate_boundary for
// the finished outline in one call.
std::vector<std::string> id_list(py::handle value, const char* what) {
    std::vector<std::string> out;
    for (py::handle item : nm::require_list(value, what)) out.push_back(nm::require_str(item, what));
    return out;
}

py::str polygon_text(py::object boundary) { return geom::to_postgis_polygon(nm::require_list(boundary, "boundary")); }
py::str line_text(py::object boundary) { return geom::to_postgis_linestring(nm::require_list(boundary, "boundary")); }
py::list read_polygon(py::object polygon) {
    return geom::ring_list(geom::from_postgis_polygon(nm::require_str(polygon, "polygon")));
}

// The project name is checked in a statement of its own, so it is handled before the boundary; the
// wrappers below that use the project keep the same order.
py::list nodes_in_boundary(py::object name, py::object boundary) {
    std::string project = nm::require_str(name, "name");
    return reg::to_pylist(geom::get_nodes_in_boundary(project, nm::require_list(boundary, "boundary")));
}

py::list nodes_in_region(py::object name, py::object region_id) {
    std::string project = nm::require_str(name, "name");
    return reg::to_pylist(geom::get_nodes_in_region(project, nm::require_str(region_id, "region_id")));
}

// id_list goes through the whole list and checks each entry before the hull is calculated, so the
// geometry code receives plain strings.
py::list convex_hull(py::object name, py::object nodes) {
    std::string project = nm::require_str(name, "name");
    return geom::ring_list(geom::calculate_convex_hull(project, id_list(nodes, "nodes")));
}

py::list links_on_boundary(py::object name, py::object nodes) {
    std::string project = nm::require_str(name, "name");
    return reg::to_pylist(geom::get_links_on_boundary(project, id_list(nodes, "nodes")));
}

// Fetches the member nodes first, then asks for the links that leave that set. With members A and
// B, a link from A to B is left out and a link from B to C is returned.
py::list links_on_region_boundary(py::object name, py::object region_id) {
    std::string project = nm::require_str(name, "name");
    std::vector<std::string> members = geom::get_nodes_in_region(project, nm::require_str(region_id, "region_id"));
    // Writes the member list to Python's standard output as a side effect; the returned list does
    // not contain it.
    py::print(geom::member_list_text(members));
    return reg::to_pylist(geom::get_links_on_boundary(project, members));
}

py::tuple vec_tuple(geom::Vec v) { return py::make_tuple(v.x, v.y); }

// Turns the Walk struct into a plain tuple. Callers unpack it by position, so the order path,
// vertices, boundary has to stay.
py::tuple walk(py::object cursor, py::object t_nodes, py::object t_links) {
    std::string start = nm::require_str(cursor, "cursor");
    geom::Walk w = geom::walk_boundary(start, nm::require_dict(t_nodes, "t_nodes"), nm::require_dict(t_links, "t_links"));
    return py::make_tuple(w.path, w.vertices, w.boundary);
}

py::tuple collect(py::object in_links, py::object t_nodes, py::object t_links, py::object new_nodes,
                  py::object new_links) {
    // The declarations are evaluated one after the other, so the five arguments are checked from
    // left to right, and all of them before the collection starts to write.
    py::dict in = nm::require_dict(in_links, "in_links"), tn = nm::require_dict(t_nodes, "t_nodes"),
             tl = nm::require_dict(t_links, "t_links"), nn = nm::require_dict(new_nodes, "new_nodes"),
             nl = nm::require_dict(new_links, "new_links");
    geom::collect_new_links(in, tn, tl, nn, nl);
    // nn and nl are references to Python dictionaries, so the tuple carries the same two objects
    // that the collection has just filled.
    return py::make_tuple(nn, nl);
}

py::list boundary_of(py::object name, py::object nodes, py::object accurate) {
    std::string project = nm::require_str(name, "name");
    std::vector<std::string> ids = id_list(nodes, "nodes");
    // Takes a Python value by its truth: None, 0 and an empty list are false, while the text "no"
    // is true. PyObject_IsTrue returns -1 when the object's own truth test raises. That pending
    // error has to be thrown on here, or -1 would pass the "!= 0" test below as true.
    int truth = PyObject_IsTrue(accurate.ptr());
    if (truth < 0) throw py::error_already_set();
    return geom::calculate_boundary(project, ids, truth != 0);
}

// The name is checked but has no part in the result, since the caller supplies the ring.
// inflate_zone does use it, to find the boundary stored for a region.
py::list inflate(py::object name, py::object boundary, py::object delta) {
    nm::require_str(name, "name");
    py::list ring = nm::require_list(boundary, "boundary");
    return geom::inflate_boundary(ring, nm::require_number(delta, "delta"));
}

py::list inflate_zone(py::object name, py::object region_id, py::object delta) {
    std::string project = nm::require_str(name, "name");
    std::string id = nm::require_str(region_id, "region_id");
    return geom::inflate_region(project, id, nm::require_number(delta, "delta"));
}

}  // namespace

PYBIND11_MODULE(zonegeom, m) {
    m.doc() =
        "Zone outlines: polygon and line texts, the nodes in a zone, convex hulls, boundary walks and their offsets.";
    // The results of these imports are dropped; they are there to have the modules loaded. If one
    // of them fails, the error stops this module from loading too.
    py::module_::import("api.elemquery");
    py::module_::import("api.conduitset");
    py::module_::import("api.nodeplaces");
    nm::ensure_database_module();

    m.def("to_postgis_polygon", &polygon_text, py::arg("boundary"),
          "Takes a boundary, a list of (x, y) points; returns its polygon text \"polygon((x y,x y,...))\", the ring "
          "as given.");
    m.def("to_postgis_linestring", &line_text, py::arg("boundary"),
          "Takes a boundary, a list of (x, y) points; returns its line text \"linestring(x y,x y,...)\".");
    m.def("from_postgis_polygon", &read_polygon, py::arg("polygon"),
          "Takes a polygon text; returns its outer ring as a list of (x, y) points.");

    m.def("get_nodes_in_boundary", &nodes_in_boundary, py::arg("name"), py::arg("boundary"),
          "Takes the project name and a boundary (a list of (x, y) points); returns the ids of the nodes whose "
          "position lies inside or on it.");
    m.def("get_nodes_in_region", &nodes_in_region, py::arg("name"), py::arg("region_id"),
          "Takes the project name and a region id; returns the zone's stored member nodes, or else the nodes inside or "
          "on its polygon (empty for no such region).");
    m.def("calculate_convex_hull", &convex_hull, py::arg("name"), py::arg("nodes"),
          "Takes the project name and a list of node ids; returns the convex hull of their positions as a closed ring "
          "of (x, y) points.");
    // Unlike _get_links_on_boundary, which takes the node list from the caller, this looks up the
    // members itself; both end in the same geometry function.
    m.def("get_links_on_region_boundary", &links_on_region_boundary, py::arg("name"), py::arg("region_id"),
          "Takes the project name and a region id; prints the region's member list and returns the links with exactly "
          "one end among its members.");
    m.def("_get_links_on_boundary", &links_on_boundary, py::arg("name"), py::arg("nodes"),
          "Takes the project name and a list of node ids; returns the links with exactly one end node among them, each "
          "once, in the order first met.");

    // The constructor reads the project and keeps the result in the object. The methods below
    // return the stored members without another read, so changes made in the database later need a
    // new Topology to be seen.
    py::class_<geom::Topology>(m, "Topology")
        .def(py::init([](py::object db, py::object nodes) {
                 std::string project = nm::require_str(db, "db");
                 return geom::read_topology(project, id_list(nodes, "nodes"));
             }),
             py::arg("db"), py::arg("nodes"))
        .def("nodes", [](const geom::Topology& t) { return t.nodes; })
        .def("node_list", [](const geom::Topology& t) { return t.node_list; })
        .def("max_x_node", [](const geom::Topology& t) { return t.max_x_node; })
        .def("links", [](const geom::Topology& t) { return t.links; })
        .def("link_list", [](const geom::Topology& t) { return t.link_list; });

    // For (3, 4) the length is 5 and the result is (0.6, 0.8). _angle expects a vector of length
    // 1, so scale with this function first.
    m.def("_normal", [](py::object v) { return vec_tuple(geom::normal(geom::vec_of(v))); }, py::arg("v"),
          "Takes a vector (x, y); returns it scaled to length 1 as a tuple.");
    m.def("_angle", [](py::object v) { return geom::angle(geom::vec_of(v)); }, py::arg("v"),
          "Takes a unit vector (x, y); returns its direction angle in [0, 2pi).");
    m.def(
        "_angle_of_node_link",
        [](py::object node, py::object link, py::object nodes, py::object links) {
            // The two ids are checked here, but the mappings are handed on as they come, unlike in
            // _calculate_boundary, which requires dictionaries.
            return geom::angle_of_node_link(nm::require_str(node, "node"), nm::require_str(link, "link"), nodes,
                                            links);
        },
        py::arg("node"), py::arg("link"), py::arg("nodes"), py::arg("links"),
        "Takes a node id, a link id and the topology's node and link mappings; returns the direction angle of the link "
        "seen from that end node.");
    m.def("_calculate_boundary", &walk, py::arg("cursor"), py::arg("t_nodes"), py::arg("t_links"),
          "Takes the start node id (cursor) and the topology's node and link mappings; walks counter-clockwise around "
          "the drawing and returns (path, vertices, boundary).");
    m.def("_collect_new_links", &collect, py::arg("in_links"), py::arg("t_nodes"), py::arg("t_links"),
          py::arg("new_nodes"), py::arg("new_links"),
          "Takes the crossing links (link id -> crossing point ids), the topology's node and link mappings and the new "
          "node and link mappings; fills the new mappings and returns them as (new_nodes, new_links).");
    // Leaving out accurate selects the plain outline, in which crossing links are not taken into
    // account.
    m.def("calculate_boundary", &boundary_of, py::arg("name"), py::arg("nodes"), py::arg("accurate") = false,
          "Takes the project name, a list of node ids and accurate (truth value: crossing links taken into account); "
          "returns the outline of the nodes as a ring of (x, y) points.");

    // delta is a distance in the units of the boundary's own coordinates, so what the default of
    // 0.5 amounts to depends on them.
    m.def("inflate_boundary", &inflate, py::arg("name"), py::arg("boundary"), py::arg("delta") = 0.5,
          "Takes the project name, a boundary (a list of (x, y) points) and delta (number); returns the boundary "
          "offset by delta as a closed ring, or [] when there is none.");
    m.def("inflate_region", &inflate_zone, py::arg("name"), py::arg("region_id"), py::arg("delta") = 0.5,
          "Takes the project name, a region id and delta (number); returns the region's stored boundary offset by "
          "delta as a closed ring, or [] for no such region.");
}
