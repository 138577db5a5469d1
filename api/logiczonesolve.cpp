// api.logiczonesolve: virtual districts. Every node with links goes to the
// centre node nearest to it over the network (a pipe costs its length, a pump
// or a valve nothing); nodes without links are reported apart. The distances
// come from pgRouting over the scratch edge table temp_vd_topology, which a
// calculation fills for its own run and empties again.
#include <pybind11/pybind11.h>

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

void write_edges(const std::string& project, const std::unordered_map<std::string, long long>& index) {
    {
        nm::PgResult r = nm::db::query(project, "select node1, node2, length from pipes");
        for (int i = 0; i < r.rows(); ++i) {
            long long source = vertex_of(index, r.text(i, 0)), target = vertex_of(index, r.text(i, 1));
            if (r.is_null(i, 2)) nm::throw_type_error("float() argument must be a string or a real number, not 'NoneType'");
            double cost = py::float_(r.value(i, 2)).cast<double>();
            nm::db::write(project, "insert into temp_vd_topology (source, target, cost) values (" +
                                       nm::int_text(source) + ", " + nm::int_text(target) + ", " +
                                       nm::number_text(cost) + ")");
        }
    }
    for (const char* table : {"pumps", "valves"}) {
        nm::PgResult r = nm::db::query(project, std::string("select node1, node2 from ") + table);
        for (int i = 0; i < r.rows(); ++i) {
            long long source = vertex_of(index, r.text(i, 0)), target = vertex_of(index, r.text(i, 1));
            nm::db::write(project, "insert into temp_vd_topology (source, target, cost) values (" +
                                       nm::int_text(source) + ", " + nm::int_text(target) + ", 0.0)");
        }
    }
}

// Distances from every other numbered node to `centre` in one query: start
// vertex -> cost. A node that no path joins to the centre has no entry.
std::unordered_map<long long, double> distances_to(const std::string& project, long long centre, size_t count) {
    std::string starts = "array[";
    bool first = true;
    for (size_t v = 1; v <= count; ++v) {
        if (static_cast<long long>(v) == centre) continue;
        if (!first) starts += ", ";
        starts += std::to_string(v);
        first = false;
    }
    starts += "]::bigint[]";
    std::unordered_map<long long, double> out;
    if (first) return out;
    nm::PgResult r = nm::db::query(project, std::string("select start_vid, agg_cost from pgr_dijkstraCost(") + EDGES_SQL +
                                                ", " + starts + ", " + nm::int_text(centre) + ", false)");
    for (int i = 0; i < r.rows(); ++i)
        out[std::stoll(std::string(r.text(i, 0)))] = std::stod(std::string(r.text(i, 1)));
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

    // Best centre so far per numbered node (index into centre_list) and its distance.
    struct Best {
        size_t centre;
        double distance;
    };
    std::vector<std::optional<Best>> best(linked.size());
    for (size_t c = 0; c < centre_list.size(); ++c) {
        if (linked.empty()) break;
        py::handle centre = centre_list[c];
        std::optional<long long> centre_vertex;
        if (PyUnicode_Check(centre.ptr())) {
            auto it = index.find(nm::str_of(centre));
            if (it != index.end()) centre_vertex = it->second;
        }
        if (!centre_vertex) nm::throw_key_error(centre);
        auto dist = distances_to(project, *centre_vertex, linked.size());
        for (size_t v = 0; v < linked.size(); ++v) {
            long long vertex = static_cast<long long>(v) + 1;
            if (vertex == *centre_vertex) {
                best[v] = Best{c, 0.0};
                continue;
            }
            auto it = dist.find(vertex);
            if (it == dist.end()) continue;  // no path to this centre
            if (!best[v] || it->second < best[v]->distance) best[v] = Best{c, it->second};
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
