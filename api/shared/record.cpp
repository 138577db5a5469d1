/*
 * Turns the description of an element kind into its reads, its SQL change sets, its Python class
 * and its export lines. A change starts from the first operation of a change set: its id texts are
 * checked, the stored row is read where the verb needs it, and make_record converts the mapping
 * into a Record whose values line up with the kind's fields. add_of, set_of and delete_of turn
 * records into redo and undo SQL with matching host operations. The build functions stop there,
 * while execute guards the change and hands it to the database. The bind functions expose all this
 * to Python and keep pointers to the kind, which must therefore outlive the module.
 */
#include "shared/record.hpp"

#include <algorithm>
#include <cstring>

#include "shared/coords.hpp"
#include "shared/doc_text.hpp"
#include "shared/lines.hpp"
#include "shared/model_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace nm::record {

namespace ser = nm::series;

namespace {

// Decides what belongs to the kind's own table. Positions travel in the coordinate statements and
// links are computed, so row reading, insert, update and export all skip both.
bool is_column(const Field& f) { return f.form != Form::Coord && f.form != Form::Links; }
bool is_number(const Field& f) {
    return f.form == Form::Float || f.form == Form::Coord || f.form == Form::OptFloat;
}
bool is_optional(const Field& f) {
    return f.form == Form::OptText || f.form == Form::OptId || f.form == Form::OptWord || f.form == Form::OptFloat;
}

// One newline goes between statements and none at the ends: two parts "a" and "b" give "a\nb", and
// no parts give an empty text.
std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (!out.empty()) out += "\n";
        out += p;
    }
    return out;
}

std::string id_sql(const std::string& id) { return sql_literal(id); }

// One field of a stored row as the element dictionary holds it.
py::object read_value(const Field& f, py::handle raw, bool listing) {
    if (is_number(f)) {
        // A null number becomes None for an optional field, and in a listing for a field marked
        // null_in_listing. Any other null goes on to float_of, under the field's name.
        if (raw.is_none() && (f.form == Form::OptFloat || (listing && f.null_in_listing))) return py::none();
        return py::float_(ser::float_of(raw, f.name));
    }
    if (raw.is_none()) return py::none();
    return py::str(raw);
}

// The element dictionary of one row, the position and links filled in later
// (placeholders keep the schema order).
py::dict row_dict(const Kind& kind, py::handle row, bool listing) {
    py::dict out;
    for (const Field& f : kind.fields) {
        if (!is_column(f)) {
            out[f.name] = py::none();
            continue;
        }
        out[f.name] = read_value(f, ser::item(row, f.name), listing);
    }
    return out;
}

// Overwrites the None placeholders that row_dict left. Assigning to an existing key keeps its
// place in a Python dict, so the schema order survives.
void fill_node(py::dict& d, const coords::Coord& c, const std::vector<std::string>& links) {
    d["x"] = py::float_(c.x);
    d["y"] = py::float_(c.y);
    d["links"] = registry::to_pylist(links);
}

// The element dictionary of a node's row: the position is read (and a missing
// one stored) before the row's numbers convert, the links last.
py::dict node_dict(const Kind& kind, const std::string& project, const std::string& id, py::handle row,
                   bool listing) {
    coords::Coord c = coords::get_node_coord(project, id);
    py::dict out = row_dict(kind, row, listing);
    fill_node(out, c, registry::get_node_links(project, id));
    return out;
}

std::string type_of(const Kind& kind) { return sql_literal(kind.type_word); }

py::object first_op(py::handle cs) { return ser::first_operation(cs); }

// The undo list is the redo list mirrored: a node is added as registry row, table row, position,
// and taken back as position, table row, registry row. A link kind has no position statements.
// Keep both lists in step when a statement is added, because delete_of swaps them as they are.
DbChangeSet add_of(const Record& r) {
    std::vector<std::string> redo{registry_insert_sql(r), table_insert_sql(r)};
    std::vector<std::string> undo;
    if (r.kind->is_node()) {
        redo.push_back(coords::sql_insert_coord(r.id_text(), r.x(), r.y()));
        undo.push_back(coords::sql_delete_coord(r.id_text()));
    }
    undo.push_back(table_delete_sql(r));
    undo.push_back(registry_delete_sql(r));
    return ser::built(joined(redo), joined(undo), with_marker(API_ADD, r.as_dict()),
                      with_marker(API_DELETE, r.as_id_dict()));
}

