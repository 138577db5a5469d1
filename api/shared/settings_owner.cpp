/*
 * Gives Python the read, update, delete and unset functions for settings that share an owner but
 * sit in separate tables, all driven by a Kind that lists those tables. An update merges the
 * operation over what get reads, makes a Record of the old and of the new state, and has
 * rewrite_sql turn them into undo and redo. delete_by_owner and unset_by execute nothing: they
 * return change sets of update records in which None marks a setting to clear.
 */
#include "shared/settings_owner.hpp"

#include "shared/model_text.hpp"
#include "shared/doc_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace nm::owner {

namespace ser = nm::series;

namespace {

// A set value as the record keeps it: a double, or the text form.
py::object converted(const Field& f, py::handle value) {
    // None has to be caught before the conversions, since py::str would give the text "None" and
    // turn an unset setting into a set one.
    if (value.is_none()) return py::none();
    if (f.form == Form::Float) return py::float_(ser::float_of(value, f.key));
    return py::str(value);
}

// A stored column as the reader gives it.
py::object stored(const Field& f, py::handle row) {
    // No row and a row with a null column both come out as None, so a rewrite drops such a null
    // row instead of inserting it again.
    if (row.is_none()) return py::none();
    return converted(f, ser::item(row, f.column));
}

py::dict update_record(py::handle fields) { return with_marker(API_UPDATE, fields); }

}  // namespace

py::dict schema(const Kind& kind) {
    py::dict out;
    out[kind.owner] = ser::descriptor("str", false, true);
    for (const Field& f : kind.fields) out[f.key] = ser::descriptor(f.form == Form::Float ? "float" : "str", true, false);
    return out;
}

std::string select_sql(const Kind& kind, const Field& field, const std::string& owner_id) {
    // Just the id is quoted; the table and column names go in as they stand, so a Kind must be
    // made of fixed names. With owner pump and id P'1 the condition reads pump = 'P''1'.
    return std::string("select * from ") + field.table + " where " + kind.owner + " = " + sql_literal(owner_id);
}

py::dict get(const Kind& kind, const std::string& project, py::handle owner_id) {
    std::string id = require_str(owner_id, kind.owner);
    py::dict out;
    out[kind.owner] = owner_id;
    for (const Field& f : kind.fields) out[f.key] = stored(f, db::try_read(project, select_sql(kind, f, id)));
    return out;
}

py::str Record::f_type() const { return py::str(sql_literal(kind->type_word)); }
py::str Record::f_owner() const { return py::str(sql_literal(owner)); }

std::string Record::sql(size_t i) const {
    const py::object& v = values.at(i);
    if (v.is_none()) return "null";
    if (kind->fields[i].form == Form::Float) return number_text(v.cast<double>());
    return sql_literal(str_of(v, kind->fields[i].key));
}

py::object Record::f_attr(size_t i) const {
    const py::object& v = values.at(i);
    // A price of 10.0 comes out as the double when number_forms_as_text is false and as the text
    // "10.0" when it is true; an unset one gives the text "null" in both cases.
    if (!v.is_none() && kind->fields[i].form == Form::Float && !kind->number_forms_as_text) return v;
    return py::str(sql(i));
}

py::dict Record::as_dict() const {
    py::dict out;
    out["type"] = kind->type_word;
    out[kind->owner] = owner;
    for (size_t i = 0; i < kind->fields.size(); ++i) out[kind->fields[i].key] = values[i];
    return out;
}

std::string Record::rewrite_sql() const {
    std::string lit = sql_literal(owner), out;
    // The owner's rows go from each table, also for unset settings: that delete is what clears a
    // setting, and it keeps the inserts below from adding a second row.
    for (const Field& f : kind->fields) {
        if (!out.empty()) out += "\n";
        out += std::string("delete from ") + f.table + " where " + kind->owner + " = " + lit + ";";
    }
    for (size_t i = 0; i < kind->fields.size(); ++i) {
        if (values[i].is_none()) continue;
        const Field& f = kind->fields[i];
        // With owner P1 and a price of 10.0 this adds the line: insert into energy_pump_price
        // (pump, price) values ('P1', 10.0);
        out += std::string("\ninsert into ") + f.table + " (" + kind->owner + ", " + f.column + ") values (" + lit +
               ", " + sql(i) + ");";
    }
    return out;
}

Record make_record(const Kind& kind, py::handle input) {
    py::dict in = require_dict(input, "input");
    Record r;
    r.kind = &kind;
    r.owner = text_form(ser::item(in, kind.owner), kind.owner);
    // A missing key counts as unset just like None, and keys the Kind does not list are ignored.
    for (const Field& f : kind.fields)
        r.values.push_back(in.contains(f.key) ? converted(f, in[f.key]) : py::none());
    return r;
}

