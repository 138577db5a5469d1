// libpq access shared by every module: the connection class that the registry
// holds, results with host-value conversion, and the registry lookup.
#pragma once
#include <libpq-fe.h>
#include <pybind11/pybind11.h>

#include <memory>
#include <string>
#include <string_view>

namespace py = pybind11;

namespace nm {

// An autocommit connection (libpq runs every statement on its own unless the
// text itself holds several: then they form one implicit transaction).
// Client encoding UTF8, standard_conforming_strings on.
class PgConn {
public:
    explicit PgConn(const std::string& conninfo);
    ~PgConn();
    PgConn(const PgConn&) = delete;
    PgConn& operator=(const PgConn&) = delete;

    void close();
    bool closed() const { return conn_ == nullptr; }
    PGconn* raw() const;   // raises the database error when closed
    // raw(), after one attempt to connect again when the server has dropped
    // the connection (a restart, a terminated backend). A call that meets the
    // break raises the database error; the reset comes when the connection is
    // next taken, so nothing that failed is run again. A connection dropped
    // inside a transaction block comes back inside an aborted one: every
    // statement fails until the owner of the lost transaction rolls it back,
    // so nothing meant for that transaction runs on its own.
    PGconn* live();
    // Whether the server has dropped the connection (the next live() takes it up again).
    bool broken() const { return conn_ != nullptr && PQstatus(conn_) == CONNECTION_BAD; }

    // The writer claim of a history-writing call (db::WriterScope). claim_writer()
    // gives the claim to the caller unless a call further out holds it; while it
    // is claimed, the next live() takes the writer lock before the connection is
    // used: in a transaction of the call's own when the connection is idle,
    // otherwise in the open one (a batch, the host's own block), which the call
    // joins. end_writer() gives the claim back and ends the call's own
    // transaction: committed, or rolled back.
    bool claim_writer();
    void end_writer(bool commit);
    // Ends a transaction that a module began for itself (a batch): committed,
    // or rolled back. One the server has dropped was nobody else's: no mark of
    // a lost transaction is left for the next call.
    void end_own_transaction(bool commit);

private:
    enum class Writer { None, Claimed, Own, Joined };

    PGconn* conn_ = nullptr;
    // Whether a transaction block was open when the connection was last taken;
    // kept with the connection, which every module of the package shares. It
    // stays set across failed attempts to connect again, until a new session
    // holds the lost transaction's place.
    bool in_transaction_ = false;
    Writer writer_ = Writer::None;
};

// Owns one PGresult of a successful command.
class PgResult {
public:
    explicit PgResult(PGresult* r) : res_(r, &PQclear) {}
    int rows() const { return PQntuples(res_.get()); }
    int cols() const { return PQnfields(res_.get()); }
    const char* column(int c) const { return PQfname(res_.get(), c); }
    bool is_null(int r, int c) const { return PQgetisnull(res_.get(), r, c) != 0; }
    std::string_view text(int r, int c) const {
        return {PQgetvalue(res_.get(), r, c), static_cast<size_t>(PQgetlength(res_.get(), r, c))};
    }
    Oid type(int c) const { return PQftype(res_.get(), c); }
    PGresult* raw() const { return res_.get(); }

    // Host values: null -> None; bool; int for int2/4/8; float for float4/8;
    // decimal.Decimal for numeric; datetime for timestamp(tz); date for date; str otherwise.
    py::object value(int r, int c) const;
    py::dict row_dict(int r) const;
    // str() of the cell's host value, without making the host value for the
    // common column types (text, integers, doubles, bool); null gives "None".
    std::string host_text(int r, int c) const;
    py::tuple row_tuple(int r) const;
    py::list all_dicts() const;

private:
    std::shared_ptr<PGresult> res_;
};

// Runs `sql` (one or several statements) and returns the last result.
// A refused statement raises api.connection.DatabaseError with the server's message.
PgResult pg_exec(PGconn* conn, const std::string& sql);
// Runs one statement with text parameters bound.
PgResult pg_exec_params(PGconn* conn, const std::string& sql, const std::vector<std::string>& params);
// Without the host, for a thread that does not hold it: pg_exec of `sql`, and
// the COPY ... FROM STDIN statement `copy_sql` with `data` (rows in COPY text
// form) as its input. Each returns the server's (or the connection's) error
// text, empty when all went through.
std::string pg_exec_quiet(PGconn* conn, const std::string& sql);
std::string pg_copy_in_quiet(PGconn* conn, const std::string& copy_sql, const std::string& data);

// The host's exception class for database errors (api.connection.DatabaseError).
py::handle database_error_type();
// Raises it with `message`; bytes that are not UTF-8 are shown escaped (\xNN).
[[noreturn]] void throw_database_error(const std::string& message);

// Connect to a server with a connection text, raising DatabaseError on failure.
// The message never holds the connection text.
std::unique_ptr<PgConn> pg_connect(const std::string& conninfo);

// The process-wide registry api.connection.g_conn_dict.
py::dict connection_registry();
// The open connection of project `name` (PgConn::live); a project that is not
// open raises the host's KeyError carrying the name, before anything is sent.
PGconn* project_conn(const std::string& name);
// The connection object of project `name` as the registry holds it, or None
// when `name` is not an open project's name; nothing is sent.
py::object find_connection(py::handle name);

}  // namespace nm
