/*
 * Turns a zone's two database rows, its region row and its side row, into one mapping, and turns
 * zone requests into paired forward and undo SQL with matching change records. A request runs
 * through one executor: it pulls out the first operation, tests it step by step, fills gaps from
 * the stored zone or a default, then hands the change set to a builder and executes the result.
 * The executor and the builder share that operation object, so filling must come before building.
 * Batch checkers answer the add and delete tests for many requests with a few reads and hand back
 * nothing when the requests must run singly.
 */
#include "shared/zone_record.hpp"

#include <algorithm>
#include <map>
#include <set>

#include "shared/doc_text.hpp"
#include "shared/geom_query.hpp"
#include "shared/geom_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace nm::zone {

namespace ser = nm::series;

std::string member_text(py::handle nodes) {
    if (py::isinstance<py::list>(nodes) || py::isinstance<py::tuple>(nodes)) return py_repr(nodes);
    return py_repr(ser::take_list(nodes));
}

// A database null arrives as None, not a str, so a side row without a member list raises here
// rather than reading as an empty list.
py::list parse_members(py::handle text) {
    if (!py::isinstance<py::str>(text)) throw py::value_error("stored member list is not text");
    py::list out;
    for (const std::string& id : geom::parse_member_list(str_of(text))) out.append(py::str(id));
    return out;
}

std::string polygon_text(py::handle boundary, geom::PointTexts* points) {
    return geom::to_postgis_polygon(require_list(boundary, "boundary"), points);
}

py::object polygon_points(py::handle text) { return geom::ring_list(geom::from_postgis_polygon(require_str(text, "polygon"))); }

// A triangle needs four points: (0,0), (1,0), (1,1), (0,0) passes, while the same corners without
// the repeated start have n = 3 and fail.
bool closed_ring(py::handle boundary) {
    py::object ring = py::reinterpret_borrow<py::object>(boundary);
    size_t n = py::len(ring);
    // Must come before the indexing: n is unsigned, so n - 1 would wrap for an empty ring.
    if (n <= 3) return false;
    py::object first = ring[py::int_(0)], last = ring[py::int_(n - 1)];
    // Only x and y are compared, with Python equality, so 0 matches 0.0 and a third coordinate
    // would be ignored.
    for (int i = 0; i < 2; ++i)
        if (!first[py::int_(i)].equal(last[py::int_(i)])) return false;
    return true;
}

namespace {

// Ends after "where id " so that a caller can append either "= 'Z1'" or "in ('Z1', 'Z2')". Both
// uses feed region_of, which relies on the two column names here. The geometry is fetched as text
// because polygon_points parses text.
constexpr const char* kRegionRows = "select id, st_astext(boundary) as boundary_geom from region where id ";

py::dict region_of(py::handle row) {
    py::dict out;
    out["id"] = py::str(row["id"]);
    out["boundary"] = polygon_points(row["boundary_geom"]);
    return out;
}

}  // namespace

py::dict get_region(const std::string& project, py::handle id) {
    // The inner parentheses build a std::string first; two C strings cannot be joined with +.
    py::object row = db::try_read(project, kRegionRows + ("= " + sql_literal(require_str(id, "id"))));
    return row.is_none() ? py::dict() : region_of(row);
}

bool is_node(const std::string& project, py::handle id) { return registry::is_node(project, require_str(id, "id")); }

// ---- side kinds ----

namespace {

// Gives the right-hand side of one column. For a None value OptText yields null, while Text goes
// on to text_of; every other OptText value falls through to the Text case.
std::string value_sql(Form form, py::handle v, const char* what) {
    switch (form) {
        case Form::OptText:
            if (v.is_none()) return "null";
            [[fallthrough]];
        case Form::Text:
            return sql_literal(ser::text_of(v, what));
        case Form::Integer: {
            // Plain decimals, for an int subclass (an enum) too.
            py::object exact = py::reinterpret_steal<py::object>(PyNumber_Index(require_int(v, what).ptr()));
            // A null result means a Python exception is already pending, and this throw carries it
            // on.
            if (!exact) throw py::error_already_set();
            return py::str(exact).cast<std::string>();
        }
        case Form::Members:
            return sql_literal(member_text(v));
    }
    throw py::type_error(std::string("no SQL form for ") + what);
}

// The builders quote the id once here and pass the literal to every statement helper, which splice
// it in unchanged. A raw id given to those helpers would yield broken SQL.
std::string id_sql(py::handle id) { return sql_literal(ser::text_of(id, "id")); }

}  // namespace

