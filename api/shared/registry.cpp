/*
 * Answers questions about which elements a project has, what kind each one is and which links
 * touch which nodes, by composing SQL text and running it on the project's connection. Most
 * lookups pass through registry_read, and the topology queries that loop over several tables fetch
 * the connection once and reuse it. Nothing is cached, so each call sees the database as it stands
 * and a helper built from other helpers costs several statements. Absence is reported in two ways:
 * the tests and optional lookups return false, None or nullopt, while the getters that must
 * produce a kind, a code or end nodes raise Python exceptions.
 */
#include "shared/registry.hpp"

#include <set>

#include "shared/db.hpp"
#include "shared/pyutil.hpp"
#include "shared/sqltext.hpp"

namespace nm::registry {

namespace {

// The position in this array is the kind code itself, read by both element_type_code and
// element_types_dict. Moving an entry or inserting one before the end renumbers the kinds after
// it; VALVE sits at index 5, so its code is 5.
constexpr std::array<const char*, 6> kKindOrder = {RESERVOIR, TANK, JUNCTION, PIPE, PUMP, VALVE};

// Takes column 0 whatever its name, so callers must select the id first. Row order is kept, which
// is how the listings inherit their "order by".
std::vector<std::string> first_column(const PgResult& r) {
    std::vector<std::string> out;
    out.reserve(static_cast<size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) out.emplace_back(r.text(i, 0));
    return out;
}

// A missing row, a missing type column and a null type all come back from stored_type as nullopt
// and count as false here. The comparison is on exact text, so "Pipe" is not "pipe".
bool has_kind(const std::string& name, std::string_view id, const char* table, const char* kind) {
    auto t = stored_type(name, id, table);
    return t && *t == kind;
}

}  // namespace

std::optional<long long> element_type_code(std::string_view kind) {
    for (size_t i = 0; i < kKindOrder.size(); ++i)
        if (kind == kKindOrder[i]) return static_cast<long long>(i);
    return std::nullopt;
}

py::dict element_types_dict() {
    py::dict d;
    for (size_t i = 0; i < kKindOrder.size(); ++i) d[py::str(kKindOrder[i])] = py::int_(i);
    return d;
}

std::string table_sql(std::string_view table) {
    // An empty name starts as not plain and so goes to sql_ident. PostgreSQL folds unquoted
    // identifiers to lower case, which is why one upper-case letter is enough to need quoting:
    // "_node" stays bare, "Node" does not.
    bool plain = !table.empty();
    for (char c : table)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) plain = false;
    return plain ? std::string(table) : sql_ident(table);
}

PgResult registry_read(const std::string& name, const std::string& sql) { return pg_exec(project_conn(name), sql); }

std::vector<std::string> get_all(const std::string& name, std::string_view table) {
    return first_column(registry_read(name, "select id from " + table_sql(table) + " order by id"));
}

std::vector<std::string> get_nodes_by_type(const std::string& name, std::string_view kind) {
    return first_column(registry_read(
        name, std::string("select id from ") + T_NODE + " where type = " + sql_literal(kind) + " order by id"));
}

std::vector<std::string> get_links_by_type(const std::string& name, std::string_view kind) {
    return first_column(registry_read(
        name, std::string("select id from ") + T_LINK + " where type = " + sql_literal(kind) + " order by id"));
}

py::object get_from(const std::string& name, std::string_view id, std::string_view table) {
    PgResult r = registry_read(name, "select * from " + table_sql(table) + " where id = " + sql_literal(id));
    if (r.rows() == 0) return py::none();
    return r.row_dict(0);
}

std::optional<std::string> stored_type(const std::string& name, std::string_view id, std::string_view table) {
    PgResult r = registry_read(name, "select * from " + table_sql(table) + " where id = " + sql_literal(id));
    if (r.rows() == 0) return std::nullopt;
    // PQfnumber gives -1 when the result has no such column. Selecting * and looking the column up
    // here lets a table without a type yield nullopt, where naming the column in the SQL would
    // make the statement fail.
    int c = PQfnumber(r.raw(), "type");
    if (c < 0 || r.is_null(0, c)) return std::nullopt;
    return std::string(r.text(0, c));
}