// Needs a record holding the full stored row, not just the id: the undo inserts every column
// again, and for a node its position too.
DbChangeSet delete_of(const Record& r) {
    DbChangeSet add = add_of(r);
    // The delete is the add run backwards: its undo is the add's redo.
    return ser::built(add.undo_sql, add.redo_sql, with_marker(API_DELETE, r.as_id_dict()),
                      with_marker(API_ADD, r.as_dict()));
}

// For a node the table comes before the position; set_of reverses this list for the undo.
std::vector<std::string> update_statements(const Record& r) {
    std::vector<std::string> out{table_update_sql(r)};
    if (r.kind->is_node()) out.push_back(coords::sql_update_coord(r.id_text(), r.x(), r.y()));
    return out;
}

// old = the stored record; new = the stored mapping with every writable field
// that the operation holds taken from it, unconverted, then converted.
DbChangeSet set_of(const Kind& kind, py::handle op, py::dict stored) {
    // Converted before anything is merged, so a stored value that does not convert, or an empty
    // mapping for a missing row, fails here and no change is built.
    Record old_rec = make_record(kind, stored);
    // A copy, so that the caller's stored mapping stays as read.
    PyObject* copy = PyDict_Copy(stored.ptr());
    if (!copy) throw py::error_already_set();
    py::dict raw_new = py::reinterpret_steal<py::dict>(copy);
    py::dict sch = schema(kind);
    for (auto kv : sch) {
        py::str key = py::reinterpret_borrow<py::str>(kv.first);
        bool readonly = py::reinterpret_borrow<py::dict>(kv.second)["readonly"].cast<bool>();
        // The schema marks the key and the links read-only, so neither is ever taken from the
        // operation. With a stored x of 1.0 and y of 2.0, an operation holding the id and an x of
        // 5 gives a new record with x 5.0 and y 2.0. Operation keys outside the schema are never
        // looked at.
        if (!readonly && ser::has_key(op, key.cast<std::string>().c_str())) raw_new[key] = op[key];
    }
    Record new_rec = make_record(kind, raw_new);
    std::vector<std::string> redo = update_statements(new_rec);
    std::vector<std::string> undo = update_statements(old_rec);
    // Puts a node's position update ahead of its table update in the undo. With the single
    // statement of a link kind this changes nothing.
    std::reverse(undo.begin(), undo.end());
    return ser::built(joined(redo), joined(undo), with_marker(API_UPDATE, new_rec.as_dict()),
                      with_marker(API_UPDATE, old_rec.as_dict()));
}

// Gives an empty mapping when the id has no row, which execute tests by length. An id that is not
// a str is refused here.
py::dict stored_of(const Kind& kind, const std::string& project, py::handle id) {
    return get(kind, project, require_str(id, "id"));
}

std::string element_name(const Kind& kind, py::handle id) {
    return std::string(kind.type_word) + " " + py::str(id).cast<std::string>();
}

// The ends an add (every one) or an update (those it sets) gives a link must
// be nodes of the project: the import refuses a link that ends at a node no
// node section defines, so the project's own export would not read back.
void check_ends(const Kind& kind, const std::string& project, py::handle op, py::handle id) {
    for (const Field& f : kind.fields) {
        // A field the operation leaves out is skipped, so an update is judged by the ends it sets
        // and not by those already stored.
        if (f.form != Form::NodeId || !ser::has_key(op, f.name)) continue;
        std::string node = ser::text_of(ser::item(op, f.name), f.name);
        if (!registry::is_node(project, node))
            throw py::value_error(element_name(kind, id) + ": its " + f.name + " " + node +
                                  " is not a node of the project");
    }
}

