#include "shared/geom_walk.hpp"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <numbers>
#include <set>
#include <tuple>

#include "shared/db.hpp"
#include "shared/geom_text.hpp"
#include "shared/geom_topo.hpp"
#include "shared/pyutil.hpp"
#include "shared/sqltext.hpp"

namespace nm::geom {

namespace {

constexpr double kPi = std::numbers::pi;

[[noreturn]] void divide_by_zero(const char* what) {
    PyErr_SetString(PyExc_ZeroDivisionError, what);
    throw py::error_already_set();
}

double to_double(py::handle value) {
    PyObject* f = PyNumber_Float(value.ptr());
    if (!f) throw py::error_already_set();
    double d = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    return d;
}

py::object item(py::handle mapping, py::handle key) {
    PyObject* v = PyObject_GetItem(mapping.ptr(), key.ptr());
    if (!v) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(v);
}
py::object item(py::handle mapping, const std::string& key) { return item(mapping, py::str(key)); }

Vec position(py::handle nodes, const std::string& node) {
    py::object record = item(nodes, node);
    return {to_double(item(record, py::str("x"))), to_double(item(record, py::str("y")))};
}

std::pair<std::string, std::string> ends_of(py::handle links, const std::string& link) {
    py::object record = item(links, link);
    return {str_of(py::str(item(record, py::str("node1")))), str_of(py::str(item(record, py::str("node2"))))};
}

std::string other_end(py::handle links, const std::string& link, const std::string& node) {
    auto [n1, n2] = ends_of(links, link);
    return n2 == node ? n1 : n2;
}

std::vector<std::string> id_texts(py::handle list) {
    std::vector<std::string> out;
    for (py::handle id : list) out.push_back(str_of(py::str(id)));
    return out;
}

}  // namespace

Vec vec_of(py::handle pair) {
    if (!PySequence_Check(pair.ptr()) || PyUnicode_Check(pair.ptr()) || PySequence_Size(pair.ptr()) != 2)
        throw_type_error("a vector is a pair of numbers");
    py::sequence s = py::reinterpret_borrow<py::sequence>(pair);
    return {to_double(s[0]), to_double(s[1])};
}

Vec normal(Vec v) {
    double l = std::sqrt(v.x * v.x + v.y * v.y);
    if (l == 0.0) divide_by_zero("float division by zero");
    return {v.x / l, v.y / l};
}

double angle(Vec v) {
    auto arcsin = [](double y) {
        if (y < -1.0 || y > 1.0) throw_value_error("math domain error");
        return std::asin(y);
    };
    if (v.x >= 0 && v.y >= 0) return arcsin(v.y);
    if (v.x <= 0 && v.y >= 0) return kPi - arcsin(v.y);
    if (v.x <= 0 && v.y <= 0) return arcsin(-v.y) + kPi;
    if (v.x >= 0 && v.y <= 0) return 2 * kPi - arcsin(-v.y);
    return 0.0;
}

double angle_of_node_link(const std::string& node, const std::string& link, py::handle nodes, py::handle links) {
    std::string other = other_end(links, link, node);
    Vec a = position(nodes, node), b = position(nodes, other);
    Vec direction;
    if (a.y == b.y) {
        double dx = b.x - a.x;
        if (dx == 0.0) divide_by_zero("float division by zero");
        direction = {dx / std::fabs(dx), 0.0};
    } else {
        direction = normal({b.x - a.x, b.y - a.y});
    }
    return angle(direction);
}

Walk walk_boundary(const std::string& start, py::handle t_nodes, py::handle t_links) {
    Walk w;
    std::vector<std::string> path;
    std::string cursor = start;
    double in_angle = 0.0;

    // Nodes drawn at one position are walked as one point (a pump or valve whose
    // two ends share a position): the point leaves by the links of all of them,
    // in map order, and a link between two of them, having no direction, takes
    // no part. Positions are told apart by their bits (-0.0 taken as 0.0).
    using Place = std::pair<uint64_t, uint64_t>;
    auto place_of = [](std::pair<double, double> p) {
        return Place{std::bit_cast<uint64_t>(p.first + 0.0), std::bit_cast<uint64_t>(p.second + 0.0)};
    };
    std::map<Place, std::vector<std::string>> at_position;
    std::map<std::string, std::pair<double, double>> position_of;
    // Every step of a proper walk uses a link end once in each direction; more
    // steps than that mean links overlapping at one angle, round which the walk
    // could circle for ever.
    size_t limit = 16;
    for (py::handle entry : py::reinterpret_borrow<py::iterable>(t_nodes)) {
        std::string id = str_of(py::str(entry));
        py::object record = item(t_nodes, entry);
        limit += 4 * py::len(item(record, py::str("links")));
        Vec p = position(t_nodes, id);
        position_of.emplace(id, std::pair{p.x, p.y});
        at_position[place_of({p.x, p.y})].push_back(id);
    }
    auto point_of = [&](const std::string& node) {
        auto found = position_of.find(node);
        if (found == position_of.end()) throw_key_error(py::str(node));
        return found->second;
    };

    for (size_t steps = 0;; ++steps) {
        if (path.size() > 2 && point_of(path.front()) == point_of(path.back()) &&
            point_of(path[1]) == point_of(cursor))
            break;
        if (steps > limit) throw std::runtime_error("the boundary walk does not close: links overlap at " + cursor);
        path.push_back(cursor);

        struct Leave {
            double angle;
            std::string link, from;  // the link and its end at this point
        };
        std::vector<Leave> sorted_links;
        std::string overlapped_link;
        const auto here = point_of(cursor);
        for (const std::string& node : at_position[place_of(here)]) {
            for (const std::string& link : id_texts(item(item(t_nodes, node), py::str("links")))) {
                if (point_of(other_end(t_links, link, node)) == here) continue;
                double a = angle_of_node_link(node, link, t_nodes, t_links);
                if (a == in_angle) overlapped_link = link;
                else sorted_links.push_back({a, link, node});
            }
        }
        if (sorted_links.empty()) {
            w.vertices[py::str(overlapped_link)] = py::list();
            if (path.size() < 2) throw py::index_error("the start node " + start + " has no link to walk");
            cursor = path[path.size() - 2];
            // Back along the dead-end link, from its end at the point before.
            auto [n1, n2] = ends_of(t_links, overlapped_link);
            in_angle = angle_of_node_link(point_of(n1) == point_of(cursor) ? n1 : n2, overlapped_link, t_nodes, t_links);
            continue;
        }
        std::stable_sort(sorted_links.begin(), sorted_links.end(),
                         [](const Leave& a, const Leave& b) { return a.angle < b.angle; });
        const Leave* out = &sorted_links.front();
        for (const Leave& leave : sorted_links)
            if (leave.angle > in_angle) {
                out = &leave;
                break;
            }
        w.vertices[py::str(out->link)] = py::list();
        cursor = other_end(t_links, out->link, out->from);
        in_angle = angle_of_node_link(cursor, out->link, t_nodes, t_links);
    }

    for (const std::string& id : path) {
        py::object record = item(t_nodes, id);
        w.path.append(py::str(id));
        w.boundary.append(py::make_tuple(item(record, py::str("x")), item(record, py::str("y"))));
    }
    return w;
}

namespace {

py::dict node_record(py::object x, py::object y) {
    py::dict record;
    record["x"] = x;
    record["y"] = y;
    record["links"] = py::list();
    return record;
}

void keep_node(py::dict new_nodes, py::handle t_nodes, const std::string& node) {
    if (new_nodes.contains(node)) return;
    py::object record = item(t_nodes, node);
    new_nodes[py::str(node)] = node_record(item(record, py::str("x")), item(record, py::str("y")));
}

}  // namespace

void collect_new_links(py::handle in_links, py::handle t_nodes, py::handle t_links, py::dict new_nodes,
                       py::dict new_links) {
    for (py::handle key : py::reinterpret_borrow<py::iterable>(in_links)) {
        std::string link = str_of(py::str(key));
        py::object points = item(in_links, key);
        auto [node1, node2] = ends_of(t_links, link);
        Vec a = position(t_nodes, node1), b = position(t_nodes, node2);
        keep_node(new_nodes, t_nodes, node1);
        keep_node(new_nodes, t_nodes, node2);
        double x_delta = b.x - a.x, y_delta = b.y - a.y;
        bool use_x = std::fabs(x_delta) > std::fabs(y_delta);

        std::vector<std::string> crossing = id_texts(points);
        if (crossing.empty()) {
            new_links[key] = item(t_links, key);
            continue;
        }
        std::vector<std::pair<double, std::string>> sorted_nodes{{0.0, node1}, {1.0, node2}};
        for (const std::string& id : crossing) {
            Vec p = position(new_nodes, id);
            double along = use_x ? p.x - a.x : p.y - a.y, span = use_x ? x_delta : y_delta;
            if (span == 0.0) divide_by_zero("float division by zero");
            sorted_nodes.emplace_back(along / span, id);
        }
        std::stable_sort(sorted_nodes.begin(), sorted_nodes.end(),
                         [](const auto& l, const auto& r) { return l.first < r.first; });
        for (size_t i = 0; i + 1 < sorted_nodes.size(); ++i) {
            const std::string &from = sorted_nodes[i].second, &to = sorted_nodes[i + 1].second;
            py::dict piece;
            piece["node1"] = from;
            piece["node2"] = to;
            new_links[py::str("LINK_[" + from + "]_[" + to + "]")] = piece;
        }
    }
}

namespace {

constexpr const char* SCRATCH_ID = "'calculate_boundary'";

std::string segment_text(py::handle nodes, py::handle links, const std::string& link) {
    auto [n1, n2] = ends_of(links, link);
    py::object a = item(nodes, n1), b = item(nodes, n2);
    return "LINESTRING(" + coord_text(item(a, py::str("x"))) + " " + coord_text(item(a, py::str("y"))) + ", " +
           coord_text(item(b, py::str("x"))) + " " + coord_text(item(b, py::str("y"))) + ")";
}

// "point(x y)" in any letter case -> (x, y).
Vec crossing_point(const std::string& text) {
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view rest(s);
    if (rest.substr(0, 6) == "point(") rest.remove_prefix(6);
    if (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
    size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) throw_value_error("not a crossing point: " + text);
    std::string_view second = rest.substr(blank + 1);
    second = second.substr(0, second.find(' '));
    return {to_double(py::float_(py::str(std::string(rest.substr(0, blank))))),
            to_double(py::float_(py::str(std::string(second))))};
}

void clear_scratch(const std::string& name, std::initializer_list<const char*> tables) {
    for (const char* table : tables) db::write(name, std::string("delete from ") + table);
    db::write(name, std::string("delete from temp_region where id = ") + SCRATCH_ID);
}

}  // namespace

namespace {

bool same_place(Vec a, Vec b) {
    // Crossing points come back from the database as text; allow for its last digit.
    auto near = [](double u, double v) { return std::fabs(u - v) <= 1e-9 * std::max({1.0, std::fabs(u), std::fabs(v)}); };
    return near(a.x, b.x) && near(a.y, b.y);
}

// The end of `link` that lies at `p`, or "" when neither does.
std::string end_at(py::handle t_nodes, py::handle t_links, const std::string& link, Vec p) {
    auto [n1, n2] = ends_of(t_links, link);
    if (same_place(position(t_nodes, n1), p)) return n1;
    if (same_place(position(t_nodes, n2), p)) return n2;
    return "";
}

// The accurate outline after the first walk; it leaves its rows in the scratch
// tables, which the caller empties.
py::list accurate_boundary(const std::string& name, const Topology& topo, Walk& first) {
    py::dict t_nodes = topo.nodes, t_links = topo.links;

    // The first ring and the listed nodes outside it: each node with a position once.
    db::write(name, std::string("insert into temp_region (id, boundary) values (") + SCRATCH_ID + ", " +
                        sql_literal(to_postgis_polygon(first.boundary)) + ")");
    for (auto entry : t_nodes)
        db::write(name, "insert into temp_node (node) values (" + sql_literal(str_of(entry.first)) + ")");
    py::list inside = db::read_all(name,
                                   std::string("select n.node from coordinates as c, temp_node as n, temp_region as r "
                                               "where c.node = n.node and ST_Intersects(c.coord, r.boundary) and "
                                               "r.id = ") + SCRATCH_ID);
    for (py::handle row : inside)
        db::write(name, "delete from temp_node where node = " + sql_literal(str_of(row.cast<py::dict>()["node"])));
    std::vector<std::string> outside;
    for (py::handle row : db::read_all(name, "select node from temp_node"))
        outside.push_back(str_of(row.cast<py::dict>()["node"]));
    if (outside.empty()) return first.boundary;

    // Links from outside nodes to nodes off the first path cross it somewhere.
    std::set<std::string> outside_set(outside.begin(), outside.end());
    std::set<std::string> on_path;
    for (py::handle id : first.path) on_path.insert(str_of(id));
    py::dict new_nodes, new_links, boundary_links;
    for (const std::string& node : outside) {
        for (const std::string& link : id_texts(item(item(t_nodes, node), py::str("links")))) {
            auto [n1, n2] = ends_of(t_links, link);
            bool out1 = outside_set.count(n1) > 0, out2 = outside_set.count(n2) > 0;
            auto crossing = [&] {
                if (boundary_links.contains(link)) return;
                boundary_links[py::str(link)] = py::list();
                db::write(name, "insert into temp_link_2 values (" + sql_literal(link) + ", " +
                                    sql_literal(segment_text(t_nodes, t_links, link)) + ")");
            };
            if (out1 && !out2 && !on_path.count(n2)) crossing();
            if (out2 && !out1 && !on_path.count(n1)) crossing();
            if (out1 && out2) {
                keep_node(new_nodes, t_nodes, n1);
                keep_node(new_nodes, t_nodes, n2);
                if (!new_links.contains(link)) new_links[py::str(link)] = item(t_links, link);
            }
        }
    }
    if (boundary_links.empty()) return first.boundary;

    // Where the crossing links meet the walked ones. A meeting at an end node of
    // either link is that node: the other link is split there, and no piece of
    // no length arises.
    for (auto entry : first.vertices) {
        std::string link = str_of(entry.first);
        db::write(name, "insert into temp_link_1 (link, geom) values (" + sql_literal(link) + ", " +
                            sql_literal(segment_text(t_nodes, t_links, link)) + ")");
    }
    py::list rows = db::read_all(name,
                                 "select l1.link as l, l2.link as r, st_astext(st_intersection(l1.geom, l2.geom)) as p "
                                 "from temp_link_1 as l1, temp_link_2 as l2 where st_intersects(l1.geom, l2.geom)");
    if (rows.empty()) return first.boundary;
    for (py::handle handle : rows) {
        py::dict row = handle.cast<py::dict>();
        std::string l = str_of(py::str(row["l"])), r = str_of(py::str(row["r"]));
        Vec p = crossing_point(str_of(py::str(row["p"])));
        std::string on_l = end_at(t_nodes, t_links, l, p), on_r = end_at(t_nodes, t_links, r, p);
        if (!on_l.empty() && !on_r.empty()) continue;
        std::string id = !on_l.empty() ? on_l : !on_r.empty() ? on_r : "NODE_[" + l + "]_[" + r + "]";
        if (id == on_l || id == on_r) keep_node(new_nodes, t_nodes, id);
        else new_nodes[py::str(id)] = node_record(py::float_(p.x), py::float_(p.y));
        // A node met from two walked links (a crossing link through a path node) splits its link once.
        for (auto [at, links, link] : {std::tuple{&on_l, py::object(first.vertices), &l},
                                       std::tuple{&on_r, py::object(boundary_links), &r}}) {
            py::list points = item(links, *link).cast<py::list>();
            if (at->empty() && !points.contains(id)) points.append(py::str(id));
        }
    }

    // The walked and crossing links split at the crossing points, walked again.
    collect_new_links(first.vertices, t_nodes, t_links, new_nodes, new_links);
    collect_new_links(boundary_links, t_nodes, t_links, new_nodes, new_links);
    for (auto entry : new_links) {
        auto [n1, n2] = ends_of(new_links, str_of(entry.first));
        item(item(new_nodes, n1), py::str("links")).cast<py::list>().append(entry.first);
        item(item(new_nodes, n2), py::str("links")).cast<py::list>().append(entry.first);
    }
    return walk_boundary(topo.max_x_node, new_nodes, new_links).boundary;
}

}  // namespace

py::list calculate_boundary(const std::string& name, const std::vector<std::string>& nodes, bool accurate) {
    return calculate_boundary(name, read_topology(name, nodes), accurate);
}

py::list calculate_boundary(const std::string& name, const Topology& topo, bool accurate) {
    Walk first = walk_boundary(topo.max_x_node, topo.nodes, topo.links);
    if (!accurate) return first.boundary;

    // The scratch tables hold this call's rows only, and none once it ends,
    // whether it returns or raises.
    auto clear = [&] { clear_scratch(name, {"temp_node", "temp_link_1", "temp_link_2"}); };
    clear();
    try {
        py::list ring = accurate_boundary(name, topo, first);
        clear();
        return ring;
    } catch (...) {
        try {
            clear();
        } catch (...) {  // the first error is the one to report
        }
        throw;
    }
}

}  // namespace nm::geom
