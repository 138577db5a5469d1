/*
 * Answers which nodes lie in an area, what hull they have and which links leave them, mostly by
 * building SQL text and collecting the rows. Questions about a caller's own polygon or node set
 * first put that input into a scratch table, query against it and then clear it, so the order of
 * those statements matters. Zones prefer their stored member list, read back by parse_member_list,
 * and fall back on a spatial query. The border links are worked out in memory from the registry's
 * node-to-link map and a LinkReader.
 */
#include "shared/geom_query.hpp"

#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "shared/db.hpp"
#include "shared/geom_topo.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"
#include "shared/sqltext.hpp"

namespace nm::geom {

namespace {

// Already a quoted SQL literal, so it is joined into the statements as it stands. The insert, the
// select and both deletes must use the same id.
constexpr const char* BOUNDARY_ID = "'get_nodes_in_boundary'";

std::vector<std::string> node_column(const py::list& rows) {
    std::vector<std::string> out;
    out.reserve(rows.size());
    for (py::handle row : rows) out.push_back(str_of(row.cast<py::dict>()["node"]));
    return out;
}

// Null for any other type, which sends the caller on to the spatial query.
const char* side_table(const std::string& r_type) {
    if (r_type == "DMA") return "region_dma";
    if (r_type == "SA") return "region_sa";
    if (r_type == "VD") return "region_vd";
    return nullptr;
}

}  // namespace

// The polygon text is built first, so a malformed point raises before the scratch table is
// touched. The ring is written as given and must already be closed.
std::vector<std::string> get_nodes_in_boundary(const std::string& name, py::handle boundary) {
    std::string polygon = to_postgis_polygon(boundary);
    std::string drop = std::string("delete from temp_region where id = ") + BOUNDARY_ID;
    // Clears a row left behind by an earlier call that raised before its own delete at the end.
    db::write(name, drop);
    db::write(name, std::string("insert into temp_region (id, boundary) values (") + BOUNDARY_ID + ", " +
                        sql_literal(polygon) + ")");
    std::vector<std::string> out = node_column(db::read_all(
        name, std::string("select c.node from coordinates as c, temp_region as r where ST_Intersects(c.coord, "
                          "r.boundary) and r.id = ") + BOUNDARY_ID));
    db::write(name, drop);
    return out;
}

std::vector<std::string> get_nodes_in_region(const std::string& name, const std::string& region_id) {
    std::string id = sql_literal(region_id);
    py::object row = db::try_read(name, "select r_type from region where id = " + id);
    if (row.is_none()) return {};
    std::vector<std::string> out;
    py::object r_type = row.cast<py::dict>()["r_type"];
    if (!r_type.is_none()) {
        if (const char* table = side_table(str_of(r_type))) {
            py::object side = db::try_read(name, std::string("select nodes from ") + table + " where id = " + id);
            if (!side.is_none()) {
                py::object nodes = side.cast<py::dict>()["nodes"];
                if (!nodes.is_none()) out = parse_member_list(str_of(nodes));
            }
        }
    }
    // Reached with nothing for a null or other type, a missing side row, a null list and an empty
    // list alike: all of them are answered from the polygon.
    if (out.empty())
        out = node_column(db::read_all(name,
                                       "select c.node from coordinates as c, region as r where ST_Intersects(c.coord, "
                                       "r.boundary) and r.id = " + id));
    return out;
}

// Ids without a stored position simply do not match in the query. One point, or points on one
// line, make the database return a point or line text, which from_postgis_polygon then refuses
// with ValueError.
Ring calculate_convex_hull(const std::string& name, const std::vector<std::string>& nodes) {
    db::write(name, "delete from temp_node");
    for (const std::string& node : nodes) db::write(name, "insert into temp_node (node) values (" + sql_literal(node) + ")");
    py::dict row = db::read(name,
                            "select st_astext(st_convexhull(st_collect(array(select coord from coordinates where node "
                            "in (select * from temp_node))))) as boundary");
    // Emptied before the result is examined, so a null hull leaves no nodes behind.
    db::write(name, "delete from temp_node");
    py::object text = row["boundary"];
    if (text.is_none()) throw_value_error("the nodes have no convex hull");
    return from_postgis_polygon(str_of(text));
}

std::vector<std::string> get_links_on_boundary(const std::string& name, const std::vector<std::string>& nodes) {
    if (nodes.empty()) return {};
    std::set<std::string> members(nodes.begin(), nodes.end());
    std::map<std::string, std::vector<std::string>> links_of = registry::get_all_node_links(name);
    LinkReader reader(name);
    std::vector<std::string> out;
    std::set<std::string> seen;  // every link looked at: its ends do not change
    for (const std::string& node : nodes) {
        auto found = links_of.find(node);
        if (found == links_of.end()) continue;
        for (const std::string& link : found->second) {
            // A link between two listed nodes turns up under both, so it is examined only the
            // first time.
            if (!seen.insert(link).second) continue;
            auto ends = reader.ends(link);
            // With nodes A and B, link A-B counts 2 and is left out, while B-C counts 1 and is
            // kept. A link from a node to itself counts 2 or 0 and is not reported.
            if (members.count(ends[0]) + members.count(ends[1]) == 1) out.push_back(link);
        }
    }
    return out;
}

namespace {

// The items of a list of texts written as repr writes it ("[]", "['a', "b'c"]"),
// each item holding no backslash, no line break and not its own quote: read
// without the host's parser, which gives exactly those characters. None for
// any other text.
std::optional<std::vector<std::string>> plain_member_list(std::string_view text) {
    if (text.size() < 2 || text.front() != '[' || text.back() != ']') return std::nullopt;
    std::vector<std::string> out;
    std::string_view rest = text.substr(1, text.size() - 2);
    while (!rest.empty()) {
        char quote = rest.front();
        if (quote != '\'' && quote != '"') return std::nullopt;
        // Ends at the next quote of the same kind, so "b'c" keeps its apostrophe. In 'a\'b' that
        // cut leaves a backslash at the end of the item, and the check below hands the whole text
        // to the host's parser.
        size_t end = rest.find(quote, 1);
        if (end == std::string_view::npos) return std::nullopt;
        std::string_view item = rest.substr(1, end - 1);
        if (item.find_first_of("\\\n\r") != std::string_view::npos) return std::nullopt;
        out.emplace_back(item);
        rest.remove_prefix(end + 1);
        if (rest.empty()) break;
        // Between items exactly a comma and one blank will do, with something after them. Other
        // spacing or a trailing comma is left to the full parser, which decides whether it is
        // valid.
        if (rest.substr(0, 2) != ", " || rest.size() == 2) return std::nullopt;
        rest.remove_prefix(2);
    }
    return out;
}

}  // namespace

// Tries the quick reader first; None from it means only that the text is not in the plain form,
// not that it is wrong. Tuples and escaped items take the second way.
std::vector<std::string> parse_member_list(const std::string& text) {
    if (auto plain = plain_member_list(text)) return std::move(*plain);
    py::object value = literal_eval(text);
    // A text or a dict could be iterated as well, giving characters or keys, so the container type
    // is checked before the loop.
    if (!PyList_Check(value.ptr()) && !PyTuple_Check(value.ptr())) throw_value_error("not a member list: " + text);
    std::vector<std::string> out;
    for (py::handle item : value) {
        if (!PyUnicode_Check(item.ptr())) throw_value_error("not a member list: " + text);
        out.push_back(str_of(item));
    }
    return out;
}

// Goes through the host's repr, so quotes and backslashes in ids are escaped in a form that
// parse_member_list reads back.
std::string member_list_text(const std::vector<std::string>& nodes) {
    py::list items;
    for (const std::string& node : nodes) items.append(py::str(node));
    return py_repr(items);
}

}  // namespace nm::geom
