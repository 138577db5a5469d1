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

py::str NetworkReader::id_text(const std::string& id) {
    auto found = ids_.find(id);
    if (found == ids_.end()) found = ids_.emplace(id, py::str(id)).first;
    return found->second;
}

Topology NetworkReader::topology(const std::vector<std::string>& node_ids) {
    Topology t;
    if (node_ids.empty()) return t;
    // Every stored position in one read; a row without a point fails only when its node is listed.
    if (!stored_) {
        stored_.emplace();
        PgResult rows = db::query(name_, "select node, st_astext(coord) as coord_geom from coordinates");
        for (int i = 0; i < rows.rows(); ++i)
            stored_->try_emplace(std::string(rows.text(i, 0)),
                                 Stored{rows.is_null(i, 1) ? std::nullopt : std::optional<std::string>(rows.text(i, 1))});
    }
    // The listed nodes with a position, first occurrences in list order; the
    // first listed node whose stored point is null or unreadable raises.
    std::vector<std::pair<const std::string*, Stored*>> kept;
    std::unordered_map<std::string, py::list> links_at;  // kept node -> its "links" list
    for (const std::string& id : node_ids) {
        auto found = stored_->find(id);
        if (found == stored_->end() || links_at.count(id)) continue;
        Stored& at = found->second;
        if (!at.text) throw py::type_error("the stored position of " + id + " is empty");
        if (!at.x) {
            coords::Coord c = coords::from_postgis_point(*at.text);
            at.x = py::float_(c.x);
            at.y = py::float_(c.y);
            at.x_value = c.x;
        }
        links_at.emplace(id, py::list());
        kept.emplace_back(&found->first, &at);
    }

    double max_x = 0.0;
    for (auto& [id, at] : kept) {
        py::dict record;
        record["x"] = at->x;
        record["y"] = at->y;
        record["links"] = links_at[*id];
        t.nodes[id_text(*id)] = record;
        if (t.max_x_node.empty() || at->x_value > max_x) t.max_x_node = *id, max_x = at->x_value;
    }
    for (const std::string& id : node_ids)
        if (links_at.count(id)) t.node_list.append(id_text(id));
    if (kept.empty()) return t;

    if (!links_) links_.emplace(Links{registry::get_all_node_links(name_), LinkReader(name_)});
    const LinkReader& reader = links_->reader;
    std::set<std::string> listed;
    for (auto& [id, at] : kept) {
        auto found = links_->of_node.find(*id);
        if (found == links_->of_node.end()) continue;
        for (const std::string& link : found->second) {
            std::array<std::string, 2> ends = reader.ends(link);
            auto first = links_at.find(ends[0]), second = links_at.find(ends[1]);
            if (first == links_at.end() || second == links_at.end()) continue;
            if (!listed.insert(link).second) continue;  // met from its other end: recorded already
            py::dict record;
            record["node1"] = ends[0];
            record["node2"] = ends[1];
            record["length"] = reader.length(link);
            py::str key = id_text(link);
            t.links[key] = record;
            t.link_list.append(key);
            first->second.append(key);
            if (second != first) second->second.append(key);
        }
    }
    return t;
}

Topology read_topology(const std::string& name, const std::vector<std::string>& node_ids) {
    return NetworkReader(name).topology(node_ids);
}

}  // namespace nm::geom
