// The element registry of a project as C++ callers use it: kind words, the
// registry tables (_node, _link, _curve, _pattern, _region), kind tests, id
// listings and the topology of links and nodes.
//
// Every function takes the project name first and reads straight from the
// project's open connection (api.connection.g_conn_dict); a project that is not
// open raises the host's KeyError carrying the name before anything is sent.
// Nothing here writes.
#pragma once
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <pybind11/pybind11.h>

#include "shared/pg.hpp"

namespace py = pybind11;

namespace nm::registry {

// Kind words: the `type` values of _node and _link rows.
inline constexpr const char* JUNCTION = "junction";
inline constexpr const char* RESERVOIR = "reservoir";
inline constexpr const char* TANK = "tank";
inline constexpr const char* PIPE = "pipe";
inline constexpr const char* PUMP = "pump";
inline constexpr const char* VALVE = "valve";
inline constexpr const char* PATTERN = "pattern";
inline constexpr const char* CURVE = "curve";
inline constexpr const char* REGION = "region";

// Registry table names.
inline constexpr const char* T_NODE = "_node";
inline constexpr const char* T_LINK = "_link";
inline constexpr const char* T_CURVE = "_curve";
inline constexpr const char* T_PATTERN = "_pattern";
inline constexpr const char* T_REGION = "_region";

// Kind codes, in this order: reservoir 0, tank 1, junction 2, pipe 3, pump 4, valve 5.
// The code of a kind word, or nullopt for any other text.
std::optional<long long> element_type_code(std::string_view kind);
// The host mapping {"reservoir": 0, ..., "valve": 5} (a new dict each call).
py::dict element_types_dict();

// A table name as it stands in SQL: unquoted when made only of lower-case
// letters, digits and underscores, else a quoted identifier.
std::string table_sql(std::string_view table);

// One statement on the project's open connection (the registry read).
PgResult registry_read(const std::string& name, const std::string& sql);

// ---- listings: ids in ascending id order (database text order) ----
std::vector<std::string> get_all(const std::string& name, std::string_view table);
std::vector<std::string> get_nodes_by_type(const std::string& name, std::string_view kind);
std::vector<std::string> get_links_by_type(const std::string& name, std::string_view kind);
inline std::vector<std::string> get_nodes(const std::string& name) { return get_all(name, T_NODE); }
inline std::vector<std::string> get_links(const std::string& name) { return get_all(name, T_LINK); }
inline std::vector<std::string> get_junctions(const std::string& name) { return get_nodes_by_type(name, JUNCTION); }
inline std::vector<std::string> get_reservoirs(const std::string& name) { return get_nodes_by_type(name, RESERVOIR); }
inline std::vector<std::string> get_tanks(const std::string& name) { return get_nodes_by_type(name, TANK); }
inline std::vector<std::string> get_pipes(const std::string& name) { return get_links_by_type(name, PIPE); }
inline std::vector<std::string> get_pumps(const std::string& name) { return get_links_by_type(name, PUMP); }
inline std::vector<std::string> get_valves(const std::string& name) { return get_links_by_type(name, VALVE); }

// ---- tests and kind lookups ----
// The registry row {"id": ..., "type": ...} (or {"id"} for _pattern) of `id` in
// `table`, or None.
py::object get_from(const std::string& name, std::string_view id, std::string_view table);
// The stored `type` of `id` in `table` (nullopt: no row, or a null type).
std::optional<std::string> stored_type(const std::string& name, std::string_view id, std::string_view table);

bool is_node(const std::string& name, std::string_view id);
// Those of `ids` that are registered nodes (is_node of each), in one read.
std::set<std::string> registered_nodes(const std::string& name, const std::vector<std::string>& ids);
bool is_link(const std::string& name, std::string_view id);
bool is_curve(const std::string& name, std::string_view id);
bool is_pattern(const std::string& name, std::string_view id);
bool is_region(const std::string& name, std::string_view id);
// True exactly when the id is registered with that kind word (case kept).
bool is_junction(const std::string& name, std::string_view id);
bool is_reservoir(const std::string& name, std::string_view id);
bool is_tank(const std::string& name, std::string_view id);
bool is_pipe(const std::string& name, std::string_view id);
bool is_pump(const std::string& name, std::string_view id);
bool is_valve(const std::string& name, std::string_view id);

// The kind word of a node / link as stored; an unregistered id raises the host's TypeError.
std::string get_node_type(const std::string& name, std::string_view id);
std::string get_link_type(const std::string& name, std::string_view id);
// Node kind first, then link kind; nullopt for anything else.
std::optional<std::string> get_element_type(const std::string& name, std::string_view id);
// The kind code; anything without one raises the host's KeyError.
long long get_element_type_value(const std::string& name, std::string_view id);
// The type of a region registered by model-file import, or nullopt.
std::optional<std::string> get_region_type(const std::string& name, std::string_view id);

// id -> kind word of every node / link, ascending by id (host dict keeps that order).
py::dict get_nodes_id_and_type(const std::string& name);
py::dict get_links_id_and_type(const std::string& name);

// ---- topology ----
// Links of one node: every pipe, then every pump, then every valve whose node1
// or node2 is `node` (a link joining the node to itself once). Empty for an id
// no link touches.
std::vector<std::string> get_node_links(const std::string& name, std::string_view node);
// The same for many nodes in three queries (pipes, pumps, valves) for all of them:
// node -> its links in the same order as get_node_links. Nodes no link touches
// have no entry. Use it in listings instead of one get_node_links per node.
std::map<std::string, std::vector<std::string>> get_all_node_links(const std::string& name);

// [node1, node2] of a pipe, pump or valve (kind from _link). An id that names no
// link raises the host's KeyError('node1').
std::array<std::string, 2> get_link_nodes(const std::string& name, std::string_view link);

// Pipes with diameter strictly above `diameter`, by id; and their end nodes once each.
std::vector<std::string> get_major_pipes(const std::string& name, long long diameter);
std::vector<std::string> get_major_nodes(const std::string& name, long long diameter);
// The same with the threshold given as the decimal text of an integer of any size.
std::vector<std::string> get_major_pipes(const std::string& name, const std::string& diameter);
std::vector<std::string> get_major_nodes(const std::string& name, const std::string& diameter);

// A host list of texts.
py::list to_pylist(const std::vector<std::string>& items);

}  // namespace nm::registry
