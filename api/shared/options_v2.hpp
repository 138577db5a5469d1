// The version-2 option line rules, read by both options section readers: the
// version-2 reader for every line, the version-3 reader for the lines whose
// first word is no version-3 key.
//
//   PATTERN <id>           the id as written (empty when absent)
//   QUALITY <a> [<b>]      a, and b after one blank, as written
//   <KEY> <rest>           the longest version-2 key the upper-cased line
//                          begins with; the rest of the line, stripped
#pragma once
#include <pybind11/pybind11.h>

#include <string>

namespace py = pybind11;

namespace nm::options {

// {"operation": update marker, "type": type_word}: an option record to fill.
py::dict new_record(const char* type_word);
// Apply one line to a version-2 record: a line without a word raises
// IndexError, a line that matches no key sets nothing. Setting a key again
// replaces its value in place.
void apply_v2_line(py::dict record, const std::string& line);
// A version-2 record of the given lines (no comment test of its own).
py::dict parse_v2(py::handle lines);
// The update statements of the records of a change set, record by record and
// key by key ("operation" and "type" skipped): a record typed `own_type` goes
// to `own_table`, any other to `other_table`.
std::string records_sql(py::handle cs, const char* own_type, const char* own_table, const char* other_table);
// Whether `line` begins with ";" as received.
bool is_comment(const std::string& line);
// Whether a record holds a key beside "operation" and "type".
bool holds_setting(py::handle record);

}  // namespace nm::options
