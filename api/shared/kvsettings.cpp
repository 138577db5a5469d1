/*
 * Serves settings kept as key and value rows in one table, with a Settings object giving the
 * table, the known keys and the form of their values. bind publishes schema, get, build and set
 * functions on a Python module. A change runs through build_set, which reads the stored values,
 * checks the new ones and prepares both redo and undo; only the set function then executes it. The
 * remaining functions order rows for output and handle the text of section lines by Python's
 * string rules.
 */
#include "shared/kvsettings.hpp"

#include <algorithm>

#include "shared/doc_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace nm::kv {

py::dict new_element_schema() { return series::descriptor("str", true, false); }

// Every key maps to the same descriptor object, not to a copy, so a change made to one entry shows
// in all.
py::dict schema(const Settings& s, py::handle descriptor) {
    py::dict out;
    for (const char* key : s.keys) out[py::str(key)] = descriptor;
    return out;
}

py::dict read(const Settings& s, const std::string& project) {
    py::dict out;
    for (auto row : db::read_all(project, std::string("select * from ") + s.table))
        out[series::item(row, "key")] = py::str(series::item(row, "value"));
    return out;
}

// Strings are taken as they are and floats go through number_text. An int is not a PyFloat, so it
// falls to text_form with the other types.
std::string value_text(py::handle value, const char* what) {
    if (PyUnicode_Check(value.ptr())) return str_of(value, what);
    if (PyFloat_Check(value.ptr())) return number_text(PyFloat_AsDouble(value.ptr()));
    return text_form(value, what);
}

// Key and value are quoted by sql_literal, but the table name goes in as written and must be a
// plain identifier.
std::string update_sql(const char* table, const std::string& key, const std::string& value) {
    return std::string("update ") + table + " set value = " + sql_literal(value) + " where key = " +
           sql_literal(key) + ";";
}

// A form listed for the key itself overrides the form of the whole table.
ValueForm value_form(const Settings& s, const std::string& key) {
    for (const KeyForm& f : s.forms)
        if (key == f.key) return f.form;
    return s.form;
}

// Only reads the database. Statements follow the order of s.keys, whatever the order in the
// operation, and a key outside s.keys is ignored without an error. With no known key present, both
// SQL texts stay empty.
DbChangeSet build_set(const Settings& s, py::handle name, py::handle cs) {
    std::string project = require_str(name, "name");
    py::dict stored = read(s, project);
    py::object op = series::first_operation(cs);
    std::string redo, undo;
    py::dict forward, backward;
    for (const char* key : s.keys) {
        if (!series::has_key(op, key)) continue;
        py::str k(key);
        // A key without a stored row has no old value to undo to, and an update would match
        // nothing, so it raises KeyError.
        if (!stored.contains(k)) throw_key_error(k);
        std::string old_value = value_text(stored[k]);
        std::string new_value = value_text(series::item(op, key), key);
        check_value_text(new_value, key, value_form(s, key));
        // Each update statement is non-empty text, so an empty redo marks the first one, which
        // gets no line break before it.
        if (!redo.empty()) {
            redo += "\n";
            undo += "\n";
        }
        redo += update_sql(s.table, key, new_value);
        undo += update_sql(s.table, key, old_value);
        forward[k] = py::str(new_value);
        backward[k] = py::str(old_value);
    }
    return series::built(redo, undo, series::change_record(API_UPDATE, s.type_word, forward),
                         series::change_record(API_UPDATE, s.type_word, backward));
}

// Sorts rows by the place of their key in s.keys. Unknown keys share the rank s.keys.size() and go
// last; the stable sort keeps them in the order read. With keys A, B and rows X, B, Y, A the ranks
// are 2, 1, 2, 0 and the result is A, B, X, Y.
py::list ordered_rows(const Settings& s, const std::string& project) {
    py::list rows = db::read_all(project, std::string("select * from ") + s.table);
    std::vector<std::pair<size_t, py::object>> ranked;
    for (auto row : rows) {
        py::object key = series::item(row, "key");
        size_t rank = s.keys.size();
        if (PyUnicode_Check(key.ptr())) {
            std::string k = str_of(key);
            for (size_t i = 0; i < s.keys.size(); ++i)
                if (k == s.keys[i]) rank = i;
        }
        ranked.emplace_back(rank, py::reinterpret_borrow<py::object>(row));
    }
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    py::list out;
    for (auto& r : ranked) out.append(r.second);
    return out;
}

// A null gives empty text here; Python's str() would give the word "None".
std::string stored_text(py::handle value) {
    if (value.is_none()) return "";
    return py::str(value).cast<std::string>();
}

std::string row_line(py::handle row) {
    return stored_text(series::item(row, "key")) + " " + stored_text(series::item(row, "value"));
}

// The functions keep a pointer to `s`, not a copy, so it must live as long as the module. An
// element_schema already on the module is reused.
void bind(py::module_& m, const Settings& s) {
    if (!py::hasattr(m, "element_schema")) m.attr("element_schema") = new_element_schema();
    py::object descriptor = m.attr("element_schema");
    const Settings* p = &s;
    std::string w = s.type_word;
    series::bind_schema(m, w, [p, descriptor] { return schema(*p, descriptor); });
    std::string kw = doc::words(w);
    m.def(("get_" + w).c_str(), [p](py::object name) { return read(*p, require_str(name, "name")); },
          py::arg("name"),
          ("Takes the project name; returns the " + kw + " settings: every stored key mapped to its value text.")
              .c_str());
    std::string op = "the " + kw + " keys to change, each with its new value";
    m.def(("_set_" + w).c_str(), [p](py::object name, py::object cs) { return build_set(*p, name, cs); },
          py::arg("name"), py::arg("cs"), doc::builder("update", w + " settings", op).c_str());
    def_writer(
        m, "set_" + w,
        [p](py::object name, py::object cs) {
            // If building raises, execute_command is never reached.
            DbChangeSet built = build_set(*p, name, cs);
            return db::execute_command(require_str(name, "name"), built);
        },
        doc::writer("update", w + " settings", op, ""));
}

// ---- text of section lines ----

std::string upper(const std::string& text) { return py::str(text).attr("upper")().cast<std::string>(); }
std::string lower(const std::string& text) { return py::str(text).attr("lower")().cast<std::string>(); }
std::string strip(const std::string& text) { return py::str(text).attr("strip")().cast<std::string>(); }

std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> out;
    for (auto t : py::str(text).attr("split")()) out.push_back(t.cast<std::string>());
    return out;
}

// Case-sensitive, and the first match in list order wins, so a key that begins another must stand
// after it: with "A" before "A B", the line "A B 5" gives "A".
const char* first_prefix(const std::vector<const char*>& keys, const std::string& line) {
    for (const char* key : keys)
        if (line.rfind(key, 0) == 0) return key;
    return nullptr;
}

// Counts characters, not UTF-8 bytes, since the slice is taken on a Python string. "AB  5" with
// count 2 gives "5"; a count past the end gives empty text.
std::string rest_after(const std::string& line, size_t count) {
    py::str s(line);
    py::object rest = s[py::slice(static_cast<py::ssize_t>(count), static_cast<py::ssize_t>(py::len(s)), 1)];
    return rest.attr("strip")().cast<std::string>();
}

}  // namespace nm::kv
