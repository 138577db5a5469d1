// api.loadspreadsolve: a total demand spread over the junctions of a node set
// by the length of the pipes between them. Every pipe carries its length times
// the demand per unit length, half to each end; a junction's share is the sum
// of the halves of its pipes. The shares can be previewed, or written into the
// junctions' demand lists (added to or put in place of the first entry) as one
// batch, and so one history entry.
#include <pybind11/pybind11.h>

#include <cmath>
#include <string>
#include <unordered_set>
#include <vector>

#include "shared/batch_run.hpp"
#include "shared/db.hpp"
#include "shared/geom_query.hpp"
#include "shared/geom_topo.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"

namespace py = pybind11;
namespace geom = nm::geom;
namespace reg = nm::registry;

namespace {

// Spreads a demand in two ways that share one calculation. The calculate and distribute entry
// points check their arguments, turn a region or the network into a node list, and meet in
// demand_to_nodes or distribute. Both of these build a Spread, keep the nodes that are junctions
// and ask share_of for each one's part. The preview returns the shares by id; distribute merges
// them into demand lists and hands one change set to the batch runner. An empty node list, a zero
// demand or a set without pipe length ends either path early with an empty result.
constexpr const char* DISTRIBUTION_TYPE_ADD = "ADD";
constexpr const char* DISTRIBUTION_TYPE_OVERRIDE = "OVERRIDE";

// NaN compares unequal to 0.0, so without this check it would pass the zero test further on and
// end up in each share. Negative demands are let through.
double require_demand(double demand) {
    if (!std::isfinite(demand)) nm::throw_value_error("demand must be a finite number");
    return demand;
}

std::vector<std::string> id_list(py::list nodes) {
    std::vector<std::string> out;
    for (py::handle item : nodes) out.push_back(nm::require_str(item, "nodes"));
    return out;
}

// The absolute value makes a length stored with a minus sign count by its size. The total and the
// shares both go through here; if one of them read the length differently, the shares would no
// longer match the rate.
double length_of(py::handle links, py::handle link) {
    return std::fabs(links[link]["length"].cast<double>());
}

// The topology of a node set with the demand per unit of pipe length, or no
// rate when the set holds no pipe length at all.
struct Spread {
    geom::Topology topo;
    double per_length = 0.0;
    // While this is false, per_length is a placeholder and must not be used as a rate; callers
    // test it before they call share_of.
    bool usable = false;
};

// Links of length 100 and 300 with a demand of 8 give a length sum of 400 and a rate of 0.02 per
// unit.
Spread spread_of(const std::string& project, py::list nodes, double demand) {
    Spread s{geom::read_topology(project, id_list(nodes))};
    double length_sum = 0.0;
    for (auto kv : s.topo.links) length_sum += length_of(s.topo.links, kv.first);
    // Returning here avoids a division by zero, for example when the nodes have no link between
    // them. The caller sees usable still false.
    if (length_sum <= 0.0) return s;
    s.per_length = demand / length_sum;
    s.usable = true;
    return s;
}

// The share of one node of the topology: half of each of its links' part.
double share_of(const Spread& s, py::handle node) {
    double share = 0.0;
    for (py::handle link : s.topo.nodes[node]["links"]) share += length_of(s.topo.links, link) * s.per_length * 0.5;
    return share;
}

std::unordered_set<std::string> junction_set(const std::string& project) {
    std::vector<std::string> all = reg::get_junctions(project);
    return {all.begin(), all.end()};
}

// The rate is taken over the whole topology and the junction filter comes afterwards, so the part
// of a node that is no junction is dropped, not passed on. With A-B of length 100, B-T of length
// 300 and a demand of 8, A gets 1 and B gets 1 + 3 = 4; if T is no junction, its 3 is left out and
// the result sums to 5.
py::dict demand_to_nodes(const std::string& project, double demand, py::list nodes) {
    py::dict result;
    if (nodes.empty() || demand == 0.0) return result;
    Spread s = spread_of(project, nodes, demand);
    if (!s.usable) return result;
    std::unordered_set<std::string> junctions = junction_set(project);
    // The loop runs over the topology's nodes, not the caller's list, so the keys of the result
    // are the ids as the topology holds them.
    for (auto kv : s.topo.nodes)
        if (junctions.count(nm::str_of(kv.first))) result[kv.first] = share_of(s, kv.first);
    return result;
}

py::list region_nodes(const std::string& project, py::handle region) {
    return reg::to_pylist(geom::get_nodes_in_region(project, nm::require_str(region, "region")));
}

py::dict calculate_to_nodes(py::object name, double demand, py::object nodes) {
    std::string project = nm::require_str(name, "name");
    py::list list = nm::require_list(nodes, "nodes");
    return demand_to_nodes(project, require_demand(demand), list);
}

py::dict calculate_to_region(py::object name, double demand, py::object region) {
    std::string project = nm::require_str(name, "name");
    // region_nodes checks the region again, but checking both arguments here makes a wrong one
    // fail before the region's nodes are looked up.
    nm::require_str(region, "region");
    require_demand(demand);
    return demand_to_nodes(project, demand, region_nodes(project, region));
}

py::dict calculate_to_network(py::object name, double demand) {
    std::string project = nm::require_str(name, "name");
    require_demand(demand);
    // Nodes of every kind go in, since pipes that end at a node other than a junction still count
    // towards the total length.
    return demand_to_nodes(project, demand, reg::to_pylist(reg::get_nodes(project)));
}

// Makes one get_demand call per junction. The list is the one inside the returned record, so the
// edits distribute makes to it change that Python object; storing them is left to the batch.
py::list demands_of(const std::string& project, py::handle junction) {
    py::object list = nm::import_cached("api.consumeset").attr("get_demand")(project, junction);
    return list["demands"].cast<py::list>();
}

py::object distribute(const std::string& project, double demand, py::list nodes, const std::string& type) {
    if (nodes.empty() || demand == 0.0) return py::cast(nm::ChangeSet());
    // An unknown type is no error: it gives an empty change set and no batch is run, just as a
    // zero demand does.
    if (type != DISTRIBUTION_TYPE_ADD && type != DISTRIBUTION_TYPE_OVERRIDE) return py::cast(nm::ChangeSet());
    Spread s = spread_of(project, nodes, demand);
    if (!s.usable) return py::cast(nm::ChangeSet());

    std::unordered_set<std::string> junctions = junction_set(project);
    nm::ChangeSet cs;
    for (auto kv : s.topo.nodes) {
        if (!junctions.count(nm::str_of(kv.first))) continue;
        double share = share_of(s, kv.first);
        py::list ds = demands_of(project, kv.first);
        // A junction without demands gets a first entry under either type, as there is nothing to
        // add to or replace.
        if (ds.empty()) {
            py::dict entry;
            entry["demand"] = share;
            entry["pattern"] = py::none();
            entry["category"] = py::none();
            ds.append(entry);
        } else {
            py::dict first = ds[0].cast<py::dict>();
            // With a first demand of 5 and a share of 2, ADD stores 7 and OVERRIDE stores 2. The
            // other keys of the first entry, such as its pattern, and the later entries stay as
            // read.
            first["demand"] = type == DISTRIBUTION_TYPE_ADD ? first["demand"].cast<double>() + share : share;
        }
        py::dict op;
        op["type"] = "demand";
        op["junction"] = kv.first;
        // The operation carries the full list, with the entries that did not change.
        op["demands"] = ds;
        cs.update(op);
    }
    // The shares and the old demands have been read for each junction by now, so no share is
    // worked out from a half-written network.
    return nm::batch::execute_batch_command(project, py::cast(cs));
}

py::object distribute_to_nodes(py::object name, double demand, py::object nodes, py::object type) {
    std::string project = nm::require_str(name, "name");
    py::list list = nm::require_list(nodes, "nodes");
    std::string kind = nm::require_str(type, "type");
    return distribute(project, require_demand(demand), list, kind);
}

py::object distribute_to_region(py::object name, double demand, py::object region, py::object type) {
    std::string project = nm::require_str(name, "name");
    nm::require_str(region, "region");
    // This checks that the type is a string; whether it is one of the two known words is decided
    // in distribute, after the region has been read.
    std::string kind = nm::require_str(type, "type");
    require_demand(demand);
    return distribute(project, demand, region_nodes(project, region), kind);
}

// Counts the first entry of each junction's list, the same entry that distribute changes. Two
// junctions with demands 5, 3 and 2 give 5 + 2 = 7; one with an empty list adds nothing, and nodes
// other than junctions are skipped.
double total_base_demand(py::object name, py::object region) {
    std::string project = nm::require_str(name, "name");
    py::list nodes = region_nodes(project, region);
    std::unordered_set<std::string> junctions = junction_set(project);
    double total = 0.0;
    for (py::handle node : nodes) {
        if (!junctions.count(nm::str_of(node))) continue;
        py::list ds = demands_of(project, node);
        if (!ds.empty()) total += ds[0]["demand"].cast<double>();
    }
    return total;
}

}  // namespace

