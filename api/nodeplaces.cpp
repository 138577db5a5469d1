// api.nodeplaces: node positions (table `coordinates`): the SQL pieces that the
// node records embed, the position readers, the extent queries and the
// COORDINATES lines of the model file.
#include <pybind11/pybind11.h>

#include <map>
#include <set>
#include <string>

#include "shared/coords.hpp"
#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/import_rows.hpp"
#include "shared/lines.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace co = nm::coords;
namespace reg = nm::registry;

namespace {

// The edges count as inside: a box 0, 0, 10, 5 holds (10, 5) but not (10, 5.1). The corners must
// come in ascending order; with x1 = 10 and x2 = 0 no x can pass both tests, so the box is empty
// rather than swapped.
struct Box {
    double x1, y1, x2, y2;
    bool holds(const co::Coord& c) const { return x1 <= c.x && c.x <= x2 && y1 <= c.y && c.y <= y2; }
};

// A bound: any int or float, infinities included (a bound is only compared,
// never written), so (-inf, -inf, inf, inf) asks for every node.
double bound(py::handle v, const char* what) {
    // Floats skip require_number and are taken as they are. A NaN bound also passes, and since
    // each comparison with it is false, the box then holds nothing.
    if (PyFloat_Check(v.ptr())) return PyFloat_AsDouble(v.ptr());
    return nm::require_number(v, what);
}

// The bounds are converted before the project name is tested.
std::pair<std::string, Box> box_args(py::handle name, py::handle x1, py::handle y1, py::handle x2, py::handle y2) {
    // Braces evaluate their items from left to right, so when several bounds are wrong, the error
    // names the first of them.
    Box b{bound(x1, "x1"), bound(y1, "y1"), bound(x2, "x2"), bound(y2, "y2")};
    return {nm::require_str(name, "name"), b};
}

// (node, position) of every stored row inside the box, in the database's row order.
std::vector<std::pair<std::string, co::Coord>> nodes_in(const std::string& name, const Box& box) {
    std::vector<std::pair<std::string, co::Coord>> out;
    // All stored positions are read and filtered here instead of in the query, so the cost grows
    // with the project and not with the box.
    for (auto& entry : co::stored_positions(name))
        if (box.holds(entry.second)) out.push_back(std::move(entry));
    return out;
}

py::list get_nodes_in_extent(py::object name, py::object x1, py::object y1, py::object x2, py::object y2) {
    auto [project, box] = box_args(name, x1, y1, x2, y2);
    py::list out;
    // The second field is the fixed text "junction"; the kind of the node is not looked up.
    for (const auto& [node, c] : nodes_in(project, box))
        out.append(py::str(node + ":junction:" + nm::number_text(c.x) + ":" + nm::number_text(c.y)));
    return out;
}

py::list get_links_in_extent(py::object name, py::object x1, py::object y1, py::object x2, py::object y2) {
    auto [project, box] = box_args(name, x1, y1, x2, y2);
    // A node without a stored position is not in this set, so a pipe ending at it is left out of
    // the result.
    std::set<std::string> inside;
    for (const auto& entry : nodes_in(project, box)) inside.insert(entry.first);

    // The ends of every pipe in one read; an id whose registry kind is not
    // "pipe" takes the general lookup (and its failure).
    nm::PgResult pipes = reg::registry_read(project, "select id, node1, node2 from pipes");
    nm::PgResult kinds = reg::registry_read(project, "select id, type from _link");
    std::map<std::string, std::string> kind_of;
    // A row with a null type gets no entry, so a pipe with that id takes the general lookup below.
    // If an id came twice, emplace would keep the first.
    for (int i = 0; i < kinds.rows(); ++i)
        if (!kinds.is_null(i, 1)) kind_of.emplace(std::string(kinds.text(i, 0)), std::string(kinds.text(i, 1)));
    std::map<std::string, std::array<std::string, 2>> ends_of;
    for (int i = 0; i < pipes.rows(); ++i) {
        // A null end becomes the text "None" and is then compared like any node id.
        auto end = [&](int c) { return pipes.is_null(i, c) ? std::string("None") : std::string(pipes.text(i, c)); };
        ends_of.try_emplace(std::string(pipes.text(i, 0)), std::array<std::string, 2>{end(1), end(2)});
    }

    py::list out;
    // The second pass follows the row order of the pipes query, which the sorted maps would lose.
    // Each id was entered in ends_of by the first pass, so the lookup by id finds its entry.
    for (int i = 0; i < pipes.rows(); ++i) {
        std::string id(pipes.text(i, 0));
        auto k = kind_of.find(id);
        std::array<std::string, 2> ends =
            (k != kind_of.end() && k->second == reg::PIPE) ? ends_of[id] : reg::get_link_nodes(project, id);
        // Both ends must be inside. With P1 from A to B, P2 from B to C, and a box holding A and
        // B, only "P1:pipe:A:B" is returned. A pipe that merely crosses the box, with both ends
        // outside, is left out.
        if (inside.count(ends[0]) && inside.count(ends[1]))
            out.append(py::str(id + ":pipe:" + ends[0] + ":" + ends[1]));
    }
    return out;
}

// Gives back SQL text for one data line and does not run it; batching and writing are left to the
// caller.
std::string netimport_coord(py::object line) { return nm::import::line_sql(line, &nm::import::coord_rows); }

// Returns bare lines without a header or line ends, which api.netexport adds. That module finds
// this function by its Python name for both versions, so renaming it breaks the export when the
// section is written, not at load.
py::list netexport_coord(py::object name) {
    std::string project = nm::require_str(name, "name");
    py::list out;
    for (const auto& [node, c] : co::stored_positions(project))
        out.append(py::str(node + " " + nm::number_text(c.x) + " " + nm::number_text(c.y)));
    return out;
}

}  // namespace

