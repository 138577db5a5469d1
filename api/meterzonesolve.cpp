// api.meterzonesolve: district metering areas by graph partitioning. The graph
// is the topology of a node set: a vertex per listed node with a position, an
// edge per link between two of them, no weights. METIS divides it into parts;
// each part comes back as the list of its node ids in vertex order. A second
// partitioner reaches METIS through the run-time loaded CMetis library.
#include <pybind11/pybind11.h>

#include <metis.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "native/loader.hpp"
#include "shared/db.hpp"
#include "shared/geom_query.hpp"
#include "shared/geom_topo.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"

namespace py = pybind11;
namespace geom = nm::geom;
namespace reg = nm::registry;

namespace {

constexpr long long PARTITION_TYPE_RB = 0;
constexpr long long PARTITION_TYPE_KWAY = 1;

long long int_arg(py::handle value, const char* what) { return nm::require_int(value, what).cast<long long>(); }

// The listed ids, each once at its first place (a repeated id would give its
// later places one-sided edges).
std::vector<std::string> distinct_ids(py::list nodes) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (py::handle item : nodes) {
        std::string id = nm::require_str(item, "nodes");
        if (seen.insert(id).second) out.push_back(std::move(id));
    }
    return out;
}

// The vertex graph: vertex i is node_list[i]; the neighbours of a vertex are
// the far ends of its links in the order of its "links" list.
struct Graph {
    std::vector<std::string> ids;
    std::vector<std::vector<long long>> adjacency;
    size_t link_entries = 0;  // length of the topology's link list
};

Graph build_graph(const std::string& project, const std::vector<std::string>& nodes) {
    geom::Topology topo = geom::read_topology(project, nodes);
    Graph g;
    std::unordered_map<std::string, long long> position;
    for (py::handle id : topo.node_list) {
        std::string text = nm::str_of(id);
        position.emplace(text, static_cast<long long>(g.ids.size()));
        g.ids.push_back(std::move(text));
    }
    g.link_entries = topo.link_list.size();
    for (const std::string& id : g.ids) {
        std::vector<long long> neighbours;
        py::handle entry = topo.nodes[py::str(id)];
        for (py::handle link : entry["links"]) {
            py::handle ends = topo.links[link];
            std::string n1 = nm::str_of(ends["node1"]), n2 = nm::str_of(ends["node2"]);
            const std::string* other = nullptr;
            if (id == n1) other = &n2;
            else if (id == n2) other = &n1;
            if (!other) continue;
            auto it = position.find(*other);
            if (it != position.end()) neighbours.push_back(it->second);
        }
        g.adjacency.push_back(std::move(neighbours));
    }
    return g;
}

// part_count lists; list k holds the ids of the vertices of part k in vertex order.
template <class Part>
py::list parts_of(const std::vector<std::string>& ids, const std::vector<Part>& membership, long long part_count) {
    std::vector<py::list> parts(part_count > 0 ? static_cast<size_t>(part_count) : 0);
    for (size_t v = 0; v < ids.size() && v < membership.size(); ++v) {
        long long k = static_cast<long long>(membership[v]);
        if (k < 0 || k >= part_count)
            throw std::runtime_error("the partitioner put node " + ids[v] + " into part " + std::to_string(k) +
                                     ", outside 0 to " + std::to_string(part_count - 1));
        parts[static_cast<size_t>(k)].append(py::str(ids[v]));
    }
    py::list out;
    for (py::list& p : parts) out.append(p);
    return out;
}

[[noreturn]] void metis_failed(int rc) {
    const char* what = rc == METIS_ERROR_INPUT    ? "METIS_ERROR_INPUT"
                       : rc == METIS_ERROR_MEMORY ? "METIS_ERROR_MEMORY"
                                                  : "METIS_ERROR";
    throw std::runtime_error(std::string("METIS failed: ") + what);
}

// More parts than vertices is refused before METIS runs: it would bisect
// graphs without vertices (printing so) and leave parts empty.
void check_part_count(long long part_count, const Graph& g) {
    if (static_cast<unsigned long long>(part_count) > g.ids.size())
        nm::throw_value_error("part_count " + std::to_string(part_count) +
                              " is more than the number of nodes to partition, " + std::to_string(g.ids.size()));
}

// A k-way partition into contiguous parts needs one connected graph; METIS
// would only say so on standard error. The refusal names a vertex of a piece
// that the first vertex does not reach.
void require_connected(const Graph& g) {
    std::vector<bool> reached(g.ids.size(), false);
    std::vector<size_t> stack{0};
    reached[0] = true;
    size_t count = 1;
    while (!stack.empty()) {
        size_t v = stack.back();
        stack.pop_back();
        for (long long w : g.adjacency[v])
            if (!reached[static_cast<size_t>(w)]) reached[static_cast<size_t>(w)] = true, ++count, stack.push_back(static_cast<size_t>(w));
    }
    if (count == g.ids.size()) return;
    size_t apart = static_cast<size_t>(std::find(reached.begin(), reached.end(), false) - reached.begin());
    nm::throw_value_error("a k-way partition into contiguous parts needs connected nodes, but no link joins node " +
                          g.ids[apart] + " to node " + g.ids[0] + " (" + std::to_string(g.ids.size() - count) + " of " +
                          std::to_string(g.ids.size()) + " nodes are apart from it)");
}

