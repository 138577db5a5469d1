// The network that a node set spans, read once: every listed node with a
// stored position, with its links inside the set, and every link with both end
// nodes among those nodes. The maps are host mappings, since the walk, the
// zone calculations and the host read them alike.
#pragma once
#include <pybind11/pybind11.h>

#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace py = pybind11;

namespace nm::geom {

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

private:
    struct Links {
        std::map<std::string, std::vector<std::string>> of_node;
        LinkReader reader;
    };
    // A stored position: its point text (none when null) and, once read, its
    // coordinates as host numbers.
    struct Stored {
        std::optional<std::string> text;
        py::object x, y;
        double x_value = 0.0;
    };
    py::str id_text(const std::string& id);

    std::string name_;
    std::optional<std::unordered_map<std::string, Stored>> stored_;
    std::optional<Links> links_;
    std::unordered_map<std::string, py::str> ids_;
};

// Reads the topology of `node_ids` from the open project. A pipe without a row
// raises the host's KeyError('length'); an unresolvable link end KeyError('node1').
Topology read_topology(const std::string& name, const std::vector<std::string>& node_ids);

}  // namespace nm::geom