std::string region_insert(const std::string& id, py::handle boundary, py::handle r_type, geom::PointTexts* points) {
    std::string polygon = sql_literal(polygon_text(boundary, points));
    if (r_type.is_none()) return "insert into region (id, boundary) values (" + id + ", " + polygon + ");";
    return "insert into region (id, boundary, r_type) values (" + id + ", " + polygon + ", " +
           sql_literal(ser::text_of(r_type, "r_type")) + ");";
}

namespace {

std::string kind_insert(const ZoneKind& k, const std::string& id, py::handle boundary,
                        geom::PointTexts* points = nullptr) {
    return region_insert(id, boundary, py::str(k.kind_word), points);
}

}  // namespace

// Leaves r_type untouched, so an update cannot change the kind of a zone.
std::string region_update(const std::string& id, py::handle boundary) {
    return "update region set boundary = st_geomfromtext(" + sql_literal(polygon_text(boundary)) + ") where id = " +
           id + ";";
}

std::string region_delete(const std::string& id) { return "delete from region where id = " + id + ";"; }

namespace {

// The side values of a mapping, in table order (the host's KeyError when one is absent).
std::vector<py::object> side_values(const ZoneKind& k, py::handle from) {
    // Position i holds the value of k.sides[i]. The statement and record helpers below index both
    // by the same i, so the order and length must stay equal.
    std::vector<py::object> out;
    for (auto& s : k.sides) out.push_back(ser::item(from, s.name));
    return out;
}

// For a virtual district 'V1' with center J1 and members ['J1', 'J2'], the columns grow to "id,
// center, nodes" and the values to "'V1', 'J1', '[''J1'', ''J2'']'", column and value being added
// in the same pass so they stay paired.
std::string side_insert(const ZoneKind& k, const std::string& id, const std::vector<py::object>& values) {
    std::string cols = "id", vals = id;
    for (size_t i = 0; i < k.sides.size(); ++i) {
        cols += std::string(", ") + k.sides[i].name;
        vals += ", " + value_sql(k.sides[i].form, values[i], k.sides[i].name);
    }
    return "insert into " + std::string(k.table) + " (" + cols + ") values (" + vals + ");";
}

// Writes every side column, changed or not, so the values must be complete. A kind needs at least
// one side, since an empty set list is not valid SQL.
std::string side_update(const ZoneKind& k, const std::string& id, const std::vector<py::object>& values) {
    std::string sets;
    for (size_t i = 0; i < k.sides.size(); ++i) {
        if (i) sets += ", ";
        sets += std::string(k.sides[i].name) + " = " + value_sql(k.sides[i].form, values[i], k.sides[i].name);
    }
    return "update " + std::string(k.table) + " set " + sets + " where id = " + id + ";";
}

std::string side_delete(const ZoneKind& k, const std::string& id) {
    return "delete from " + std::string(k.table) + " where id = " + id + ";";
}

// Holds the Python values as they were given or read, not their SQL forms, so "nodes" stays a
// sequence in the record although the table stores its text.
py::dict full_record(const char* marker, const ZoneKind& k, py::handle id, py::handle boundary,
                     const std::vector<py::object>& values) {
    py::dict fields;
    fields["id"] = id;
    fields["boundary"] = boundary;
    for (size_t i = 0; i < k.sides.size(); ++i) fields[k.sides[i].name] = values[i];
    return ser::change_record(marker, k.type_word, fields);
}

py::dict id_record(const char* marker, const ZoneKind& k, py::handle id) {
    py::dict fields;
    fields["id"] = id;
    return ser::change_record(marker, k.type_word, fields);
}

// The zone of its region (as get_region reads it) and its side row.
py::dict with_side(const ZoneKind& kind, py::dict region, py::handle side) {
    // The dict parameter is a new handle to the same Python mapping, so the caller's region is
    // extended in place. read_order is used instead of the table order: a service area's keys are
    // appended as source, nodes, time_index. Both branches are made py::object to give the
    // conditional one type.
    for (const char* key : kind.read_order)
        region[key] = std::string(key) == "nodes" ? py::object(parse_members(side[key])) : py::object(side[key]);
    return region;
}

}  // namespace

