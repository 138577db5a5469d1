/*
 * Turns the description of a one-table attachment into its records, SQL texts, change sets and
 * Python functions. An operation has its ids and words checked, is joined with the stored row
 * where one is needed, becomes a Record, and is then written out as forward and undo SQL with
 * matching forward and undo operations. Position i of a record's values belongs to position i of
 * its kind's fields, and position 0 is the key; the loops that start at 1 rely on this to leave
 * the key out. The builders only compose a change set, while the bound writers also execute it.
 */
#include "shared/attach_record.hpp"

#include "shared/doc_text.hpp"
#include "shared/lines.hpp"
#include "shared/model_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/record.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace nm::attach {

namespace ser = nm::series;

namespace {

// Decides both the conversion and the SQL form: these forms are held as str and written as quoted
// literals, while Float and OptFloat are held as float and written as bare numbers. A new text
// form must be added here or it would be converted as a number.
bool is_text(Form f) {
    return f == Form::Text || f == Form::OptText || f == Form::Id || f == Form::OptId || f == Form::Word ||
           f == Form::OptWord;
}
bool is_optional(Form f) {
    return f == Form::OptText || f == Form::OptId || f == Form::OptWord || f == Form::OptFloat;
}
bool is_id(Form f) { return f == Form::Id || f == Form::OptId; }
bool is_word(Form f) { return f == Form::Word || f == Form::OptWord; }

// The id and word fields the operation holds (the key only when `with_key`),
// checked before anything is read or built.
void check_ids(const Kind& kind, py::handle op, bool with_key) {
    // Position 0 is the key, so starting at 1 skips it for an update, where the key only names a
    // row to look up.
    for (size_t i = with_key ? 0 : 1; i < kind.fields.size(); ++i) {
        const Field& f = kind.fields[i];
        if (is_id(f.form)) check_id_item(op, f.name, f.form == Form::OptId);
        if (is_word(f.form)) check_word_item(op, f.name, f.form == Form::OptWord);
        // The owner text below serves only the two keyword checks, so fields with neither rule
        // stop here.
        if (f.words.empty() && !f.no_number) continue;
        std::string owner = kind.type_word;
        // Names the record the word belongs to, for example "mixing T1", or just the type word
        // when the operation has no key.
        if (ser::has_key(op, kind.key().name))
            owner += " " + py::str(ser::item(op, kind.key().name)).cast<std::string>();
        if (!f.words.empty()) check_word_among(op, f.name, f.words, owner);
        if (f.no_number) check_word_not_number(op, f.name, owner);
    }
}

// Converts one field of a mapping. For an optional form, an absent key and an explicit None both
// give None; for a required form the lookup itself raises on an absent key. An optional text takes
// str() of whatever it is given, so the number 5 becomes "5".
py::object convert(const Field& f, py::handle input) {
    if (is_optional(f.form)) {
        if (!ser::has_key(input, f.name)) return py::none();
        py::object v = ser::item(input, f.name);
        if (v.is_none()) return py::none();
        if (is_text(f.form)) return py::str(v);
        return py::float_(ser::float_of(v, f.name));
    }
    py::object v = ser::item(input, f.name);
    if (is_text(f.form)) return py::str(ser::text_of(v, f.name));
    return py::float_(ser::float_of(v, f.name));
}

// A stored column as the element dictionary holds it.
py::object from_row(const Field& f, py::handle row) {
    // Unlike an input mapping, a row is expected to have every column of the kind, so optional
    // fields are tested for None but not for absence. A null in a required column goes on to the
    // conversion and is refused there.
    py::object v = ser::item(row, f.name);
    if (is_optional(f.form) && v.is_none()) return py::none();
    if (is_text(f.form)) return py::str(ser::text_of(v, f.name));
    return py::float_(ser::float_of(v, f.name));
}

}  // namespace

