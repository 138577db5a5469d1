// Texts a model file can carry back to the model. An id (or a reference to
// one) is one token of a data line: the line is split at white space and a
// ";" starts a comment, so an id holds neither, nor a double quote or a
// control character, and is never empty. A label text is one token of its
// line as well, unless it is written in its quoted form, "...": then it may
// hold blanks and ";" but no further double quote; never a control character.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace nm {

// The host's ValueError naming `field` when `text` cannot be an id.
void check_id_text(const std::string& text, const char* field);
// The host's ValueError naming `field` when `text` cannot be a label text.
void check_label_text(const std::string& text, const char* field);

// The host's ValueError naming `field` when `text` holds a control character
// (a text written after ";" to the end of its line).
void check_comment_text(const std::string& text, const char* field);

// check_id_text on operation[field] in its text form (str()) when the
// operation holds the field; None is let through when `optional` (no value),
// refused with TypeError otherwise.
void check_id_item(py::handle op, const char* field, bool optional);

}  // namespace nm
