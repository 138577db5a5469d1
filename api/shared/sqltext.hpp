// SQL text pieces: string literals, quoted identifiers and the number text form.
#pragma once
#include <pybind11/pybind11.h>
#include <string>
#include <string_view>

namespace py = pybind11;

namespace nm {

// 'text' with every single quote doubled; text holding a NUL character raises ValueError.
std::string sql_literal(std::string_view text);
// `text` as one field of COPY's text form (backslash, tab, line feed and
// carriage return escaped), appended to `out`.
void append_copy_text(std::string_view text, std::string& out);
// "name" with every double quote doubled; NUL raises ValueError.
std::string sql_ident(std::string_view name);

// The shortest decimal text that reads back as the same double, in the host's
// float repr layout: 10.0, 1e-05, 1e+16, 100000.0, -0.0, 0.30000000000000004.
// A value that is not finite raises ValueError.
std::string number_text(double value);
// Integers as plain decimals.
std::string int_text(long long value);

// A host number (int or float, bool excluded) as a double; anything else raises
// TypeError, a non-finite value ValueError. `what` names the field in the message.
double require_number(py::handle value, const char* what);

}  // namespace nm
