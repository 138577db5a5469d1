// Helpers of the ordered multi-row records (patterns, curves) and of the link
// records beside them: host value conversions, the first operation of a change
// set, the SQL form of a number written as given, and the guarded executor.
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "shared/db.hpp"

namespace py = pybind11;

namespace nm::series {

// cs.operations[0]; an empty list raises the host's IndexError.
py::object first_operation(py::handle cs);
// What every builder starts from: the checked project name, the first
// operation, its "id" (the host's KeyError when absent) and that id's SQL literal.
struct Target {
    std::string project;
    py::object op;
    py::object id;
    std::string lit;
};
Target target_of(py::handle name, py::handle cs);

// Whether a mapping holds `key`.
bool has_key(py::handle mapping, const char* key);
// mapping[key], the host's KeyError when absent.
py::object item(py::handle mapping, const char* key);

// The host's text conversion (str()); None is refused with TypeError.
std::string text_of(py::handle value, const char* what);
// The host's float conversion (float()); a value that is not finite raises ValueError.
double float_of(py::handle value, const char* what);
// float() of one model-file token.
double token_float(const std::string& token);

// A number as the operation gives it: an int in decimal, a float in the number
// text form (both from their value, never a subclass's own text), anything else
// as the SQL string literal of its text, for the database to convert or refuse;
// a text that reads as a non-finite number raises ValueError.
std::string given_number_sql(py::handle value);

// list(iterable), taken once; a value that is not iterable raises TypeError.
py::list take_list(py::handle iterable);
// A list or tuple itself (it can be read again, and records keep it as given);
// any other iterable through take_list.
py::object take_items(py::handle iterable);

// Which stored state an executor needs before it builds: absent for an add,
// present for an update or a delete.
enum class Need { Absent, Present };

// The executor shape: no "id" in the first operation, or a stored record
// (read with `get`, empty mapping when there is none) that does not fit `need`,
// gives an empty change set; otherwise the built set goes to execute_command.
using Reader = py::dict (*)(const std::string& project, py::handle id);
using Builder = DbChangeSet (*)(py::handle name, py::handle cs);
py::object guarded_execute(py::handle name, py::handle cs, Need need, Reader get, Builder build);

// Bind the builders and guarded executors of a kind, in this order:
// _set_<kind>, set_<kind>, _add_<kind>, add_<kind>, _delete_<kind>, delete_<kind>.
// The add forms refuse an "id" that a model file cannot carry (ValueError)
// before anything is read or built. `fields` names what an operation holds
// besides "id", for the help texts.
void bind_changes(py::module_& m, const std::string& kind, Reader get, Builder add, Builder set, Builder remove,
                  const std::string& fields = std::string());

// Bind every public name of module `from` in `m` (its __all__, else the names
// that do not begin with "_").
void bind_public_names(py::module_& m, const char* from);

// One field descriptor of a schema dictionary: {"type", "optional", "readonly"}.
py::dict descriptor(const char* type, bool optional = false, bool readonly = false);

// Binds get_<word>_schema(name): the project name is type-checked, then `schema` gives a new mapping.
void bind_schema(py::module_& m, const std::string& word, std::function<py::dict()> schema);

// Bind each word constant in order and, when `list_name` is given, the list of their values.
struct Word {
    const char* name;
    const char* value;
};
void bind_words(py::module_& m, std::initializer_list<Word> words, const char* list_name = nullptr);

// {"operation": marker, "type": type_word} followed by `fields` (key order kept).
py::dict change_record(const char* marker, const char* type_word, py::handle fields);

// DbChangeSet(redo, undo, [forward record], [undo record]).
DbChangeSet built(std::string redo, std::string undo, py::dict forward, py::dict backward);

}  // namespace nm::series
