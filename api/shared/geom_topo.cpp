/*
 * Cuts the part of a network that a list of nodes spans: the nodes with their positions and the
 * links that have both ends among them. LinkReader reads link ends and pipe lengths in bulk and
 * asks the registry singly for ends it did not keep. NetworkReader reads positions and links when
 * first needed and reuses them for later lists, so its answers reflect the database at that time.
 * The plain form holds numbers and indexes, and topology() turns it into host records.
 */
#include "shared/geom_topo.hpp"

#include <array>
#include <cstdlib>
#include <map>
#include <optional>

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
    // The kind names the table as well, with an "s" added.
    for (const std::string kind : {registry::PIPE, registry::PUMP, registry::VALVE}) {
        const bool pipe = kind == registry::PIPE;
        std::string columns = pipe ? "id, node1, node2, length" : "id, node1, node2";
        PgResult r = registry::registry_read(name, "select " + columns + " from " + kind + "s");
        for (int i = 0; i < r.rows(); ++i) {
            std::string id(r.text(i, 0));
            auto k = kind_.find(id);
            // A row counts only if _link gives the id the same kind and both ends are set. Links
            // skipped here are looked up one by one in ends(), and a skipped pipe has no length
            // entry.
            if (k == kind_.end() || k->second != kind || r.is_null(i, 1) || r.is_null(i, 2)) continue;
            ends_.try_emplace(id, std::array<std::string, 2>{std::string(r.text(i, 1)), std::string(r.text(i, 2))});
            // A null length is stored as None, which length() returns; that differs from no entry
            // at all, which raises KeyError.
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

// Raises just where length() would, without making a host value. Pumps, valves and unknown links
// pass.
void LinkReader::require_length(const std::string& link) const {
    auto k = kind_.find(link);
    if (k != kind_.end() && k->second == registry::PIPE && !length_.count(link)) throw_key_error(py::str("length"));
}

// Anything not recorded as a pipe has length 0.0, an unknown link included.
py::object LinkReader::length(const std::string& link) const {
    auto k = kind_.find(link);
    if (k == kind_.end() || k->second != registry::PIPE) return py::float_(0.0);
    auto found = length_.find(link);
    if (found == length_.end()) throw_key_error(py::str("length"));
    return found->second;
}

// Makes one host string for each id and hands out that same object in later records and calls.
py::str NetworkReader::id_text(const std::string& id) {
    auto found = ids_.find(id);
    if (found == ids_.end()) found = ids_.emplace(id, py::str(id)).first;
    return found->second;
}

// For the list B, A, B the nodes are B, A and `listed` is 0, 1, 0: repeats stay in `listed`, while
// ids without a stored row appear in neither. Links come out in the order in which they are met
// from those nodes.
PlainTopology NetworkReader::plain(const std::vector<std::string>& node_ids) {
    PlainTopology t;
    if (node_ids.empty()) return t;
    // Every stored position in one read; a row without a point fails only when its node is listed.
    if (!number_) {
        number_.emplace();
        PgResult rows = db::query(name_, "select node, st_astext(coord) as coord_geom from coordinates");
        for (int i = 0; i < rows.rows(); ++i)
            if (number_->try_emplace(std::string(rows.text(i, 0)), static_cast<int>(stored_.size())).second)
                stored_.push_back(
                    Stored{rows.is_null(i, 1) ? std::nullopt : std::optional<std::string>(rows.text(i, 1))});
    }
    // The listed nodes with a position, first occurrences in list order; the
    // first listed node whose stored point is null or unreadable raises.
    const size_t call = ++calls_;
    std::vector<int> kept;  // into stored_, in topology order
    for (const std::string& id : node_ids) {
        auto found = number_->find(id);
        if (found == number_->end()) continue;
        Stored& at = stored_[found->second];
        // A stamp equal to this call's number means the node is already in the topology. Stamps of
        // earlier calls differ, so no marks have to be cleared between calls.
        if (at.stamp != call) {
            if (!at.text) throw py::type_error("the stored position of " + id + " is empty");
            // The position is parsed when the node is first listed and then kept for later calls.
            if (!at.read) {
                coords::Coord c = coords::from_postgis_point(*at.text);
                at.at = {c.x, c.y};
                at.read = true;
            }
            at.stamp = call;
            at.kept = static_cast<int>(t.nodes.size());
            // Strictly greater, so the first of several nodes with the same largest x is kept.
            if (t.max_x < 0 || at.at.x > t.at[t.max_x].x) t.max_x = at.kept;
            t.nodes.push_back(id);
            t.at.push_back(at.at);
            kept.push_back(found->second);
        }
        t.listed.push_back(at.kept);
    }
    // Sized before the early return, so that links_of matches nodes even when both are empty.
    t.links_of.resize(t.nodes.size());
    if (t.nodes.empty()) return t;

    if (!links_) {
        // Both reads made before anything is kept: one that fails is made again next time.
        Links read{{}, LinkReader(name_)};
        std::map<std::string, std::vector<std::string>> of_node = registry::get_all_node_links(name_);
        std::unordered_map<std::string, size_t> numbered;
        for (auto& [node, links] : of_node) {
            auto found = number_->find(node);
            for (const std::string& link : links) {
                // A link is listed under each of its end nodes; the map gives it one number, so
                // both nodes refer to the same entry and its stamp.
                auto [entry, fresh] = numbered.try_emplace(link, read.all.size());
                if (fresh) read.all.push_back(Link{link});
                // A node without a stored position has nowhere to keep its links, yet they are
                // still numbered for the node at the other end.
                if (found != number_->end()) stored_[found->second].links.push_back(entry->second);
            }
        }
        links_.emplace(std::move(read));
    }
    auto number_of = [&](const std::string& node) {
        auto found = number_->find(node);
        return found == number_->end() ? -1 : found->second;
    };
    // The node's index in this topology, or -1 if it has no stored position or was not listed in
    // this call.
    auto kept_at = [&](int number) { return number >= 0 && stored_[number].stamp == call ? stored_[number].kept : -1; };
    for (int node : kept) {
        for (size_t number : stored_[node].links) {
            Link& link = links_->all[number];
            // Ends are resolved once, as numbers into stored_, and so hold for any later node
            // list.
            if (!link.ends) {
                std::array<std::string, 2> ends = links_->reader.ends(link.id);
                link.ends = std::array<int, 2>{number_of(ends[0]), number_of(ends[1])};
            }
            int first = kept_at((*link.ends)[0]), second = kept_at((*link.ends)[1]);
            // With A and B listed, link B-C stops here because C gives -1. This comes before the
            // length check, so a pipe without a length raises only if it lies wholly inside the
            // topology.
            if (first < 0 || second < 0) continue;
            if (link.stamp == call) continue;  // met from its other end: recorded already
            link.stamp = call;
            if (!link.length_checked) {
                links_->reader.require_length(link.id);
                // Set only after the check has passed, so a missing length raises again on the
                // next call.
                link.length_checked = true;
            }
            int index = static_cast<int>(t.links.size());
            t.links.push_back({link.id, first, second});
            t.links_of[first].push_back(index);
            // A link from a node to itself is entered once, not twice.
            if (second != first) t.links_of[second].push_back(index);
        }
    }
    return t;
}

Topology NetworkReader::topology(const std::vector<std::string>& node_ids) {
    PlainTopology p = plain(node_ids);
    Topology t;
    std::vector<py::list> links_at(p.nodes.size());
    for (size_t n = 0; n < p.nodes.size(); ++n) {
        py::dict record;
        record["x"] = p.at[n].x;
        record["y"] = p.at[n].y;
        // The record shares this list object with links_at, so the ids appended at the end of the
        // method show up in the record.
        record["links"] = links_at[n];
        t.nodes[id_text(p.nodes[n])] = record;
    }
    // Without any node max_x is -1 and max_x_node keeps its initial value.
    if (p.max_x >= 0) t.max_x_node = p.nodes[p.max_x];
    for (int n : p.listed) t.node_list.append(id_text(p.nodes[n]));
    for (const PlainTopology::Link& link : p.links) {
        py::dict record;
        record["node1"] = p.nodes[link.a];
        record["node2"] = p.nodes[link.b];
        // links_ is filled whenever the plain topology has a link, so it can be used here without
        // a test.
        record["length"] = links_->reader.length(link.id);
        py::str key = id_text(link.id);
        t.links[key] = record;
        t.link_list.append(key);
    }
    for (size_t n = 0; n < p.nodes.size(); ++n)
        for (int link : p.links_of[n]) links_at[n].append(id_text(p.links[link].id));
    return t;
}

// The reader lasts for this call only, so each call reads the database afresh. For several lists
// of one network, a single NetworkReader avoids the repeated reads.
Topology read_topology(const std::string& name, const std::vector<std::string>& node_ids) {
    return NetworkReader(name).topology(node_ids);
}

}  // namespace nm::geom