py::list partition_nodes(const std::string& project, py::list nodes, long long part_count, long long part_type) {
    Graph g = build_graph(project, distinct_ids(nodes));
    if (g.ids.empty()) return parts_of<idx_t>({}, {}, part_count);  // nothing to partition: every part empty
    check_part_count(part_count, g);
    // METIS itself mishandles a single part (k-way divides by zero, recursive
    // bisection numbers the part 1): every vertex is in part 0.
    if (part_count == 1) return parts_of(g.ids, std::vector<idx_t>(g.ids.size(), 0), part_count);
    if (part_type != PARTITION_TYPE_RB) require_connected(g);

    std::vector<idx_t> xadj{0}, adjncy;
    for (const auto& list : g.adjacency) {
        for (long long v : list) adjncy.push_back(static_cast<idx_t>(v));
        xadj.push_back(static_cast<idx_t>(adjncy.size()));
    }
    idx_t nvtxs = static_cast<idx_t>(g.ids.size()), ncon = 1, nparts = static_cast<idx_t>(part_count), cut = 0;
    if (static_cast<long long>(nparts) != part_count) metis_failed(METIS_ERROR_INPUT);
    idx_t options[METIS_NOPTIONS];
    METIS_SetDefaultOptions(options);
    options[METIS_OPTION_CONTIG] = 1;
    std::vector<idx_t> membership(g.ids.size(), 0);
    idx_t* adj = adjncy.empty() ? nullptr : adjncy.data();
    int rc = part_type == PARTITION_TYPE_RB
                 ? METIS_PartGraphRecursive(&nvtxs, &ncon, xadj.data(), adj, nullptr, nullptr, nullptr, &nparts,
                                            nullptr, nullptr, options, &cut, membership.data())
                 : METIS_PartGraphKway(&nvtxs, &ncon, xadj.data(), adj, nullptr, nullptr, nullptr, &nparts, nullptr,
                                       nullptr, options, &cut, membership.data());
    if (rc != METIS_OK) metis_failed(rc);
    return parts_of(g.ids, membership, part_count);
}

// The part count of the direct partitioner: below 1 is refused before anything
// is read (above the number of nodes, once they are read).
long long count_arg(py::handle value) {
    long long count = int_arg(value, "part_count");
    if (count < 1) nm::throw_value_error("part_count must be 1 or more, not " + std::to_string(count));
    return count;
}

py::list for_nodes(py::object name, py::object nodes, py::object part_count, py::object part_type) {
    std::string project = nm::require_str(name, "name");
    py::list list = nm::require_list(nodes, "nodes");
    long long count = count_arg(part_count), type = int_arg(part_type, "part_type");
    return partition_nodes(project, list, count, type);
}

py::list for_region(py::object name, py::object region, py::object part_count, py::object part_type) {
    std::string project = nm::require_str(name, "name");
    std::string zone = nm::require_str(region, "region");
    long long count = count_arg(part_count), type = int_arg(part_type, "part_type");
    return partition_nodes(project, reg::to_pylist(geom::get_nodes_in_region(project, zone)), count, type);
}

py::list for_network(py::object name, py::object part_count, py::object part_type) {
    std::string project = nm::require_str(name, "name");
    long long count = count_arg(part_count), type = int_arg(part_type, "part_type");
    return partition_nodes(project, reg::to_pylist(reg::get_nodes(project)), count, type);
}

// ---- through the CMetis library ----

constexpr int64_t METIS_NOPTIONS_C = 40;
constexpr int CMETIS_OK = 1;
constexpr int64_t CMETIS_OPTION_PTYPE = 0;
constexpr int64_t CMETIS_OPTION_CONTIG = 13;

using SetDefaultOptions = int (*)(int64_t*);
using PartGraph = int (*)(int64_t*, int64_t*, int64_t*, int64_t*, int64_t*, int64_t*, int64_t*, int64_t*, double*,
                          double*, int64_t*, int64_t*, int64_t*);

struct CMetis {
    SetDefaultOptions set_default_options;
    PartGraph recursive;
    PartGraph kway;
};

