#include "shared/geom_walk.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <initializer_list>
#include <map>
#include <optional>
#include <numbers>
#include <set>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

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

// Directions that differ by less than this are one: the angles of links lying
// over each other come out of asin a few bits apart.
constexpr double kSameDirection = 1e-12;

bool same_direction(double a, double b) {
    double d = std::fabs(a - b);
    return d < kSameDirection || std::fabs(d - 2 * kPi) < kSameDirection;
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

namespace {

// The direction from a to b as an angle.
double angle_from(Vec a, Vec b) {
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

}  // namespace

double angle_of_node_link(const std::string& node, const std::string& link, py::handle nodes, py::handle links) {
    std::string other = other_end(links, link, node);
    return angle_from(position(nodes, node), position(nodes, other));
}

namespace {

bool operator==(Vec a, Vec b) { return a.x == b.x && a.y == b.y; }

// The walk itself, over a graph of numbered nodes and links:
//   size_t size()                       the nodes, numbered 0 ..
//   Vec at(int node)                    its position
//   size_t limit()                      the most steps a walk that ends can take
//   const std::vector<int>& links(int)  a node's links
//   std::pair<int, int> ends(int link)  a link's end nodes
//   std::string name(int node)
//   [[noreturn]] void no_way_back()     a node with no link back to the one before
// Returns the nodes of the walk and, in `used`, each link as it is walked.
template <class Graph>
std::vector<int> walk_around(Graph& g, int start, std::vector<int>& used) {
    std::vector<int> path;
    int cursor = start;
    double in_angle = 0.0;

    // Nodes drawn at one position are walked as one point (a pump or valve whose
    // two ends share a position): the point leaves by the links of all of them,
    // in map order, and a link between two of them, having no direction, takes
    // no part.
    std::map<Place, std::vector<int>> at_position;
    for (size_t n = 0; n < g.size(); ++n) at_position[place_of(g.at(static_cast<int>(n)))].push_back(static_cast<int>(n));
    // Every step of a proper walk uses a link end once in each direction; more
    // steps than that mean links overlapping at one angle, round which the walk
    // could circle for ever.
    const size_t limit = g.limit();
    auto far_end = [&](int link, int node) {
        auto [n1, n2] = g.ends(link);
        return n2 == node ? n1 : n2;
    };
    auto link_angle = [&](int node, int link) { return angle_from(g.at(node), g.at(far_end(link, node))); };

    struct Leave {
        double angle;
        int link, from;  // the link and its end at this point
    };
    std::vector<Leave> sorted_links;
    for (size_t steps = 0;; ++steps) {
        if (path.size() > 2 && g.at(path.front()) == g.at(path.back()) && g.at(path[1]) == g.at(cursor)) break;
        if (steps > limit) throw std::runtime_error("the boundary walk does not close: links overlap at " + g.name(cursor));
        path.push_back(cursor);

        sorted_links.clear();
        int overlapped_link = -1;
        const Vec here = g.at(cursor);
        for (int node : at_position[place_of(here)]) {
            for (int link : g.links(node)) {
                if (g.at(far_end(link, node)) == here) continue;
                double a = link_angle(node, link);
                if (same_direction(a, in_angle)) overlapped_link = link;
                else sorted_links.push_back({a, link, node});
            }
        }
        if (sorted_links.empty()) {
            if (path.size() < 2) throw py::index_error("the start node " + g.name(start) + " has no link to walk");
            if (overlapped_link < 0) g.no_way_back();
            used.push_back(overlapped_link);
            cursor = path[path.size() - 2];
            // Back along the dead-end link, from its end at the point before.
            auto [n1, n2] = g.ends(overlapped_link);
            in_angle = link_angle(g.at(n1) == g.at(cursor) ? n1 : n2, overlapped_link);
            continue;
        }
        std::stable_sort(sorted_links.begin(), sorted_links.end(),
                         [](const Leave& a, const Leave& b) { return a.angle < b.angle; });
        const Leave* out = &sorted_links.front();
        for (const Leave& leave : sorted_links)
            if (leave.angle > in_angle + kSameDirection) {
                out = &leave;
                break;
            }
        used.push_back(out->link);
        cursor = far_end(out->link, out->from);
        in_angle = link_angle(cursor, out->link);
    }
    return path;
}

// Host mappings as the walk's graph: every node's position read first, each
// node's links and each link's ends when the walk first meets them. A link end
// that is not a node is numbered too, and fails as a missing key once the
// walk needs its position.
class HostDrawing {
public:
    HostDrawing(py::handle nodes, py::handle links) : nodes_(nodes), links_(links) {
        for (py::handle entry : py::reinterpret_borrow<py::iterable>(nodes)) {
            std::string id = str_of(py::str(entry));
            py::object record = item(nodes, entry);
            limit_ += 4 * py::len(item(record, py::str("links")));
            Vec p = position(nodes, id);
            if (index_.try_emplace(id, static_cast<int>(names_.size())).second) {
                names_.push_back(id);
                at_.push_back(p);
            }
        }
        known_ = names_.size();
        links_of_.resize(known_);
    }
    size_t size() const { return known_; }
    size_t limit() const { return limit_; }
    Vec at(int node) const {
        if (static_cast<size_t>(node) >= known_) throw_key_error(py::str(names_[node]));
        return at_[node];
    }
    const std::string& name(int node) const { return names_[node]; }
    const std::string& link_name(int link) const { return link_names_[link]; }
    int node(const std::string& id) {
        auto [entry, fresh] = index_.try_emplace(id, static_cast<int>(names_.size()));
        if (fresh) names_.push_back(id);
        return entry->second;
    }
    const std::vector<int>& links(int node) {
        auto& of = links_of_[node];
        if (!of) {
            of.emplace();
            for (const std::string& link : id_texts(item(item(nodes_, names_[node]), py::str("links")))) {
                auto [entry, fresh] = link_index_.try_emplace(link, static_cast<int>(link_names_.size()));
                if (fresh) link_names_.push_back(link), ends_.emplace_back();
                of->push_back(entry->second);
            }
        }
        return *of;
    }
    std::pair<int, int> ends(int link) {
        if (!ends_[link]) {
            auto [n1, n2] = ends_of(links_, link_names_[link]);
            ends_[link] = std::pair{node(n1), node(n2)};
        }
        return *ends_[link];
    }
    [[noreturn]] void no_way_back() const { throw_key_error(py::str("")); }

private:
    py::handle nodes_, links_;
    std::vector<std::string> names_;
    std::vector<Vec> at_;
    std::unordered_map<std::string, int> index_;
    size_t known_ = 0, limit_ = 16;
    std::vector<std::optional<std::vector<int>>> links_of_;
    std::vector<std::string> link_names_;
    std::unordered_map<std::string, int> link_index_;
    std::vector<std::optional<std::pair<int, int>>> ends_;
};

}  // namespace

Walk walk_boundary(const std::string& start, py::handle t_nodes, py::handle t_links) {
    HostDrawing g(t_nodes, t_links);
    std::vector<int> used;
    std::vector<int> path = walk_around(g, g.node(start), used);
    Walk w;
    for (int link : used) w.vertices[py::str(g.link_name(link))] = py::list();
    for (int node : path) {
        py::object record = item(t_nodes, g.name(node));
        w.path.append(py::str(g.name(node)));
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

// ---- The outline of a zone ---------------------------------------------------

namespace nm::geom {

namespace {

bool same(Vec a, Vec b) { return place_of(a) == place_of(b); }

// The drawing of a node set as plain numbers: the topology's nodes in their
// order, then the crossing points; the links, then the pieces of split links.
struct Drawing {
    std::vector<Vec> at;
    struct Edge {
        int a, b;
    };
    std::vector<Edge> edges;
    double tol = 0.0;  // the distance below which a point lies on a link

    int add_point(Vec p) {
        at.push_back(p);
        return static_cast<int>(at.size()) - 1;
    }
};

Drawing drawing_of(const PlainTopology& topo) {
    Drawing d;
    d.at = topo.at;
    for (const PlainTopology::Link& link : topo.links) d.edges.push_back({link.a, link.b});
    double lo_x = HUGE_VAL, lo_y = HUGE_VAL, hi_x = -HUGE_VAL, hi_y = -HUGE_VAL, far = 0.0;
    for (Vec p : d.at) {
        lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x), lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
        far = std::max({far, std::fabs(p.x), std::fabs(p.y)});
    }
    double span = std::max(hi_x - lo_x, hi_y - lo_y);
    d.tol = std::max({span * 1e-9, far * 1e-13, 1e-300});
    return d;
}

// Some nodes of a drawing and the links among them, numbered afresh, for the
// boundary walk.
struct WalkDrawing {
    const PlainTopology& topo;  // the names of the drawing's first nodes
    std::vector<int> node;      // walk number -> drawing number
    std::vector<Vec> points;
    std::vector<std::vector<int>> out;      // each node's links, in order
    std::vector<std::pair<int, int>> link_ends;
    size_t steps = 16;

    size_t size() const { return points.size(); }
    Vec at(int n) const { return points[n]; }
    size_t limit() const { return steps; }
    const std::vector<int>& links(int n) const { return out[n]; }
    std::pair<int, int> ends(int link) const { return link_ends[link]; }
    std::string name(int n) const {
        return static_cast<size_t>(node[n]) < topo.nodes.size() ? topo.nodes[node[n]] : "a crossing point";
    }
    [[noreturn]] void no_way_back() const { throw std::runtime_error("the boundary walk lost its way back"); }

    // The ring of the walk from `start` (a walk number).
    std::vector<Vec> ring(int start) {
        std::vector<int> used;
        std::vector<Vec> ring;
        for (int n : walk_around(*this, start, used)) ring.push_back(points[n]);
        return ring;
    }
};

// Links split where they cross between their ends and where a node lies on
// them; true when any was split. Candidate pairs come from a grid of cells
// about as many as the links, so that a large drawing is not compared pair by pair.
bool split_crossings(Drawing& d) {
    const size_t links = d.edges.size();
    if (links == 0) return false;
    double lo_x = HUGE_VAL, lo_y = HUGE_VAL, hi_x = -HUGE_VAL, hi_y = -HUGE_VAL;
    for (Vec p : d.at) lo_x = std::min(lo_x, p.x), hi_x = std::max(hi_x, p.x), lo_y = std::min(lo_y, p.y), hi_y = std::max(hi_y, p.y);
    double span = std::max(hi_x - lo_x, hi_y - lo_y);
    if (span <= 0.0) return false;
    double cell = span / std::max(1.0, std::sqrt(static_cast<double>(links)));
    auto cell_of = [&](double v, double lo) { return static_cast<int64_t>(std::floor((v - lo) / cell)); };
    const int64_t columns = cell_of(hi_y, lo_y) + 2;
    struct Box {
        int64_t x0, y0, x1, y1;
    };
    std::vector<Box> box(links);
    std::vector<double> length(links);
    // (cell, link) for every cell a link's box meets, in cell order; a cell's
    // links in link order.
    std::vector<std::pair<int64_t, int>> grid;
    for (size_t e = 0; e < links; ++e) {
        Vec a = d.at[d.edges[e].a], b = d.at[d.edges[e].b];
        length[e] = distance(a, b);
        box[e] = {cell_of(std::min(a.x, b.x) - d.tol, lo_x), cell_of(std::min(a.y, b.y) - d.tol, lo_y),
                  cell_of(std::max(a.x, b.x) + d.tol, lo_x), cell_of(std::max(a.y, b.y) + d.tol, lo_y)};
        for (int64_t i = box[e].x0; i <= box[e].x1; ++i)
            for (int64_t j = box[e].y0; j <= box[e].y1; ++j) grid.emplace_back(i * columns + j, static_cast<int>(e));
    }
    std::stable_sort(grid.begin(), grid.end(), [](const auto& l, const auto& r) { return l.first < r.first; });
    auto in_cell = [&](int64_t key) {
        return std::equal_range(grid.begin(), grid.end(), std::pair<int64_t, int>{key, 0},
                                [](const auto& l, const auto& r) { return l.first < r.first; });
    };

    std::vector<std::vector<std::pair<double, int>>> points(links);  // (fraction along, node) per link
    auto on_link = [&](size_t e, int node) {
        Vec a = d.at[d.edges[e].a], b = d.at[d.edges[e].b], p = d.at[node];
        if (same(p, a) || same(p, b) || same(a, b)) return;
        if (std::fabs(cross(a, b, p)) / length[e] > d.tol) return;
        double t = ((p.x - a.x) * (b.x - a.x) + (p.y - a.y) * (b.y - a.y)) / (length[e] * length[e]);
        if (t * length[e] <= d.tol || (1.0 - t) * length[e] <= d.tol) return;
        points[e].emplace_back(t, node);
    };
    // Nodes lying on a link (overlapping links included: each one's end lies on the other).
    const size_t nodes = d.at.size();
    for (size_t n = 0; n < nodes; ++n) {
        auto [first, last] = in_cell(cell_of(d.at[n].x, lo_x) * columns + cell_of(d.at[n].y, lo_y));
        for (auto at = first; at != last; ++at) on_link(at->second, static_cast<int>(n));
    }
    // Links crossing each other between their ends; each pair is tested in the
    // one cell where their boxes' common corner lies.
    for (auto cell = grid.begin(); cell != grid.end();) {
        const int64_t key = cell->first;
        auto end = cell;
        while (end != grid.end() && end->first == key) ++end;
        for (auto i = cell; i != end; ++i) {
            for (auto j = i + 1; j != end; ++j) {
                int e = i->second, f = j->second;
                const Box &p = box[e], &q = box[f];
                if (std::max(p.x0, q.x0) * columns + std::max(p.y0, q.y0) != key) continue;
                if (std::max(p.x0, q.x0) > std::min(p.x1, q.x1) || std::max(p.y0, q.y0) > std::min(p.y1, q.y1)) continue;
                Vec p1 = d.at[d.edges[e].a], p2 = d.at[d.edges[e].b], q1 = d.at[d.edges[f].a], q2 = d.at[d.edges[f].b];
                if (same(p1, q1) || same(p1, q2) || same(p2, q1) || same(p2, q2) || same(p1, p2) || same(q1, q2)) continue;
                double lp = length[e], lq = length[f];
                double d1 = cross(q1, q2, p1) / lq, d2 = cross(q1, q2, p2) / lq;
                double d3 = cross(p1, p2, q1) / lp, d4 = cross(p1, p2, q2) / lp;
                auto apart = [&](double u, double v) { return (u > d.tol && v < -d.tol) || (u < -d.tol && v > d.tol); };
                if (!apart(d1, d2) || !apart(d3, d4)) continue;
                double t = d1 / (d1 - d2), u = d3 / (d3 - d4);
                int node = d.add_point({p1.x + t * (p2.x - p1.x), p1.y + t * (p2.y - p1.y)});
                points[e].emplace_back(t, node);
                points[f].emplace_back(u, node);
            }
        }
        cell = end;
    }

    bool split = false;
    std::vector<Drawing::Edge> edges;
    for (size_t e = 0; e < links; ++e) {
        if (points[e].empty()) {
            edges.push_back(d.edges[e]);
            continue;
        }
        split = true;
        std::stable_sort(points[e].begin(), points[e].end(),
                         [](const auto& l, const auto& r) { return l.first < r.first; });
        std::vector<int> chain{d.edges[e].a};
        for (const auto& [t, node] : points[e])
            if (!same(d.at[node], d.at[chain.back()])) chain.push_back(node);
        if (same(d.at[chain.back()], d.at[d.edges[e].b])) chain.pop_back();
        chain.push_back(d.edges[e].b);
        for (size_t k = 0; k + 1 < chain.size(); ++k) edges.push_back({chain[k], chain[k + 1]});
    }
    d.edges = std::move(edges);
    return split;
}

struct UnionFind {
    std::vector<int> up;
    explicit UnionFind(size_t n) : up(n) {
        for (size_t i = 0; i < n; ++i) up[i] = static_cast<int>(i);
    }
    int find(int i) {
        while (up[i] != i) i = up[i] = up[up[i]];
        return i;
    }
    void join(int a, int b) {
        a = find(a), b = find(b);
        if (a != b) up[std::max(a, b)] = std::min(a, b);
    }
};

// One piece of the drawing: its closed ring and where corridors leave it.
struct Piece {
    std::vector<Vec> ring;
    std::vector<size_t> ports;  // ring positions of its hull's corners
    std::vector<std::vector<std::pair<size_t, size_t>>> out;  // per ring position: (piece, its entry position)
};

// The ring positions of the hull corners of a ring: where a corridor to
// another piece comes nearest. Few per piece, so that joining many pieces
// stays cheap.
std::vector<size_t> ports_of(const std::vector<Vec>& ring) {
    size_t n = ring.size() > 1 ? ring.size() - 1 : 1;
    std::vector<Vec> open(ring.begin(), ring.begin() + static_cast<std::ptrdiff_t>(n));
    std::vector<Vec> hull = hull_ring(open);
    std::vector<size_t> ports;
    for (size_t h = 0; h + 1 < hull.size() || (hull.size() == 1 && h == 0); ++h)
        for (size_t i = 0; i < n; ++i)
            if (same(open[i], hull[h])) {
                if (std::find(ports.begin(), ports.end(), i) == ports.end()) ports.push_back(i);
                break;
            }
    if (ports.empty()) ports.push_back(0);
    return ports;
}

void emit(std::vector<Piece>& pieces, size_t piece, size_t entry, std::vector<Vec>& out) {
    Piece& p = pieces[piece];
    size_t n = p.ring.size() > 1 ? p.ring.size() - 1 : 1;
    for (size_t k = 0; k < n; ++k) {
        size_t i = (entry + k) % n;
        out.push_back(p.ring[i]);
        for (auto [child, at] : p.out[i]) {
            emit(pieces, child, at, out);
            out.push_back(p.ring[i]);
        }
    }
    out.push_back(p.ring[entry]);
}

}  // namespace

std::vector<Vec> zone_ring(const PlainTopology& topo) {
    if (topo.max_x < 0) throw_value_error("no member of the zone has a map position");
    Drawing d = drawing_of(topo);
    bool split = split_crossings(d);

    UnionFind pieces_of(d.at.size());
    for (const auto& e : d.edges) pieces_of.join(e.a, e.b);
    std::unordered_map<Place, int, PlaceHash> first_at;
    for (size_t n = 0; n < d.at.size(); ++n) {
        auto [it, fresh] = first_at.emplace(place_of(d.at[n]), static_cast<int>(n));
        if (!fresh) pieces_of.join(it->second, static_cast<int>(n));
    }
    // The pieces in the order of their first node, the start node's piece first.
    const int start = topo.max_x;
    std::map<int, std::vector<int>> members;
    for (size_t n = 0; n < d.at.size(); ++n) members[pieces_of.find(static_cast<int>(n))].push_back(static_cast<int>(n));
    std::vector<int> roots{pieces_of.find(start)};
    for (const auto& [root, list] : members)
        if (root != roots.front()) roots.push_back(root);
    std::unordered_map<int, std::vector<int>> edges_of;  // piece root -> its links, in order
    if (split || roots.size() > 1)
        for (size_t e = 0; e < d.edges.size(); ++e) edges_of[pieces_of.find(d.edges[e].a)].push_back(static_cast<int>(e));

    std::vector<Piece> pieces;
    std::vector<int> number(d.at.size());  // drawing number -> number in its piece's walk
    for (int root : roots) {
        const std::vector<int>& list = members[root];
        std::vector<Vec> pts;
        std::unordered_set<Place, PlaceHash> places;
        for (int n : list)
            if (places.insert(place_of(d.at[n])).second) pts.push_back(d.at[n]);
        std::vector<Vec> ring;
        if (pts.size() == 1) {
            ring = {pts.front(), pts.front()};
        } else {
            try {
                WalkDrawing g{topo};
                if (!split && roots.size() == 1) {
                    // The topology as it was read.
                    for (size_t n = 0; n < topo.nodes.size(); ++n) {
                        g.node.push_back(static_cast<int>(n));
                        g.steps += 4 * topo.links_of[n].size();
                    }
                    g.points = topo.at;
                    g.out = topo.links_of;
                    for (const auto& link : topo.links) g.link_ends.emplace_back(link.a, link.b);
                    ring = g.ring(start);
                } else {
                    // Walked from the piece's node of greatest x (the first listed on ties).
                    int from = 0;
                    for (int n : list) {
                        if (d.at[n].x > d.at[list[from]].x) from = static_cast<int>(g.node.size());
                        number[n] = static_cast<int>(g.node.size());
                        g.node.push_back(n);
                        g.points.push_back(d.at[n]);
                    }
                    g.out.resize(list.size());
                    for (int e : edges_of[root]) {
                        int a = number[d.edges[e].a], b = number[d.edges[e].b], link = static_cast<int>(g.link_ends.size());
                        g.link_ends.emplace_back(a, b);
                        g.out[a].push_back(link);
                        g.out[b].push_back(link);
                        g.steps += 8;
                    }
                    ring = g.ring(from);
                }
            } catch (py::error_already_set&) {
                ring.clear();
            } catch (std::exception&) {
                ring.clear();
            }
            // A drawing the walk cannot go round, or a ring that leaves a node
            // of its piece outside, gives way to the piece's hull.
            bool holds = !ring.empty();
            if (holds) {
                RingCover cover(ring, d.tol);
                for (size_t k = 0; holds && k < pts.size(); ++k) holds = cover.covers(pts[k]);
            }
            if (!holds) ring = hull_ring(pts);
        }
        Piece piece;
        piece.ring = std::move(ring);
        piece.ports = ports_of(piece.ring);
        piece.out.resize(piece.ring.size());
        pieces.push_back(std::move(piece));
    }
    if (pieces.size() == 1) return pieces.front().ring;

    // Corridors: each piece joined to the nearest piece already joined
    // (nearest by the corners of their hulls), from the start node's piece out.
    const size_t count = pieces.size();
    std::vector<bool> joined(count, false);
    std::vector<double> best(count, HUGE_VAL);
    std::vector<std::array<size_t, 3>> via(count);  // (joined piece, its position, this piece's position)
    size_t last = 0;
    joined[0] = true;
    for (size_t round = 1; round < count; ++round) {
        for (size_t q = 0; q < count; ++q) {
            if (joined[q]) continue;
            for (size_t i : pieces[last].ports)
                for (size_t j : pieces[q].ports) {
                    double dd = distance(pieces[last].ring[i], pieces[q].ring[j]);
                    if (dd < best[q]) best[q] = dd, via[q] = {last, i, j};
                }
        }
        size_t next = count;
        for (size_t q = 0; q < count; ++q)
            if (!joined[q] && (next == count || best[q] < best[next])) next = q;
        joined[next] = true;
        pieces[via[next][0]].out[via[next][1]].emplace_back(next, via[next][2]);
        last = next;
    }
    std::vector<Vec> out;
    emit(pieces, 0, 0, out);
    return out;
}

}  // namespace nm::geom