// Makes one read when the region row is missing and two otherwise. A region without its side row
// counts as no zone at all.
py::dict read_zone(const ZoneKind& kind, const std::string& project, py::handle id) {
    py::dict out = get_region(project, id);
    if (py::len(out) == 0) return out;
    // str_of is enough for the id here because get_region has already passed it through
    // require_str.
    py::object row = db::try_read(project, "select * from " + std::string(kind.table) + " where id = " +
                                               sql_literal(str_of(id)));
    if (row.is_none()) return py::dict();
    return with_side(kind, out, row);
}

bool zone_stored(const ZoneKind& kind, const std::string& project, py::handle id) {
    std::string lit = sql_literal(require_str(id, "id"));
    // The join gives a row only when both tables hold the id, so a half-stored zone counts as not
    // stored.
    PgResult both = db::query(project, "select 1 from region as r, " + std::string(kind.table) + " as s where r.id = " +
                                           lit + " and s.id = " + lit);
    if (both.rows() == 0) return false;
    return py::len(read_zone(kind, project, id)) != 0;
}

py::list zone_ids(const ZoneKind& kind, const std::string& project) {
    py::list out;
    for (auto row : db::read_all(project, "select id from " + std::string(kind.table))) out.append(row["id"]);
    return out;
}

// Each id costs its own region read and, if that finds a row, a side read: ten complete zones take
// 1 + 2 * 10 = 21 reads.
py::list zone_records(const ZoneKind& kind, const std::string& project) {
    py::list out;
    for (auto id : zone_ids(kind, project)) out.append(read_zone(kind, project, id));
    return out;
}

// Takes the operation as it stands: it tests neither that the id is new nor that the ring is
// closed. Every side key must be present or side_values raises, which is why add_anchored fills an
// absent "nodes" first.
DbChangeSet build_add(const ZoneKind& k, py::handle name, py::handle cs, geom::PointTexts* points) {
    require_str(name, "name");
    py::object op = ser::first_operation(cs);
    py::object id = ser::item(op, "id"), boundary = ser::item(op, "boundary");
    std::vector<py::object> values = side_values(k, op);
    std::string lit = id_sql(id);
    // The arguments are the forward SQL, the undo SQL, the forward record and the undo record. The
    // undo removes the side row before the region row, the reverse of the inserts.
    return ser::built(kind_insert(k, lit, boundary, points) + side_insert(k, lit, values),
                      side_delete(k, lit) + region_delete(lit), full_record(API_ADD, k, id, boundary, values),
                      id_record(API_DELETE, k, id));
}

// Needs the boundary and all side keys in the operation, since both updates are always written.
// set_anchored completes a partial request before calling this.
DbChangeSet build_set(const ZoneKind& k, py::handle name, py::handle cs) {
    std::string project = require_str(name, "name");
    py::object op = ser::first_operation(cs);
    py::object id = ser::item(op, "id"), boundary = ser::item(op, "boundary");
    // For an unknown id get_region returns an empty mapping, so the missing "boundary" raises
    // KeyError here, before any SQL is built.
    py::object old_boundary = ser::item(get_region(project, id), "boundary");
    std::vector<py::object> values = side_values(k, op);
    std::vector<py::object> old = side_values(k, read_zone(k, project, id));
    std::string lit = id_sql(id);
    // The undo writes back all the old values, in the reverse order of the forward statements.
    return ser::built(region_update(lit, boundary) + side_update(k, lit, values),
                      side_update(k, lit, old) + region_update(lit, old_boundary),
                      full_record(API_UPDATE, k, id, boundary, values),
                      full_record(API_UPDATE, k, id, old_boundary, old));
}

DbChangeSet build_delete(const ZoneKind& k, py::handle name, py::handle cs, const py::dict* read) {
    std::string project = require_str(name, "name");
    py::object op = ser::first_operation(cs);
    py::object id = ser::item(op, "id");
    // A mapping passed in saves the two reads, but it must belong to the id in the operation: the
    // undo SQL and undo record are built from it without a comparison.
    py::dict stored = read ? *read : read_zone(k, project, id);
    py::object boundary = ser::item(stored, "boundary");
    std::vector<py::object> old = side_values(k, stored);
    std::string lit = id_sql(id);
    // The undo restores both rows, with r_type taken from the kind rather than from the database.
    // The stored members are a parsed list by now, and member_text turns them back into text.
    return ser::built(side_delete(k, lit) + region_delete(lit),
                      kind_insert(k, lit, boundary) + side_insert(k, lit, old), id_record(API_DELETE, k, id),
                      full_record(API_ADD, k, id, boundary, old));
}

