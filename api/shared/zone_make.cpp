#include "shared/zone_make.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>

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
    return outline_all({{py::reinterpret_borrow<py::object>(nodes), zone}}, delta).front();
}

namespace {

// One member list of the zones being outlined, met first at some zone.
struct Shape {
    enum Kind { kNoMember, kNoPosition, kRing, kKnown } kind = kRing;
    std::string key;
    std::string some;                        // kNoPosition: the first members, as named
    std::vector<geom::Vec> ring, members;    // kRing: the walked ring, the members' positions
    geom::ZoneOffset offset;                 // kRing: its offset, or the hull's
    py::list host;                           // kRing once made, kKnown: the outline
    bool made = false;                       // kRing: host holds its outline
};

// The offset of the shape's ring; when it leaves a member outside, that of
// the members' hull. No host calls: several run at once.
void offset_shape(Shape& shape, const geom::ZoneOffsetter& offsetter, double delta) {
    shape.offset = offsetter.offset(shape.ring, delta);
    if (delta <= 0.0 || shape.offset.points.empty()) return;
    geom::RingCover cover(shape.offset.points, delta * 1e-3);
    bool holds = std::all_of(shape.members.begin(), shape.members.end(), [&](geom::Vec p) { return cover.covers(p); });
    // The hull of the members offset by delta holds every one of them.
    if (!holds) shape.offset = offsetter.offset(geom::hull_ring(shape.members), delta);
}

void offset_all(std::vector<Shape*>& shapes, const geom::ZoneOffsetter& offsetter, double delta) {
    size_t workers = std::min<size_t>({shapes.size(), std::max(1u, std::thread::hardware_concurrency()), 8});
    if (workers <= 1) {
        for (Shape* shape : shapes) offset_shape(*shape, offsetter, delta);
        return;
    }
    std::exception_ptr failure;
    {
        py::gil_scoped_release release;
        std::atomic<size_t> next{0};
        std::mutex guard;
        std::vector<std::thread> threads;
        for (size_t w = 0; w < workers; ++w)
            threads.emplace_back([&]() {
                try {
                    for (size_t k; (k = next++) < shapes.size();) offset_shape(*shapes[k], offsetter, delta);
                } catch (...) {
                    std::lock_guard<std::mutex> lock(guard);
                    if (!failure) failure = std::current_exception();
                    next = shapes.size();
                }
            });
        for (std::thread& t : threads) t.join();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

std::vector<py::list> Outliner::outline_all(const std::vector<std::pair<py::object, std::string>>& zones,
                                            double delta) {
    // The walks, zone by zone; a list met again takes the first one's shape.
    // A zone that raises ends the walks: the zones before it are finished
    // first, as they would be one at a time, then its error goes on.
    std::deque<Shape> shapes;
    std::vector<Shape*> shape_of;
    std::unordered_map<std::string, Shape*> by_key;
    std::exception_ptr failure;
    for (const auto& [nodes, zone] : zones) {
        try {
            std::vector<std::string> ids;
            for (py::handle item : require_list(nodes, "nodes")) ids.push_back(require_str(item, "nodes"));
            std::string key = memo_key(ids, delta);
            if (auto hit = by_key.find(key); hit != by_key.end()) {
                shape_of.push_back(hit->second);
                continue;
            }
            Shape& shape = shapes.emplace_back();
            shape.key = key;
            if (auto known = outlines_.find(key); known != outlines_.end()) {
                shape.kind = Shape::kKnown;
                shape.host = known->second;
            } else if (ids.empty()) {
                shape.kind = Shape::kNoMember;
            } else {
                geom::PlainTopology topo = network_.plain(ids);
                if (topo.nodes.empty()) {
                    shape.kind = Shape::kNoPosition;
                    for (size_t i = 0; i < ids.size() && i < 3; ++i) shape.some += (i ? ", " : "") + ids[i];
                    if (ids.size() > 3) shape.some += ", ...";
                } else {
                    shape.ring = geom::zone_ring(topo);
                    shape.members = std::move(topo.at);
                }
            }
            by_key.emplace(std::move(key), &shape);
            shape_of.push_back(&shape);
        } catch (py::error_already_set& e) {
            if (!e.matches(PyExc_Exception)) throw;
            failure = std::current_exception();
            break;
        } catch (std::exception&) {
            failure = std::current_exception();
            break;
        }
    }

    // The offsets, on several threads. A library that does not load fails
    // the first zone that needs it, where one zone at a time would.
    geom::ZoneOffsetter offsetter;
    std::exception_ptr no_library;
    std::vector<Shape*> rings;
    for (Shape& shape : shapes)
        if (shape.kind == Shape::kRing && !shape.ring.empty()) rings.push_back(&shape);
    bool library_needed = std::any_of(rings.begin(), rings.end(), [&](Shape* r) { return offsetter.needs_library(r->ring); });
    if (library_needed) {
        try {
            offsetter.load();
        } catch (py::error_already_set&) {
            no_library = std::current_exception();
        }
    }
    if (!no_library) offset_all(rings, offsetter, delta);

    std::vector<py::list> out;
    for (size_t i = 0; i < shape_of.size(); ++i) {
        Shape& shape = *shape_of[i];
        const std::string& zone = zones[i].second;
        switch (shape.kind) {
            case Shape::kNoMember:
                left_out(zone, "it has no member");
                out.emplace_back();
                continue;
            case Shape::kNoPosition:
                left_out(zone, "none of its members (" + shape.some + ") has a map position");
                out.emplace_back();
                continue;
            case Shape::kKnown:
                out.push_back(copy_of(shape.host));
                continue;
            case Shape::kRing:
                break;
        }
        bool first = !shape.made;
        if (first) {
            shape.made = true;
            if (no_library && offsetter.needs_library(shape.ring)) std::rethrow_exception(no_library);
            if (shape.ring.empty()) offsetter.offset(shape.ring, delta);  // raises, as it does for no points
            shape.host = geom::host_ring(shape.offset);
        }
        py::list outline = first ? shape.host : copy_of(shape.host);
        if (outline.size() < 4) left_out(zone, "its outline offset by " + py_repr(py::float_(delta)) + " is empty");
        // Only an outline that comes out whole is kept for later calls: one
        // that is left out warns again, under the zone it is met for.
        if (first && outline.size() >= 4) outlines_.emplace(shape.key, copy_of(outline));
        out.push_back(std::move(outline));
    }
    if (failure) std::rethrow_exception(failure);
    return out;
}

CollectorPause::CollectorPause() : was_enabled_(PyGC_Disable() != 0) {}

CollectorPause::~CollectorPause() {
    if (was_enabled_) PyGC_Enable();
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