DbChangeSet build_set(const Kind& kind, py::handle name, py::handle cs) {
    std::string project = require_str(name, "name");
    py::object new_dict = ser::first_operation(cs);
    // The ids are checked before the stored settings are read, so a refused operation costs no
    // query here.
    check_id_item(new_dict, kind.owner, false);
    for (const Field& f : kind.fields)
        if (f.form == Form::Text) check_id_item(new_dict, f.key, true);
    py::object id = ser::item(new_dict, kind.owner);
    py::dict stored_settings = get(kind, project, id);
    Record old_record = make_record(kind, stored_settings);
    // The stored state once more, overwritten by the fields the operation gives.
    py::dict raw_new = stored_settings.attr("copy")();
    // A field the operation leaves out keeps its stored value, while one given as None is cleared.
    // With just a price and a pattern stored, an operation giving pattern None leaves one insert,
    // that of the price.
    for (const Field& f : kind.fields)
        if (ser::has_key(new_dict, f.key)) raw_new[f.key] = ser::item(new_dict, f.key);
    Record new_record = make_record(kind, raw_new);
    return ser::built(new_record.rewrite_sql(), old_record.rewrite_sql(), update_record(new_record.as_dict()),
                      update_record(old_record.as_dict()));
}

py::object delete_by_owner(const Kind& kind, py::handle name, py::handle owner_id) {
    std::string project = require_str(name, "name");
    std::string id = require_str(owner_id, kind.owner);
    bool any = false;
    for (const Field& f : kind.fields)
        if (!db::try_read(project, select_sql(kind, f, id)).is_none()) any = true;
    if (!any) return py::cast(ChangeSet());
    py::dict fields;
    fields["type"] = kind.type_word;
    fields[kind.owner] = owner_id;
    for (const Field& f : kind.fields) fields[f.key] = py::none();
    return py::cast(ChangeSet(update_record(fields)));
}

py::object unset_by(const Kind& kind, size_t field, py::handle name, py::handle value) {
    std::string project = require_str(name, "name");
    const Field& by = kind.fields.at(field);
    std::string v = require_str(value, by.key);
    ChangeSet out;
    py::list rows = db::read_all(project, std::string("select * from ") + by.table + " where " + by.column + " = " +
                                              sql_literal(v));
    for (auto row : rows) {
        py::object id = ser::item(row, kind.owner);
        std::string id_text = py::str(id).cast<std::string>();
        py::dict fields;
        fields["type"] = kind.type_word;
        fields[kind.owner] = id;
        for (size_t i = 0; i < kind.fields.size(); ++i) {
            const Field& f = kind.fields[i];
            // The matched setting becomes None without a read; the others are read by owner, so
            // the record shows the full state after the change.
            fields[f.key] = i == field ? py::none() : stored(f, db::try_read(project, select_sql(kind, f, id_text)));
        }
        out.append(update_record(fields));
    }
    return py::cast(out);
}

void bind(py::module_& m, const Kind& kind) {
    // The lambdas below keep this pointer and not a copy, so the Kind must live as long as the
    // bound functions.
    const Kind* k = &kind;
    std::string w = kind.type_word;
    ser::bind_schema(m, w, [k] { return schema(*k); });
    std::string owner = kind.owner, kw = doc::words(w);
    std::vector<std::string> keys;
    for (const Field& f : kind.fields) keys.push_back(f.key);
    m.def(("get_" + w).c_str(), [k](py::object name, py::object id) { return get(*k, require_str(name, "name"), id); },
          py::arg("name"), py::arg(kind.owner),
          ("Takes the project name and the " + owner + " id; returns its " + kw + ": \"" + owner +
           "\" and every setting (None when not stored).")
              .c_str());
    std::string op =
        doc::quoted({owner}) + " (the " + owner + " id) and the settings to change among " + doc::quoted(keys);
    m.def(("_set_" + w).c_str(), [k](py::object name, py::object cs) { return build_set(*k, name, cs); },
          py::arg("name"), py::arg("cs"), doc::builder("update", w, op).c_str());
    def_writer(
        m, "set_" + w,
        [k](py::object name, py::object cs) {
            // Building comes first: a bad name or operation raises here, before anything is
            // executed.
            DbChangeSet built = build_set(*k, name, cs);
            return db::execute_command(require_str(name, "name"), built);
        },
        doc::writer("update", w, op, ""));
    m.def(("delete_" + w + "_by_" + kind.owner).c_str(),
          [k](py::object name, py::object id) { return delete_by_owner(*k, name, id); }, py::arg("name"),
          py::arg(kind.owner),
          ("Takes the project name and the " + owner + " id; returns the change set (not executed) that clears its " +
           kw + ", empty when nothing is stored.")
              .c_str());
}

}  // namespace nm::owner
