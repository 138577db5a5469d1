// Record lists kept as the host's literal text (repr), and when that text needs
// no reading back: the history keeps record lists as repr text and reads them
// with ast.literal_eval, which costs far more than the text's own length. These
// tests say, without the parser, when reading back could only give the value
// (or text) that is there already; anything they cannot vouch for is left to
// the parser by the caller.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>

#include "shared/pyutil.hpp"

namespace py = pybind11;

namespace nm::literal {

// Whether repr(value) reads back equal to `value` for certain: None, bools,
// ints, finite floats and texts of the exact built-in types, in lists, tuples
// and mappings of the exact built-in types, nested a few levels at most.
bool reads_back(py::handle value);

// Whether `text` is a list's literal text exactly as repr writes it, so that
// repr(ast.literal_eval(text)) == text: items of None, True, False, ints and
// floats in repr's digits, texts in repr's quoting, and lists, tuples and
// mappings with text keys, each key once, in repr's ", " and ": " spacing.
// False for anything else (escapes in a text among them), which may still be a
// literal.
bool is_list_repr(std::string_view text);

// The items' text of a list literal (between its brackets), as repr of the list
// read back writes it: the text itself when is_list_repr, else through the
// parser. A text that is not a list's literal raises ValueError naming `what`
// ("<what> does not hold a list"), or the parser's error.
std::string list_items_text(const std::string& text, const char* what);

// repr(value), for values that reads_back vouches for, written without the
// host's repr machinery; a tuple of texts and numbers met again (the same
// object: the writer keeps each such tuple alive) is copied from its first
// text. Anything else is the host's repr of it.
class ReprWriter {
public:
    std::string repr(py::handle value);

private:
    void write(std::string& out, PyObject* v);

    KeptTexts tuples_;
};

}  // namespace nm::literal