// None is tested before the form, so a missing text becomes the bare word null and not a quoted
// literal.
std::string Record::sql(size_t i) const {
    const py::object& v = values.at(i);
    if (v.is_none()) return "null";
    if (is_text(kind->fields[i].form)) return sql_literal(str_of(v, kind->fields[i].name));
    return number_text(v.cast<double>());
}

py::object Record::f_attr(size_t i) const {
    const py::object& v = values.at(i);
    // Only a number that is present is handed out as a float. A None falls through and gives the
    // text "null", even for a kind that asks for floats.
    if (!is_text(kind->fields[i].form) && kind->f_number_is_float && !v.is_none()) return v;
    return py::str(sql(i));
}

// The key does not count: a record of "J1" with all other fields None holds no value, which is
// what makes rewrite_sql leave out the insert.
bool Record::has_value() const {
    for (size_t i = 1; i < values.size(); ++i)
        if (!values[i].is_none()) return true;
    return false;
}

py::dict Record::as_dict() const {
    py::dict d;
    d["type"] = kind->type_word;
    for (size_t i = 0; i < values.size(); ++i) d[kind->fields[i].name] = values[i];
    return d;
}

py::dict Record::as_id_dict() const {
    py::dict d;
    d["type"] = kind->type_word;
    d[kind->key().name] = key();
    return d;
}

// The record keeps a pointer to the kind, not a copy, so the kind must outlive it. Values are
// pushed in field order, which gives the index match the SQL texts depend on.
Record make_record(const Kind& kind, py::handle input) {
    Record r;
    r.kind = &kind;
    for (const Field& f : kind.fields) r.values.push_back(convert(f, input));
    return r;
}

py::dict schema(const Kind& kind) {
    py::dict s;
    bool first = true;
    for (const Field& f : kind.fields) {
        // Only the first field, the key, gets the read-only flag.
        s[f.name] = ser::descriptor(is_text(f.form) ? "str" : "float", is_optional(f.form), first);
        first = false;
    }
    return s;
}

std::string select_sql(const Kind& kind, const std::string& key_text) {
    return std::string("select * from ") + kind.table + " where " + kind.key().name + " = " + sql_literal(key_text);
}

// Copies just the kind's own fields, so further columns that the select * brings back are dropped.
py::object read_row(const Kind& kind, const std::string& project, const std::string& key_text) {
    py::object row = db::try_read(project, select_sql(kind, key_text));
    if (row.is_none()) return row;
    py::dict d;
    for (const Field& f : kind.fields) d[f.name] = from_row(f, row);
    return d;
}

// Gives an owner without a row the same shape as one with a row, so an update can start from it as
// if every value had been cleared.
py::dict read_or_empty(const Kind& kind, const std::string& project, py::handle key) {
    py::object row = read_row(kind, project, require_str(key, kind.key().name));
    if (!row.is_none()) return row;
    py::dict d;
    d[kind.key().name] = key;
    for (size_t i = 1; i < kind.fields.size(); ++i) d[kind.fields[i].name] = py::none();
    return d;
}

Merged merged_update(const Kind& kind, py::handle op, py::dict stored_once, py::dict stored_twice) {
    // The old record is converted before the loop writes into stored_twice. This order matters
    // because both arguments may refer to one dictionary, and the undo would otherwise carry the
    // new values.
    Merged m{make_record(kind, stored_once), Record{}};
    // Starts after the key, so an operation cannot rename the row. With stored {k: "J1", a: 1, b:
    // 2} and an operation {k: "J1", b: None}, a stays 1 because it is absent, and b becomes None
    // because it is present.
    for (size_t i = 1; i < kind.fields.size(); ++i) {
        const char* f = kind.fields[i].name;
        if (ser::has_key(op, f)) stored_twice[f] = ser::item(op, f);
    }
    // Converting the joined mapping again applies the field rules to the new values, so a None
    // given for a required field is refused here.
    m.new_rec = make_record(kind, stored_twice);
    return m;
}