// A node that links still end at stays: deleting it alone would leave them
// pointing at a node the export no longer writes. The delete cascade of the
// node removes those links with it.
void check_unlinked(const Kind& kind, py::dict stored) {
    // Only for a mapping read from a node kind, where get has replaced the "links" placeholder
    // with a list; for a link kind the key would be absent.
    py::list links = stored["links"];
    if (py::len(links) == 0) return;
    std::string names;
    for (auto l : links) names += (names.empty() ? "" : ", ") + py::str(l).cast<std::string>();
    // Chooses singular or plural wording. For junction J1 with links P1 and P2 the message says
    // "is an end of the links P1, P2" and "deletes them"; with P1 alone it says "the link P1" and
    // "deletes it".
    bool one = py::len(links) == 1;
    throw py::value_error(element_name(kind, stored["id"]) + " is an end of the link" + (one ? " " : "s ") + names +
                          "; delete_" + kind.type_word + "_cascade deletes " + (one ? "it" : "them") + " with the " +
                          kind.type_word);
}

}  // namespace

// Compares the characters, not the pointers, so a kind may spell the registry name with its own
// literal. The first argument is the member; before "::" the same word is looked up as a
// namespace, so the two do not clash.
bool Kind::is_node() const { return std::strcmp(registry, registry::T_NODE) == 0; }

// ---- schema and reads ----

py::dict schema(const Kind& kind) {
    py::dict out;
    for (size_t i = 0; i < kind.fields.size(); ++i) {
        const Field& f = kind.fields[i];
        const char* type = is_number(f) ? "float" : f.form == Form::Links ? "str_list" : "str";
        // The key is known by its position: field 0 is read-only, which is what stops set_of from
        // renaming an element. The optional flag covers all four Opt forms.
        out[f.name] = ser::descriptor(type, is_optional(f), i == 0 || f.form == Form::Links);
    }
    return out;
}

py::dict get(const Kind& kind, const std::string& project, const std::string& id) {
    py::object row =
        db::try_read(project, "select * from " + std::string(kind.table) + " where id = " + id_sql(id));
    // An empty mapping, not None, stands for a missing row. Callers rely on this: execute tests
    // the length, and build_set and build_delete fail on the absent id.
    if (row.is_none()) return py::dict();
    if (!kind.is_node()) return row_dict(kind, row, false);
    return node_dict(kind, project, id, row, false);
}

py::list get_all(const Kind& kind, const std::string& project) {
    py::object rows = db::read_all(project, "select * from " + std::string(kind.table));
    py::list out;
    if (rows.is_none()) return out;
    if (!kind.is_node()) {
        for (auto row : rows) out.append(row_dict(kind, row, true));
        return out;
    }
    // A kind with few nodes (tanks and reservoirs, mostly) reads each node's
    // position and links on its own; the batch reads below scan the whole
    // position and link tables, which only pays off for many nodes.
    constexpr size_t kFewNodes = 64;
    // With 64 rows each node is read on its own; from 65 on the batch reads take over. Both ways
    // must give the same mappings and store the same missing positions.
    if (py::len(rows) <= kFewNodes) {
        for (auto row : rows) out.append(node_dict(kind, project, py::str(ser::item(row, "id")), row, true));
        return out;
    }
    std::vector<py::dict> dicts;
    std::vector<std::string> ids;
    for (auto row : rows) {
        // The id is noted before the row converts, so a failing row is in the list as well. That
        // matches node_dict, which reads the position before it converts the numbers.
        ids.push_back(py::str(ser::item(row, "id")).cast<std::string>());
        try {
            dicts.push_back(row_dict(kind, row, true));
        } catch (...) {
            // Positions of the rows up to the failing one are stored as
            // reading them one by one would have stored them.
            coords::get_node_coords(project, ids);
            throw;
        }
    }
    // From here dicts, ids and cs are read by the same index, so positions must come back one per
    // id and in the order of ids.
    std::vector<coords::Coord> cs = coords::get_node_coords(project, ids);
    auto links = registry::get_all_node_links(project);
    static const std::vector<std::string> none;
    for (size_t i = 0; i < dicts.size(); ++i) {
        auto it = links.find(ids[i]);
        // A node without an entry in the link map gets an empty list.
        fill_node(dicts[i], cs[i], it == links.end() ? none : it->second);
        out.append(dicts[i]);
    }
    return out;
}

