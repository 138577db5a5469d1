#include "shared/zone_make.hpp"

#include <algorithm>
#include <cmath>
#include <set>

#include "shared/db.hpp"
#include "shared/geom_inflate.hpp"
#include "shared/geom_topo.hpp"
#include "shared/geom_walk.hpp"
#include "shared/pyutil.hpp"
#include "shared/sqltext.hpp"

namespace nm::zonemake {

namespace {

void left_out(const std::string& zone, const std::string& why) {
    std::string text = zone + " is left out: " + why;
    if (PyErr_WarnEx(PyExc_UserWarning, text.c_str(), 1) != 0) throw py::error_already_set();
}

// The ids and the delta as one text: each id behind its length.
std::string memo_key(const std::vector<std::string>& ids, double delta) {
    std::string key(reinterpret_cast<const char*>(&delta), sizeof delta);
    for (const std::string& id : ids) {
        key += std::to_string(id.size());
        key += ':';
        key += id;
    }
    return key;
}

py::list copy_of(const py::list& points) {
    PyObject* copy = PySequence_List(points.ptr());
    if (!copy) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(copy);
}

}  // namespace

py::list Outliner::outline(py::handle nodes, double delta, const std::string& zone) {
    std::vector<std::string> ids;
    for (py::handle item : require_list(nodes, "nodes")) ids.push_back(require_str(item, "nodes"));
    std::string key = memo_key(ids, delta);
    if (auto hit = outlines_.find(key); hit != outlines_.end()) return copy_of(hit->second);
    py::list outline = compute(ids, delta, zone);
    // Only an outline that comes out whole is kept: one that is left out
    // warns again, under the zone it is met for.
    if (outline.size() >= 4) outlines_.emplace(std::move(key), copy_of(outline));
    return outline;
}

py::list Outliner::compute(const std::vector<std::string>& ids, double delta, const std::string& zone) {
    if (ids.empty()) {
        left_out(zone, "it has no member");
        return py::list();
    }
    geom::Topology topo = network_.topology(ids);
    if (topo.nodes.empty()) {
        std::string some;
        for (size_t i = 0; i < ids.size() && i < 3; ++i) some += (i ? ", " : "") + ids[i];
        left_out(zone, "none of its members (" + some + (ids.size() > 3 ? ", ..." : "") + ") has a map position");
        return py::list();
    }
    std::vector<geom::Vec> ring = geom::zone_ring(topo);
    py::list outline = geom::inflate_zone_ring(ring, delta);

    if (delta > 0.0 && !outline.empty()) {
        std::vector<geom::Vec> stored, members;
        for (py::handle p : outline) stored.push_back(geom::vec_of(p));
        for (auto entry : topo.nodes) {
            py::dict record = py::reinterpret_borrow<py::dict>(entry.second);
            members.push_back(geom::vec_of(py::make_tuple(record["x"], record["y"])));
        }
        double tol = delta * 1e-3;
        bool holds = std::all_of(members.begin(), members.end(),
                                 [&](geom::Vec p) { return geom::ring_covers(stored, p, tol); });
        // The hull of the members offset by delta holds every one of them.
        if (!holds) outline = geom::inflate_zone_ring(geom::hull_ring(members), delta);
    }
    if (outline.size() < 4) left_out(zone, "its outline offset by " + py_repr(py::float_(delta)) + " is empty");
    return outline;
}

void require_a_position(const std::string& project, const std::vector<std::string>& nodes, const std::string& what) {
    std::set<std::string> positioned;
    for (py::handle row : db::read_all(project, "select node from coordinates where coord is not null"))
        positioned.insert(str_of(row.cast<py::dict>()["node"]));
    for (const std::string& node : nodes)
        if (positioned.count(node)) return;
    throw_value_error("no node of " + what + " has a map position");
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
