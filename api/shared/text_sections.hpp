// Helpers of the text sections (title, tags, control and rule lines): the
// database-layer names a module re-exports, and the line-list section that
// controls and rules are both built on.
#pragma once
#include <pybind11/pybind11.h>

#include <initializer_list>
#include <string>

#include "shared/db.hpp"

namespace py = pybind11;

namespace nm::text {

// Bind the named attributes of api.database in `m`.
void bind_database_names(py::module_& m, std::initializer_list<const char*> names);

// An update record: {"operation": update marker, "type": type_word, key: value}.
py::dict update_record(const char* type_word, const char* key, py::handle value);

// A section stored as one row per line in `table` (columns line, _order), read
// in insert order, and replaced whole by an update of the type word `type_word`.
// The record holds the lines under the key `table`.
struct LineSection {
    const char* table;      // "controls"
    const char* type_word;  // "control"
};

// Binds get_<w>_schema, get_<w>, _set_<w>, set_<w>, netimport_<w> and
// netexport_<w> for the section in `m`.
void bind_line_section(py::module_& m, LineSection section);

}  // namespace nm::text
