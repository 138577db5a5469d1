// api.logiczonesolve: virtual districts. Every node with links goes to the
// centre node nearest to it over the network (a pipe costs its length, a pump
// or a valve nothing); nodes without links are reported apart. The distances
// come from pgRouting over the scratch edge table temp_vd_topology, which a
// calculation fills for its own run and empties again.
#include <pybind11/pybind11.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/db.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace reg = nm::registry;

namespace {

constexpr const char* CLEAR_SCRATCH = "delete from temp_vd_topology";
constexpr const char* EDGES_SQL = "'select id, source, target, cost from temp_vd_topology'";

// The vertex number of a link end; an end that is not a registered node raises
// the host's KeyError naming it.
long long vertex_of(const std::unordered_map<std::string, long long>& index, std::string_view node) {
    auto it = index.find(std::string(node));
    if (it == index.end()) nm::throw_key_error(py::str(std::string(node)));
    return it->second;
}

// The edge rows of one link table, written in statements of many rows each in
// row order; a row that fails leaves the rows before it written.
class EdgeWriter {
public:
    explicit EdgeWriter(const std::string& project) : project_(project) {}
    void add(long long source, long long target, const std::string& cost) {
        rows_ += rows_.empty() ? "" : ", ";
        rows_ += "(" + nm::int_text(source) + ", " + nm::int_text(target) + ", " + cost + ")";
        if (++count_ == kRowsPerStatement) flush();
    }
    void flush() {
        if (rows_.empty()) return;
        nm::db::write(project_, "insert into temp_vd_topology (source, target, cost) values " + rows_);
        rows_.clear();
        count_ = 0;
    }

private:
    static constexpr int kRowsPerStatement = 2000;
    std::string project_;
    std::string rows_;
    int count_ = 0;
};

void write_edges(const std::string& project, const std::unordered_map<std::string, long long>& index) {
    EdgeWriter out(project);
    auto each_row = [&](const std::string& sql, auto&& row) {
        nm::PgResult r = nm::db::query(project, sql);
        try {
            for (int i = 0; i < r.rows(); ++i) row(r, i);
        } catch (...) {
            out.flush();
            throw;
        }
        out.flush();
    };
    each_row("select node1, node2, length from pipes", [&](nm::PgResult& r, int i) {
        long long source = vertex_of(index, r.text(i, 0)), target = vertex_of(index, r.text(i, 1));
        if (r.is_null(i, 2)) nm::throw_type_error("float() argument must be a string or a real number, not 'NoneType'");
        double cost = py::float_(r.value(i, 2)).cast<double>();
        out.add(source, target, nm::number_text(cost));
    });
    for (const char* table : {"pumps", "valves"})
        each_row(std::string("select node1, node2 from ") + table, [&](nm::PgResult& r, int i) {
            long long source = vertex_of(index, r.text(i, 0)), target = vertex_of(index, r.text(i, 1));
            out.add(source, target, "0.0");
        });
}

// The vertex numbers as an array literal.
std::string vertex_array(const std::vector<long long>& vertices) {
    std::string out = "array[";
    for (size_t i = 0; i < vertices.size(); ++i) out += (i ? ", " : "") + std::to_string(vertices[i]);
    return out + "]::bigint[]";
}

constexpr double kNoPath = std::numeric_limits<double>::quiet_NaN();

// Distances of the listed vertices to `centre`, each the search from the
// vertex towards the centre: vertex -> cost; an entry stays NaN where no path
// joins them.
void distances_to(const std::string& project, long long centre, const std::vector<long long>& starts,
                  std::vector<double>& out) {
    if (starts.empty()) return;
    nm::PgResult r = nm::db::query(project, std::string("select start_vid, agg_cost from pgr_dijkstraCost(") + EDGES_SQL +
                                                ", " + vertex_array(starts) + ", " + nm::int_text(centre) + ", false)");
    for (int i = 0; i < r.rows(); ++i)
        out[static_cast<size_t>(std::stoll(std::string(r.text(i, 0))))] = std::stod(std::string(r.text(i, 1)));
}

// The distances of every other vertex (1 .. count) from `centre`, by one search
// that starts at the centre: index vertex, NaN where no path joins them.
std::vector<double> distances_from(const std::string& project, long long centre, size_t count) {
    std::vector<double> out(count + 1, kNoPath);
    std::vector<long long> ends;
    for (size_t v = 1; v <= count; ++v)
        if (static_cast<long long>(v) != centre) ends.push_back(static_cast<long long>(v));
    if (ends.empty()) return out;
    nm::PgResult r = nm::db::query(project, std::string("select end_vid, agg_cost from pgr_dijkstraCost(") + EDGES_SQL +
                                                ", " + nm::int_text(centre) + ", " + vertex_array(ends) + ", false)");
    for (int i = 0; i < r.rows(); ++i)
        out[static_cast<size_t>(std::stoll(std::string(r.text(i, 0))))] = std::stod(std::string(r.text(i, 1)));
    return out;
}

// Empties the scratch table when the calculation ends, also when it raises.
class ScratchGuard {
public:
    explicit ScratchGuard(const std::string& project) : project_(project) { nm::db::write(project_, CLEAR_SCRATCH); }
    ScratchGuard(const ScratchGuard&) = delete;
    ScratchGuard& operator=(const ScratchGuard&) = delete;
    ~ScratchGuard() {
        if (done_) return;
        try {
            nm::db::write(project_, CLEAR_SCRATCH);
        } catch (...) {
        }
    }
    void clear() {
        nm::db::write(project_, CLEAR_SCRATCH);
        done_ = true;
    }

private:
    std::string project_;
    bool done_ = false;
};

py::dict calculate_virtual_district(py::object name, py::object centers) {
    std::string project = nm::require_str(name, "name");
    py::list centre_list = nm::require_list(centers, "centers");

    ScratchGuard scratch(project);

    // Vertex numbers 1, 2, ... for the nodes with links, in registry row order.
    std::vector<std::string> linked;
    std::unordered_map<std::string, long long> index;
    py::list isolated;
    {
        nm::PgResult rows = nm::db::query(project, "select id from _node");
        auto links = reg::get_all_node_links(project);
        for (int i = 0; i < rows.rows(); ++i) {
            std::string id(rows.text(i, 0));
            if (links.find(id) == links.end()) {
                isolated.append(py::str(id));
            } else if (index.emplace(id, static_cast<long long>(linked.size()) + 1).second) {
                linked.push_back(id);
            }
        }
    }

    write_edges(project, index);

    // Each centre's search runs from the centre outwards, once. A search from
    // the node towards the centre, the distance a node is assigned by, sums
    // the same path's costs in the other order and can differ from it in the
    // last digits only (relative 1e-10 over a million links); where a node's
    // nearest centres lie that close together, their distances are asked
    // again as searches from the node, so every comparison below is the one
    // those distances make.
    std::vector<long long> vertex_of_centre(centre_list.size(), 0);
    std::vector<std::vector<double>> dist(centre_list.size());
    for (size_t c = 0; c < centre_list.size(); ++c) {
        if (linked.empty()) break;
        py::handle centre = centre_list[c];
        if (PyUnicode_Check(centre.ptr())) {
            auto it = index.find(nm::str_of(centre));
            if (it != index.end()) vertex_of_centre[c] = it->second;
        }
        if (vertex_of_centre[c] == 0) nm::throw_key_error(centre);
        dist[c] = distances_from(project, vertex_of_centre[c], linked.size());
    }
    if (!linked.empty()) {
        constexpr double kCloseTogether = 1e-7;
        std::vector<bool> is_centre(linked.size() + 1, false);
        for (long long v : vertex_of_centre) is_centre[static_cast<size_t>(v)] = true;
        std::vector<std::vector<long long>> again(centre_list.size());
        for (size_t v = 1; v <= linked.size(); ++v) {
            if (is_centre[v]) continue;  // its own centre's pass decides it
            double nearest = kNoPath;
            for (size_t c = 0; c < centre_list.size(); ++c)
                if (!std::isnan(dist[c][v]) && !(dist[c][v] >= nearest)) nearest = dist[c][v];
            if (std::isnan(nearest)) continue;
            std::vector<size_t> close;
            for (size_t c = 0; c < centre_list.size(); ++c)
                if (!std::isnan(dist[c][v]) && dist[c][v] <= nearest * (1.0 + kCloseTogether)) close.push_back(c);
            if (close.size() < 2) continue;
            for (size_t c : close) again[c].push_back(static_cast<long long>(v));
        }
        for (size_t c = 0; c < centre_list.size(); ++c) distances_to(project, vertex_of_centre[c], again[c], dist[c]);
    }

    // Best centre so far per numbered node (index into centre_list) and its distance.
    struct Best {
        size_t centre;
        double distance;
    };
    std::vector<std::optional<Best>> best(linked.size());
    for (size_t c = 0; c < centre_list.size(); ++c) {
        if (linked.empty()) break;
        for (size_t v = 0; v < linked.size(); ++v) {
            long long vertex = static_cast<long long>(v) + 1;
            if (vertex == vertex_of_centre[c]) {
                best[v] = Best{c, 0.0};
                continue;
            }
            double d = dist[c][static_cast<size_t>(vertex)];
            if (std::isnan(d)) continue;  // no path to this centre
            if (!best[v] || d < best[v]->distance) best[v] = Best{c, d};
        }
    }

    scratch.clear();

    // Districts in the order of their first member; members in vertex order.
    // A centre listed twice is one district (keyed by its id).
    std::vector<size_t> order;
    std::unordered_map<std::string, py::list> members;
    for (size_t v = 0; v < linked.size(); ++v) {
        if (!best[v]) continue;
        size_t c = best[v]->centre;
        std::string key = nm::str_of(centre_list[c]);
        auto it = members.find(key);
        if (it == members.end()) {
            order.push_back(c);
            it = members.emplace(key, py::list()).first;
        }
        it->second.append(py::str(linked[v]));
    }
    py::list districts;
    for (size_t c : order) {
        py::dict d;
        d["center"] = centre_list[c];
        d["nodes"] = members[nm::str_of(centre_list[c])];
        districts.append(d);
    }
    py::dict result;
    result["virtual_districts"] = districts;
    result["isolated_nodes"] = isolated;
    return result;
}

}  // namespace

PYBIND11_MODULE(logiczonesolve, m) {
    m.doc() = "Virtual district calculation: every linked node assigned to its nearest centre node over the network.";
    py::module_ elemquery = py::module_::import("api.elemquery");
    nm::ensure_database_module();
    m.attr("get_node_links") = elemquery.attr("get_node_links");

    m.def("calculate_virtual_district", &calculate_virtual_district, py::arg("name"), py::arg("centers"),
          "Takes the project name and a list of center node ids (centers); returns {\"virtual_districts\": a list of "
          "{\"center\", \"nodes\"}, each node going to the nearest center over the network, \"isolated_nodes\": the "
          "nodes without links}.");
}