// ---- the record ----

std::string Record::id_text() const { return id().cast<std::string>(); }

double Record::number(size_t i) const { return values.at(i).cast<double>(); }

// add_of and update_statements reach a node's position through this, so each node kind needs
// number fields named "x" and "y". A kind without them ends in the logic_error, not in a host
// value error.
double Record::named(const char* field) const {
    for (size_t i = 0; i < kind->fields.size(); ++i)
        if (std::strcmp(kind->fields[i].name, field) == 0) return number(i);
    throw std::logic_error(std::string("no field ") + field);
}

std::string Record::sql(size_t i) const {
    const py::object& v = values.at(i);
    // Tested before the number case, because an OptFloat without a value holds None, which does
    // not cast to a double.
    if (v.is_none()) return "null";
    if (is_number(kind->fields.at(i))) return number_text(v.cast<double>());
    return sql_literal(str_of(v, kind->fields.at(i).name));
}

py::object Record::f_attr(size_t i) const {
    const Field& f = kind->fields.at(i);
    // An OptFloat goes the other way: its attribute is SQL text, so that a missing value can show
    // as the word null, just as for an optional text.
    if (is_number(f) && f.form != Form::OptFloat) return values.at(i);
    return py::str(sql(i));
}

// An optional field without a value still appears, as None. The undo operation of an update
// therefore also says which fields go back to having no value.
py::dict Record::as_dict() const {
    py::dict out;
    out["type"] = kind->type_word;
    for (size_t i = 0; i < kind->fields.size(); ++i)
        if (kind->fields[i].form != Form::Links) out[kind->fields[i].name] = values[i];
    return out;
}

py::dict Record::as_id_dict() const {
    py::dict out;
    out["type"] = kind->type_word;
    out["id"] = id();
    return out;
}

void check_ids(const Kind& kind, py::handle op, bool with_key) {
    // Without the key the loop starts at field 1: an update looks its id up and does not create
    // it. Word fields are checked here too. Number and plain text fields are left to make_record.
    for (size_t i = with_key ? 0 : 1; i < kind.fields.size(); ++i) {
        const Field& f = kind.fields[i];
        if (f.form == Form::Id || f.form == Form::OptId || f.form == Form::NodeId)
            check_id_item(op, f.name, f.form == Form::OptId);
        if (f.form == Form::Word || f.form == Form::OptWord) check_word_item(op, f.name, f.form == Form::OptWord);
    }
}

// Pushes exactly one value per field, in field order, because Record finds its values by field
// index. Conversion follows the same order, so when several fields are bad the first one decides
// the error.
Record make_record(const Kind& kind, py::handle input) {
    require_dict(input, "input");
    Record r{&kind, {}};
    r.values.reserve(kind.fields.size());
    for (const Field& f : kind.fields) {
        switch (f.form) {
            case Form::Links:
                // A placeholder that keeps the indexes of later fields right; links in the input
                // are ignored.
                r.values.push_back(py::none());
                break;
            case Form::Text:
            case Form::Id:
            case Form::NodeId:
            case Form::Word:
                r.values.push_back(py::str(ser::text_of(ser::item(input, f.name), f.name)));
                break;
            case Form::OptText:
            case Form::OptId:
            case Form::OptWord: {
                // Absent and None end up the same, as None, while an empty text stays a value of
                // its own. Both branches of the conditional are wrapped in py::object because they
                // need one common type.
                bool has = ser::has_key(input, f.name);
                py::object v = has ? ser::item(input, f.name) : py::none();
                r.values.push_back(v.is_none() ? py::object(py::none()) : py::object(py::str(v)));
                break;
            }
            case Form::Float:
            case Form::Coord:
                r.values.push_back(py::float_(ser::float_of(ser::item(input, f.name), f.name)));
                break;
            case Form::OptFloat: {
                // As for the optional texts, absent and None both mean no value; anything else has
                // to convert to a number.
                py::object v = ser::has_key(input, f.name) ? ser::item(input, f.name) : py::none();
                r.values.push_back(v.is_none() ? py::object(py::none())
                                               : py::object(py::float_(ser::float_of(v, f.name))));
                break;
            }
        }
    }
    return r;
}