// Columns and values are built in one loop so that they stay in step. A None is written as null
// rather than left out.
std::string insert_sql(const Record& r) {
    std::string cols, vals;
    for (size_t i = 0; i < r.values.size(); ++i) {
        if (i) {
            cols += ", ";
            vals += ", ";
        }
        cols += r.kind->fields[i].name;
        vals += r.sql(i);
    }
    return std::string("insert into ") + r.kind->table + " (" + cols + ") values (" + vals + ");";
}

std::string delete_sql(const Record& r) {
    return std::string("delete from ") + r.kind->table + " where " + r.kind->key().name + " = " + r.sql(0) + ";";
}

// Sets every field after the key, changed or not, so the record must be a complete merged one. A
// record {k: "J1", a: None, b: "x"} gives "set a = null, b = 'x' where k = 'J1'". The kind needs
// at least one field besides the key, or the set list would be empty.
std::string update_sql(const Record& r) {
    std::string set;
    for (size_t i = 1; i < r.values.size(); ++i) {
        if (i > 1) set += ", ";
        set += std::string(r.kind->fields[i].name) + " = " + r.sql(i);
    }
    return std::string("update ") + r.kind->table + " set " + set + " where " + r.kind->key().name + " = " + r.sql(0) +
           ";";
}

// The delete comes first so the insert never adds a second row beside the old one, and it changes
// nothing when there was no row. For an owner that had no row, the undo text is the delete alone,
// which takes away what the forward text inserted.
std::string rewrite_sql(const Record& r) {
    std::string sql = delete_sql(r);
    if (r.has_value()) sql += "\n" + insert_sql(r);
    return sql;
}

py::dict cascade_op(const Kind& kind, const char* marker, py::handle key, bool clear_values) {
    py::dict d;
    d["type"] = kind.type_word;
    d[kind.key().name] = key;
    // The None entries are written out because an update reads an absent field as "keep the stored
    // value"; only a None that is present clears it.
    if (clear_values)
        for (size_t i = 1; i < kind.fields.size(); ++i) d[kind.fields[i].name] = py::none();
    return with_marker(marker, d);
}

void bind_record_class(py::module_& m, const char* cls, const Kind& kind, bool with_id_dict) {
    // The functions bound below hold this pointer after the call returns, so the kind must live as
    // long as the module does.
    const Kind* k = &kind;
    py::class_<Record> c(m, cls, py::module_local());
    c.def(py::init([k](py::object input) {
              require_dict(input, "input");
              return make_record(*k, input);
          }),
          py::arg("input"));
    c.def_property_readonly("type", [k](const Record&) { return py::str(k->type_word); });
    for (size_t i = 0; i < kind.fields.size(); ++i) {
        c.def_property_readonly(kind.fields[i].name, [i](const Record& r) { return r.values.at(i); });
    }
    c.def_property_readonly("f_type", [k](const Record&) { return py::str(sql_literal(k->type_word)); });
    for (size_t i = 0; i < kind.fields.size(); ++i) {
        std::string f = std::string("f_") + kind.fields[i].name;
        c.def_property_readonly(f.c_str(), [i](const Record& r) { return r.f_attr(i); });
    }
    c.def("as_dict", &Record::as_dict);
    if (with_id_dict) c.def("as_id_dict", &Record::as_id_dict);
}

// The empty mapping is how callers see that there is no row: admitted takes its length, and
// make_record raises on the required key it lacks.
py::dict read_or_none(const Kind& kind, const std::string& project, py::handle key) {
    py::object row = read_row(kind, project, require_str(key, kind.key().name));
    return row.is_none() ? py::dict() : py::dict(row);
}

