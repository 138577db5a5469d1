// The database layer: reads and writes on an open project, change sets, and the
// history entry that every executed change leaves.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "shared/db.hpp"
#include "shared/pyutil.hpp"

namespace py = pybind11;
using nm::ChangeSet;
using nm::DbChangeSet;

namespace {
// Gives Python the reads, the writes and the two kinds of change set. A ChangeSet is a list of
// operation records; a DbChangeSet pairs forward and undo SQL with the records that describe them.
// execute_command takes a DbChangeSet and leaves a history entry, while write runs bare SQL
// without one. The bound functions check that the project name and SQL are text and leave the work
// to nm::db.
py::dict prefix(const char* marker) {
    py::dict d;
    d["operation"] = marker;
    return d;
}
}  // namespace

PYBIND11_MODULE(database, m) {
    m.doc() = "Database layer: SQL on open projects and the change history.";
    py::module_ connection = py::module_::import("api.connection");
    // The same dict object as in api.connection and not a copy, so connections opened or dropped
    // through either name are seen by both.
    m.attr("conn") = connection.attr("g_conn_dict");
    m.attr("dict_row") = connection.attr("dict_row");
    // Sharing the class means that an except clause naming it through either module catches the
    // same errors.
    m.attr("DatabaseError") = connection.attr("DatabaseError");

    m.attr("API_ADD") = nm::API_ADD;
    m.attr("API_UPDATE") = nm::API_UPDATE;
    m.attr("API_DELETE") = nm::API_DELETE;
    // Each is a separate one-key mapping with "operation" set to its marker. They are ordinary
    // mutable dicts shared by everyone who imports them, so copy one before adding keys to it.
    m.attr("g_add_prefix") = prefix(nm::API_ADD);
    m.attr("g_update_prefix") = prefix(nm::API_UPDATE);
    m.attr("g_delete_prefix") = prefix(nm::API_DELETE);

    // dynamic_attr lets Python code set further attributes on an instance. The operations list
    // itself can be replaced as well as appended to.
    py::class_<ChangeSet>(m, "ChangeSet", py::dynamic_attr())
        .def(py::init<>())
        .def(py::init([](py::object record) { return ChangeSet(record); }), py::arg("record"))
        .def_readwrite("operations", &ChangeSet::operations)
        .def("append", &ChangeSet::append, py::arg("record"))
        .def("add", [](ChangeSet& cs, py::object r) { cs.add(nm::require_dict(r, "record")); }, py::arg("record"))
        .def("update", [](ChangeSet& cs, py::object r) { cs.update(nm::require_dict(r, "record")); },
             py::arg("record"))
        .def("delete", [](ChangeSet& cs, py::object r) { cs.remove(nm::require_dict(r, "record")); },
             py::arg("record"))
        .def("merge", &ChangeSet::merge, py::arg("other"))
        .def("__len__", [](const ChangeSet& cs) { return py::len(cs.operations); })
        .def("__repr__", [](const ChangeSet& cs) { return "ChangeSet(" + nm::py_repr(cs.operations) + ")"; });

    py::class_<DbChangeSet>(m, "DbChangeSet", py::dynamic_attr())
        .def(py::init([](py::object redo_sql, py::object undo_sql, py::object redo_cs, py::object undo_cs) {
                 // The values fill the struct by position, so their order must match its members;
                 // two swapped SQL texts would still compile. Braces evaluate from left to right,
                 // so the first argument of the wrong type is the one reported.
                 return DbChangeSet{nm::require_str(redo_sql, "redo_sql"), nm::require_str(undo_sql, "undo_sql"),
                                    nm::require_list(redo_cs, "redo_cs"), nm::require_list(undo_cs, "undo_cs")};
             }),
             py::arg("redo_sql"), py::arg("undo_sql"), py::arg("redo_cs"), py::arg("undo_cs"))
        .def_readwrite("redo_sql", &DbChangeSet::redo_sql)
        .def_readwrite("undo_sql", &DbChangeSet::undo_sql)
        .def_readwrite("redo_cs", &DbChangeSet::redo_cs)
        .def_readwrite("undo_cs", &DbChangeSet::undo_cs);

    // A local helper that the functions below capture by value, because they outlive this
    // initialisation and a reference to it would dangle.
    auto name_of = [](py::handle n) { return nm::require_str(n, "name"); };
    m.def("read", [=](py::object n, py::object sql) { return nm::db::read(name_of(n), nm::require_str(sql, "sql")); },
          py::arg("name"), py::arg("sql"),
          "Takes the project name and an SQL query; returns its first row as a mapping from column name to value "
          "(IndexError when there is none).");
    m.def("try_read",
          [=](py::object n, py::object sql) { return nm::db::try_read(name_of(n), nm::require_str(sql, "sql")); },
          py::arg("name"), py::arg("sql"),
          "Takes the project name and an SQL query; returns its first row as a mapping, or None when there is none.");
    m.def("read_all",
          [=](py::object n, py::object sql) { return nm::db::read_all(name_of(n), nm::require_str(sql, "sql")); },
          py::arg("name"), py::arg("sql"),
          "Takes the project name and an SQL query; returns every row as a mapping from column name to value.");
    // No undo SQL is given or recorded here, so a change that must be reversible has to go through
    // execute_command.
    m.def("write", [=](py::object n, py::object sql) { nm::db::write(name_of(n), nm::require_str(sql, "sql")); },
          py::arg("name"), py::arg("sql"),
          "Takes the project name and SQL text; runs it outside the history; returns None.");
    // Positional arguments after the second are accepted and ignored through py::args. The change
    // set is taken by reference, so pybind11 rejects None or another type with TypeError before
    // the body runs.
    m.def(
        "execute_command",
        [=](py::object n, const DbChangeSet& cs, py::args) { return nm::db::execute_command(name_of(n), cs); },
        py::arg("name"), py::arg("db_change_set"),
        "Takes the project name and a DbChangeSet (db_change_set); runs its forward SQL and records one history entry; "
        "returns the resulting change set.");
    m.def("get_current_operation", [=](py::object n) { return nm::db::get_current_operation(name_of(n)); },
          py::arg("name"),
          "Takes the project name; returns the id of the project's current history entry.");
}
