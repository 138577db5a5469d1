// Host-facing helpers: strict argument checks, host errors, module imports.
#pragma once
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <string>
#include <unordered_map>
#include <vector>

namespace py = pybind11;

namespace nm {

// A text parameter takes `str` only; bytes, None and every other value raise TypeError.
std::string require_str(py::handle value, const char* what);
// The UTF-8 text of a str (the host's TypeError for anything else). A text that
// UTF-8 cannot hold (a lone surrogate) raises the host's UnicodeEncodeError,
// whose reason names `what`. Every text argument converts through here.
std::string utf8_of(py::handle value, const char* what);
// str(value) as UTF-8, through utf8_of.
std::string text_form(py::handle value, const char* what);
// A list parameter takes `list` only.
py::list require_list(py::handle value, const char* what);
// An integer parameter takes `int` only (bool refused).
py::int_ require_int(py::handle value, const char* what);
// A mapping parameter takes `dict` only.
py::dict require_dict(py::handle value, const char* what);

// Raise the host's KeyError carrying `key` (the host sees KeyError('key')).
[[noreturn]] void throw_key_error(py::handle key);
[[noreturn]] void throw_type_error(const std::string& msg);
[[noreturn]] void throw_value_error(const std::string& msg);

// Import a module once per process and keep it (never released: modules live
// until the interpreter ends, and releasing at exit would run after finalisation).
py::module_ import_cached(const char* name);

// Texts made from host objects that cannot change (tuple_of_scalars), by the
// object: the memo keeps each one alive while it lasts, so that its address
// stays its own.
class KeptTexts {
public:
    const std::string* find(PyObject* object) const;
    void keep(PyObject* object, std::string text);

private:
    std::unordered_map<PyObject*, std::string> texts_;
    std::vector<py::object> kept_;
};
// A tuple (exactly) of texts, floats and integers (exactly: no bool), which no one can change.
bool tuple_of_scalars(PyObject* value);

// repr() of a host value and its safe reading back (ast.literal_eval).
std::string py_repr(py::handle value);
py::object literal_eval(const std::string& text);

// The text of a Python str (UTF-8), through utf8_of; bytes as they are.
inline std::string str_of(py::handle value, const char* what = "text") {
    return PyUnicode_Check(value.ptr()) ? utf8_of(value, what) : value.cast<std::string>();
}

}  // namespace nm
