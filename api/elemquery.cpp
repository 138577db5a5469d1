// api.elemquery: the element registry of a project (kind words, kind codes,
// registry tables), typed listings, kind tests and topology queries, read from
// the project's open connection.
#include <pybind11/pybind11.h>

#include <optional>
#include <string>

#include "shared/pyutil.hpp"
#include "shared/registry.hpp"

namespace py = pybind11;
namespace reg = nm::registry;

namespace {

// The second argument is the Python parameter name, so each call passes the same word that its
// py::arg declares.
std::string text(py::handle v, const char* what) { return nm::require_str(v, what); }

// Keeps "no value" apart from "empty value": a missing optional becomes None, while an empty
// string stays an empty str.
py::object opt_text(const std::optional<std::string>& v) {
    if (!v) return py::none();
    return py::str(*v);
}

// An integer threshold as its decimal text: int only, of any size (bool and
// numbers with a fraction refused).
// The decimal text of an int parameter (any size; bool refused).
std::string int_decimal(py::handle v, const char* what) {
    // PyNumber_Long returns a new reference, which reinterpret_steal takes over without a second
    // increment. It also reduces an int subclass such as an IntEnum member to a plain int, so the
    // text is its digits and not a text the subclass defines for itself. The number never passes
    // through a C++ integer, so its width sets no limit.
    return py::str(py::reinterpret_steal<py::object>(PyNumber_Long(nm::require_int(v, what).ptr()))).cast<std::string>();
}

using Listing = std::vector<std::string> (*)(const std::string&);
using IdTest = bool (*)(const std::string&, std::string_view);

// The kind a listing or test names: "get_junctions" -> "junction", "is_pipe" -> "pipe".
std::string kind_of(const char* fn, const char* prefix) {
    // The prefix is cut by its length alone and not compared, so the caller must pass a name that
    // really starts with it: "get_junctions" less the 4 characters of "get_" leaves "junctions".
    std::string w = std::string(fn).substr(std::string(prefix).size());
    // At most one "s" goes, so "nodes" gives "node". A kind whose singular ends in "s" would lose
    // that letter in the help text.
    if (w.ends_with('s')) w.pop_back();
    return w;
}

// Binds one listing under a Python name and builds its help text from that same name. The lambda
// holds f by value, as a plain function pointer, so it stays usable after this function returns.
// The help text is a temporary that lives until the m.def call ends, which is enough because
// pybind11 keeps its own copy.
void def_listing(py::module_& m, const char* fn, Listing f) {
    m.def(fn, [f](py::object name) { return reg::to_pylist(f(text(name, "name"))); }, py::arg("name"),
          ("Takes the project name; returns the id of every registered " + kind_of(fn, "get_") +
           ", in id order, as a list of texts.")
              .c_str());
}

// Counterpart of def_listing for the yes/no tests: the name must start with "is_" and go on with
// the kind in the singular, since the help text is cut from it.
void def_test(py::module_& m, const char* fn, IdTest f) {
    m.def(
        fn,
        [f](py::object name, py::object id) {
            // The declarators run from left to right, so when both arguments are wrong the error
            // is about the project name. The string i must be a named local here: the test
            // receives a view of it, not a copy.
            std::string n = text(name, "name"), i = text(id, "id");
            return f(n, i);
        },
        py::arg("name"), py::arg("id"),
        ("Takes the project name and an id; returns True when the id is registered as a " + kind_of(fn, "is_") +
         ", else False.")
            .c_str());
}

}  // namespace