// ---- executor steps ----

Request request_of(py::handle name, py::handle cs) {
    Request r;
    r.project = require_str(name, "name");
    py::object ops = py::reinterpret_borrow<py::object>(cs).attr("operations");
    // Holds a reference to the operation, not a copy. The filling steps write through it, and the
    // builder, which is given cs again, depends on finding those fields there.
    r.op = py::len(ops) == 0 ? py::none() : py::object(ops[py::int_(0)]);
    return r;
}

// The key test comes first so that an absent boundary refuses the request instead of raising
// KeyError.
bool given_ring(py::handle op) { return ser::has_key(op, "boundary") && closed_ring(ser::item(op, "boundary")); }

bool ring_or_stored(py::handle op, py::handle stored) {
    if (ser::has_key(op, "boundary")) return closed_ring(ser::item(op, "boundary"));
    // The borrowed object is the caller's own mapping, so this changes the request itself. The
    // stored ring is accepted without a closure test.
    py::reinterpret_borrow<py::object>(op)["boundary"] = ser::item(stored, "boundary");
    return true;
}

namespace {

// The members of a given list as texts, up to the first that is not text or
// cannot go into a statement (is_node raises for those, in its turn).
std::vector<std::string> member_texts(const std::vector<py::object>& members) {
    // The result is a prefix: ids[i] is the text of members[i]. ['J1', 5, 'J2'] gives just "J1",
    // and 'J2' is left out although it is a text, because the 5 must raise before it is looked at.
    std::vector<std::string> ids;
    for (const py::object& member : members) {
        if (!PyUnicode_Check(member.ptr())) break;
        try {
            std::string id = require_str(member, "id");
            if (id.find('\0') != std::string::npos) break;
            ids.push_back(std::move(id));
        } catch (...) {
            // The failure is dropped here on purpose; all_nodes meets the same member again and
            // raises unless an earlier one has already refused the list.
            break;
        }
    }
    return ids;
}

// The members tested in list order as is_node tests them, `known` holding the
// registered ones among `ids`: the first that is not a node refuses the list,
// and a member that is not text raises where it stands, after those before it.
bool all_nodes(const std::string& project, const std::vector<py::object>& members,
               const std::vector<std::string>& ids, const std::set<std::string>& known) {
    for (size_t i = 0; i < members.size(); ++i) {
        // With members ['J1', 5] and ids ["J1"], an unregistered J1 returns false at i = 0 and the
        // 5 never raises; a registered J1 leads to is_node at i = 1, which does. An empty list
        // passes.
        bool node = i < ids.size() ? known.count(ids[i]) > 0 : is_node(project, members[i]);  // the latter raises
        if (!node) return false;
    }
    return true;
}

std::vector<py::object> items_of(py::handle nodes) {
    // Walks the iterable once and keeps its own references, so the later passes also work for a
    // generator, which could not be iterated again.
    std::vector<py::object> members;
    for (auto member : nodes) members.push_back(py::reinterpret_borrow<py::object>(member));
    return members;
}

}  // namespace

bool members_or(const std::string& project, py::handle op, py::handle fill) {
    if (!ser::has_key(op, "nodes")) {
        // The filled value is not tested, so an update that omits "nodes" succeeds even if a
        // stored member is no longer a node.
        py::reinterpret_borrow<py::object>(op)["nodes"] = fill;
        return true;
    }
    py::object nodes = ser::item(op, "nodes");
    py::len(nodes);  // a value without length is refused here, before any test
    std::vector<py::object> members = items_of(nodes);
    std::vector<std::string> ids = member_texts(members);
    return all_nodes(project, members, ids, registry::registered_nodes(project, ids));
}

bool anchor_and_members(const std::string& project, py::handle op, py::handle anchor, py::handle fill) {
    std::string anchor_id = require_str(anchor, "id");
    // A null object stands for an absent key. A given None is a real object and takes the same
    // branch below by not being a list or tuple.
    py::object nodes = ser::has_key(op, "nodes") ? ser::item(op, "nodes") : py::object();
    // The anchor is tested first and && stops there, so members_or neither raises nor fills
    // "nodes" when the anchor is not a node.
    if (!nodes || !(PyList_Check(nodes.ptr()) || PyTuple_Check(nodes.ptr())))
        return registry::is_node(project, anchor_id) && members_or(project, op, fill);
    // A list or tuple: the anchor and the members in one read.
    std::vector<py::object> members = items_of(nodes);
    std::vector<std::string> ids = member_texts(members);
    // The anchor joins the ids for the shared read only and must be popped before all_nodes. Left
    // in, members [5] with anchor "J1" would pair ids[0] = "J1" with the 5 and accept it.
    ids.push_back(anchor_id);
    std::set<std::string> known = registry::registered_nodes(project, ids);
    ids.pop_back();
    return known.count(anchor_id) > 0 && all_nodes(project, members, ids, known);
}