void bind_record_class(py::module_& m, const char* cls, const Kind& kind) {
    const Kind* k = &kind;
    // module_local keeps this registration of Record inside the extension module, so that another
    // one can bind the same C++ type for its own kind without a clash.
    py::class_<Record> c(m, cls, py::module_local());
    c.def(py::init([k](py::object input) { return make_record(*k, input); }), py::arg("input"));
    c.def_property_readonly("type", [k](const Record&) { return py::str(k->type_word); });
    for (size_t i = 0; i < kind.fields.size(); ++i)
        if (kind.fields[i].form != Form::Links)
            c.def_property_readonly(kind.fields[i].name, [i](const Record& r) { return r.values.at(i); });
    c.def_property_readonly("f_type", [k](const Record&) { return py::str(type_of(*k)); });
    for (size_t i = 0; i < kind.fields.size(); ++i) {
        if (!is_column(kind.fields[i])) continue;
        std::string f = std::string("f_") + kind.fields[i].name;
        c.def_property_readonly(f.c_str(), [i](const Record& r) { return r.f_attr(i); });
    }
    c.def("as_dict", &Record::as_dict);
    c.def("as_id_dict", &Record::as_id_dict);
}

// ---- SQL statements ----

std::string registry_insert_sql(const Record& r) { return registry_insert_sql(*r.kind, r.id_text()); }

// Columns and values grow in the same pass, so the two lists always pair up. sql(i) already yields
// quoted text, number text or null.
std::string table_insert_sql(const Record& r) {
    std::vector<const char*> cols;
    std::vector<std::string> vals;
    for (size_t i = 0; i < r.kind->fields.size(); ++i) {
        if (!is_column(r.kind->fields[i])) continue;
        cols.push_back(r.kind->fields[i].name);
        vals.push_back(r.sql(i));
    }
    return insert_sql(r.kind->table, cols, vals);
}

std::string table_update_sql(const Record& r) {
    std::string out = "update " + std::string(r.kind->table) + " set ";
    bool first = true;
    // Starts after the key, which appears only in the where clause. The commas follow a flag, not
    // the index, because skipped position and link fields would otherwise leave stray ones. A pipe
    // whose one other column is status gives "update pipes set status = 'OPEN' where id = 'P1';".
    for (size_t i = 1; i < r.kind->fields.size(); ++i) {
        if (!is_column(r.kind->fields[i])) continue;
        if (!first) out += ", ";
        first = false;
        out += std::string(r.kind->fields[i].name) + " = " + r.sql(i);
    }
    return out + " where id = " + r.sql(0) + ";";
}

std::string table_delete_sql(const Record& r) {
    return "delete from " + std::string(r.kind->table) + " where id = " + r.sql(0) + ";";
}

std::string registry_delete_sql(const Record& r) {
    return "delete from " + std::string(r.kind->registry) + " where id = " + r.sql(0) + ";";
}

// ---- builders and executors ----

DbChangeSet build_add(const Kind& kind, py::handle name, py::handle cs) {
    // The name is only checked for its type here: an add is built from the operation alone and
    // reads nothing from the project.
    require_str(name, "name");
    py::object op = first_op(cs);
    check_ids(kind, op, true);
    return add_of(make_record(kind, op));
}

DbChangeSet build_set(const Kind& kind, py::handle name, py::handle cs) {
    std::string project = require_str(name, "name");
    py::object op = first_op(cs);
    check_ids(kind, op, false);
    // Unlike execute, nothing tests whether the row exists; an empty stored mapping fails inside
    // make_record.
    return set_of(kind, op, stored_of(kind, project, ser::item(op, "id")));
}