// Existence is tested by fetching the row: get_from returns None only when no row has this id. The
// sibling tests below work the same way on their own tables.
bool is_node(const std::string& name, std::string_view id) { return !get_from(name, id, T_NODE).is_none(); }
std::set<std::string> registered_nodes(const std::string& name, const std::vector<std::string>& ids) {
    std::set<std::string> out;
    // With no ids the list would be "in ()", which PostgreSQL rejects as a syntax error, so the
    // empty case returns before any read.
    if (ids.empty()) return out;
    std::string list;
    // Going through a set drops duplicates before the SQL is built: the ids b, a, b put just two
    // literals in the list. Ids that are not registered simply bring back no row.
    for (const std::string& id : std::set<std::string>(ids.begin(), ids.end())) {
        if (!list.empty()) list += ", ";
        list += sql_literal(id);
    }
    for (std::string& id : first_column(registry_read(name, std::string("select id from ") + T_NODE + " where id in (" + list + ")")))
        out.insert(std::move(id));
    return out;
}

bool is_link(const std::string& name, std::string_view id) { return !get_from(name, id, T_LINK).is_none(); }
bool is_curve(const std::string& name, std::string_view id) { return !get_from(name, id, T_CURVE).is_none(); }
bool is_pattern(const std::string& name, std::string_view id) { return !get_from(name, id, T_PATTERN).is_none(); }
bool is_region(const std::string& name, std::string_view id) { return !get_from(name, id, T_REGION).is_none(); }

// Each kind test looks in one table only, nodes in _node and links in _link. An id present in both
// can therefore be a junction and a pipe at once.
bool is_junction(const std::string& name, std::string_view id) { return has_kind(name, id, T_NODE, JUNCTION); }
bool is_reservoir(const std::string& name, std::string_view id) { return has_kind(name, id, T_NODE, RESERVOIR); }
bool is_tank(const std::string& name, std::string_view id) { return has_kind(name, id, T_NODE, TANK); }
bool is_pipe(const std::string& name, std::string_view id) { return has_kind(name, id, T_LINK, PIPE); }
bool is_pump(const std::string& name, std::string_view id) { return has_kind(name, id, T_LINK, PUMP); }
bool is_valve(const std::string& name, std::string_view id) { return has_kind(name, id, T_LINK, VALVE); }

namespace {
// The strict counterpart of stored_type: the same read, but each way of having no kind raises its
// own exception. The row count has to be tested first, since the later null test and text read
// address row 0.
std::string kind_of(const std::string& name, std::string_view id, const char* table) {
    PgResult r = registry_read(name, "select * from " + table_sql(table) + " where id = " + sql_literal(id));
    // The row of an unregistered id is None, which has no "type".
    if (r.rows() == 0) throw py::type_error("'NoneType' object is not subscriptable");
    int c = PQfnumber(r.raw(), "type");
    if (c < 0) throw_key_error(py::str("type"));
    if (r.is_null(0, c)) throw py::type_error("the stored kind of " + std::string(id) + " is null");
    return std::string(r.text(0, c));
}
}  // namespace

std::string get_node_type(const std::string& name, std::string_view id) { return kind_of(name, id, T_NODE); }
std::string get_link_type(const std::string& name, std::string_view id) { return kind_of(name, id, T_LINK); }

std::optional<std::string> get_element_type(const std::string& name, std::string_view id) {
    // The node registry wins when an id is in both tables. An id found only in _link costs three
    // reads: the failed node test, the link test, then the kind itself.
    if (is_node(name, id)) return get_node_type(name, id);
    if (is_link(name, id)) return get_link_type(name, id);
    return std::nullopt;
}

long long get_element_type_value(const std::string& name, std::string_view id) {
    auto kind = get_element_type(name, id);
    // The KeyError tells the two failures apart: it carries None when the id is in neither
    // registry, and the stored word when the id exists but its kind has no code. A registered pump
    // passes both tests and returns 4.
    if (!kind) throw_key_error(py::none());
    auto code = element_type_code(*kind);
    if (!code) throw_key_error(py::str(*kind));
    return *code;
}

std::optional<std::string> get_region_type(const std::string& name, std::string_view id) {
    // The registry test comes first so that the single-row read below is made only for an id that
    // has a row.
    if (!is_region(name, id)) return std::nullopt;
    py::dict row = db::read(name, "select type from _region where id = " + sql_literal(id));
    py::object t = row["type"];
    if (t.is_none()) return std::nullopt;
    return t.cast<std::string>();
}

