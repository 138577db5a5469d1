/*
 * Turns host mappings into checked C++ values and SQL text, and binds the functions that change
 * records. A change enters through a bound function: the executor form tests the stored state with
 * the kind's reader, lets the kind's builder make redo and undo, and hands the result to the
 * database, while the underscore form stops after building. The remaining helpers bind schemas and
 * names or assemble the change records that builders return.
 */
#include "shared/series.hpp"

#include <cmath>

#include "shared/doc_text.hpp"
#include "shared/model_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/sqltext.hpp"

namespace nm::series {

// Later operations in the list are not looked at here, so the builders and executors resting on
// this act on one operation per change set.
py::object first_operation(py::handle cs) {
    py::object ops = py::reinterpret_borrow<py::object>(cs).attr("operations");
    return ops[py::int_(0)];
}

// The name is checked before the change set is touched, so a bad name is reported first. The id
// stays a host object in t.id, while t.lit comes from its text: the number 5 and the text "5" give
// the same literal.
Target target_of(py::handle name, py::handle cs) {
    Target t;
    t.project = require_str(name, "name");
    t.op = first_operation(cs);
    t.id = item(t.op, "id");
    t.lit = sql_literal(text_of(t.id, "id"));
    return t;
}

// A key whose value is None still counts as held. A negative result means a host exception is
// already pending, so it is rethrown rather than read as "absent".
bool has_key(py::handle mapping, const char* key) {
    int r = PySequence_Contains(mapping.ptr(), py::str(key).ptr());
    if (r < 0) throw py::error_already_set();
    return r == 1;
}

py::object item(py::handle mapping, const char* key) {
    return py::reinterpret_borrow<py::object>(mapping)[py::str(key)];
}

std::string text_of(py::handle value, const char* what) {
    if (value.is_none()) throw py::type_error(std::string(what) + " must be text, not None");
    return text_form(value, what);
}

// Text is accepted too, so "nan" converts without an error and has to be caught by the finiteness
// test. The double is copied out before the reference is dropped.
double float_of(py::handle value, const char* what) {
    PyObject* f = PyNumber_Float(value.ptr());
    if (!f) throw py::error_already_set();
    double d = PyFloat_AS_DOUBLE(f);
    Py_DECREF(f);
    if (!std::isfinite(d)) throw py::value_error(std::string(what) + " is not a finite number");
    return d;
}

// "1e3" gives 1000, while "1e400" overflows to infinity and raises ValueError.
double token_float(const std::string& token) { return float_of(py::str(token), "number"); }

std::string given_number_sql(py::handle value) {
    PyObject* p = value.ptr();
    // A bool is an int to the host, so it is kept out here and goes on as text: True becomes the
    // literal of "True", not 1.
    if (!PyBool_Check(p) && PyLong_Check(p)) {
        PyObject* exact = PyNumber_Long(p);
        if (!exact) throw py::error_already_set();
        return py::str(py::reinterpret_steal<py::object>(exact)).cast<std::string>();
    }
    if (PyFloat_Check(p)) return number_text(PyFloat_AsDouble(p));
    py::str text(value);
    std::string given = utf8_of(text, "number");
    // The database would store a text such as 'nan' or 'Infinity' as a
    // non-finite number, which no reader or undo can write back: refused here.
    if (PyObject* f = PyFloat_FromString(text.ptr())) {
        double d = PyFloat_AS_DOUBLE(f);
        Py_DECREF(f);
        if (!std::isfinite(d)) throw py::value_error("'" + given + "' is not a finite number");
    } else {
        // A text that is no float, such as "abc", is left for the database to refuse. The pending
        // host exception must be cleared, or it would surface in a later, unrelated call.
        PyErr_Clear();
    }
    return sql_literal(given);
}

// Gives a new list even when the input is a list already, so appending to the result leaves the
// caller's list alone.
py::list take_list(py::handle iterable) {
    PyObject* l = PySequence_List(iterable.ptr());
    if (!l) throw py::error_already_set();
    return py::reinterpret_steal<py::list>(l);
}

// Unlike take_list, this shares a list or tuple with the caller, so a later edit of that list
// shows in both.
py::object take_items(py::handle iterable) {
    if (PyList_Check(iterable.ptr()) || PyTuple_Check(iterable.ptr()))
        return py::reinterpret_borrow<py::object>(iterable);
    return take_list(iterable);
}

py::object guarded_execute(py::handle name, py::handle cs, Need need, Reader get, Builder build) {
    std::string project = require_str(name, "name");
    py::object op = first_operation(cs);
    if (!has_key(op, "id")) return py::cast(ChangeSet());
    bool present = py::len(get(project, item(op, "id"))) != 0;
    // Example: an add (Need::Absent) whose id has a stored row gives present = true against false,
    // so nothing is built or executed and the caller gets an empty change set instead of an
    // exception.
    if (present != (need == Need::Present)) return py::cast(ChangeSet());
    return py::cast(db::execute_command(project, build(name, cs)));
}

void bind_changes(py::module_& m, const std::string& kind, Reader get, Builder add, Builder set, Builder remove,
                  const std::string& fields) {
    struct Verb {
        const char* word;
        Builder build;
        Need need;
        const char* verb_text;
        std::string op;
    };
    std::string kw = doc::words(kind);
    std::string given = fields.empty() ? "its fields as get_" + kind + "_schema lists them" : fields;
    for (const Verb& v :
         {Verb{"set", set, Need::Present, "update", "the " + kw + "'s \"id\" and " + given},
          Verb{"add", add, Need::Absent, "add", "the new " + kw + "'s \"id\" and " + given},
          Verb{"delete", remove, Need::Present, "delete", "the \"id\" of the " + kw}}) {
        // For "set" and "pattern" the builder is "_set_pattern", and dropping its first character
        // gives the executor "set_pattern".
        std::string builder = "_" + std::string(v.word) + "_" + kind, executor = builder.substr(1);
        // Copied out of v because the verbs live in a temporary list that ends with the loop,
        // while the bound lambdas outlive it.
        Builder build = v.build;
        Need need = v.need;
        // An add names a new id: one a model file can carry, checked before anything is read or built.
        auto check = [need](py::handle cs) {
            if (need == Need::Absent) check_id_item(first_operation(cs), "id", false);
        };
        // This form does not test whether the record exists and executes nothing; it returns the
        // built statements.
        m.def(builder.c_str(),
              [build, check](py::object n, py::object cs) {
                  check(cs);
                  return build(n, cs);
              },
              py::arg("name"), py::arg("cs"), doc::builder(v.verb_text, kind, v.op).c_str());
        std::string refused = need == Need::Absent ? "when it has no \"id\" or that " + kw + " exists already"
                                                   : "when it has no \"id\" or there is no such " + kw;
        def_writer(
            m, executor,
            [get, build, need, check](py::object n, py::object cs) {
                check(cs);
                return guarded_execute(n, cs, need, get, build);
            },
            doc::writer(v.verb_text, kind, v.op, refused));
    }
}

// The objects themselves are bound, so a name rebound later in `from` is not followed. A name
// listed in __all__ but not defined there raises the host's AttributeError.
void bind_public_names(py::module_& m, const char* from) {
    py::module_ other = py::module_::import(from);
    py::object names;
    if (py::hasattr(other, "__all__")) {
        names = other.attr("__all__");
    } else {
        py::list pub;
        for (auto n : other.attr("__dict__"))
            if (!py::str(n).cast<std::string>().starts_with("_")) pub.append(n);
        names = pub;
    }
    for (auto n : names) m.attr(n) = other.attr(n);
}

py::dict descriptor(const char* type, bool optional, bool readonly) {
    py::dict d;
    d["type"] = type;
    d["optional"] = optional;
    d["readonly"] = readonly;
    return d;
}

void bind_words(py::module_& m, std::initializer_list<Word> words, const char* list_name) {
    py::list values;
    for (const Word& w : words) {
        m.attr(w.name) = py::str(w.value);
        // Reads the attribute back so that the list holds the very object bound in the module.
        values.append(m.attr(w.name));
    }
    if (list_name) m.attr(list_name) = values;
}

py::dict change_record(const char* marker, const char* type_word, py::handle fields) {
    py::dict out;
    out["operation"] = marker;
    out["type"] = type_word;
    // The fields must really be a dict, as the cast does not check. A field named "operation" or
    // "type" would overwrite the marker set above while keeping its place.
    for (auto kv : py::reinterpret_borrow<py::dict>(fields)) out[kv.first] = kv.second;
    return out;
}

DbChangeSet built(std::string redo, std::string undo, py::dict forward, py::dict backward) {
    DbChangeSet out{std::move(redo), std::move(undo), py::list(), py::list()};
    out.redo_cs.append(forward);
    out.undo_cs.append(backward);
    return out;
}

// The lambda holds its own copy of `schema` and runs it on each call, so a caller may alter the
// mapping it gets.
void bind_schema(py::module_& m, const std::string& word, std::function<py::dict()> schema) {
    m.def(("get_" + word + "_schema").c_str(),
          [schema](py::object name) {
              require_str(name, "name");
              return schema();
          },
          py::arg("name"), doc::schema(word).c_str());
}

}  // namespace nm::series
