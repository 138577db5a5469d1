// api.consumeset: the demand list of a junction, ordered rows of `demands`
// (base demand, optional pattern and category); replaced whole with undo,
// the cascades of a deleted junction or pattern, and the DEMANDS lines.
#include <pybind11/pybind11.h>

#include <map>
#include <string>
#include <vector>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/import_rows.hpp"
#include "shared/lines.hpp"
#include "shared/model_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/record.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace ser = nm::series;
using nm::record::stored_text;

namespace {

// Treats the demands of a junction as one list that is read and replaced whole. For a change,
// build_set checks the given list, reads the stored one, and passes both through the same SQL
// writer, once for the forward and once for the undo side. set_demand builds that set and executes
// it, while the builder bound as _set_demand only returns it. The two cascade functions write
// nothing either: they return change sets for the caller to run.
constexpr const char* kType = "demand";

// The project name is checked but has no effect on the result, so the schema is the same for every
// project. The fields of one entry hang under "element" of the list's descriptor.
py::dict get_demand_schema(py::object name) {
    nm::require_str(name, "name");
    py::dict entry;
    entry["demand"] = ser::descriptor("float", false, false);
    entry["pattern"] = ser::descriptor("str", true, false);
    entry["category"] = ser::descriptor("str", true, false);
    py::dict s;
    s["junction"] = ser::descriptor("str", false, true);
    py::dict list = ser::descriptor("list", false, false);
    list["element"] = entry;
    s["demands"] = list;
    return s;
}

// Null stays None and everything else goes through str(), so a pattern given as the number 5
// becomes the text "5".
py::object optional_text(py::handle v) { return v.is_none() ? py::object(py::none()) : py::object(py::str(v)); }

// Stored and given entries are both built here, so an entry has all three keys, with None for a
// pattern or category that is not set.
py::dict entry(double demand, py::object pattern, py::object category) {
    py::dict e;
    e["demand"] = py::float_(demand);
    e["pattern"] = pattern;
    e["category"] = category;
    return e;
}

// Entries of the stored rows [first, last) of a result.
py::list entries_of(const nm::PgResult& r, int first, int last) {
    // The columns are found by name because the queries use "select *", so the column order of the
    // table does not matter.
    int dc = PQfnumber(r.raw(), "demand"), pc = PQfnumber(r.raw(), "pattern"), cc = PQfnumber(r.raw(), "category");
    py::list out;
    for (int i = first; i < last; ++i)
        out.append(entry(ser::float_of(r.value(i, dc), "demand"), optional_text(r.value(i, pc)),
                         optional_text(r.value(i, cc))));
    return out;
}

py::dict demand_list(py::handle junction, py::list demands) {
    py::dict d;
    d["junction"] = junction;
    d["demands"] = demands;
    return d;
}

// A junction without rows gives an empty list, not an error. Sorting by _order keeps the entries
// in their stored sequence, which the undo side of build_set relies on.
py::dict read_demand(const std::string& project, py::handle junction) {
    std::string lit = nm::sql_literal(nm::require_str(junction, "junction"));
    nm::PgResult r = nm::db::query(project, "select * from demands where junction = " + lit + " order by _order");
    return demand_list(junction, entries_of(r, 0, r.rows()));
}

py::dict get_demand(py::object name, py::object junction) {
    return read_demand(nm::require_str(name, "name"), junction);
}

// Puts the type word in front of the list's own fields and marks the record as an update. Emptying
// a list is an update too, one with no entries.
py::dict update_record(py::dict list) {
    py::dict d;
    d["type"] = kType;
    for (auto kv : list) d[kv.first] = kv.second;
    return nm::with_marker(nm::API_UPDATE, d);
}

// The delete of the junction's rows, then one insert per entry, one per line.
std::string rewrite_sql(const std::string& lit, py::handle entries) {
    // The delete has to come first, or the old rows would stay beside the new ones. An empty list
    // leaves only this statement, which is how a junction loses its demands; two entries give
    // three statements. lit goes into the text as it is, so the caller must pass a finished SQL
    // literal.
    std::string sql = "delete from demands where junction = " + lit + ";";
    for (auto e : entries) {
        py::object pattern = ser::item(e, "pattern"), category = ser::item(e, "category");
        // The column _order is not named here, so the sequence of the entries is carried by the
        // sequence of the inserts alone.
        sql += "\ninsert into demands (junction, demand, pattern, category) values (" + lit + ", " +
               nm::number_text(ser::float_of(ser::item(e, "demand"), "demand")) + ", " +
               (pattern.is_none() ? "null" : nm::sql_literal(nm::str_of(pattern, "pattern"))) + ", " +
               (category.is_none() ? "null" : nm::sql_literal(nm::str_of(category, "category"))) + ");";
    }
    return sql;
}

// A missing key and an explicit None give the same result, so an entry holding only "demand" is
// accepted and gets None for the other two fields.
py::object optional_field(py::handle mapping, const char* key) {
    if (!ser::has_key(mapping, key)) return py::none();
    return optional_text(ser::item(mapping, key));
}

// Builds both directions of the change but writes nothing. The checks come before the read, so a
// request they refuse never reaches the database.
nm::DbChangeSet build_set(py::object name, py::object cs) {
    std::string project = nm::require_str(name, "name");
    py::object op = ser::first_operation(cs);
    nm::check_id_item(op, "junction", false);
    py::object junction = ser::item(op, "junction");
    // The entries are walked twice, once to check them and once to copy them, so they have to be
    // in a list and not in something that can be read only once.
    py::list given = ser::take_list(ser::item(op, "demands"));
    for (auto e : given) {
        nm::check_id_item(e, "pattern", true);
        py::object category = ser::has_key(e, "category") ? ser::item(e, "category") : py::none();
        // netexport_demand writes the category behind the semicolon of its line, so it has to pass
        // as comment text. None is left out of the check.
        if (!category.is_none()) nm::check_comment_text(nm::text_form(category, "category"), "category");
    }
    // The undo side is made from the list stored at this moment, so the set should be executed
    // before that list changes again.
    py::dict old = read_demand(project, junction);
    // Copies the entries into new mappings: numbers become floats, so 2 turns into 2.0, keys other
    // than the three known ones are dropped, and the caller's own entries are not altered.
    py::list fresh;
    for (auto e : given)
        fresh.append(entry(ser::float_of(ser::item(e, "demand"), "demand"), optional_field(e, "pattern"),
                           optional_field(e, "category")));
    std::string lit = nm::sql_literal(nm::require_str(junction, "junction"));
    // The order is forward SQL, undo SQL, forward record, undo record. For a junction that had no
    // demands the undo SQL is the bare delete.
    return ser::built(rewrite_sql(lit, fresh), rewrite_sql(lit, ser::item(old, "demands")),
                      update_record(demand_list(junction, fresh)), update_record(old));
}

// Any error in building is raised before the execution starts, so a refused request leaves no
// history entry.
py::object set_demand(py::object name, py::object cs) {
    nm::DbChangeSet built = build_set(name, cs);
    return py::cast(nm::db::execute_command(nm::require_str(name, "name"), built));
}

std::string netimport_demand(py::object line) { return nm::import::line_sql(line, &nm::import::demand_rows); }

// Lines follow _order over the whole table and are not grouped by junction. A row with J1, 2.5, P1
// and home becomes "J1 2.5 P1 ;home"; the separators are written for every row.
py::list netexport_demand(py::object name) {
    nm::PgResult r = nm::db::query(nm::require_str(name, "name"), "select * from demands order by _order");
    int jc = PQfnumber(r.raw(), "junction"), dc = PQfnumber(r.raw(), "demand"), pc = PQfnumber(r.raw(), "pattern"),
        cc = PQfnumber(r.raw(), "category");
    py::list out;
    for (int i = 0; i < r.rows(); ++i)
        out.append(py::str(stored_text(r.value(i, jc)) + " " + stored_text(r.value(i, dc)) + " " +
                           stored_text(r.value(i, pc)) + " ;" + stored_text(r.value(i, cc))));
    return out;
}

nm::ChangeSet delete_demand_by_junction(py::object name, py::object junction) {
    std::string project = nm::require_str(name, "name");
    std::string lit = nm::sql_literal(nm::require_str(junction, "junction"));
    // One row is enough to know that there is something to delete. Without this test a junction
    // with no demands would still add an update to the cascade.
    if (nm::db::try_read(project, "select * from demands where junction = " + lit).is_none()) return nm::ChangeSet();
    return nm::ChangeSet(update_record(demand_list(junction, py::list())));
}

// Every junction with an entry on the pattern gets one update in which the
// entries on that pattern lose it; its other entries stay as stored.
nm::ChangeSet unset_demand_by_pattern(py::object name, py::object pattern) {
    std::string project = nm::require_str(name, "name");
    std::string id = nm::require_str(pattern, "pattern");
    std::string lit = nm::sql_literal(id);
    // The inner select finds the junctions that use the pattern, the outer one fetches all their
    // rows. An update replaces the whole list, so entries on other patterns must be fetched too or
    // they would be lost.
    nm::PgResult r = nm::db::query(project,
                                   "select * from demands where junction in (select junction from demands where "
                                   "pattern = " + lit + ") order by _order");
    int jc = PQfnumber(r.raw(), "junction");
    // Remembers the junctions in the order they first appear, since the map would give them sorted
    // by id.
    std::vector<std::string> order;
    std::map<std::string, py::list> lists;
    py::list all = entries_of(r, 0, r.rows());
    for (int i = 0; i < r.rows(); ++i) {
        std::string j(r.text(i, jc));
        // Creates the list only for a junction not seen before; fresh tells whether that happened.
        auto [it, fresh] = lists.try_emplace(j);
        if (fresh) order.push_back(j);
        py::object e = all[i];
        py::object p = ser::item(e, "pattern");
        // Changes only the mapping in memory. If J1 has entries on P1 and P2 and P1 is unset, its
        // new list holds None and then P2, with both demands kept.
        if (!p.is_none() && p.cast<std::string>() == id) e["pattern"] = py::none();
        it->second.append(e);
    }
    nm::ChangeSet out;
    // One update per junction. When nothing uses the pattern the loop does not run and the change
    // set stays empty.
    for (const std::string& j : order) out.append(update_record(demand_list(py::str(j), lists[j])));
    return out;
}

}  // namespace

