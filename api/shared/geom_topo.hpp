// The network that a node set spans, read once: every listed node with a
// stored position, with its links inside the set, and every link with both end
// nodes among those nodes. Topology holds it as host mappings, which the
// boundary walk, the zone calculations and the host read alike; PlainTopology
// holds the same as plain numbers and texts, for the zone outlines.
#pragma once
#include <pybind11/pybind11.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "shared/geom_ring.hpp"

namespace py = pybind11;

namespace nm::geom {

struct PlainTopology {
    // The kept nodes in input order (first occurrence) and their positions.
    std::vector<std::string> nodes;
    std::vector<Vec> at;
    // Each kept node's links (indexes into `links`), in the order found.
    std::vector<std::vector<int>> links_of;
    struct Link {
        std::string id;
        int a, b;  // its ends, indexes into `nodes`
    };
    // The kept links, each once, in the order first found.
    std::vector<Link> links;
    // The node of greatest x (the first on ties); -1 when none is kept.
    int max_x = -1;
    // Every occurrence of a kept node in the input list, as its index.
    std::vector<int> listed;
};

struct Topology {
    // node id -> {"x": float, "y": float, "links": [link ids]}, input order (first occurrence).
    py::dict nodes;
    // The kept node of greatest x (the first on ties); "" when none is kept.
    std::string max_x_node;
    // The kept nodes in input order, one entry per occurrence.
    py::list node_list;
    // link id -> {"node1", "node2", "length"}: a pipe's stored length, 0.0 for a pump or a valve.
    py::dict links;
    // The kept links, each once, in the order first found.
    py::list link_list;
};

// Every link's ends and every pipe's length, each table read once; a link whose
// registry kind does not match the table it was found in is resolved one by one
// (and fails) as registry::get_link_nodes does.
class LinkReader {
public:
    explicit LinkReader(const std::string& name);
    // [node1, node2] of a pipe, pump or valve.
    std::array<std::string, 2> ends(const std::string& link) const;
    // A pipe's stored length (None when null), 0.0 for any other link; a pipe
    // without a row raises the host's KeyError('length').
    py::object length(const std::string& link) const;
    // Raises as length() does, and makes no host value.
    void require_length(const std::string& link) const;

private:
    std::string name_;
    std::map<std::string, std::string> kind_;
    std::map<std::string, std::array<std::string, 2>> ends_;
    std::map<std::string, py::object> length_;
};

// The topologies of many node sets of one network that does not change between
// them: the stored positions are read on the first set that lists a node, the
// links on the first set of which a node has a position, each once; every set
// then gives what read_topology gives for it.
class NetworkReader {
public:
    explicit NetworkReader(const std::string& name) : name_(name) {}
    Topology topology(const std::vector<std::string>& node_ids);
    // The same, raising the same errors, as plain data.
    PlainTopology plain(const std::vector<std::string>& node_ids);

private:
    // A link met at one of its nodes: its ends, once read, as positions in
    // `stored_` (-1 for a node without a stored row).
    struct Link {
        std::string id;
        std::optional<std::array<int, 2>> ends;
        bool length_checked = false;
        size_t stamp = 0;  // the plain() call that last kept it
    };
    // A stored position: its point text (none when null) and, once read, its
    // coordinates; its links; where it stands in the topology of the call
    // that last kept it.
    struct Stored {
        std::optional<std::string> text;
        bool read = false;
        Vec at;
        std::vector<size_t> links;  // into links_->all
        size_t stamp = 0;
        int kept = -1;
    };
    struct Links {
        std::vector<Link> all;
        LinkReader reader;
    };
    py::str id_text(const std::string& id);

    std::string name_;
    std::optional<std::unordered_map<std::string, int>> number_;  // node id -> into stored_
    std::vector<Stored> stored_;
    std::optional<Links> links_;
    std::unordered_map<std::string, py::str> ids_;
    size_t calls_ = 0;
};

// Reads the topology of `node_ids` from the open project. A pipe without a row
// raises the host's KeyError('length'); an unresolvable link end KeyError('node1').
Topology read_topology(const std::string& name, const std::vector<std::string>& node_ids);

}  // namespace nm::geom
