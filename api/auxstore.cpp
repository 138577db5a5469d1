// api.auxstore: free key/value pairs of a project in the table `auxstore`;
// listings, one value, and the change of one key with undo.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
using nm::DbChangeSet;

namespace {

// Keeps free key/value pairs in one table and changes them through SQL texts built in pairs, one
// to apply and one to undo. A write passes the guards in set_auxstore, then build_set reads the
// stored value, makes both texts with the same helper and wraps them with their change records,
// and the database layer executes the result. None stands for "no pair" throughout: it is what a
// read gives for an unknown key and what a write takes to remove one.
constexpr const char* kType = "auxstore";

py::list get_all_auxstore_keys(py::object name) {
    py::list rows = nm::db::read_all(nm::require_str(name, "name"), "select key from auxstore");
    py::list keys;
    for (auto row : rows) keys.append(row["key"]);
    return keys;
}

py::dict get_all_auxstore(py::object name) {
    py::list rows = nm::db::read_all(nm::require_str(name, "name"), "select key, value from auxstore");
    py::dict pairs;
    for (auto row : rows) pairs[row["key"]] = row["value"];
    return pairs;
}

std::string key_sql(const std::string& key) { return nm::sql_literal(key); }

py::object get_auxstore(py::object name, py::object key) {
    std::string project = nm::require_str(name, "name");
    std::string k = nm::require_str(key, "key");
    // An empty key is answered without a query, with the same None as a key that is not stored.
    if (k.empty()) return py::none();
    py::object row = nm::db::try_read(project, "select value from auxstore where key = " + key_sql(k));
    if (row.is_none()) return py::none();
    return row["value"];
}

// The SQL form of a value: null for None, else the literal of its text form
// (a float in number text; a non-finite one is refused).
std::string value_sql(py::handle value) {
    // The bare word null is the mark that replace_sql tests for. A stored text that happens to be
    // null comes back from sql_literal in quotes, so the two can't be confused.
    if (value.is_none()) return "null";
    if (py::isinstance<py::float_>(value)) return nm::sql_literal(nm::number_text(value.cast<double>()));
    if (py::isinstance<py::str>(value)) return nm::sql_literal(nm::str_of(value));
    return nm::sql_literal(nm::text_form(value, "value"));
}

// `value` is "null" or a quoted literal: only a literal is inserted.
std::string replace_sql(const std::string& lit, const std::string& value) {
    // Deleting first lets one text serve for adding, changing and removing. With key a and value 5
    // it is a delete and an insert; with None it is the delete alone.
    std::string sql = "delete from auxstore where key = " + lit + ";";
    if (value != "null") sql += "insert into auxstore (key, value) values (" + lit + ", " + value + ");";
    return sql;
}

py::dict record_of(py::handle key, py::handle value) {
    py::dict fields;
    fields["key"] = key;
    fields["value"] = value;
    return nm::series::change_record(nm::API_UPDATE, kType, fields);
}

// Builds the change without executing it. For a key holding 1 that is to become 2, redo is delete
// plus insert of 2 and undo is delete plus insert of 1. For a key not yet stored, the old value is
// None, so undo is just the delete.
DbChangeSet build_set(py::object name, py::object cs) {
    std::string project = nm::require_str(name, "name");
    py::object op = nm::series::first_operation(cs);
    py::object key = nm::series::item(op, "key");
    py::object value = nm::series::item(op, "value");
    std::string new_sql = value_sql(value);
    // The old value has to be read before the change is executed, as the undo text and the undo
    // record are both made from it.
    py::object old = get_auxstore(name, key);
    std::string old_sql = value_sql(old);
    std::string lit = key_sql(nm::str_of(key));
    return nm::series::built(replace_sql(lit, new_sql), replace_sql(lit, old_sql), record_of(key, value),
                             record_of(key, old));
}

py::object set_auxstore(py::object name, py::object cs) {
    std::string project = nm::require_str(name, "name");
    py::list ops = cs.attr("operations");
    // Other than one operation gives an empty change set and nothing is executed. The count is
    // tested before the first element is taken, so an empty list is never indexed.
    if (py::len(ops) != 1) return py::cast(nm::ChangeSet{});
    py::object op = ops[0];
    if (!nm::series::has_key(op, "key") || !nm::series::has_key(op, "value")) return py::cast(nm::ChangeSet{});
    py::object key = nm::series::item(op, "key");
    // A None or empty key is turned away here too, but a None value goes on, since it asks for the
    // removal of the pair. These guards belong to the executing call; _set_auxstore goes straight
    // to build_set.
    if (key.is_none() || (py::isinstance<py::str>(key) && nm::str_of(key).empty())) return py::cast(nm::ChangeSet{});
    return py::cast(nm::db::execute_command(project, build_set(name, cs)));
}

}  // namespace

PYBIND11_MODULE(auxstore, m) {
    m.doc() = "Free key/value pairs of a project, with undo.";
    nm::ensure_database_module();
    nm::series::bind_public_names(m, "api.database");

    m.def("get_all_auxstore_keys", &get_all_auxstore_keys, py::arg("name"),
          "Takes the project name; returns every stored key of the key/value store as a list of texts.");
    m.def("get_all_auxstore", &get_all_auxstore, py::arg("name"),
          "Takes the project name; returns every stored key mapped to its value text.");
    m.def("get_auxstore", &get_auxstore, py::arg("name"), py::arg("key"),
          "Takes the project name and a key; returns its stored value text, or None when the key is empty or not "
          "stored.");
    m.def("_set_auxstore", &build_set, py::arg("name"), py::arg("cs"),
          nm::doc::builder("update", "auxstore", "\"key\" and its new \"value\" (None removes the pair)").c_str());
    nm::def_writer(m, "set_auxstore", &set_auxstore,
                   nm::doc::writer("update", "auxstore", "\"key\" and its new \"value\" (None removes the pair)",
                                   "when the change set holds other than one operation, or no key or value"));
}