namespace {

using Reader = py::dict (*)(const Kind&, const std::string&, py::handle);
using Statement = std::string (*)(const Record&);

// An update of the stored record (read with `read`) by the first operation:
// forward SQL from the merged record, undo SQL from the stored one.
// A set-only attachment writes a row for the key it is given: the key is
// checked as well (`with_key`).
DbChangeSet update_of(const Kind& kind, py::handle name, py::handle cs, Reader read, Statement sql, bool with_key) {
    std::string project = require_str(name, "name");
    // Later operations in the change set are not looked at.
    py::object op = ser::first_operation(cs);
    check_ids(kind, op, with_key);
    py::dict stored = read(kind, project, ser::item(op, kind.key().name));
    // py::dict(stored) makes a second reference to the same dictionary, not a copy; merged_update
    // allows for this by converting the old record first.
    Merged m = merged_update(kind, op, stored, py::dict(stored));
    // The order is forward SQL, undo SQL, forward operation, undo operation. Both operations carry
    // the full record, so either can be replayed without knowing which fields were changed.
    return ser::built(sql(m.new_rec), sql(m.old_rec), with_marker(API_UPDATE, m.new_rec.as_dict()),
                      with_marker(API_UPDATE, m.old_rec.as_dict()));
}

// get_<word>_schema(name) and get_<word>(name, <key>) through `read`;
// `absent` says what the read gives for a key without a row.
void bind_reads(py::module_& m, const Kind& kind, Reader read, const char* absent) {
    const Kind* k = &kind;
    std::string w = kind.type_word;
    ser::bind_schema(m, w, [k] { return schema(*k); });
    m.def(("get_" + w).c_str(),
          [k, read](py::object name, py::object id) { return read(*k, require_str(name, "name"), id); },
          py::arg("name"), py::arg(kind.key().name),
          ("Takes the project name and the " + std::string(kind.key().name) + " id; returns its " + doc::words(w) +
           " as a mapping of the schema's fields, or " + absent + " when it has none.")
              .c_str());
}

// The quoted field names of `kind`, the key first only `with_key`.
std::string field_list(const Kind& kind, bool with_key) {
    std::vector<std::string> names;
    for (size_t i = with_key ? 0 : 1; i < kind.fields.size(); ++i) names.push_back(kind.fields[i].name);
    return doc::quoted(names);
}

}  // namespace

// Starting from read_or_empty lets an owner without a row be set. The key is checked as well,
// since this path may write a new row under it.
DbChangeSet build_rewrite(const Kind& kind, py::handle name, py::handle cs) {
    return update_of(kind, name, cs, read_or_empty, rewrite_sql, true);
}

// Reads nothing from the database, so it does not notice a row already stored under the key; that
// test belongs to the bound add function. The undo needs the key alone.
DbChangeSet build_add(const Kind& kind, py::handle name, py::handle cs) {
    require_str(name, "name");
    py::object op = ser::first_operation(cs);
    require_dict(op, "input");
    check_ids(kind, op, true);
    Record r = make_record(kind, op);
    return ser::built(insert_sql(r), delete_sql(r), with_marker(API_ADD, r.as_dict()),
                      with_marker(API_DELETE, r.as_id_dict()));
}

// With read_or_none, a key without a row leaves an empty mapping, and converting it raises on the
// required key field instead of producing an update that touches nothing.
DbChangeSet build_update(const Kind& kind, py::handle name, py::handle cs) {
    return update_of(kind, name, cs, read_or_none, update_sql, false);
}

// The operation needs only the key. The whole stored row is read first because the undo has to
// insert every value again.
DbChangeSet build_delete(const Kind& kind, py::handle name, py::handle cs) {
    std::string project = require_str(name, "name");
    py::object op = ser::first_operation(cs);
    Record old = make_record(kind, read_or_none(kind, project, ser::item(op, kind.key().name)));
    return ser::built(delete_sql(old), insert_sql(old), with_marker(API_DELETE, old.as_id_dict()),
                      with_marker(API_ADD, old.as_dict()));
}