PYBIND11_MODULE(elemquery, m) {
    m.doc() = "Element registry: kind words and codes, listings, kind tests and topology.";
    // Both imports run while this module is being loaded, so a failure in either makes the import
    // of this module fail too.
    py::module_ database = py::module_::import("api.database");
    py::module_ connection = py::module_::import("api.connection");
    // These three attributes refer to the very objects the other modules hold at load time. A
    // change made inside such an object shows here as well, but giving the name in the other
    // module a new object later does not reach this one.
    m.attr("dict_row") = connection.attr("dict_row");
    m.attr("conn") = connection.attr("g_conn_dict");
    m.attr("read") = database.attr("read");

    // Registry table names, the values meant for the base_type parameter of _get_all and
    // _get_from.
    m.attr("_NODE") = reg::T_NODE;
    m.attr("_LINK") = reg::T_LINK;
    m.attr("_CURVE") = reg::T_CURVE;
    m.attr("_PATTERN") = reg::T_PATTERN;
    m.attr("_REGION") = reg::T_REGION;

    m.attr("JUNCTION") = reg::JUNCTION;
    m.attr("RESERVOIR") = reg::RESERVOIR;
    m.attr("TANK") = reg::TANK;
    m.attr("PIPE") = reg::PIPE;
    m.attr("PUMP") = reg::PUMP;
    m.attr("VALVE") = reg::VALVE;
    m.attr("PATTERN") = reg::PATTERN;
    m.attr("CURVE") = reg::CURVE;
    m.attr("REGION") = reg::REGION;

    // Set once at load, so Python callers share this one mapping, and an entry changed by one of
    // them is changed for the others.
    m.attr("ELEMENT_TYPES") = reg::element_types_dict();

    // Listing primitives.
    m.def(
        "_get_all",
        [](py::object name, py::object base_type) {
            // With the table constants this covers what the named listings do: _get_all(name,
            // _CURVE) and get_curves(name) both end in reg::get_all with T_CURVE and so give the
            // same list.
            std::string n = text(name, "name"), t = text(base_type, "base_type");
            return reg::to_pylist(reg::get_all(n, t));
        },
        py::arg("name"), py::arg("base_type"),
        "Takes the project name and a registry table name (base_type); returns the id of every row of that table, in "
        "id order, as a list of texts.");
    m.def(
        "_get_nodes_by_type",
        [](py::object name, py::object type) {
            // The kind is checked here only for being text; whether it is a known node kind is
            // left to the registry call.
            std::string n = text(name, "name"), t = text(type, "type");
            return reg::to_pylist(reg::get_nodes_by_type(n, t));
        },
        py::arg("name"), py::arg("type"),
        "Takes the project name and a node kind word (type); returns the id of every node registered with that kind, "
        "in id order.");
    m.def(
        "_get_links_by_type",
        [](py::object name, py::object type) {
            std::string n = text(name, "name"), t = text(type, "type");
            return reg::to_pylist(reg::get_links_by_type(n, t));
        },
        py::arg("name"), py::arg("type"),
        "Takes the project name and a link kind word (type); returns the id of every link registered with that kind, "
        "in id order.");

    // The Python name also supplies the kind word of the help text, so a new listing needs the
    // form "get_" plus a plural in "s"; "get_reservoirs" is described as listing each "reservoir".
    def_listing(m, "get_nodes", reg::get_nodes);
    def_listing(m, "get_junctions", reg::get_junctions);
    def_listing(m, "get_reservoirs", reg::get_reservoirs);
    def_listing(m, "get_tanks", reg::get_tanks);
    def_listing(m, "get_links", reg::get_links);
    def_listing(m, "get_pipes", reg::get_pipes);
    def_listing(m, "get_pumps", reg::get_pumps);
    def_listing(m, "get_valves", reg::get_valves);
    // get_all needs a table as well as a project, which the Listing pointer type has no room for,
    // so a lambda fixes the table. It must capture nothing, because only such a lambda converts to
    // a plain function pointer.
    def_listing(m, "get_curves", [](const std::string& n) { return reg::get_all(n, reg::T_CURVE); });
    def_listing(m, "get_patterns", [](const std::string& n) { return reg::get_all(n, reg::T_PATTERN); });
    def_listing(m, "get_regions", [](const std::string& n) { return reg::get_all(n, reg::T_REGION); });

    // Tests and kind lookups.
    m.def(
        "_get_from",
        [](py::object name, py::object id, py::object base_type) {
            // An absent id is an ordinary answer here, None, where get_node_type and get_link_type
            // fail; use this when the row itself is wanted and not just a yes or no.
            std::string n = text(name, "name"), i = text(id, "id"), t = text(base_type, "base_type");
            return reg::get_from(n, i, t);
        },
        py::arg("name"), py::arg("id"), py::arg("base_type"),
        "Takes the project name, an id and a registry table name (base_type); returns that id's registry row as a "
        "mapping, or None when there is none.");
    // Each function handed over must have exactly the IdTest signature, with the id as a
    // string_view, because function pointers do not convert between parameter types.
    def_test(m, "is_node", reg::is_node);
    def_test(m, "is_link", reg::is_link);
    def_test(m, "is_curve", reg::is_curve);
    def_test(m, "is_pattern", reg::is_pattern);
    def_test(m, "is_region", reg::is_region);
    def_test(m, "is_junction", reg::is_junction);
    def_test(m, "is_reservoir", reg::is_reservoir);
    def_test(m, "is_tank", reg::is_tank);
    def_test(m, "is_pipe", reg::is_pipe);
    def_test(m, "is_pump", reg::is_pump);
    def_test(m, "is_valve", reg::is_valve);

    m.def(
        "get_node_type",
        [](py::object name, py::object node_id) {
            std::string n = text(name, "name"), i = text(node_id, "node_id");
            return reg::get_node_type(n, i);
        },
        py::arg("name"), py::arg("node_id"),
        "Takes the project name and a node id; returns the node's kind word (\"junction\", \"reservoir\" or \"tank\"); "
        "an unregistered id fails.");
    m.def(
        "get_link_type",
        [](py::object name, py::object link_id) {
            std::string n = text(name, "name"), i = text(link_id, "link_id");
            return reg::get_link_type(n, i);
        },
        py::arg("name"), py::arg("link_id"),
        "Takes the project name and a link id; returns the link's kind word (\"pipe\", \"pump\" or \"valve\"); an "
        "unregistered id fails.");
    m.def(
        "get_element_type",
        [](py::object name, py::object element_id) {
            std::string n = text(name, "name"), i = text(element_id, "element_id");
            // The id may belong to neither a node nor a link, so the result is optional and goes
            // through opt_text, while the two kind lookups above return their word directly.
            return opt_text(reg::get_element_type(n, i));
        },
        py::arg("name"), py::arg("element_id"),
        "Takes the project name and a node or link id; returns its kind word, or None when the id is registered as "
        "neither.");
    m.def(
        "get_element_type_value",
        [](py::object name, py::object element_id) {
            std::string n = text(name, "name"), i = text(element_id, "element_id");
            return reg::get_element_type_value(n, i);
        },
        py::arg("name"), py::arg("element_id"),
        "Takes the project name and a node or link id; returns the integer code ELEMENT_TYPES gives its kind word; an "
        "unregistered id fails.");
    m.def(
        "get_region_type",
        [](py::object name, py::object id) {
            std::string n = text(name, "name"), i = text(id, "id");
            return opt_text(reg::get_region_type(n, i));
        },
        py::arg("name"), py::arg("id"),
        "Takes the project name and a region id; returns the region's type text, or None when there is no such "
        "region.");
    m.def(
        "get_nodes_id_and_type", [](py::object name) { return reg::get_nodes_id_and_type(text(name, "name")); },
        py::arg("name"), "Takes the project name; returns every node as a mapping from id to kind word, in id order.");
    m.def(
        "get_links_id_and_type", [](py::object name) { return reg::get_links_id_and_type(text(name, "name")); },
        py::arg("name"), "Takes the project name; returns every link as a mapping from id to kind word, in id order.");

    // Topology.
    m.def(
        "get_node_links",
        [](py::object name, py::object id) {
            std::string n = text(name, "name"), i = text(id, "id");
            return reg::to_pylist(reg::get_node_links(n, i));
        },
        py::arg("name"), py::arg("id"),
        "Takes the project name and a node id; returns the ids of the pipes, then pumps, then valves that end at the "
        "node.");
    m.def(
        "get_link_nodes",
        [](py::object name, py::object id) {
            std::string n = text(name, "name"), i = text(id, "id");
            // The position carries the meaning: index 0 is node1 and index 1 is node2, so the
            // order must survive the copy into the list.
            auto ends = reg::get_link_nodes(n, i);
            py::list out;
            out.append(py::str(ends[0]));
            out.append(py::str(ends[1]));
            return out;
        },
        py::arg("name"), py::arg("id"),
        "Takes the project name and a link id; returns its two end node ids [node1, node2].");
    m.def(
        "get_major_pipes",
        [](py::object name, py::object diameter) {
            std::string n = text(name, "name");
            // The threshold stays decimal text all the way to the query, so a Python int too large
            // for 64 bits is not cut off. A threshold of 300 arrives as "300", and a pipe of
            // exactly 300 is left out.
            std::string d = int_decimal(diameter, "diameter");
            return reg::to_pylist(reg::get_major_pipes(n, d));
        },
        py::arg("name"), py::arg("diameter"),
        "Takes the project name and a diameter (int); returns the ids of the pipes whose diameter is strictly above "
        "it, in id order.");
    m.def(
        "get_major_nodes",
        [](py::object name, py::object diameter) {
            std::string n = text(name, "name");
            // Nodes shared by several pipes are merged: if pipes A-B and B-C are both above the
            // threshold, the answer holds A, B and C, with B a single time.
            std::string d = int_decimal(diameter, "diameter");
            return reg::to_pylist(reg::get_major_nodes(n, d));
        },
        py::arg("name"), py::arg("diameter"),
        "Takes the project name and a diameter (int); returns the end nodes of the pipes whose diameter is strictly "
        "above it, each once.");
}