DbChangeSet build_delete(const Kind& kind, py::handle name, py::handle cs) {
    std::string project = require_str(name, "name");
    py::object op = first_op(cs);
    // The record comes from the stored row and not from the operation, which supplies only the id.
    // The undo can then bring back what was really there.
    return delete_of(make_record(kind, stored_of(kind, project, ser::item(op, "id"))));
}

py::object execute(const Kind& kind, Verb verb, py::handle name, py::handle cs) {
    std::string project = require_str(name, "name");
    py::object op = first_op(cs);
    // Refusals come in two kinds: an empty change set when there is nothing to act on or the id is
    // taken, and an exception when the input itself is unacceptable. Callers tell a quiet refusal
    // by the empty result.
    if (!ser::has_key(op, "id")) return py::cast(ChangeSet());
    // Runs before the first read, so a malformed id or word raises even when the element does not
    // exist. A delete skips it, as it writes none of the operation's values.
    if (verb != Verb::Delete) check_ids(kind, op, verb == Verb::Add);
    py::object id = ser::item(op, "id");
    py::dict stored = stored_of(kind, project, id);
    DbChangeSet built;
    switch (verb) {
        case Verb::Add:
            // One id, one registry row: an id that another kind of the same
            // family holds is refused like an existing record.
            if (py::len(stored) != 0) return py::cast(ChangeSet());
            // The cast relies on stored_of having refused any id that is not a str. The registry
            // is asked as well as the table: if J1 is registered as a tank, adding a junction J1
            // finds no junction row but still stops here.
            if (!registry::get_from(project, id.cast<std::string>(), kind.registry).is_none())
                return py::cast(ChangeSet());
            check_ends(kind, project, op, id);
            built = add_of(make_record(kind, op));
            break;
        case Verb::Set:
            if (py::len(stored) == 0) return py::cast(ChangeSet());
            // Follows the existence test, so an update of an unknown id gives the empty change set
            // even when its ends are wrong too.
            check_ends(kind, project, op, id);
            built = set_of(kind, op, stored);
            break;
        case Verb::Delete:
            if (py::len(stored) == 0) return py::cast(ChangeSet());
            if (kind.is_node()) check_unlinked(kind, stored);
            built = delete_of(make_record(kind, stored));
            break;
    }
    // The database is changed only here, after every check has passed and both SQL texts are
    // complete.
    return py::cast(db::execute_command(project, built));
}

std::string op_fields(const Kind& kind, bool with_key) {
    std::vector<std::string> names;
    for (size_t i = with_key ? 0 : 1; i < kind.fields.size(); ++i)
        if (kind.fields[i].form != Form::Links) names.push_back(kind.fields[i].name);
    return doc::quoted(names);
}

void bind_reads(py::module_& m, const Kind& kind) {
    const Kind* k = &kind;
    std::string w = kind.type_word;
    ser::bind_schema(m, w, [k] { return schema(*k); });
    // pybind11 copies the function name and the help text, so the temporary strings may end with
    // this statement. The pointer k is not copied data: the kind must stay alive as long as the
    // module.
    m.def(("get_" + w).c_str(),
          [k](py::object name, py::object id) {
              std::string project = require_str(name, "name");
              return get(*k, project, require_str(id, "id"));
          },
          py::arg("name"), py::arg("id"),
          ("Takes the project name and the " + doc::words(w) + " id; returns the " + doc::words(w) +
           " as a mapping of its schema's fields, or an empty mapping when there is none.")
              .c_str());
    m.def(("get_all_" + w + "s").c_str(), [k](py::object name) { return get_all(*k, require_str(name, "name")); },
          py::arg("name"), doc::listing(w).c_str());
}