ChangeSet cascade_of_owner(const Kind& kind, py::handle name, py::handle key, const char* marker) {
    std::string project = require_str(name, "name");
    std::string key_text = require_str(key, kind.key().name);
    if (db::try_read(project, select_sql(kind, key_text)).is_none()) return ChangeSet();
    // The marker is compared by content, since two equal C strings need not share an address. An
    // update marker adds a None for each value, while any other marker leaves the key alone in the
    // operation.
    return ChangeSet(cascade_op(kind, marker, key, std::string(marker) == API_UPDATE));
}

void bind_set_only(py::module_& m, const Kind& kind, const char* cls) {
    const Kind* k = &kind;
    std::string w = kind.type_word;
    bind_reads(m, kind, read_or_empty, "the key with every other field None");
    bind_record_class(m, cls, kind, false);
    std::string op = doc::quoted({kind.key().name}) + " (the " + kind.key().name +
                     " id) and the fields to change among " + field_list(kind, false) +
                     " (no value left removes the stored rows)";
    m.def(("_set_" + w).c_str(), [k](py::object name, py::object cs) { return build_rewrite(*k, name, cs); },
          py::arg("name"), py::arg("cs"), doc::builder("replace", w, op).c_str());
    def_writer(
        m, "set_" + w,
        [k](py::object name, py::object cs) {
            // There is no admission test on this path: an owner without a row is a normal case
            // that the rewrite handles.
            DbChangeSet built = build_rewrite(*k, name, cs);
            return db::execute_command(require_str(name, "name"), built);
        },
        doc::writer("replace", w, op, ""));
}

void bind_owner_cascade(py::module_& m, const Kind& kind, const char* marker) {
    const Kind* k = &kind;
    const char* key = kind.key().name;
    // The function name is put together from the kind, so type word "emitter" with key "junction"
    // would give delete_emitter_by_junction.
    m.def(("delete_" + std::string(kind.type_word) + "_by_" + key).c_str(),
          [k, marker](py::object name, py::object id) { return cascade_of_owner(*k, name, id, marker); },
          py::arg("name"), py::arg(key),
          ("Takes the project name and the " + std::string(key) + " id; returns the change set (not executed) that " +
           (std::string(marker) == API_UPDATE ? "clears" : "deletes") + " the " + std::string(key) + "'s " +
           doc::words(kind.type_word) + ", empty when it has none.")
              .c_str());
}

void bind_key_number_lines(py::module_& m, const Kind& kind) {
    const Kind* k = &kind;
    std::string w = kind.type_word;
    m.def(("netimport_" + w).c_str(),
          [k](py::object line) {
              auto tokens = split_tokens(require_str(line, "line"));
              std::string key = token_at(tokens, 0, k->type_word, k->fields[0].name);
              const std::string& number = token_at(tokens, 1, k->type_word, k->fields[1].name);
              // Values are placed by position, key then number, without going through make_record.
              // A line "J1 2.5" fills fields 0 and 1 with "J1" and 2.5, and tokens after the
              // second are not read. A kind with more fields would get an insert that names only
              // its first two columns.
              Record r{k, {py::str(key), py::float_(ser::token_float(number))}};
              return insert_sql(r);
          },
          py::arg("line"), doc::import_line(w).c_str());
    m.def(("netexport_" + w).c_str(), [k](py::object name) { return export_lines(*k, name); }, py::arg("name"),
          doc::export_lines(w).c_str());
}

py::list export_lines(const Kind& kind, py::handle name) {
    PgResult r = db::query(require_str(name, "name"), std::string("select * from ") + kind.table);
    std::vector<int> cols;
    // Columns are found by name once, before the rows are walked, so the lines follow the kind's
    // field order whatever the order of the table's columns.
    for (const Field& f : kind.fields) cols.push_back(PQfnumber(r.raw(), f.name));
    py::list out;
    for (int i = 0; i < r.rows(); ++i) {
        std::string line;
        for (size_t c = 0; c < cols.size(); ++c) line += (c ? " " : "") + record::stored_text(r.value(i, cols[c]));
        out.append(py::str(line));
    }
    return out;
}