namespace {
py::dict id_and_type(const std::string& name, const char* table) {
    PgResult r = registry_read(name, std::string("select id, type from ") + table + " order by id");
    py::dict out;
    // Python dicts keep insertion order, so filling this one in query order is what makes the
    // result ascend by id.
    for (int i = 0; i < r.rows(); ++i) out[r.value(i, 0)] = r.value(i, 1);
    return out;
}
}  // namespace

py::dict get_nodes_id_and_type(const std::string& name) { return id_and_type(name, T_NODE); }
py::dict get_links_id_and_type(const std::string& name) { return id_and_type(name, T_LINK); }

std::vector<std::string> get_node_links(const std::string& name, std::string_view node) {
    PGconn* conn = project_conn(name);
    std::string lit = sql_literal(node);
    std::vector<std::string> out;
    for (const char* table : {"pipes", "pumps", "valves"}) {
        // Both ends are tested in one condition, so a link from the node to itself matches as one
        // row and is listed once; two separate queries would list it twice. There is no "order
        // by", so order within a table is up to the database.
        PgResult r = pg_exec(conn, std::string("select id from ") + table + " where node1 = " + lit + " or node2 = " + lit);
        for (int i = 0; i < r.rows(); ++i) out.emplace_back(r.text(i, 0));
    }
    return out;
}

std::map<std::string, std::vector<std::string>> get_all_node_links(const std::string& name) {
    PGconn* conn = project_conn(name);
    std::map<std::string, std::vector<std::string>> out;
    for (const char* table : {"pipes", "pumps", "valves"}) {
        PgResult r = pg_exec(conn, std::string("select id, node1, node2 from ") + table);
        for (int i = 0; i < r.rows(); ++i) {
            std::string id(r.text(i, 0));
            bool n1 = !r.is_null(i, 1), n2 = !r.is_null(i, 2);
            if (n1) out[std::string(r.text(i, 1))].push_back(id);
            // The second push is skipped when both ends are the same node, to agree with
            // get_node_links. A pipe from A to B is listed under A and B, one from A to A once
            // under A. A null end adds nothing, and the other end still counts.
            if (n2 && !(n1 && r.text(i, 1) == r.text(i, 2))) out[std::string(r.text(i, 2))].push_back(id);
        }
    }
    return out;
}

std::array<std::string, 2> get_link_nodes(const std::string& name, std::string_view link) {
    const char* table = nullptr;
    // The registered kind picks the table that holds the end nodes. An id that fails all three
    // tests leaves table null and raises before any SQL is composed from it.
    if (is_pipe(name, link)) table = "pipes";
    else if (is_pump(name, link)) table = "pumps";
    else if (is_valve(name, link)) table = "valves";
    if (!table) throw_key_error(py::str("node1"));
    py::dict row = db::read(name, std::string("select node1, node2 from ") + table + " where id = " + sql_literal(link));
    return {py::str(row["node1"]).cast<std::string>(), py::str(row["node2"]).cast<std::string>()};
}

std::vector<std::string> get_major_pipes(const std::string& name, const std::string& diameter) {
    return first_column(registry_read(name, "select id from pipes where diameter > " + diameter + " order by id"));
}

std::vector<std::string> get_major_nodes(const std::string& name, const std::string& diameter) {
    PgResult r = registry_read(name, "select node1, node2 from pipes where diameter > " + diameter);
    std::set<std::string> seen;
    std::vector<std::string> out;
    for (int i = 0; i < r.rows(); ++i)
        for (int c = 0; c < 2; ++c) {
            if (r.is_null(i, c)) continue;
            std::string n(r.text(i, c));
            // The set only remembers what was seen; the vector keeps first-seen order, node1
            // before node2 within a row. Rows (A, B) and (B, C) give A, B, C. insert takes a copy,
            // so n is still intact when it is moved.
            if (seen.insert(n).second) out.push_back(std::move(n));
        }
    return out;
}

// Turns the number into text and hands over to the string overload, so the comparison is written
// in one place.
std::vector<std::string> get_major_pipes(const std::string& name, long long diameter) {
    return get_major_pipes(name, int_text(diameter));
}

std::vector<std::string> get_major_nodes(const std::string& name, long long diameter) {
    return get_major_nodes(name, int_text(diameter));
}

py::list to_pylist(const std::vector<std::string>& items) {
    py::list out;
    for (const auto& s : items) out.append(py::str(s));
    return out;
}

}  // namespace nm::registry