PYBIND11_MODULE(loadspreadsolve, m) {
    m.doc() =
        "Demand spreading: a total demand shared among the junctions of a node set, a region or the network by "
        "pipe length, previewed or written as one batch.";
    py::module_::import("api.elemquery");
    // demands_of reaches this module by name at call time; importing it here makes a failed import
    // show when the module loads, not in the middle of a calculation.
    py::module_::import("api.consumeset");
    py::module_::import("api.zonegeom");
    py::module_::import("api.cmdrunner");
    nm::ensure_database_module();

    m.attr("DISTRIBUTION_TYPE_ADD") = DISTRIBUTION_TYPE_ADD;
    m.attr("DISTRIBUTION_TYPE_OVERRIDE") = DISTRIBUTION_TYPE_OVERRIDE;

    m.def("calculate_demand_to_nodes", &calculate_to_nodes, py::arg("name"), py::arg("demand"), py::arg("nodes"),
          "Takes the project name, a total demand (number) and a list of node ids; returns each junction's share of "
          "the demand, spread by the lengths of the pipes between the nodes, by junction id (nothing is written).");
    m.def("calculate_demand_to_region", &calculate_to_region, py::arg("name"), py::arg("demand"), py::arg("region"),
          "Takes the project name, a total demand (number) and a region id; returns each junction's share of the "
          "demand over the region's nodes, by junction id (nothing is written).");
    m.def("calculate_demand_to_network", &calculate_to_network, py::arg("name"), py::arg("demand"),
          "Takes the project name and a total demand (number); returns each junction's share of the demand over the "
          "whole network, by junction id (nothing is written).");
    m.def("distribute_demand_to_nodes", &distribute_to_nodes, py::arg("name"), py::arg("demand"), py::arg("nodes"),
          py::arg("type") = DISTRIBUTION_TYPE_ADD,
          "Takes the project name, a total demand, a list of node ids and type (\"ADD\" or \"OVERRIDE\"); adds each "
          "junction's share to, or puts it in place of, its first demand as one batch; returns the batch's change set "
          "(empty when nothing is spread).");
    m.def("distribute_demand_to_region", &distribute_to_region, py::arg("name"), py::arg("demand"),
          py::arg("region"), py::arg("type") = DISTRIBUTION_TYPE_ADD,
          "Takes the project name, a total demand, a region id and type (\"ADD\" or \"OVERRIDE\"); spreads the demand "
          "over the region's nodes as distribute_demand_to_nodes does; returns the batch's change set.");
    m.def("get_total_base_demand", &total_base_demand, py::arg("name"), py::arg("region"),
          "Takes the project name and a region id; returns the sum of the first demand of every junction of the "
          "region.");
}
