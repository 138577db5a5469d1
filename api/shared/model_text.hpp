// Texts a model file can carry back to the model. An id (or a reference to
// one) is one token of a data line: the line is split at white space and a
// ";" starts a comment, so an id holds neither, nor a double quote or a
// control character, and is never empty. A label text is one token of its
// line as well, unless it is written in its quoted form, "...": then it may
// hold blanks and ";" but no further double quote; never a control character.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

namespace py = pybind11;

namespace nm {

// The host's ValueError naming `field` when `text` cannot be an id.
void check_id_text(const std::string& text, const char* field);
// The host's ValueError naming `field` when `text` cannot be a label text.
void check_label_text(const std::string& text, const char* field);

// The host's ValueError naming `field` when `text` holds a control character
// (a text written after ";" to the end of its line).
void check_comment_text(const std::string& text, const char* field);

// How a section reader takes a setting value back from the line "<key> <value>".
struct ValueForm {
    size_t words = 0;           // the most words it keeps; 0: every word
    bool one_blank = false;     // it joins the words it keeps with one blank
    bool may_be_empty = false;  // the empty value comes back as itself
};

// The host's ValueError naming `field` when a setting value would not come
// back from its line as it is: a control character other than a tab, white
// space at either end, ";", more words than `form` keeps or other white space
// between them than it gives back, or an empty or blank value unless `form`
// lets the empty one through.
void check_value_text(const std::string& text, const char* field, ValueForm form);

// The host's ValueError naming `field` and the line's number (from 1) when a
// line of a line-list section (controls, rules) would not come back as it is:
// a control character other than a tab, empty or only white space, white space
// at either end, or a start of "[" or ";" (a comment, which the reader skips).
void check_line_text(const std::string& text, const char* field, size_t number);

// The same for a text that its section holds as lines joined by line feeds
// (the title, the backdrop). The empty text is let through; a line that
// starts with ";" is a line of the text like any other.
void check_lines_text(const std::string& text, const char* field);

// check_value_text of one token on operation[field] in its text form when the
// operation holds the field, as check_id_item: a word that a model-file line
// holds after its first token (a status, a type or model word). An optional
// word may also be the empty text, which export writes as no word.
void check_word_item(py::handle op, const char* field, bool optional);

// The host's ValueError naming `owner`, `field` and the word when
// operation[field] (held, neither None nor the empty text) is, upper-cased as
// the section readers take a keyword back, none of `words`: a keyword the
// model file has no word for, which its reader would refuse or misread.
void check_word_among(py::handle op, const char* field, const std::vector<std::string>& words,
                      const std::string& owner);

// Whether a model-file token reads as a finite number, as the line readers
// convert one.
bool reads_as_number(const std::string& token);

// The host's ValueError naming `owner`, `field` and the word when
// operation[field] (held and not None) reads as a number, which a line reader
// that may find a number in its place takes for the next value.
void check_word_not_number(py::handle op, const char* field, const std::string& owner);

// check_id_text on operation[field] in its text form (str()) when the
// operation holds the field; None is let through when `optional` (no value),
// refused with TypeError otherwise.
void check_id_item(py::handle op, const char* field, bool optional);

}  // namespace nm