void bind_changes(py::module_& m, const Kind& kind, const char* cls) {
    const Kind* k = &kind;
    std::string w = kind.type_word;
    bind_record_class(m, cls, kind);
    // One Pair describes one verb and feeds two bindings: the underscored builder, which only
    // returns the change, and the guarded writer, which runs it. The texts serve the help of both.
    struct Pair {
        const char* word;
        Verb verb;
        DbChangeSet (*build)(const Kind&, py::handle, py::handle);
        const char* verb_text;
        std::string op;
        std::string refused;
    };
    std::string kw = doc::words(w);
    std::string no_row = "when it has no \"id\" or there is no such " + kw;
    // The order of the list is the order of binding: set, add, delete. The Pairs live only for the
    // loop.
    for (const Pair& p :
         {Pair{"set", Verb::Set, build_set, "update", "the " + kw + "'s \"id\" and the fields to change among " +
                                                          op_fields(kind, false), no_row},
          Pair{"add", Verb::Add, build_add, "add", "the new " + kw + ": " + op_fields(kind, true),
               "when it has no \"id\" or that id is registered already"},
          Pair{"delete", Verb::Delete, build_delete, "delete", "the \"id\" of the " + kw, no_row}}) {
        // Copied out of the Pair because the lambdas outlive it; capturing p by reference would
        // leave them dangling.
        auto build = p.build;
        Verb verb = p.verb;
        m.def(("_" + std::string(p.word) + "_" + w).c_str(),
              [k, build](py::object name, py::object cs) { return build(*k, name, cs); }, py::arg("name"),
              py::arg("cs"), doc::builder(p.verb_text, w, p.op).c_str());
        // Goes through def_writer and not m.def, since execute reads the stored state and then
        // writes on the strength of it; the two must happen under the writer lock.
        def_writer(
            m, std::string(p.word) + "_" + w,
            [k, verb](py::object name, py::object cs) { return execute(*k, verb, name, cs); },
            doc::writer(p.verb_text, w, p.op, p.refused));
    }
}

ChangeSet unset_by(const Kind& kind, const std::string& project, const char* column, const std::string& value) {
    ChangeSet out;
    // The value is quoted as a literal, but the column goes into the statement as it is, so it
    // must be a column name fixed by the binding code and never host input.
    py::list rows = db::read_all(project, "select id from " + std::string(kind.table) + " where " + column +
                                              " = " + sql_literal(value));
    for (auto row : rows) {
        py::dict rec;
        rec["type"] = kind.type_word;
        rec["id"] = ser::item(row, "id");
        // The record names just the cleared column. When such an update goes through set_of, the
        // other fields come from the stored row and stay as they are.
        rec[column] = py::none();
        out.append(with_marker(API_UPDATE, rec));
    }
    return out;
}

void bind_unset(py::module_& m, const Kind& kind, const char* fn, const char* arg, const char* column) {
    const Kind* k = &kind;
    // The lambda keeps the pointers column and arg, not copies of their text, so callers must pass
    // strings that last as long as the module, such as literals.
    m.def(
        fn,
        [k, column, arg](py::object name, py::object value) {
            std::string project = require_str(name, "name");
            return unset_by(*k, project, column, require_str(value, arg));
        },
        py::arg("name"), py::arg(arg),
        ("Takes the project name and the " + std::string(arg) +
         " id; returns the change set (not executed) that sets \"" + column + "\" to None on every " +
         doc::words(kind.type_word) + " that names it.")
            .c_str());
}

// ---- model-file lines ----

std::vector<std::string> value_tokens(py::handle line) { return split_tokens(require_str(line, "line")); }

double number_token(const std::string& token) { return ser::token_float(token); }

std::string number_token_sql(const std::string& token) { return number_text(number_token(token)); }

// Python's own rule covers letters beyond ASCII and may change the length: "ß" becomes "SS". A
// bytewise C++ upper-casing would not do that.
std::string upper(const std::string& token) { return py::str(token).attr("upper")().cast<std::string>(); }

// The form that takes a Record ends up here, so adds from a record and callers with a bare id
// write the same statement.
std::string registry_insert_sql(const Kind& kind, const std::string& id) {
    return insert_sql(kind.registry, {"id", "type"}, {sql_literal(id), type_of(kind)});
}

