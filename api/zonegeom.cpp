// api.zonegeom: zone outlines. Point lists as polygon and line text, the nodes
// inside a polygon or a zone, convex hulls and the links on a zone's border.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <string>
#include <vector>

#include "shared/db.hpp"
#include "shared/geom_query.hpp"
#include "shared/geom_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"

namespace py = pybind11;
namespace geom = nm::geom;
namespace reg = nm::registry;

namespace {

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

py::list nodes_in_boundary(py::object name, py::object boundary) {
    std::string project = nm::require_str(name, "name");
    return reg::to_pylist(geom::get_nodes_in_boundary(project, nm::require_list(boundary, "boundary")));
}

py::list nodes_in_region(py::object name, py::object region_id) {
    std::string project = nm::require_str(name, "name");
    return reg::to_pylist(geom::get_nodes_in_region(project, nm::require_str(region_id, "region_id")));
}

py::list convex_hull(py::object name, py::object nodes) {
    std::string project = nm::require_str(name, "name");
    return geom::ring_list(geom::calculate_convex_hull(project, id_list(nodes, "nodes")));
}

py::list links_on_boundary(py::object name, py::object nodes) {
    std::string project = nm::require_str(name, "name");
    return reg::to_pylist(geom::get_links_on_boundary(project, id_list(nodes, "nodes")));
}

py::list links_on_region_boundary(py::object name, py::object region_id) {
    std::string project = nm::require_str(name, "name");
    std::vector<std::string> members = geom::get_nodes_in_region(project, nm::require_str(region_id, "region_id"));
    py::print(geom::member_list_text(members));
    return reg::to_pylist(geom::get_links_on_boundary(project, members));
}

}  // namespace

PYBIND11_MODULE(zonegeom, m) {
    py::module_::import("api.elemquery");
    py::module_::import("api.conduitset");
    py::module_::import("api.nodeplaces");
    nm::ensure_database_module();

    m.def("to_postgis_polygon", &polygon_text, py::arg("boundary"));
    m.def("to_postgis_linestring", &line_text, py::arg("boundary"));
    m.def("from_postgis_polygon", &read_polygon, py::arg("polygon"));

    m.def("get_nodes_in_boundary", &nodes_in_boundary, py::arg("name"), py::arg("boundary"));
    m.def("get_nodes_in_region", &nodes_in_region, py::arg("name"), py::arg("region_id"));
    m.def("calculate_convex_hull", &convex_hull, py::arg("name"), py::arg("nodes"));
    m.def("get_links_on_region_boundary", &links_on_region_boundary, py::arg("name"), py::arg("region_id"));
    m.def("_get_links_on_boundary", &links_on_boundary, py::arg("name"), py::arg("nodes"));
}
