/*
 * Turns text and numbers into pieces of SQL or COPY data, and checks Python numbers on their way
 * in. Literals and identifiers share one quoting routine, and the functions keep no state between
 * calls.
 */
#include "shared/sqltext.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace nm {

namespace {
std::string quoted(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back(quote);
    for (char c : text) {
        // A NUL would end the statement early wherever it is passed on as a C string.
        if (c == '\0') throw py::value_error("text holds a NUL character");
        if (c == quote) out.push_back(quote);
        out.push_back(c);
    }
    out.push_back(quote);
    return out;
}
}  // namespace

std::string sql_literal(std::string_view text) { return quoted(text, '\''); }
std::string sql_ident(std::string_view name) { return quoted(name, '"'); }

void append_copy_text(std::string_view text, std::string& out) {
    for (char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            // A raw tab would end the field and a raw line feed the row, so both are written as a
            // backslash and a letter.
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out.push_back(c);
        }
    }
}

std::string number_text(double value) {
    if (!std::isfinite(value)) throw py::value_error("number is not finite");
    // The shortest scientific form of a double takes at most 24 characters, so the buffer cannot
    // run out.
    char buf[64];
    // Shortest round-trip digits in scientific layout: d[.ddd]e±XX
    auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<size_t>(res.ptr - buf));
    bool negative = sci.front() == '-';
    if (negative) sci.remove_prefix(1);
    size_t epos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, epos))
        if (c != '.') digits.push_back(c);
    int exp = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

    std::string out = negative ? "-" : "";
    // For 123.45 the digits are 12345 and exp is 2, giving 123 and 45; for 100000.0 they are 1 and
    // 5, so five zeros are appended and the fraction becomes 0.
    if (exp >= -4 && exp < 16) {
        if (exp >= 0) {
            std::string whole = digits.substr(0, std::min<size_t>(digits.size(), exp + 1));
            whole.append(exp + 1 - whole.size(), '0');
            std::string frac = digits.size() > static_cast<size_t>(exp + 1) ? digits.substr(exp + 1) : "0";
            out += whole + "." + frac;
        } else {
            // For 0.00012 exp is -4, so three zeros go before the digits 12.
            out += "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
        }
    } else {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        out += exp < 0 ? "e-" : "e+";
        int a = std::abs(exp);
        if (a < 10) out += "0";
        out += std::to_string(a);
    }
    return out;
}

std::string int_text(long long value) { return std::to_string(value); }

double require_number(py::handle value, const char* what) {
    PyObject* p = value.ptr();
    // Python's bool is a subclass of int, so it has to be refused by a test of its own.
    if (PyBool_Check(p) || !(PyFloat_Check(p) || PyLong_Check(p)))
        throw py::type_error(std::string(what) + " must be a number");
    double d = PyFloat_Check(p) ? PyFloat_AsDouble(p) : PyLong_AsDouble(p);
    // -1.0 is both a valid number and the error result, so the error flag decides; an int too
    // large for a double raises OverflowError here.
    if (d == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    if (!std::isfinite(d)) throw py::value_error(std::string(what) + " is not a finite number");
    return d;
}

}  // namespace nm