PYBIND11_MODULE(nodeplaces, m) {
    m.doc() = "Node positions: SQL pieces, readers, extent queries and COORDINATES lines.";
    nm::ensure_database_module();
    nm::series::bind_public_names(m, "api.database");
    py::module_ elemquery = py::module_::import("api.elemquery");
    // Republished for Python callers. get_links_in_extent calls the C++ lookup directly, so
    // replacing this attribute does not change its results.
    m.attr("get_link_nodes") = elemquery.attr("get_link_nodes");

    m.def(
        "sql_insert_coord",
        [](py::object node, py::object x, py::object y) {
            // The position is checked before the node id, x before y, so a call with a bad x and a
            // bad node reports x. sql_update_coord keeps the same order.
            double dx = nm::require_number(x, "x"), dy = nm::require_number(y, "y");
            return co::sql_insert_coord(nm::require_str(node, "node"), dx, dy);
        },
        py::arg("node"), py::arg("x"), py::arg("y"),
        "Takes a node id and its position x, y (numbers); returns the SQL statement that inserts the node's "
        "coordinate.");
    m.def(
        "sql_update_coord",
        [](py::object node, py::object x, py::object y) {
            double dx = nm::require_number(x, "x"), dy = nm::require_number(y, "y");
            return co::sql_update_coord(nm::require_str(node, "node"), dx, dy);
        },
        py::arg("node"), py::arg("x"), py::arg("y"),
        "Takes a node id and its position x, y (numbers); returns the SQL statement that moves the node's coordinate "
        "there.");
    m.def(
        "sql_delete_coord", [](py::object node) { return co::sql_delete_coord(nm::require_str(node, "node")); },
        py::arg("node"),
        "Takes a node id; returns the SQL statement that deletes the node's coordinate.");
    m.def(
        "from_postgis_point",
        [](py::object coord) { return co::coord_dict(co::from_postgis_point(nm::require_str(coord, "coord"))); },
        py::arg("coord"),
        "Takes a point text (\"point(x y)\"); returns {\"x\", \"y\"} as floats.");
    m.def(
        "get_node_coord",
        [](py::object name, py::object node) {
            // Both texts are checked before the database is touched, so a wrong type cannot lead
            // to a stored default position.
            std::string n = nm::require_str(name, "name"), id = nm::require_str(node, "node");
            return co::coord_dict(co::get_node_coord(n, id));
        },
        py::arg("name"), py::arg("node"),
        "Takes the project name and a node id; returns {\"x\", \"y\"} of the node, storing (0, 0) first (outside the "
        "history) when it has none.");
    m.def(
        "node_has_coord",
        [](py::object name, py::object node) {
            std::string n = nm::require_str(name, "name"), id = nm::require_str(node, "node");
            return co::node_has_coord(n, id);
        },
        py::arg("name"), py::arg("node"),
        "Takes the project name and a node id; returns True when the node has a stored coordinate.");

    m.def("get_nodes_in_extent", &get_nodes_in_extent, py::arg("name"), py::arg("x1"), py::arg("y1"), py::arg("x2"),
          py::arg("y2"),
          "Takes the project name and a box x1, y1, x2, y2 (numbers, infinities allowed); returns \"id:junction:x:y\" "
          "for every node positioned inside or on it.");
    m.def("get_links_in_extent", &get_links_in_extent, py::arg("name"), py::arg("x1"), py::arg("y1"), py::arg("x2"),
          py::arg("y2"),
          "Takes the project name and a box x1, y1, x2, y2 (numbers, infinities allowed); returns "
          "\"id:pipe:node1:node2\" for every pipe whose two end nodes lie inside or on it.");

    // The help text is a temporary string that lives until the end of this statement. That is
    // enough, because pybind11 makes its own copy while the function is being defined.
    m.def("netimport_coord", &netimport_coord, py::arg("line"), nm::doc::import_line("coordinate").c_str());
    m.def("netexport_coord", &netexport_coord, py::arg("name"), nm::doc::export_lines("coordinate").c_str());
}
