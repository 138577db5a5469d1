/*
 * Turns node positions into SQL text and back: the builders format two doubles as a PostGIS point,
 * the parser splits the st_astext form into two doubles, and the readers run the selects and hand
 * each point to that parser. Looking up named nodes, alone or in a list, can also write, because a
 * node without a row gets (0, 0) stored through db::write. The public whole-table reads raise on a
 * null point instead of skipping its row.
 */
#include "shared/coords.hpp"

#include <cctype>
#include <charconv>
#include <set>

#include "shared/db.hpp"
#include "shared/pyutil.hpp"
#include "shared/sqltext.hpp"

namespace nm::coords {

std::string sql_point(double x, double y) {
    return "st_geomfromtext('point(" + number_text(x) + " " + number_text(y) + ")')";
}

std::string sql_insert_coord(std::string_view node, double x, double y) {
    return "insert into coordinates (node, coord) values (" + sql_literal(node) + ", " + sql_point(x, y) + ");";
}

std::string sql_update_coord(std::string_view node, double x, double y) {
    return "update coordinates set coord = " + sql_point(x, y) + " where node = " + sql_literal(node) + ";";
}

std::string sql_delete_coord(std::string_view node) {
    return "delete from coordinates where node = " + sql_literal(node) + ";";
}

namespace {

// A decimal number as the host's float() reads one (surrounding blanks allowed).
double read_number(std::string_view item) {
    std::string_view s = item;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    std::string_view body = s;
    // std::from_chars takes no leading plus, so one is dropped here. The check below then has to
    // refuse "+-5": the stripped body "-5" would parse, but it is shorter than s and starts with a
    // minus.
    if (!body.empty() && body.front() == '+') body.remove_prefix(1);
    double v = 0.0;
    auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), v);
    // The whole body must be consumed: "1.5x" parses as 1.5, but ptr stops at the x, so it raises.
    if (body.empty() || ec != std::errc() || ptr != body.data() + body.size() ||
        (s.size() > body.size() && !body.empty() && body.front() == '-'))
        throw py::value_error("could not convert string to float: " + py_repr(py::str(std::string(item))));
    return v;
}

}  // namespace

// Traced: "POINT(10 20.5)" is lowercased, loses "point(" and ")", and splits at the blank into
// "10" and "20.5". Two blanks in a row give an empty item, which read_number refuses; items after
// the second are ignored. The items are views into t, so t must outlive them.
Coord from_postgis_point(std::string_view text) {
    std::string t(text);
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string_view v = t;
    if (v.starts_with("point(")) v.remove_prefix(6);
    if (v.ends_with(")")) v.remove_suffix(1);
    std::vector<std::string_view> items;
    size_t start = 0;
    while (true) {
        size_t pos = v.find(' ', start);
        if (pos == std::string_view::npos) {
            items.push_back(v.substr(start));
            break;
        }
        items.push_back(v.substr(start, pos - start));
        start = pos + 1;
    }
    if (items.size() < 2) {
        read_number(items[0]);  // a bad first item is reported as such
        throw py::index_error("list index out of range");
    }
    Coord c;
    c.x = read_number(items[0]);
    c.y = read_number(items[1]);
    return c;
}

py::dict coord_dict(const Coord& c) {
    py::dict d;
    d["x"] = py::float_(c.x);
    d["y"] = py::float_(c.y);
    return d;
}

Coord get_node_coord(const std::string& name, std::string_view node) {
    py::object row = db::try_read(
        name, "select st_astext(coord) as coord_geom from coordinates where node = " + sql_literal(node));
    // No row and a null point differ: the first is filled with a stored (0, 0), the second raises
    // below.
    if (row.is_none()) {
        db::write(name, sql_insert_coord(node, 0.0, 0.0));
        return Coord{};
    }
    py::object geom = row["coord_geom"];
    if (geom.is_none()) throw py::type_error("the stored position of " + std::string(node) + " is empty");
    return from_postgis_point(geom.cast<std::string>());
}

bool node_has_coord(const std::string& name, std::string_view node) {
    return !db::try_read(name, "select node from coordinates where node = " + sql_literal(node)).is_none();
}

namespace {
// Rows of `coordinates` (node, point text or nullopt), first row per node.
std::map<std::string, std::optional<std::string>> stored_points(const std::string& name) {
    PgResult r = db::query(name, "select node, st_astext(coord) as coord_geom from coordinates");
    std::map<std::string, std::optional<std::string>> out;
    for (int i = 0; i < r.rows(); ++i) {
        if (r.is_null(i, 0)) continue;
        std::string node(r.text(i, 0));
        if (out.count(node)) continue;
        // A null point is kept as nullopt, so it raises only when that node is asked for.
        if (r.is_null(i, 1)) out.emplace(std::move(node), std::nullopt);
        else out.emplace(std::move(node), std::string(r.text(i, 1)));
    }
    return out;
}
}  // namespace

std::vector<Coord> get_node_coords(const std::string& name, const std::vector<std::string>& nodes) {
    auto stored = stored_points(name);
    std::vector<Coord> out;
    out.reserve(nodes.size());
    std::string zeros;
    std::set<std::string> zeroed;
    for (const auto& node : nodes) {
        auto it = stored.find(node);
        if (it == stored.end()) {
            // zeroed holds a repeated id to one insert: for A, A with no row, the text gets one
            // statement while the result still gets two (0, 0) entries.
            if (zeroed.insert(node).second) zeros += sql_insert_coord(node, 0.0, 0.0);
            out.push_back(Coord{});
        } else if (!it->second) {
            throw py::type_error("the stored position of " + node + " is empty");
        } else {
            out.push_back(from_postgis_point(*it->second));
        }
    }
    // Sent after the loop, so a null point met on the way raises before any row is written.
    if (!zeros.empty()) db::write(name, zeros);
    return out;
}

std::vector<std::pair<std::string, Coord>> stored_positions(const std::string& name) {
    PgResult r = db::query(name, "select node, st_astext(coord) as coord_geom from coordinates");
    std::vector<std::pair<std::string, Coord>> out;
    out.reserve(static_cast<size_t>(r.rows()));
    for (int i = 0; i < r.rows(); ++i) {
        std::string node(r.text(i, 0));
        if (r.is_null(i, 1)) throw py::type_error("the stored position of " + node + " is empty");
        out.emplace_back(std::move(node), from_postgis_point(r.text(i, 1)));
    }
    return out;
}

std::map<std::string, Coord> read_all_coords(const std::string& name) {
    std::map<std::string, Coord> out;
    // emplace leaves an existing key alone, which keeps a node's first row; the map is ordered by
    // id, not as the database returned the rows.
    for (auto& [node, c] : stored_positions(name)) out.emplace(std::move(node), c);
    return out;
}

}  // namespace nm::coords