// Loaded at every call and never unloaded.
CMetis load_cmetis() {
    std::filesystem::path file = nm::native::library_path("CMetis.dll");
    try {
        void* library = nm::native::load_library(file);
        return {nm::native::function_of<SetDefaultOptions>(library, "set_default_options", file),
                nm::native::function_of<PartGraph>(library, "part_graph_recursive", file),
                nm::native::function_of<PartGraph>(library, "part_graph_kway", file)};
    } catch (const nm::native::LoadError& e) {
        PyErr_SetString(PyExc_OSError, e.what());
        throw py::error_already_set();
    }
}

py::list through_cmetis(py::object name, py::object nodes, py::object part_count, py::object part_type) {
    std::string project = nm::require_str(name, "name");
    py::list list = nm::require_list(nodes, "nodes");
    long long count = int_arg(part_count, "part_count"), type = int_arg(part_type, "part_type");

    if (type != PARTITION_TYPE_RB && type != PARTITION_TYPE_KWAY) return py::list();
    if (count <= 0) return py::list();
    if (count == 1) {
        py::list one;
        one.append(list);
        return one;
    }

    CMetis lib = load_cmetis();
    std::vector<int64_t> options(METIS_NOPTIONS_C, 0);
    if (lib.set_default_options(options.data()) != CMETIS_OK) return py::list();
    options[CMETIS_OPTION_PTYPE] = type;
    options[CMETIS_OPTION_CONTIG] = 1;

    Graph g = build_graph(project, distinct_ids(list));
    if (static_cast<size_t>(count) > g.ids.size()) return py::list();  // refused, as the direct partitioner refuses it
    int64_t nvtxs = static_cast<int64_t>(g.ids.size()), ncon = 1;
    size_t room = 2 * g.link_entries;
    for (const auto& l : g.adjacency) room = std::max(room, l.size());
    std::vector<int64_t> xadj(g.ids.size() + 1, 0), adjncy(room + 1, 0), adjwgt(room + 1, 0);
    std::vector<int64_t> vwgt(g.ids.size() + 1, 0), vsize(g.ids.size() + 1, 0);
    size_t filled = 0;
    for (size_t i = 0; i < g.ids.size(); ++i) {
        for (long long v : g.adjacency[i]) {
            if (filled >= room) break;
            adjncy[filled] = v;
            adjwgt[filled] = 1;
            ++filled;
        }
        xadj[i + 1] = static_cast<int64_t>(filled);
        vwgt[i] = 1;
        vsize[i] = 1;
    }
    PartGraph run = type == PARTITION_TYPE_RB ? lib.recursive : lib.kway;
    int64_t nparts = count, edgecut = 0;
    std::vector<int64_t> part(g.ids.size() + 1, 0);
    if (run(&nvtxs, &ncon, xadj.data(), adjncy.data(), vwgt.data(), vsize.data(), adjwgt.data(), &nparts, nullptr,
            nullptr, options.data(), &edgecut, part.data()) != CMETIS_OK)
        return py::list();
    part.resize(g.ids.size());
    return parts_of(g.ids, part, count);
}

}  // namespace

PYBIND11_MODULE(meterzonesolve, m) {
    m.doc() = "District metering area calculation: graph partitions of a node set, a region or the network.";
    py::module_::import("api.elemquery");
    py::module_::import("api.zonegeom");
    nm::ensure_database_module();

    m.attr("PARTITION_TYPE_RB") = PARTITION_TYPE_RB;
    m.attr("PARTITION_TYPE_KWAY") = PARTITION_TYPE_KWAY;

    m.def("calculate_district_metering_area_for_nodes", &for_nodes, py::arg("name"), py::arg("nodes"),
          py::arg("part_count") = 1, py::arg("part_type") = PARTITION_TYPE_RB,
          "Takes the project name, a list of node ids, part_count (int) and part_type (PARTITION_TYPE_RB or "
          "PARTITION_TYPE_KWAY); returns the parts of the nodes' graph, each a list of node ids.");
    m.def("calculate_district_metering_area_for_region", &for_region, py::arg("name"), py::arg("region"),
          py::arg("part_count") = 1, py::arg("part_type") = PARTITION_TYPE_RB,
          "Takes the project name, a region id, part_count (int) and part_type; returns the parts of the region's "
          "nodes, each a list of node ids.");
    m.def("calculate_district_metering_area_for_network", &for_network, py::arg("name"), py::arg("part_count") = 1,
          py::arg("part_type") = PARTITION_TYPE_RB,
          "Takes the project name, part_count (int) and part_type; returns the parts of the whole network, each a list "
          "of node ids.");
    m.def("_calculate_district_metering_area_for_nodes", &through_cmetis, py::arg("name"), py::arg("nodes"),
          py::arg("part_count") = 1, py::arg("part_type") = PARTITION_TYPE_RB,
          "Takes the project name, a list of node ids, part_count (int) and part_type; returns the parts as "
          "calculate_district_metering_area_for_nodes does, through the CMetis library.");
}
