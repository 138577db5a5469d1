#include "shared/geom_topo.hpp"

#include <array>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>

#include "shared/coords.hpp"
#include "shared/db.hpp"
#include "shared/pg.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"

namespace nm::geom {

LinkReader::LinkReader(const std::string& name) : name_(name) {
    PgResult kinds = registry::registry_read(name, "select id, type from _link");
    for (int i = 0; i < kinds.rows(); ++i)
        if (!kinds.is_null(i, 1)) kind_.emplace(std::string(kinds.text(i, 0)), std::string(kinds.text(i, 1)));
    for (const std::string kind : {registry::PIPE, registry::PUMP, registry::VALVE}) {
        const bool pipe = kind == registry::PIPE;
        std::string columns = pipe ? "id, node1, node2, length" : "id, node1, node2";
        PgResult r = registry::registry_read(name, "select " + columns + " from " + kind + "s");
        for (int i = 0; i < r.rows(); ++i) {
            std::string id(r.text(i, 0));
            auto k = kind_.find(id);
            if (k == kind_.end() || k->second != kind || r.is_null(i, 1) || r.is_null(i, 2)) continue;
            ends_.try_emplace(id, std::array<std::string, 2>{std::string(r.text(i, 1)), std::string(r.text(i, 2))});
            if (pipe)
                length_.try_emplace(id, r.is_null(i, 3) ? py::none()
                                                        : py::object(py::float_(std::strtod(std::string(r.text(i, 3)).c_str(), nullptr))));
        }
    }
}

std::array<std::string, 2> LinkReader::ends(const std::string& link) const {
    auto found = ends_.find(link);
    return found != ends_.end() ? found->second : registry::get_link_nodes(name_, link);
}

py::object LinkReader::length(const std::string& link) const {
    auto k = kind_.find(link);
    if (k == kind_.end() || k->second != registry::PIPE) return py::float_(0.0);
    auto found = length_.find(link);
    if (found == length_.end()) throw_key_error(py::str("length"));
    return found->second;
}

Topology read_topology(const std::string& name, const std::vector<std::string>& node_ids) {
    Topology t;
    if (node_ids.empty()) return t;
    // Every stored position in one read; a row without a point fails only when its node is listed.
    std::map<std::string, std::optional<std::string>> stored;
    PgResult rows = db::query(name, "select node, st_astext(coord) as coord_geom from coordinates");
    for (int i = 0; i < rows.rows(); ++i)
        stored.try_emplace(std::string(rows.text(i, 0)),
                           rows.is_null(i, 1) ? std::nullopt : std::optional<std::string>(rows.text(i, 1)));
    std::map<std::string, coords::Coord> position;
    for (const std::string& id : node_ids) {
        auto found = stored.find(id);
        if (found == stored.end() || position.count(id)) continue;
        if (!found->second) throw py::type_error("the stored position of " + id + " is empty");
        position.emplace(id, coords::from_postgis_point(*found->second));
    }

    double max_x = 0.0;
    for (const std::string& id : node_ids) {
        auto found = position.find(id);
        if (found == position.end()) continue;
        py::dict record = coords::coord_dict(found->second);
        record["links"] = py::list();
        t.nodes[py::str(id)] = record;
        t.node_list.append(py::str(id));
        if (t.max_x_node.empty() || found->second.x > max_x) t.max_x_node = id, max_x = found->second.x;
    }
    if (t.nodes.empty()) return t;

    std::map<std::string, std::vector<std::string>> links_of = registry::get_all_node_links(name);
    LinkReader reader(name);
    std::set<std::string> listed;
    for (auto item : t.nodes) {
        auto found = links_of.find(str_of(item.first));
        if (found == links_of.end()) continue;
        for (const std::string& link : found->second) {
            std::array<std::string, 2> ends = reader.ends(link);
            if (!t.nodes.contains(ends[0]) || !t.nodes.contains(ends[1])) continue;
            py::dict record;
            record["node1"] = ends[0];
            record["node2"] = ends[1];
            record["length"] = reader.length(link);
            t.links[py::str(link)] = record;
            if (listed.insert(link).second) t.link_list.append(py::str(link));
            for (const std::string& end : ends) {
                py::list at = t.nodes[py::str(end)].cast<py::dict>()["links"].cast<py::list>();
                if (!at.contains(link)) at.append(py::str(link));
            }
        }
    }
    return t;
}

}  // namespace nm::geom