PYBIND11_MODULE(consumeset, m) {
    m.doc() = "Junction demand lists, replaced whole with undo, their cascades and model-file lines.";
    nm::ensure_database_module();
    ser::bind_public_names(m, "api.database");

    m.def("get_demand_schema", &get_demand_schema, py::arg("name"), nm::doc::schema("demand").c_str());
    m.def("get_demand", &get_demand, py::arg("name"), py::arg("junction"),
          "Takes the project name and a junction id; returns {\"junction\", \"demands\": a list of {\"demand\", "
          "\"pattern\", \"category\"}}, the list empty when it has none.");
    m.def("_set_demand", &build_set, py::arg("name"), py::arg("cs"),
          nm::doc::builder(
              "replace", "demand_list",
              "\"junction\" (the junction id) and \"demands\", its new list of {\"demand\", \"pattern\", \"category\"}")
              .c_str());
    nm::def_writer(
        m, "set_demand", &set_demand,
        nm::doc::writer(
            "replace", "demand_list",
            "\"junction\" (the junction id) and \"demands\", its new list of {\"demand\", \"pattern\", \"category\"}",
            ""));
    m.def("netimport_demand", &netimport_demand, py::arg("line"), nm::doc::import_line("demand").c_str());
    m.def("netexport_demand", &netexport_demand, py::arg("name"), nm::doc::export_lines("demand").c_str());
    m.def("delete_demand_by_junction", &delete_demand_by_junction, py::arg("name"), py::arg("junction"),
          "Takes the project name and a junction id; returns the change set (not executed) that empties the junction's "
          "demand list, empty when it has none.");
    m.def("unset_demand_by_pattern", &unset_demand_by_pattern, py::arg("name"), py::arg("pattern"),
          "Takes the project name and a pattern id; returns the change set (not executed) that sets \"pattern\" to "
          "None in every demand list naming it.");
}
