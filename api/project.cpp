// Projects on the server: sessions in the connection registry, the catalogue
// (list, test, create, copy, delete, clean) and the copy by dump and restore.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shared/pg.hpp"
#include "shared/process.hpp"
#include "shared/project_name.hpp"
#include "shared/pyutil.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

// Relative names, so both files lie in the working directory of the process. execute_pg_dump
// writes them and execute_pg_restore reads them, which makes these names the only link between the
// two steps.
const char* kStructureDump = "source_db_structure.dump";
const char* kDataDump = "source_db.dump";

py::module_ settings() { return nm::import_cached("api.dbsettings"); }

// With None the Python function is called without an argument, so its own default picks the
// database; otherwise the project name is passed on.
std::string conn_text(py::object db_name = py::none()) {
    py::object f = settings().attr("get_pgconn_string");
    return (db_name.is_none() ? f() : f(db_name)).cast<std::string>();
}

// A connection to the DB_NAME database, for server-wide work.
std::unique_ptr<nm::PgConn> server_connection() { return nm::pg_connect(conn_text()); }

// Sends each statement in a call of its own. PostgreSQL refuses "drop database" inside a
// transaction block, and statements joined in one text would run as one transaction.
void run_on_server(const std::vector<std::string>& statements) {
    auto c = server_connection();
    for (auto& s : statements) nm::pg_exec(c->raw(), s);
}

// The order matters: PostgreSQL will not drop a database that still has sessions, so these are
// ended first. The name is a text value in the first statement and an identifier in the second,
// hence the two ways of quoting.
std::vector<std::string> delete_statements(const std::string& name) {
    return {"select pg_terminate_backend(pid) from pg_stat_activity where datname = " + nm::sql_literal(name),
            "drop database " + nm::sql_ident(name)};
}

// --- sessions ---------------------------------------------------------------

void open_project(py::object name_obj) {
    std::string name = nm::require_str(name_obj, "name");
    nm::refuse_project_name(name);
    py::dict reg = nm::connection_registry();
    // Opening an open project does nothing and keeps the existing connection.
    if (reg.contains(name_obj)) return;
    // The connection is made before the registry is touched, so a failed attempt leaves no entry
    // behind.
    auto c = nm::pg_connect(conn_text(name_obj));
    // Ownership moves from the unique_ptr to the Python object held by the registry.
    reg[name_obj] = py::cast(std::move(c));
}

// Looks only at the registry; it does not ask the server whether the connection still works.
bool is_project_open(py::object name_obj) {
    nm::require_str(name_obj, "name");
    return nm::connection_registry().contains(name_obj);
}

void close_project(py::object name_obj) {
    nm::require_str(name_obj, "name");
    py::dict reg = nm::connection_registry();
    if (!reg.contains(name_obj)) return;
    // Closed explicitly, because removing the entry only drops a reference and other Python code
    // may still hold the object.
    reg[name_obj].cast<nm::PgConn&>().close();
    PyDict_DelItem(reg.ptr(), name_obj.ptr());
}

// --- catalogue ---------------------------------------------------------------

py::list list_project() {
    auto c = server_connection();
    // Leaves out the server's own databases and "project", the template that create_project
    // copies.
    nm::PgResult r = nm::pg_exec(c->raw(),
                                 "select datname from pg_database where datname <> 'postgres' and datname <> "
                                 "'template0' and datname <> 'template1' and datname <> 'project'");
    py::list out;
    for (int i = 0; i < r.rows(); ++i) {
        std::string name(r.text(i, 0));
        if (!name.starts_with(nm::kImportScratchPrefix)) out.append(py::str(name));  // an import's, not a project
    }
    return out;
}

// Asks for any database of that name, so it is also true for names that list_project leaves out,
// such as "postgres" or "project".
bool have_project(py::object name_obj) {
    std::string name = nm::require_str(name_obj, "name");
    auto c = server_connection();
    return nm::pg_exec(c->raw(), "select * from pg_database where datname = " + nm::sql_literal(name)).rows() > 0;
}

