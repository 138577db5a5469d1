// The read-only result listings: a module that binds the database layer's and
// the element registry's names and one function returning the rows of a table.
#pragma once
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"

namespace nm::results {

// The database layer's public names, then the element registry's (its bindings win).
inline void bind_reader_names(pybind11::module_& m) {
    ensure_database_module();
    series::bind_public_names(m, "api.database");
    series::bind_public_names(m, "api.elemquery");
}

// `fn(name)`: every row of `table` as read_all gives it, unchanged.
inline void bind_table_rows(pybind11::module_& m, const char* fn, const char* table) {
    std::string sql = std::string("select * from ") + table;
    m.def(fn, [sql](pybind11::object name) { return db::read_all(require_str(name, "name"), sql); },
          pybind11::arg("name"),
          ("Takes the project name; returns every stored row of " + std::string(table) +
           " as a mapping from column name to value.")
              .c_str());
}

}  // namespace nm::results
