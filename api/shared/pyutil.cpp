/*
 * Converts host values into C++ ones and raises the host's own exceptions when they do not fit.
 * Text goes through utf8_of, which require_str and text_form share; the list, int and dict checks
 * test the type and then borrow the same object, converting nothing. Errors leave as pybind11
 * exceptions, which turn into Python errors at the binding boundary. KeptTexts remembers texts by
 * object address, for values that tuple_of_scalars accepts.
 */
#include "shared/pyutil.hpp"

#include <map>

namespace nm {

namespace {
std::string type_name(py::handle value) {
    return py::str(py::type::handle_of(value).attr("__name__")).cast<std::string>();
}
}  // namespace

std::string require_str(py::handle value, const char* what) { return utf8_of(value, what); }

std::string utf8_of(py::handle value, const char* what) {
    if (!PyUnicode_Check(value.ptr()))
        throw_type_error(std::string(what) + " must be str, not " + type_name(value));
    Py_ssize_t size = 0;
    const char* data = PyUnicode_AsUTF8AndSize(value.ptr(), &size);
    if (data) return std::string(data, static_cast<size_t>(size));
    // Other failures, such as running out of memory, pass on unchanged; the encoding error alone
    // is rebuilt below.
    if (!PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) throw py::error_already_set();
    // The same error, its reason naming the argument.
    py::error_already_set err;
    py::object e = err.value();
    py::object named = py::reinterpret_borrow<py::object>(PyExc_UnicodeEncodeError)(
        e.attr("encoding"), e.attr("object"), e.attr("start"), e.attr("end"),
        py::str(e.attr("reason")) + py::str(" in ") + py::str(what));
    PyErr_SetObject(PyExc_UnicodeEncodeError, named.ptr());
    throw py::error_already_set();
}

std::string text_form(py::handle value, const char* what) {
    PyObject* s = PyObject_Str(value.ptr());
    if (!s) throw py::error_already_set();
    return utf8_of(py::reinterpret_steal<py::object>(s), what);
}

py::list require_list(py::handle value, const char* what) {
    if (!PyList_Check(value.ptr()))
        throw_type_error(std::string(what) + " must be list, not " + type_name(value));
    return py::reinterpret_borrow<py::list>(value);
}

py::int_ require_int(py::handle value, const char* what) {
    // In Python bool is a subclass of int, so PyLong_Check alone would let True through.
    if (PyBool_Check(value.ptr()) || !PyLong_Check(value.ptr()))
        throw_type_error(std::string(what) + " must be int, not " + type_name(value));
    return py::reinterpret_borrow<py::int_>(value);
}

py::dict require_dict(py::handle value, const char* what) {
    if (!PyDict_Check(value.ptr()))
        throw_type_error(std::string(what) + " must be dict, not " + type_name(value));
    return py::reinterpret_borrow<py::dict>(value);
}

void throw_key_error(py::handle key) {
    PyErr_SetObject(PyExc_KeyError, key.ptr());
    throw py::error_already_set();
}

void throw_type_error(const std::string& msg) { throw py::type_error(msg); }
void throw_value_error(const std::string& msg) { throw py::value_error(msg); }

py::module_ import_cached(const char* name) {
    static auto* cache = new std::map<std::string, py::module_*>();
    auto it = cache->find(name);
    if (it != cache->end()) return *it->second;
    auto* mod = new py::module_(py::module_::import(name));
    (*cache)[name] = mod;
    return *mod;
}

std::string py_repr(py::handle value) { return py::repr(value).cast<std::string>(); }

py::object literal_eval(const std::string& text) {
    return import_cached("ast").attr("literal_eval")(py::str(text));
}

// The pointer stays good while entries are added, since unordered_map does not move its elements;
// it ends with the memo.
const std::string* KeptTexts::find(PyObject* object) const {
    auto hit = texts_.find(object);
    return hit == texts_.end() ? nullptr : &hit->second;
}

void KeptTexts::keep(PyObject* object, std::string text) {
    kept_.push_back(py::reinterpret_borrow<py::object>(object));
    // emplace leaves an existing entry alone, so a second keep of the same object does not replace
    // its text.
    texts_.emplace(object, std::move(text));
}

// Exact types only: an instance of a subclass could carry changeable attributes or its own text
// form. An empty tuple passes.
bool tuple_of_scalars(PyObject* value) {
    if (!PyTuple_CheckExact(value)) return false;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(value); ++i) {
        PyObject* v = PyTuple_GET_ITEM(value, i);
        if (!PyUnicode_CheckExact(v) && !PyFloat_CheckExact(v) && !PyLong_CheckExact(v)) return false;
    }
    return true;
}

}  // namespace nm
