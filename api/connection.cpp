// The registry of open project connections and the connection class it holds.
#include <pybind11/pybind11.h>

#include "shared/pg.hpp"
#include "shared/pyutil.hpp"

namespace py = pybind11;

namespace {
// The row form under which Connection.execute gives rows as mappings.
struct RowForm {};
}  // namespace

PYBIND11_MODULE(connection, m) {
    m.doc() = "Open project connections, by project name.";
    // PyErr_NewException returns a new reference, which reinterpret_steal takes over without
    // counting it again. On failure it returns null with the Python error already set, and
    // error_already_set carries that error on.
    PyObject* err = PyErr_NewException("api.connection.DatabaseError", PyExc_Exception, nullptr);
    if (!err) throw py::error_already_set();
    m.attr("DatabaseError") = py::reinterpret_steal<py::object>(err);

    py::class_<RowForm>(m, "RowForm").def("__repr__", [](const RowForm&) { return "dict_row"; });
    m.attr("dict_row") = py::cast(RowForm{});

    py::class_<nm::PgConn>(m, "Connection")
        .def_property_readonly("closed", &nm::PgConn::closed)
        .def("close", &nm::PgConn::close)
        .def(
            "execute",
            [](nm::PgConn& c, py::object sql, py::object row_factory) {
                nm::PgResult r = nm::pg_exec(c.live(), nm::require_str(sql, "sql"));
                py::list out;
                // Only the type of the argument counts: None or any other object gives tuples.
                bool as_dict = !row_factory.is_none() && py::isinstance<RowForm>(row_factory);
                // The cast gives both branches of the choice one common type. Every row is
                // converted before the call returns, so the list does not depend on the result r.
                for (int i = 0; i < r.rows(); ++i) out.append(as_dict ? py::object(r.row_dict(i)) : r.row_tuple(i));
                return out;
            },
            py::arg("sql"), py::arg("row_factory") = py::none(),
            "Runs SQL on this connection and returns its rows (tuples, or mappings with dict_row).");

    // api.database publishes this same dict as "conn", so an entry added under either name is seen
    // under both.
    m.attr("g_conn_dict") = py::dict();
}
