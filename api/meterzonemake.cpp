// api.meterzonemake: stored district metering areas replaced by a partition of
// the network (root areas) or of one area (its children). The deletes of the
// replaced areas, deepest level first, and the adds of the new areas go to the
// batch runner as one change set, and so become one history entry.
#include <pybind11/pybind11.h>

#include <map>
#include <string>
#include <vector>

#include "shared/batch_run.hpp"
#include "shared/db.hpp"
#include "shared/geom_query.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"
#include "shared/zone_make.hpp"

namespace py = pybind11;

namespace {

constexpr const char* DMA = "district_metering_area";
constexpr long long PARTITION_TYPE_RB = 0;

void add_delete(nm::ChangeSet& cs, py::handle id) {
    py::dict op;
    op["type"] = DMA;
    op["id"] = id;
    cs.remove(op);
}

// Deletes of (level, id) pairs: the greatest level first, one level in listing order.
void add_deletes(nm::ChangeSet& cs, const std::vector<std::pair<long long, py::object>>& areas) {
    std::map<long long, std::vector<py::object>, std::greater<>> by_level;
    for (const auto& a : areas) by_level[a.first].push_back(a.second);
    for (const auto& level : by_level)
        for (const auto& id : level.second) add_delete(cs, id);
}

// A part that the partitioner gave no node has nothing to outline: the whole
// partition is refused before any part is outlined or anything submitted.
void refuse_empty_parts(py::handle parts, const std::string& prefix, const std::string& what) {
    std::string empty;
    long long i = 0;
    for (py::handle part : parts) {
        ++i;
        if (py::len(part) == 0) empty += (empty.empty() ? "" : ", ") + prefix + std::to_string(i);
    }
    if (!empty.empty())
        nm::throw_value_error("the partition of " + what + " into " + std::to_string(i) +
                              " parts left parts empty: no node for " + empty);
}

// One add per part, the ordinal counted from 1 whether or not the add is
// accepted; `what` names the partitioned nodes.
void add_parts(nm::ChangeSet& cs, const std::string& project, py::handle parts, const std::string& prefix,
               py::handle parent, double delta, const std::string& what) {
    refuse_empty_parts(parts, prefix, what);
    nm::zonemake::Outliner outliner(project);
    long long i = 0;
    for (py::handle part : parts) {
        ++i;
        std::string id = prefix + std::to_string(i);
        py::object boundary = outliner.outline(part, delta, "district metering area " + id);
        py::dict op;
        op["type"] = DMA;
        op["id"] = id;
        op["boundary"] = boundary;
        op["parent"] = parent;
        op["nodes"] = part;
        cs.add(op);
    }
}

// The level of a listed area; a leftover region_dma row without its region
// row reads as no area, and gets the level its parent links give it, so that
// its delete goes before its parent's.
long long level_of(const std::string& project, py::handle zones, py::handle id) {
    py::dict area = zones.attr("get_district_metering_area")(project, id);
    if (area.contains("level")) return area["level"].cast<long long>();
    return 1 + static_cast<long long>(nm::zonemake::area_ancestors(project, id).size());
}

// The checked arguments shared by both generators.
struct Request {
    std::string project;
    py::int_ count;
    py::int_ type;
    double delta;
};

Request request_of(py::handle name, py::handle part_count, py::handle part_type, double inflate_delta) {
    return {nm::require_str(name, "name"), nm::require_int(part_count, "part_count"),
            nm::require_int(part_type, "part_type"), nm::zonemake::require_delta(inflate_delta)};
}

py::object generate(py::object name, py::object part_count, py::object part_type, double inflate_delta) {
    auto [project, count, type, delta] = request_of(name, part_count, part_type, inflate_delta);
    nm::zonemake::require_a_position(project, nm::registry::get_nodes(project), "the network of project " + project);

    nm::ChangeSet cs;
    py::module_ zones = nm::import_cached("api.meterzones");
    std::vector<std::pair<long long, py::object>> stored;
    for (py::handle id : zones.attr("get_all_district_metering_area_ids")(project))
        stored.emplace_back(level_of(project, zones, id), py::reinterpret_borrow<py::object>(id));
    add_deletes(cs, stored);

    py::object parts = nm::import_cached("api.meterzonesolve")
                           .attr("calculate_district_metering_area_for_network")(project, count, type);
    add_parts(cs, project, parts, "DMA_1_", py::none(), delta, "the network of project " + project);
    return nm::batch::execute_batch_command(project, py::cast(cs));
}

py::object generate_sub(py::object name, py::object dma, py::object part_count, py::object part_type,
                        double inflate_delta) {
    nm::require_str(name, "name");
    std::string parent = nm::require_str(dma, "dma");
    auto [project, count, type, delta] = request_of(name, part_count, part_type, inflate_delta);

    nm::ChangeSet cs;
    py::module_ zones = nm::import_cached("api.meterzones");
    py::object read_area = zones.attr("get_district_metering_area");
    std::vector<std::pair<long long, py::object>> below;
    for (py::handle id : zones.attr("get_all_district_metering_area_ids")(project)) {
        if (!zones.attr("is_descendant_of")(project, id, dma).cast<bool>()) continue;
        below.emplace_back(level_of(project, zones, id), py::reinterpret_borrow<py::object>(id));
    }
    add_deletes(cs, below);

    long long level = read_area(project, dma)["level"].cast<long long>() + 1;
    nm::zonemake::require_a_position(project, nm::geom::get_nodes_in_region(project, parent),
                                     "district metering area " + parent + " of project " + project);
    py::object parts = nm::import_cached("api.meterzonesolve")
                           .attr("calculate_district_metering_area_for_region")(project, dma, count, type);
    add_parts(cs, project, parts, "DMA_[" + parent + "]_" + std::to_string(level) + "_", dma, delta,
              "district metering area " + parent + " of project " + project);
    return nm::batch::execute_batch_command(project, py::cast(cs));
}

}  // namespace

PYBIND11_MODULE(meterzonemake, m) {
    m.doc() =
        "District metering area generation: the stored areas replaced by a partition of the network or of one "
        "area, as one history entry.";
    py::module_::import("api.zonegeom");
    py::module_::import("api.meterzones");
    py::module_ solve = py::module_::import("api.meterzonesolve");
    py::module_::import("api.cmdrunner");
    nm::ensure_database_module();
    py::object rb = solve.attr("PARTITION_TYPE_RB");

    m.def("generate_district_metering_area", &generate, py::arg("name"), py::arg("part_count") = 1,
          py::arg("part_type") = rb, py::arg("inflate_delta") = 0.5,
          "Takes the project name, part_count (int), part_type (PARTITION_TYPE_RB or PARTITION_TYPE_KWAY) and "
          "inflate_delta (number); replaces every stored district metering area by a partition of the network, each "
          "part outlined and inflated, as one batch; returns the batch's change set.");
    m.def("generate_sub_district_metering_area", &generate_sub, py::arg("name"), py::arg("dma"),
          py::arg("part_count") = 1, py::arg("part_type") = rb, py::arg("inflate_delta") = 0.5,
          "Takes the project name, an area id (dma), part_count, part_type and inflate_delta; replaces the area's "
          "descendants by a partition of its nodes, as one batch; returns the batch's change set.");
}