// Copies on the server with PostgreSQL's template mechanism, which takes the whole database,
// history included, and fails while other sessions are connected to the source. CopyProjectEx is
// the way that can leave out table contents.
void copy_project(py::object source_obj, py::object new_obj) {
    std::string source = nm::require_str(source_obj, "source");
    std::string target = nm::require_str(new_obj, "new");
    nm::check_project_name(source);
    nm::refuse_new_project_name(target);
    auto c = server_connection();
    try {
        // Database names cannot be passed as query parameters here, so both are quoted as
        // identifiers.
        nm::pg_exec(c->raw(), "create database " + nm::sql_ident(target) + " with template = " + nm::sql_ident(source));
    } catch (py::error_already_set& e) {
        // A database given the name meanwhile (another create, an import putting a
        // kept copy back) fails the insert of the name rather than the check for it:
        // the error says what the check says.
        if (!e.matches(nm::database_error_type()) ||
            nm::pg_exec(c->raw(), "select 1 from pg_database where datname = " + nm::sql_literal(target)).rows() == 0)
            throw;
        // Reached only when a database error was caught and the target name now exists; a
        // different failure has been rethrown unchanged.
        nm::throw_database_error("database \"" + target + "\" already exists");
    }
}

void create_project(py::object name_obj) {
    // Checked here as well so that a wrong type is reported under "name", not under copy_project's
    // "new".
    nm::require_str(name_obj, "name");
    copy_project(py::str("project"), name_obj);
}

void delete_project(py::object name_obj) {
    std::string name = nm::require_str(name_obj, "name");
    nm::refuse_project_name(name);
    // Goes through the server connection, since a session cannot drop the database it is connected
    // to.
    run_on_server(delete_statements(name));
}

// Drops the listed projects apart from those in excluded and the database this connection is in.
// Import scratch databases are not touched, because list_project does not return them.
void clean_project(py::object excluded_obj) {
    py::list excluded = nm::require_list(excluded_obj, "excluded");
    std::vector<std::string> keep;
    // Entries that are not text are passed over instead of raising an error; they cannot match a
    // database name.
    for (auto e : excluded)
        if (PyUnicode_Check(e.ptr())) keep.push_back(nm::utf8_of(e, "excluded"));
    std::vector<std::string> names;
    for (auto n : list_project()) names.push_back(n.cast<std::string>());

    auto c = server_connection();
    // Asks the server which database the default connection text led to, as that one cannot be
    // dropped from here.
    nm::PgResult r = nm::pg_exec(c->raw(), "select current_database()");
    if (r.rows() > 0) {
        std::string own(r.text(0, 0));
        for (auto it = names.begin(); it != names.end(); ++it)
            if (*it == own) {
                // The erase invalidates the iterator, so the loop must end at once; database names
                // are unique, so there is no second match to look for.
                names.erase(it);
                break;
            }
    }
    for (auto& n : names) {
        if (nm::is_server_database(n) || std::find(keep.begin(), keep.end(), n) != keep.end()) continue;
        // Reuses the open connection for the projects in turn. An error ends the loop: databases
        // dropped before it stay dropped, later ones are not reached.
        for (auto& s : delete_statements(n)) nm::pg_exec(c->raw(), s);
    }
}

// --- copy by dump and restore -------------------------------------------------

const std::vector<std::pair<std::string, std::string>> kFreshHistoryRows = {
    {"operation", "insert into operation (id, redo, undo, redo_cs, undo_cs) values (0, '', '', '', '')"},
    {"current_operation", "insert into current_operation (id) values (0)"},
    {"restore_operation", "insert into restore_operation (id) values (0)"},
    {"batch_operation", "insert into batch_operation (id, redo, undo, redo_cs, undo_cs) values (0, '', '', '', '')"},
    {"operation_table", "insert into operation_table (option) values ('operation')"},
};

// None counts as an empty list. Otherwise each item must be a string, so the function also serves
// as a check when its result is not used.
std::vector<std::string> name_list(py::object list_obj, const char* what) {
    std::vector<std::string> out;
    if (list_obj.is_none()) return out;
    for (auto item : nm::require_list(list_obj, what)) out.push_back(nm::require_str(item, "table name"));
    return out;
}

