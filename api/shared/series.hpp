// Helpers of the ordered multi-row records (patterns, curves) and of the link
// records beside them: host value conversions, the first operation of a change
// set, the SQL form of a number written as given, and the guarded executor.
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <string>

#include "shared/db.hpp"

namespace py = pybind11;

namespace nm::series {

// cs.operations[0]; an empty list raises the host's IndexError.
py::object first_operation(py::handle cs);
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
// as the SQL string literal of its text, for the database to convert or refuse.
std::string given_number_sql(py::handle value);

// list(iterable), taken once; a value that is not iterable raises TypeError.
py::list take_list(py::handle iterable);

// Which stored state an executor needs before it builds: absent for an add,
// present for an update or a delete.
enum class Need { Absent, Present };

// The executor shape: no "id" in the first operation, or a stored record
// (read with `get`, empty mapping when there is none) that does not fit `need`,
// gives an empty change set; otherwise the built set goes to execute_command.
py::object guarded_execute(py::handle name, py::handle cs, Need need,
                           const std::function<py::dict(const std::string&, py::handle)>& get,
                           const std::function<DbChangeSet(py::handle, py::handle)>& build);

// Bind every public name of module `from` in `m` (its __all__, else the names
// that do not begin with "_").
void bind_public_names(py::module_& m, const char* from);

// {"operation": marker, "type": type_word} followed by `fields` (key order kept).
py::dict change_record(const char* marker, const char* type_word, py::handle fields);

}  // namespace nm::series
