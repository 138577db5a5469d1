// api.scenarioset: the schemes of a project, read from `scheme_list` (written
// by the scheme tools outside the model).
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/result_rows.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;

namespace {

// Record field and the column it is read from.
struct Field {
    const char* field;
    const char* column;
    // Goes into the schema only; reading a scheme fills the fields marked here the same way as the
    // others.
    bool readonly;
};
constexpr Field kFields[] = {
    {"id", "scheme_id", true},           {"name", "scheme_name", false},     {"type", "scheme_type", false},
    {"create_time", "create_time", true}, {"start_time", "start_time", true}, {"detail", "detail", true},
};

// The project name is only checked to be a text and does not shape the result, so the schema is
// the same for every project. No field is marked optional.
py::dict get_scheme_schema(py::object name) {
    nm::require_str(name, "name");
    py::dict s;
    for (const Field& f : kFields) s[f.field] = nm::series::descriptor("str", false, f.readonly);
    return s;
}

// The lookup goes by scheme_name, not by scheme_id. The name enters the statement through
// sql_literal, so a quote inside it stays part of the text.
py::dict get_scheme(py::object name, py::object schema_name) {
    std::string project = nm::require_str(name, "name");
    std::string scheme = nm::require_str(schema_name, "schema_name");
    py::object row =
        nm::db::try_read(project, "select * from scheme_list where scheme_name = " + nm::sql_literal(scheme));
    py::dict out;
    if (row.is_none()) return out;
    py::dict record;
    // str() is applied to each column, so an id stored as the number 7 comes out as "7", in line
    // with the "str" type the schema gives every field.
    for (const Field& f : kFields) record[f.field] = py::str(nm::series::item(row, f.column));
    return record;
}

py::list get_all_schemes(py::object name) {
    // Rows keep their own column names and value types here, so the id is under scheme_id rather
    // than id. The query sets no order.
    return nm::db::read_all(nm::require_str(name, "name"), "select * from scheme_list");
}

}  // namespace

PYBIND11_MODULE(scenarioset, m) {
    m.doc() = "Schemes of a project, read only.";
    nm::results::bind_reader_names(m);

    m.def("get_scheme_schema", &get_scheme_schema, py::arg("name"), nm::doc::schema("scheme").c_str());
    m.def("get_scheme", &get_scheme, py::arg("name"), py::arg("schema_name"),
          "Takes the project name and a scheme name (schema_name); returns the scheme's stored row, or an empty "
          "mapping when there is no such scheme.");
    m.def("get_all_schemes", &get_all_schemes, py::arg("name"),
          "Takes the project name; returns every stored scheme row as a mapping from column name to value.");
}