namespace {

using Build = DbChangeSet (*)(const Kind&, py::handle, py::handle);

// Whether the executor may go on to build: see Guard.
bool admitted(const Kind& kind, const std::string& project, py::handle cs, Guard guard, bool is_add) {
    py::object op = ser::first_operation(cs);
    const char* key = kind.key().name;
    if (guard == Guard::AddOnly) {
        // A missing or None key is let through on purpose: the build that follows raises the
        // proper error, where a refusal here would return an empty change set without a word.
        if (!is_add || !ser::has_key(op, key)) return true;
        py::object id = ser::item(op, key);
        if (id.is_none()) return true;
        return db::try_read(project, select_sql(kind, ser::text_of(id, key))).is_none();
    }
    if (!ser::has_key(op, key)) return false;
    bool present = py::len(read_or_none(kind, project, ser::item(op, key))) != 0;
    // An add needs the row to be absent, an update or delete needs it present. For a stored key,
    // present is true, so an add gives true != true and is refused, while a delete gives true !=
    // false and goes on.
    return present != is_add;
}

}  // namespace

void bind_explicit(py::module_& m, const Kind& kind, const char* cls, Guard guard) {
    const Kind* k = &kind;
    std::string w = kind.type_word;
    bind_reads(m, kind, read_or_none, "an empty mapping");
    bind_record_class(m, cls, kind, true);
    struct Verb {
        const char* word;
        Build build;
        bool is_add;
        const char* verb_text;
        std::string op;
    };
    std::string key = doc::quoted({kind.key().name});
    for (const Verb& v :
         {Verb{"set", build_update, false, "update",
               key + " (the " + kind.key().name + " id) and the fields to change among " + field_list(kind, false)},
          Verb{"add", build_add, true, "add", "the new " + doc::words(w) + ": " + field_list(kind, true)},
          Verb{"delete", build_delete, false, "delete",
               key + ", the " + kind.key().name + " whose " + doc::words(w) + " goes"}}) {
        std::string builder = "_" + std::string(v.word) + "_" + w;
        // Copied out of v because the list of verbs is gone once the loop ends, while the bound
        // functions live on; they capture these copies by value.
        Build build = v.build;
        bool is_add = v.is_add;
        std::string that = "that " + std::string(kind.key().name) + (is_add ? " has one already" : " has none");
        // This text describes the guard in the function's help and must be kept in step with
        // admitted. Under AddOnly only the add has a refusal to describe.
        std::string refused =
            guard == Guard::All ? "when it has no " + key + " or " + that : (is_add ? "when " + that : "");
        m.def(
            builder.c_str(), [k, build](py::object name, py::object cs) { return build(*k, name, cs); },
            py::arg("name"), py::arg("cs"), doc::builder(v.verb_text, w, v.op).c_str());
        // Dropping the leading underscore gives the executing name, so "_set_source" builds and
        // "set_source" builds and runs.
        def_writer(
            m, builder.substr(1),
            [k, build, is_add, guard](py::object name, py::object cs) -> py::object {
                std::string project = require_str(name, "name");
                // Runs before the admission test so that a malformed id or word raises an error
                // instead of being hidden behind an empty change set. A delete is skipped because
                // it stores no new text, and the key is checked only for an add, which is the verb
                // that writes it.
                if (build != build_delete) check_ids(*k, ser::first_operation(cs), is_add);
                if (!admitted(*k, project, cs, guard, is_add)) return py::cast(ChangeSet());
                DbChangeSet built = build(*k, name, cs);
                return py::cast(db::execute_command(project, built));
            },
            doc::writer(v.verb_text, w, v.op, refused));
    }
}

}  // namespace nm::attach