py::object execute(const std::string& project, const DbChangeSet& built) {
    return py::cast(db::execute_command(project, built));
}

py::object refused() { return py::cast(ChangeSet()); }

// The sides follow the table order, the next list gives the order in which a read record shows
// them, and the last list is the required keys. The executors find the anchor with keys.back(), so
// "source" must stay at its end.
const AnchoredKind kServiceAreas{
    {"service_area",
     "SA",
     "region_sa",
     {{"time_index", Form::Integer}, {"source", Form::Text}, {"nodes", Form::Members}},
     {"source", "nodes", "time_index"}},
    {"time_index", "source"}};

// Its one key is both the required field and the anchor.
const AnchoredKind kVirtualDistricts{
    {"virtual_district", "VD", "region_vd", {{"center", Form::Text}, {"nodes", Form::Members}}, {"center", "nodes"}},
    {"center"}};

const AnchoredKind* anchored_kind(py::handle type) {
    // Another Python type gives no kind rather than an error.
    if (!PyUnicode_Check(type.ptr())) return nullptr;
    for (const AnchoredKind* a : {&kServiceAreas, &kVirtualDistricts})
        if (type.equal(py::str(a->kind.type_word))) return a;
    return nullptr;
}

// The order of the tests is part of the behaviour, since it decides whether a request with several
// defects is refused or raises. check_anchored_adds mirrors these tests, so a change here needs
// the same change there.
py::object add_anchored(const AnchoredKind& a, py::handle name, py::handle cs) {
    const ZoneKind& kind = a.kind;
    Request r = request_of(name, cs);
    if (r.op.is_none() || !ser::has_key(r.op, "id")) return refused();
    if (zone_stored(kind, r.project, ser::item(r.op, "id"))) return refused();
    if (!given_ring(r.op)) return refused();
    // Must precede the fetch of keys.back() below, which would raise KeyError for an absent
    // anchor.
    for (const char* key : a.keys)
        if (!ser::has_key(r.op, key)) return refused();
    // The empty list is written into the operation when "nodes" is absent, and build_add then
    // stores it as '[]'.
    if (!anchor_and_members(r.project, r.op, ser::item(r.op, a.keys.back()), py::list())) return refused();
    return execute(r.project, build_add(kind, name, cs));
}

// Call it after both functions are bound on the module, because it reads them at once. The saved
// attributes keep the original objects if the public names are rebound later, which is what makes
// a comparison possible.
void keep_own_executors(py::module_& m, const char* add, const char* remove) {
    m.attr(kOwnAdd) = m.attr(add);
    m.attr(kOwnDelete) = m.attr(remove);
}

py::object set_anchored(const AnchoredKind& a, py::handle name, py::handle cs) {
    const ZoneKind& kind = a.kind;
    Request r = request_of(name, cs);
    if (r.op.is_none() || !ser::has_key(r.op, "id")) return refused();
    // Supplies the values for the gaps; build_set reads the zone again for its undo.
    py::dict stored = read_zone(kind, r.project, ser::item(r.op, "id"));
    if (py::len(stored) == 0) return refused();
    if (!ring_or_stored(r.op, stored)) return refused();
    // Fills only absent keys. A service area update giving just "source" takes its time_index from
    // the stored zone, so build_set finds every side.
    for (const char* key : a.keys)
        if (!ser::has_key(r.op, key)) r.op[key] = stored[key];
    // Runs after the filling, so a stored anchor is tested too: if it is no longer a node, the
    // update is refused even when the request did not mention it.
    if (!is_node(r.project, ser::item(r.op, a.keys.back()))) return refused();
    if (!members_or(r.project, r.op, stored["nodes"])) return refused();
    return execute(r.project, build_set(kind, name, cs));
}

