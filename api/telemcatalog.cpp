// SCADA information (table scada_info): rows written into the project from
// outside, read here and never changed.
#include "shared/doc_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace ser = nm::series;

namespace {

// The keys are those of the returned records, not the column names: the table's x_coor and y_coor
// appear here as "x" and "y". A field added to the schema needs a matching entry in info_of. The
// name is only checked, as the answer is the same for every project.
py::dict get_scada_info_schema(py::object name) {
    nm::require_str(name, "name");
    py::dict out;
    out["id"] = ser::descriptor("str", false, true);
    out["type"] = ser::descriptor("str", false, true);
    out["x"] = ser::descriptor("float");
    out["y"] = ser::descriptor("float");
    out["api_query_id"] = ser::descriptor("str");
    out["associated_element_id"] = ser::descriptor("str", false, true);
    return out;
}

// The record of one row: the coordinates as floats, the rest as stored.
py::dict info_of(py::handle row) {
    py::dict out;
    out["id"] = ser::item(row, "id");
    out["type"] = ser::item(row, "type");
    // The conversion turns an integer or other numeric type from the database into a Python float,
    // as the schema promises. A coordinate of None raises a TypeError here instead of yielding a
    // record.
    out["x"] = py::float_(ser::item(row, "x_coor"));
    out["y"] = py::float_(ser::item(row, "y_coor"));
    out["api_query_id"] = ser::item(row, "api_query_id");
    out["associated_element_id"] = ser::item(row, "associated_element_id");
    return out;
}

py::dict get_scada_info(py::object name, py::object id) {
    std::string project = nm::require_str(name, "name");
    // The id is checked to be a string and then quoted as an SQL literal, so a quote mark inside
    // it stays part of the value.
    py::object row =
        nm::db::try_read(project, "select * from scada_info where id = " + nm::sql_literal(nm::require_str(id, "id")));
    // No matching row is an ordinary outcome, answered with an empty mapping instead of an error.
    if (row.is_none()) return py::dict();
    return info_of(row);
}

// The query has no "order by", so callers must not rely on the order of the records.
py::list get_all_scada_info(py::object name) {
    py::list out;
    py::object rows = nm::db::read_all(nm::require_str(name, "name"), "select * from scada_info");
    // A read without a result set becomes an empty list, so callers can loop over the answer
    // without a test.
    if (rows.is_none()) return out;
    for (auto row : rows) out.append(info_of(row));
    return out;
}

}  // namespace

PYBIND11_MODULE(telemcatalog, m) {
    m.doc() = "SCADA information: schema, one record by id and the list of all records.";
    nm::ensure_database_module();
    m.def("get_scada_info_schema", &get_scada_info_schema, py::arg("name"), nm::doc::schema("scada_info").c_str());
    m.def("get_scada_info", &get_scada_info, py::arg("name"), py::arg("id"),
          "Takes the project name and a SCADA information id; returns its record, or an empty mapping when there is "
          "none.");
    m.def("get_all_scada_info", &get_all_scada_info, py::arg("name"),
          "Takes the project name; returns every SCADA information record as a list of mappings.");
}