// A database name handed to pg_dump / pg_restore as a connection text, so that it
// is always read as a name (never as a connection text or an option).
std::string dbname_arg(const std::string& name) {
    // Quotes and backslashes get a backslash in front, as connection texts require: the name a'b
    // becomes dbname='a\'b'.
    std::string out = "dbname='";
    for (char c : name) {
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

// An empty file that only its owner may read or write; pg_dump writes into it
// and keeps its mode.
void owner_only_file(const char* name) {
    {
        // Truncation empties a file left from before; the inner block closes the stream before the
        // mode is changed and pg_dump opens the file.
        std::ofstream create(name, std::ios::binary | std::ios::trunc);
        if (!create) throw std::runtime_error(std::string("cannot create ") + name);
    }
    // "replace" sets exactly these two bits, so rights that the default mode gave to group or
    // others are removed.
    fs::permissions(name, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

// Plain C++ copies of the connection settings, so run_tool can use them without touching Python
// objects.
struct ToolSettings {
    std::string host, port, user, password;
};

// Reads the settings anew for each call. A missing password stops the work here, before a tool is
// started.
ToolSettings tool_settings() {
    py::object password = settings().attr("get_pg_password")();
    if (password.is_none()) throw std::runtime_error("no database password is set (DB_PASSWORD)");
    py::dict cfg = settings().attr("get_pg_config")();
    // py::str accepts a port stored as a number as well as one stored as text.
    auto text = [&](const char* k) { return py::str(cfg[k]).cast<std::string>(); };
    return {text("host"), text("port"), text("user"), password.cast<std::string>()};
}

// Runs one PostgreSQL tool and turns an exit status other than 0 into an exception, so a sequence
// of calls stops at the first failure.
void run_tool(const std::vector<std::string>& argv, const ToolSettings& s) {
    int status;
    {
        // A dump or restore can take long; without the interpreter lock other Python threads go on
        // meanwhile. Nothing in this block may use a Python object.
        py::gil_scoped_release release;
        // The password travels in the environment variable that the PostgreSQL tools read, which
        // keeps it out of the argument list.
        status = nm::run_program(argv, {{"PGPASSWORD", s.password}});
    }
    if (status != 0)
        throw std::runtime_error(argv[0] + " failed with exit status " + std::to_string(status));
}

// A dump written into a file that only its owner may read (it holds the whole
// model); a dump that fails leaves no file behind.
void dump_to(const char* file, const std::vector<std::string>& argv, const ToolSettings& s) {
    // The file must exist with its narrow mode before pg_dump starts, or the tool would create it
    // with the default mode.
    owner_only_file(file);
    try {
        run_tool(argv, s);
    } catch (...) {
        // The error_code form of remove does not throw, so a failed removal cannot replace the
        // error being passed on.
        std::error_code ec;
        fs::remove(file, ec);
        throw;
    }
}

// Copies a project in four steps: create an empty database, dump the source, restore into the new
// one, seed the history tables whose contents were left out. It holds no data, so the steps are
// static and can also be called singly, in that order.
struct CopyProjectEx {
    static void create_database(nm::PgConn& server, py::object new_db) {
        std::string name = nm::require_str(new_db, "new_db");
        nm::refuse_new_project_name(name);
        // No template is named, so the database starts without the model's tables; the structure
        // dump brings them.
        nm::pg_exec(server.raw(), "create database " + nm::sql_ident(name));
    }

    static void execute_pg_dump(py::object source_obj, py::object exclude_obj) {
        std::string source = nm::require_str(source_obj, "source_db");
        nm::check_project_name(source);
        std::vector<std::string> excluded = name_list(exclude_obj, "exclude_table_list");
        ToolSettings s = tool_settings();
        // Stale dumps of an earlier copy must never reach a new database.
        std::error_code ec;
        fs::remove(kStructureDump, ec);
        fs::remove(kDataDump, ec);
        // The first dump holds definitions only (-s) and takes no exclusions, so an excluded table
        // still exists in the copy, just empty.
        dump_to(kStructureDump, {"pg_dump", "-h", s.host, "-p", s.port, "-U", s.user, "-F", "c", "-s", "-f",
                                 kStructureDump, "-d", dbname_arg(source)},
                s);
        std::vector<std::string> args = {"pg_dump", "-h", s.host, "-p", s.port, "-U", s.user, "-F", "c", "-a"};
        // Exclusions apply only to the data dump (-a). With excluded {"operation"} this adds "-T",
        // "operation", and the rows of that table stay behind.
        for (auto& t : excluded) {
            args.push_back("-T");
            args.push_back(t);
        }
        for (const char* a : {"-f", kDataDump, "-d"}) args.push_back(a);
        args.push_back(dbname_arg(source));
        dump_to(kDataDump, args, s);
    }

    // Expects the target database to exist and both dump files to be in the working directory.
    static void execute_pg_restore(py::object new_obj) {
        std::string target = nm::require_str(new_obj, "new_db");
        nm::refuse_new_project_name(target);
        ToolSettings s = tool_settings();
        // Structure goes before data, because rows need their tables; run_tool throws on failure,
        // so data is not loaded onto a structure that failed.
        for (const char* file : {kStructureDump, kDataDump})
            run_tool({"pg_restore", "-h", s.host, "-p", s.port, "-U", s.user, "-d", dbname_arg(target), file}, s);
    }

    // Gives a starting row to the history tables that were excluded. A table that was not excluded
    // already got the source's rows, and a second row 0 would clash with or duplicate them.
    // Excluded names that are not history tables are ignored.
    static void init_operation_table(nm::PgConn& target, py::object excluded_obj) {
        std::vector<std::string> excluded = name_list(excluded_obj, "excluded_table");
        for (auto& [table, statement] : kFreshHistoryRows)
            if (std::find(excluded.begin(), excluded.end(), table) != excluded.end())
                nm::pg_exec(target.raw(), statement);
    }

    // Checks the arguments before anything is changed on the server, then runs the steps. A
    // failure after the database is created leaves that database in place, as nothing here drops
    // it.
    void operator()(py::object source_obj, py::object new_obj, py::object excluded_obj) const {
        std::string source = nm::require_str(source_obj, "source");
        std::string target = nm::require_str(new_obj, "new_db");
        nm::check_project_name(source);
        nm::refuse_new_project_name(target);
        // Called only for its check: a malformed list is refused before the database is created.
        name_list(excluded_obj, "excluded_tables");
        {
            // The server connection lives only in this block and is released before the new
            // project is connected to.
            auto server = server_connection();
            create_database(*server, new_obj);
            execute_pg_dump(source_obj, excluded_obj);
            execute_pg_restore(new_obj);
        }
        // The starting rows belong in the new database, so this needs its own connection. It is
        // not put in the registry, so the copy does not count as an open project.
        auto fresh = nm::pg_connect(conn_text(new_obj));
        init_operation_table(*fresh, excluded_obj);
    }
};

}  // namespace

PYBIND11_MODULE(project, m) {
    m.doc() = "Projects on the server and their sessions.";
    py::module_::import("api.connection");
    py::module_::import("api.dbsettings");
    // The same dict that the session functions change, so Python code reading "conn" sees projects
    // as they are opened and closed.
    m.attr("conn") = nm::connection_registry();
    py::list servers;
    // The array ends with a null pointer, which stops the loop.
    for (const char* const* s = nm::server_databases(); *s; ++s) servers.append(*s);
    m.attr("_server_databases") = servers;

    m.def("open_project", &open_project, py::arg("name"),
          "Takes the project name; opens a connection to the project's database and keeps it in the connection "
          "registry; returns None.");
    m.def("is_project_open", &is_project_open, py::arg("name"),
          "Takes the project name; returns True when the project has an open connection.");
    m.def("close_project", &close_project, py::arg("name"),
          "Takes the project name; closes its connection and removes it from the connection registry; returns None.");
    m.def("list_project", &list_project,
          "Takes nothing; returns the names of every project on the server (every database but the server's own and "
          "the template \"project\").");
    m.def("have_project", &have_project, py::arg("name"),
          "Takes the project name; returns True when a database of that name is on the server.");
    m.def("copy_project", &copy_project, py::arg("source"), py::arg("new"),
          "Takes the source project name and the new project's name (new); creates the new project as a copy of the "
          "source; returns None.");
    m.def("create_project", &create_project, py::arg("name"),
          "Takes the project name; creates the project as a copy of the template \"project\"; returns None.");
    m.def("delete_project", &delete_project, py::arg("name"),
          "Takes the project name; ends its sessions and drops its database; returns None.");
    // The default list is created once, when the module loads, and shared by later calls;
    // clean_project only reads it. Called without an argument it keeps no project by name.
    m.def("clean_project", &clean_project, py::arg("excluded") = py::list(),
          "Takes excluded, a list of project names to keep; deletes every other project on the server (never the "
          "current database); returns None.");

    // An instance is called like a function for the whole copy.
    py::class_<CopyProjectEx>(m, "CopyProjectEx")
        .def(py::init<>())
        .def("__call__", &CopyProjectEx::operator(), py::arg("source"), py::arg("new_db"),
             py::arg("excluded_tables") = py::none())
        .def_static("create_database", &CopyProjectEx::create_database, py::arg("connection"), py::arg("new_db"))
        .def_static("execute_pg_dump", &CopyProjectEx::execute_pg_dump, py::arg("source_db"),
                    py::arg("exclude_table_list") = py::none())
        .def_static("execute_pg_restore", &CopyProjectEx::execute_pg_restore, py::arg("new_db"))
        .def_static("init_operation_table", &CopyProjectEx::init_operation_table, py::arg("connection"),
                    py::arg("excluded_table") = py::none());
}