namespace {

// A text exactly (no subclass, no NUL), as the statements take it; none otherwise.
std::optional<std::string> plain_text(py::handle v) {
    if (!PyUnicode_CheckExact(v.ptr())) return std::nullopt;
    std::string text = str_of(v);
    if (text.find('\0') != std::string::npos) return std::nullopt;
    return text;
}

// "'a', 'b', ...": the ids as a list of SQL literals.
std::string in_list(const std::vector<std::string>& ids) {
    // No ids give an empty text, and "in ()" is not valid SQL, so callers test for an empty list
    // first.
    std::string list;
    for (const std::string& id : ids) list += (list.empty() ? "" : ", ") + sql_literal(id);
    return list;
}

// One entry per request, refused ones included, so that results line up with the requests. The
// anchor and members stay empty in a refused entry.
struct Pending {
    py::object op;
    bool refused = false;
    std::string anchor;
    std::vector<std::string> members;
};

}  // namespace

// A false entry is a definite refusal, while nullopt gives no verdict on the whole batch. The ids
// of all requests are checked before any other field, and the node read comes last, once every
// anchor and member is known.
std::optional<std::vector<bool>> check_anchored_adds(const AnchoredKind& a, const std::string& project,
                                                     const std::vector<py::object>& ops) {
    const ZoneKind& kind = a.kind;
    std::vector<Pending> pending;
    std::vector<std::string> zone_ids_given, node_ids;
    std::set<std::string> seen;
    try {
        for (const py::object& op : ops) {
            Pending p{op};
            if (!PyDict_CheckExact(op.ptr())) return std::nullopt;
            if (!ser::has_key(op, "id")) {
                p.refused = true;
                pending.push_back(std::move(p));
                continue;
            }
            std::optional<std::string> id = plain_text(ser::item(op, "id"));
            // With two adds of Z1, the outcome of the second depends on whether the first was
            // applied, which cannot be known here.
            if (!id || !seen.insert(*id).second) return std::nullopt;
            zone_ids_given.push_back(*id);
            pending.push_back(std::move(p));
        }
        if (!zone_ids_given.empty()) {
            PgResult stored = db::query(project, "select r.id from region as r, " + std::string(kind.table) +
                                                     " as s where r.id = s.id and r.id in (" + in_list(zone_ids_given) + ")");
            // add_anchored reads a stored zone whole and may raise on it, so a plain refusal would
            // not be equivalent.
            if (stored.rows() != 0) return std::nullopt;
        }
        for (Pending& p : pending) {
            if (p.refused) continue;
            if (!given_ring(p.op)) {
                p.refused = true;
                continue;
            }
            for (const char* key : a.keys)
                if (!ser::has_key(p.op, key)) p.refused = true;
            if (p.refused) continue;
            std::optional<std::string> anchor = plain_text(ser::item(p.op, a.keys.back()));
            // An absent "nodes" has to be written into the operation, and this check leaves the
            // operations unchanged.
            if (!anchor || !ser::has_key(p.op, "nodes")) return std::nullopt;
            py::object nodes = ser::item(p.op, "nodes");
            if (!PyList_CheckExact(nodes.ptr()) && !PyTuple_CheckExact(nodes.ptr())) return std::nullopt;
            p.anchor = *anchor;
            node_ids.push_back(*anchor);
            for (py::handle member : nodes) {
                std::optional<std::string> id = plain_text(member);
                if (!id) return std::nullopt;
                // Copied here and moved on the next line; swapping the two would store a
                // moved-from text.
                p.members.push_back(*id);
                node_ids.push_back(std::move(*id));
            }
        }
        std::set<std::string> known = registry::registered_nodes(project, node_ids);
        std::vector<bool> out;
        // The refused flag is tested before the anchor, which is empty in such an entry. With
        // known = {J1}, an add with anchor J1 and members [J1, J2] gives false, and one with no
        // members gives true.
        for (Pending& p : pending)
            out.push_back(!p.refused && known.count(p.anchor) &&
                          std::all_of(p.members.begin(), p.members.end(),
                                      [&](const std::string& m) { return known.count(m) > 0; }));
        return out;
    } catch (py::error_already_set& e) {
        // KeyboardInterrupt and SystemExit do not derive from Exception, so they carry on instead
        // of being taken for a reason to run the requests singly.
        if (!e.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
}

std::optional<std::vector<py::dict>> check_zone_deletes(const ZoneKind& kind, const std::string& project,
                                                        const std::vector<py::object>& ops) {
    std::vector<std::optional<std::string>> ids;  // none: no "id", refused
    std::vector<std::string> given;
    std::set<std::string> seen;
    try {
        for (const py::object& op : ops) {
            if (!PyDict_CheckExact(op.ptr())) return std::nullopt;
            if (!ser::has_key(op, "id")) {
                ids.emplace_back();
                continue;
            }
            std::optional<std::string> id = plain_text(ser::item(op, "id"));
            // The second delete of an id would have to see the zone already gone, which one shared
            // read cannot show.
            if (!id || !seen.insert(*id).second) return std::nullopt;
            given.push_back(*id);
            ids.push_back(std::move(id));
        }
        // Keyed by id because the database may return rows in any order and omit missing ones.
        std::map<std::string, py::dict> regions;
        std::map<std::string, py::object> sides;
        if (!given.empty()) {
            std::string list = in_list(given);
            PgResult region_rows = db::query(project, kRegionRows + ("in (" + list + ")"));
            for (int i = 0; i < region_rows.rows(); ++i) {
                py::dict row = region_rows.row_dict(i);
                regions.emplace(str_of(row["id"]), region_of(row));
            }
            PgResult side_rows = db::query(project, "select * from " + std::string(kind.table) + " where id in (" + list + ")");
            for (int i = 0; i < side_rows.rows(); ++i) {
                py::dict row = side_rows.row_dict(i);
                sides.emplace(str_of(row["id"]), row);
            }
        }
        std::vector<py::dict> out;
        // Rebuilds the request order. For the ids Z1, none, Z2 where Z2 has no side row, the
        // result is Z1's record and two empty mappings. Both lookups must succeed, as in
        // read_zone. Extending the region mapping in place is harmless because each id occurs
        // once.
        for (const std::optional<std::string>& id : ids) {
            auto region = id ? regions.find(*id) : regions.end();
            auto side = id ? sides.find(*id) : sides.end();
            out.push_back(region == regions.end() || side == sides.end() ? py::dict()
                                                                         : with_side(kind, region->second, side->second));
        }
        return out;
    } catch (py::error_already_set& e) {
        if (!e.matches(PyExc_Exception)) throw;
        return std::nullopt;
    }
}

py::object delete_zone(const ZoneKind& kind, py::handle name, py::handle cs) {
    Request r = request_of(name, cs);
    if (r.op.is_none() || !ser::has_key(r.op, "id")) return refused();
    // This read only decides whether to refuse; build_delete is given no mapping and so reads the
    // zone again for the undo.
    if (py::len(read_zone(kind, r.project, ser::item(r.op, "id"))) == 0) return refused();
    return execute(r.project, build_delete(kind, name, cs));
}

void bind_builders(py::module_& m, const ZoneKind& kind) {
    // The lambdas outlive this call, so they capture the pointer by value and not the reference
    // parameter.
    const ZoneKind* k = &kind;
    std::string type = kind.type_word;
    std::vector<std::string> sides;
    for (const Side& side : kind.sides) sides.push_back(side.name);
    std::string fields = "\"boundary\" (a closed ring of (x, y) points), " + doc::quoted(sides);
    // pybind11 copies the name and the doc text, so passing c_str() of temporaries is enough. For
    // "service_area" the names are _add_service_area, _set_service_area and _delete_service_area.
    m.def(("_add_" + type).c_str(), [k](py::object n, py::object cs) { return build_add(*k, n, cs); },
          py::arg("name"), py::arg("cs"), doc::builder("add", type, "the new zone's \"id\", " + fields).c_str());
    m.def(("_set_" + type).c_str(), [k](py::object n, py::object cs) { return build_set(*k, n, cs); },
          py::arg("name"), py::arg("cs"),
          doc::builder("update", type, "the zone's \"id\" and the fields to change among " + fields).c_str());
    m.def(("_delete_" + type).c_str(), [k](py::object n, py::object cs) { return build_delete(*k, n, cs); },
          py::arg("name"), py::arg("cs"), doc::builder("delete", type, "the \"id\" of the zone").c_str());
}

py::dict schema(std::initializer_list<SchemaField> fields) {
    py::dict s;
    // The fields keep the order of the list, and a repeated name would overwrite the earlier
    // descriptor.
    for (auto& f : fields) s[f.name] = ser::descriptor(f.type, f.optional, f.readonly);
    return s;
}

}  // namespace nm::zone