std::string insert_sql(const char* table, const std::vector<const char*>& columns,
                       const std::vector<std::string>& values) {
    std::string cols, vals;
    for (size_t i = 0; i < columns.size(); ++i) {
        if (i) {
            cols += ", ";
            vals += ", ";
        }
        cols += columns[i];
        // The values must already be SQL text, as nothing is quoted here. Fewer values than
        // columns makes at() throw; surplus values are ignored.
        vals += values.at(i);
    }
    return "insert into " + std::string(table) + " (" + cols + ") values (" + vals + ");";
}

std::string stored_text(py::handle value) {
    // Without this test a null would be written as the word None.
    if (value.is_none()) return "";
    return py::str(value).cast<std::string>();
}

py::list export_rows(const Kind& kind, py::handle name, const std::function<std::string(py::dict)>& line) {
    std::string project = require_str(name, "name");
    py::list out;
    for (auto row : db::read_all(project, "select * from " + std::string(kind.table)))
        out.append(py::str(line(py::reinterpret_borrow<py::dict>(row))));
    return out;
}

std::string plain_line(const Kind& kind, py::dict row) {
    std::string out;
    for (const Field& f : kind.fields)
        if (is_column(f)) out += stored_text(ser::item(row, f.name)) + " ";
    return out + ";";
}

// The plain section lines straight from the query result: the same text as
// plain_line on the row mappings, without making a host value per cell.
py::list export_plain_rows(const Kind& kind, py::handle name) {
    std::string project = require_str(name, "name");
    PgResult res = db::query(project, "select * from " + std::string(kind.table));
    std::vector<int> cols;
    for (const Field& f : kind.fields) {
        if (!is_column(f)) continue;
        // Columns are found by name because "select *" returns them in table order, while the line
        // needs schema order. The lookup is done once, before the rows.
        int c = PQfnumber(res.raw(), f.name);
        // PQfnumber gives -1 for an unknown name. The KeyError arises even when the table has no
        // rows.
        if (c < 0) throw py::key_error(f.name);
        cols.push_back(c);
    }
    py::list out(res.rows());
    std::string line;
    for (int r = 0; r < res.rows(); ++r) {
        line.clear();
        for (int c : cols) {
            // A null adds no text but the blank below still follows, which keeps the line equal to
            // the one from plain_line.
            if (!res.is_null(r, c)) line += res.host_text(r, c);
            line += ' ';
        }
        line += ';';
        // A null error mode means strict decoding, so bytes that are not valid UTF-8 raise the
        // host's error and are not replaced.
        PyObject* s = PyUnicode_DecodeUTF8(line.data(), static_cast<Py_ssize_t>(line.size()), nullptr);
        if (!s) throw py::error_already_set();
        // The list was created at full length with empty slots. PyList_SET_ITEM takes over the
        // reference to s, so s must not be released here, and each slot is filled exactly once.
        PyList_SET_ITEM(out.ptr(), r, s);
    }
    return out;
}

void bind_export(py::module_& m, const Kind& kind, std::function<std::string(py::dict)> line) {
    const Kind* k = &kind;
    std::string fn = "netexport_" + std::string(kind.type_word);
    // An empty function selects the path straight from the query result. Its output must stay the
    // same as export_rows with plain_line, so a change to the line format has to be made in both.
    if (!line) {
        m.def(fn.c_str(), [k](py::object name) { return export_plain_rows(*k, name); }, py::arg("name"),
              doc::export_lines(kind.type_word).c_str());
        return;
    }
    // line is captured by value, so the bound function keeps its own copy after this call returns.
    m.def(fn.c_str(), [k, line](py::object name) { return export_rows(*k, name, line); }, py::arg("name"),
          doc::export_lines(kind.type_word).c_str());
}

void bind_neighbours(py::module_& m, const Kind& kind) {
    // Comes first, because the next line takes its names from api.database.
    ensure_database_module();
    ser::bind_public_names(m, "api.database");
    if (kind.is_node()) {
        ser::bind_public_names(m, "api.elemquery");
        ser::bind_public_names(m, "api.nodeplaces");
    } else {
        // A link kind has the module imported but gets none of its names.
        py::module_::import("api.elemquery");
    }
}

}  // namespace nm::record
