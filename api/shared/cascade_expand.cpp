/*
 * Widens one change request into the records that have to run with it. rewrite_cmdfacade reads the
 * marker and type of the first operation: a delete of a word in kCascades goes to that word's
 * builder, an update of either option section gains its counterpart in the other, and anything
 * else comes back unchanged. Builders return a change set, and the caller runs its records in
 * order. check_expandable makes the same choice of cascade beforehand, so that a request can be
 * refused before the first write.
 */
#include "shared/cascade_expand.hpp"

#include <map>
#include <string>
#include <vector>

#include "shared/db.hpp"
#include "shared/pg.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"
#include "shared/sections.hpp"
#include "shared/series.hpp"
#include "shared/settings_options.hpp"
#include "shared/sqltext.hpp"

namespace nm::cascade {

namespace {

namespace sec = nm::sections;

// A dependant builder of the subsystem that owns the data: module and function.
struct Helper {
    const char* module;
    const char* function;
};

// What a delete cascade checks and whom it asks, in call order.
struct Kind {
    const char* table;  // existence table, read by id
    // The order matters: records are merged in call order and later run in that order.
    std::vector<Helper> helpers;
};

const Kind kPipe{"pipes",
                 {{"api.catmarks", "delete_tag_by_link"},
                  {"api.linkmode", "delete_status_by_link"},
                  {"api.kineticset", "delete_pipe_reaction_by_pipe"},
                  {"api.bendpoints", "delete_vertex_by_link"}}};
const Kind kPump{"pumps",
                 {{"api.catmarks", "delete_tag_by_link"},
                  {"api.linkmode", "delete_status_by_link"},
                  {"api.powercost", "delete_pump_energy_by_pump"},
                  {"api.bendpoints", "delete_vertex_by_link"}}};
const Kind kValve{"valves",
                  {{"api.catmarks", "delete_tag_by_link"},
                   {"api.linkmode", "delete_status_by_link"},
                   {"api.bendpoints", "delete_vertex_by_link"}}};
const Kind kJunction{"junctions",
                     {{"api.catmarks", "delete_tag_by_node"},
                      {"api.consumeset", "delete_demand_by_junction"},
                      {"api.orificeflow", "delete_emitter_by_junction"},
                      {"api.initconc", "delete_quality_by_node"},
                      {"api.injectset", "delete_source_by_node"},
                      {"api.mapnotes", "unset_label_by_node"}}};
const Kind kReservoir{"reservoirs",
                      {{"api.catmarks", "delete_tag_by_node"},
                       {"api.initconc", "delete_quality_by_node"},
                       {"api.injectset", "delete_source_by_node"},
                       {"api.mapnotes", "unset_label_by_node"}}};
const Kind kTank{"tanks",
                 {{"api.catmarks", "delete_tag_by_node"},
                  {"api.initconc", "delete_quality_by_node"},
                  {"api.injectset", "delete_source_by_node"},
                  {"api.kineticset", "delete_tank_reaction_by_tank"},
                  {"api.blendmodel", "delete_mixing_by_tank"},
                  {"api.mapnotes", "unset_label_by_node"}}};
// Patterns and curves are not nodes, so they are built without link cascades. Their helpers are
// unset_ functions, whose records go ahead of the delete itself.
const Kind kPattern{"_pattern",
                    {{"api.fixedheads", "unset_reservoir_by_pattern"},
                     {"api.liftlinks", "unset_pump_by_pattern"},
                     {"api.consumeset", "unset_demand_by_pattern"},
                     {"api.powercost", "unset_pump_energy_by_pattern"},
                     {"api.injectset", "unset_source_by_pattern"}}};
const Kind kCurve{"_curve",
                  {{"api.storenodes", "unset_tank_by_curve"},
                   {"api.liftlinks", "unset_pump_by_curve"},
                   {"api.powercost", "unset_pump_energy_by_curve"}}};

py::object new_change_set() {
    // py::cast needs ChangeSet to be a registered type, so this call has to come first.
    ensure_database_module();
    return py::cast(ChangeSet());
}

// into.merge(other), through the host's method so any change set value is taken.
void merge_into(py::object& into, py::handle other) { into.attr("merge")(other); }

// The stored row of `id` in the kind's table, or None; the id in its text form.
bool stored(const std::string& project, const Kind& kind, py::handle id) {
    std::string text = text_form(id, "id");
    return !db::try_read(project, std::string("select * from ") + kind.table + " where id = " + sql_literal(text))
                .is_none();
}

void add_helpers(py::object& result, const Kind& kind, py::handle name, py::handle id) {
    // The function is looked up on its module at each call, so one replaced there from Python
    // takes effect.
    for (const Helper& h : kind.helpers) merge_into(result, import_cached(h.module).attr(h.function)(name, id));
}

using LinkBuilder = py::object (*)(py::handle, py::handle);

// Each link at the node, with its own cascade in front of its delete record,
// pipes first, then pumps, then valves. The kind comes from the link registry.
void add_link_cascades(py::object& result, const std::string& project, py::handle name, py::handle id) {
    std::vector<std::string> links = registry::get_node_links(project, require_str(id, "id"));
    // With no links the query below would end in "in ()", which PostgreSQL rejects as a syntax
    // error.
    if (links.empty()) return;
    std::string in;
    for (const std::string& l : links) in += (in.empty() ? "" : ", ") + sql_literal(l);
    PgResult kinds = pg_exec(project_conn(project), "select id, type from _link where id in (" + in + ")");
    std::map<std::string, std::string> kind_of;
    // Rows arrive in no guaranteed order, hence a map by id. A null type becomes an empty string,
    // which equals none of the three words, so that link adds nothing.
    for (int i = 0; i < kinds.rows(); ++i)
        kind_of.emplace(std::string(kinds.text(i, 0)), kinds.is_null(i, 1) ? "" : std::string(kinds.text(i, 1)));
    struct LinkKind {
        const char* word;
        LinkBuilder build;
    };
    const LinkKind link_kinds[] = {{sec::TYPE_PIPE, &delete_pipe},
                                   {sec::TYPE_PUMP, &delete_pump},
                                   {sec::TYPE_VALVE, &delete_valve}};
    // The result follows the order of `links`; the inner loop only picks the builder and does not
    // sort by kind.
    for (const std::string& link : links) {
        auto it = kind_of.find(link);
        if (it == kind_of.end()) continue;
        for (const LinkKind& k : link_kinds) {
            if (it->second != k.word) continue;
            // Each link gets a complete delete request of its own, so its builder repeats the
            // existence test and asks the link's helpers just as for a link deleted directly.
            py::dict fields;
            fields["type"] = k.word;
            fields["id"] = link;
            py::object one = py::cast(ChangeSet(with_marker(API_DELETE, fields)));
            merge_into(result, k.build(name, one));
        }
    }
}

// The builder frame: existence test, link cascades (nodes), the kind's
// helpers, then the given records.
py::object build(py::handle name, py::handle cs, const Kind& kind, bool node) {
    std::string project = require_str(name, "name");
    py::object result = new_change_set();
    py::object id = series::item(series::first_operation(cs), "id");
    // For an id with no row even the given delete is dropped, and the caller gets an empty change
    // set with nothing to run. In a batch that deletes J1 twice, the second delete is widened
    // after the first has run, finds no row and does nothing.
    if (!stored(project, kind, id)) return result;
    // Dependants come before what they refer to. For a junction J1 with one pipe P1 the order is
    // P1's four helpers, P1's delete, J1's six helpers, then J1's delete.
    if (node) add_link_cascades(result, project, name, id);
    add_helpers(result, kind, name, id);
    // The whole given change set is appended, yet only its first operation's id was looked up, so
    // callers pass one operation at a time.
    merge_into(result, cs);
    return result;
}

// Mark the first operation as an update of `type_word` and append what
// `convert` makes of it.
py::object mirrored(py::handle cs, const char* type_word, py::object (*convert)(py::handle)) {
    py::object op = series::first_operation(cs);
    op[py::str("operation")] = py::str(API_UPDATE);
    op[py::str("type")] = py::str(type_word);
    // This is the caller's own object, not a copy, so the merge extends `cs` in place. convert(cs)
    // is evaluated before the merge and sees only what was passed in.
    py::object given = py::reinterpret_borrow<py::object>(cs);
    merge_into(given, convert(cs));
    return given;
}

}  // namespace

py::object delete_pipe(py::handle name, py::handle cs) { return build(name, cs, kPipe, false); }
py::object delete_pump(py::handle name, py::handle cs) { return build(name, cs, kPump, false); }
py::object delete_valve(py::handle name, py::handle cs) { return build(name, cs, kValve, false); }
py::object delete_junction(py::handle name, py::handle cs) { return build(name, cs, kJunction, true); }
py::object delete_reservoir(py::handle name, py::handle cs) { return build(name, cs, kReservoir, true); }
py::object delete_tank(py::handle name, py::handle cs) { return build(name, cs, kTank, true); }
py::object delete_pattern(py::handle name, py::handle cs) { return build(name, cs, kPattern, false); }
py::object delete_curve(py::handle name, py::handle cs) { return build(name, cs, kCurve, false); }

// run_expanded dispatches the widened records without rewriting them again, so the mirrored update
// does not produce a mirror of its own.
py::object set_option(py::handle cs) { return mirrored(cs, sec::TYPE_OPTION, &options::generate_v3); }
py::object set_option_v3(py::handle cs) { return mirrored(cs, sec::TYPE_OPTION_V3, &options::generate_v2); }

namespace {

// LinkBuilder serves here for nodes, patterns and curves too, as all eight builders share its
// signature.
struct Cascade {
    const char* word;
    LinkBuilder build;
};

// The delete cascades in the order the expansion tests their type words.
const Cascade kCascades[] = {{sec::TYPE_JUNCTION, &delete_junction}, {sec::TYPE_RESERVOIR, &delete_reservoir},
                             {sec::TYPE_TANK, &delete_tank},         {sec::TYPE_PIPE, &delete_pipe},
                             {sec::TYPE_PUMP, &delete_pump},         {sec::TYPE_VALVE, &delete_valve},
                             {sec::TYPE_PATTERN, &delete_pattern},   {sec::TYPE_CURVE, &delete_curve}};

const Cascade* cascade_of(py::handle operation, py::handle type) {
    // Only deletes cascade; an add or update of the same type word gets no builder.
    if (!operation.equal(py::str(API_DELETE))) return nullptr;
    for (const Cascade& c : kCascades)
        if (type.equal(py::str(c.word))) return &c;
    return nullptr;
}

}  // namespace

void check_expandable(py::handle op) {
    py::object operation = series::item(op, "operation");
    py::object type = series::item(op, "type");
    // The value is dropped because the lookup itself is the check. Only cascading deletes need an
    // id here; other requests need just the marker and type.
    if (cascade_of(operation, type) != nullptr) series::item(op, "id");
}

py::object rewrite_cmdfacade(py::handle name, py::handle cs) {
    require_str(name, "name");
    py::object op = series::first_operation(cs);
    py::object operation = series::item(op, "operation");
    py::object type = series::item(op, "type");
    py::object given = py::reinterpret_borrow<py::object>(cs);
    if (const Cascade* c = cascade_of(operation, type)) return c->build(name, cs);
    if (operation.equal(py::str(API_UPDATE))) {
        if (type.equal(py::str(sec::TYPE_OPTION))) return set_option(cs);
        if (type.equal(py::str(sec::TYPE_OPTION_V3))) return set_option_v3(cs);
    }
    // Returning the same object is a signal: run_operations compares identity to tell that nothing
    // was widened, and only then gathers the request into a joint run. A copy here would send each
    // such request through one by one.
    return given;
}

}  // namespace nm::cascade
