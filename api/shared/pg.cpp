/*
 * Wraps libpq for the Python host: opens and revives connections, runs statements and COPY input,
 * and turns result cells into Python objects. A caller takes a PGconn from project_conn or
 * PgConn::live, which deals with a dropped session and a pending writer claim, and hands it to
 * pg_exec or pg_exec_params. Those release the GIL while the server works and raise DatabaseError;
 * the quiet variants use no Python at all and return the error as text. The transaction mark and
 * writer state in PgConn outlive single calls and decide what the next live() does.
 */
#include "shared/pg.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <vector>

#include "shared/db.hpp"
#include "shared/pyutil.hpp"
#include "shared/sqltext.hpp"

namespace nm {

namespace {
// PostgreSQL's fixed type numbers for built-in types, so a column's type is known without a
// catalog query.
constexpr Oid kBool = 16, kInt8 = 20, kInt2 = 21, kInt4 = 23, kOid = 26, kFloat4 = 700, kFloat8 = 701,
              kNumeric = 1700, kDate = 1082, kTimestamp = 1114, kTimestampTz = 1184;

// libpq ends its messages with a newline, which would otherwise show up in the exception text. A
// null message gives an empty string.
std::string trimmed_error(const char* msg) {
    std::string s = msg ? msg : "";
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

// live() pastes this text into a quoted literal that serves as the format of a "raise exception"
// inside a $$ body, so it must hold no single quote, percent sign or $$.
constexpr const char* kLostTransaction =
    "the connection to the server was lost inside a transaction block; roll it back";

// A block with a failed statement counts as well: it stays open until someone rolls it back.
bool in_transaction(PGconn* conn) {
    auto s = PQtransactionStatus(conn);
    return s == PQTRANS_INTRANS || s == PQTRANS_INERROR;
}

// The error of a statement's result (without one, the connection's); none when it went through.
std::optional<std::string> failure_of(PGconn* conn, PGresult* res) {
    // libpq gives no result at all when it could not send the statement or ran out of memory; the
    // reason then lies on the connection.
    if (!res) return trimmed_error(PQerrorMessage(conn));
    auto status = PQresultStatus(res);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)
        return trimmed_error(PQresultErrorMessage(res));
    return std::nullopt;
}

// Takes over `res`: it is either cleared before the throw or owned by the returned PgResult. The
// message is copied out first, because libpq's text lives inside the result.
PgResult checked(PGconn* conn, PGresult* res) {
    if (std::optional<std::string> failure = failure_of(conn, res)) {
        if (res) PQclear(res);
        throw_database_error(*failure);
    }
    return PgResult(res);
}
}  // namespace

PgConn::PgConn(const std::string& conninfo) {
    const char* keys[] = {"dbname", "client_encoding", "options", nullptr};
    const char* vals[] = {conninfo.c_str(), "UTF8", "-c standard_conforming_strings=on", nullptr};
    // The final 1 makes libpq expand the "dbname" value as a whole connection string. The two keys
    // after it are applied later and so win over the same settings in that string.
    conn_ = PQconnectdbParams(keys, vals, 1);
    if (!conn_ || PQstatus(conn_) != CONNECTION_OK) {
        std::string msg = conn_ ? trimmed_error(PQerrorMessage(conn_)) : "out of memory";
        // A failed connection object still has to be finished, after its message is read. The
        // destructor does not run when a constructor throws, so it happens here.
        if (conn_) PQfinish(conn_);
        conn_ = nullptr;
        throw_database_error(msg);
    }
    // Notices (e.g. "table does not exist, skipping") are not the host's business.
    PQsetNoticeProcessor(conn_, [](void*, const char*) {}, nullptr);
}

PgConn::~PgConn() { close(); }

// May be called repeatedly: the destructor calls it again after an explicit close. The marks are
// cleared with the connection because they describe a session that is gone.
void PgConn::close() {
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    in_transaction_ = false;
    writer_ = Writer::None;
}

PGconn* PgConn::raw() const {
    if (!conn_) throw_database_error("connection already closed");
    return conn_;
}

PGconn* PgConn::live() {
    PGconn* c = raw();
    // PQstatus reports what libpq last noticed and asks the server nothing, so a drop shows here
    // only after some call has met it. On a good connection the mark is refreshed, which is how a
    // later drop knows whether a block was open.
    if (PQstatus(c) != CONNECTION_BAD) {
        in_transaction_ = in_transaction(c);
    } else {
        {
            // Connecting again can block on the network, so other Python threads may run
            // meanwhile.
            py::gil_scoped_release release;
            PQreset(c);
        }
        if (in_transaction_) {
            // The mark stays set until a new session holds the lost
            // transaction's place: a server still away fails the call as the
            // lost transaction, and so does every call after it until the
            // owner's rollback ends the aborted block that takes its place.
            if (PQstatus(c) != CONNECTION_OK)
                throw_database_error(std::string(kLostTransaction) + " (" + trimmed_error(PQerrorMessage(c)) + ")");
            // Both statements go in one text: "begin" opens a block and the raised exception
            // aborts it. The new session is then left in a failed block, where statements are
            // refused until a rollback. The error result is the expected outcome, so it is only
            // cleared.
            PGresult* r = PQexec(c, (std::string("begin; do $$ begin raise exception '") + kLostTransaction +
                                     "'; end $$")
                                        .c_str());
            PQclear(r);
        }
    }
    // The state is set before the lock is requested: if the lock fails after "begin", the claim
    // already reads Own and end_writer(false) rolls the block back. On a session standing in for a
    // lost transaction the status is not idle, so the claim joins the aborted block and the lock
    // statement raises.
    if (writer_ == Writer::Claimed) {
        bool idle = PQtransactionStatus(c) == PQTRANS_IDLE;
        writer_ = idle ? Writer::Own : Writer::Joined;
        pg_exec(c, idle ? std::string("begin; ") + WRITER_LOCK_SQL : std::string(WRITER_LOCK_SQL));
    }
    return c;
}

// Sends nothing; the lock waits for the next live(). Only a caller that got true may call
// end_writer, otherwise a nested call would end the outer one's claim.
bool PgConn::claim_writer() {
    if (writer_ != Writer::None) return false;
    writer_ = Writer::Claimed;
    return true;
}

// The claim is cleared first, so it is gone even if the commit raises. A claim never taken up by
// live() has no transaction to end, and a joined one is left to the block's owner.
void PgConn::end_writer(bool commit) {
    Writer w = writer_;
    writer_ = Writer::None;
    if (w == Writer::Own) end_own_transaction(commit);
}

void PgConn::end_own_transaction(bool commit) {
    if (!conn_) return;
    // Clearing the mark keeps the next live() from planting an aborted block after it reconnects.
    // A lost session takes its uncommitted work with it, so a rollback needs nothing more, while a
    // commit has to be reported as failed.
    bool dropped = PQstatus(conn_) == CONNECTION_BAD;
    in_transaction_ = false;
    if (dropped) {
        if (commit) throw_database_error("the connection to the server was lost; nothing was committed");
        return;
    }
    if (!commit) {
        py::gil_scoped_release release;
        // The result is discarded unread, so a failing rollback raises nothing here.
        PQclear(PQexec(conn_, "rollback"));
        return;
    }
    PgResult r = pg_exec(conn_, "commit");
    // After a failed statement the server answers a commit by rolling back.
    if (std::string_view(PQcmdStatus(r.raw())) == "ROLLBACK")
        throw_database_error("the transaction was rolled back: a statement in it had failed");
}

std::unique_ptr<PgConn> pg_connect(const std::string& conninfo) { return std::make_unique<PgConn>(conninfo); }

// Cells arrive in the server's text form, so each type is parsed from text: a bool is "t" or "f",
// and Decimal keeps the digits as sent, "0.10" staying 0.10 with its trailing zero.
py::object PgResult::value(int r, int c) const {
    if (is_null(r, c)) return py::none();
    std::string_view t = text(r, c);
    switch (type(c)) {
        case kBool: return py::bool_(t == "t");
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid: {
            // PyLong_FromString needs a terminated string, which a string_view does not promise,
            // hence the copy.
            PyObject* o = PyLong_FromString(std::string(t).c_str(), nullptr, 10);
            if (!o) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(o);
        }
        case kFloat4:
        case kFloat8: {
            PyObject* s = PyUnicode_FromStringAndSize(t.data(), static_cast<Py_ssize_t>(t.size()));
            if (!s) throw py::error_already_set();
            PyObject* o = PyFloat_FromString(s);
            Py_DECREF(s);
            if (!o) throw py::error_already_set();
            return py::reinterpret_steal<py::object>(o);
        }
        case kNumeric: return import_cached("decimal").attr("Decimal")(py::str(t.data(), t.size()));
        case kDate: return import_cached("datetime").attr("date").attr("fromisoformat")(py::str(t.data(), t.size()));
        case kTimestamp:
        case kTimestampTz:
            return import_cached("datetime").attr("datetime").attr("fromisoformat")(py::str(t.data(), t.size()));
        default: return py::str(t.data(), t.size());
    }
}

// Must give the same text as str(value(r, c)); a type added to value() needs a matching case here.
// Integers and text are already spelled as Python would spell them.
std::string PgResult::host_text(int r, int c) const {
    if (is_null(r, c)) return "None";
    std::string_view t = text(r, c);
    switch (type(c)) {
        case kBool: return t == "t" ? "True" : "False";
        case kInt2:
        case kInt4:
        case kInt8:
        case kOid: return std::string(t);
        case kFloat4:
        case kFloat8: {
            double v = 0;
            // The short path is taken only if the whole cell was consumed and the number is
            // finite; otherwise the Python value is built below and its str() used.
            auto res = std::from_chars(t.data(), t.data() + t.size(), v);
            if (res.ec == std::errc() && res.ptr == t.data() + t.size() && std::isfinite(v))
                return number_text(v);
            break;  // NaN and the infinities: the host's own spelling
        }
        case kNumeric:
        case kDate:
        case kTimestamp:
        case kTimestampTz: break;
        default: return std::string(t);
    }
    return py::str(value(r, c)).cast<std::string>();
}

py::dict PgResult::row_dict(int r) const {
    py::dict d;
    // Two columns of the same name share one key, and the later column's value stays.
    for (int c = 0; c < cols(); ++c) d[py::str(column(c))] = value(r, c);
    return d;
}

py::tuple PgResult::row_tuple(int r) const {
    py::tuple t(cols());
    for (int c = 0; c < cols(); ++c) t[c] = value(r, c);
    return t;
}

py::list PgResult::all_dicts() const {
    py::list out;
    int n = rows(), m = cols();
    // The key strings are made once and shared by the rows, instead of once per cell.
    std::vector<py::str> names;
    names.reserve(m);
    for (int c = 0; c < m; ++c) names.emplace_back(column(c));
    for (int r = 0; r < n; ++r) {
        py::dict d;
        for (int c = 0; c < m; ++c) d[names[c]] = value(r, c);
        out.append(d);
    }
    return out;
}

PgResult pg_exec(PGconn* conn, const std::string& sql) {
    // c_str() would end the text at the NUL and the server would run only the part before it.
    if (sql.find('\0') != std::string::npos) throw py::value_error("SQL text holds a NUL character");
    PGresult* res;
    {
        // The GIL is held again when this block ends, before checked() may raise a Python
        // exception.
        py::gil_scoped_release release;
        res = PQexec(conn, sql.c_str());
    }
    return checked(conn, res);
}

std::string pg_exec_quiet(PGconn* conn, const std::string& sql) {
    if (sql.find('\0') != std::string::npos) return "SQL text holds a NUL character";
    PGresult* res = PQexec(conn, sql.c_str());
    std::optional<std::string> failure = failure_of(conn, res);
    if (res) PQclear(res);
    if (!failure) return std::string();
    // An empty return means success to the caller, so a failure without a message needs some text.
    return failure->empty() ? "the statement failed" : *failure;
}

// Follows libpq's COPY sequence: start the statement, send the data, end the copy, then read
// results until there are none. Leaving out the last step would keep the connection busy for the
// next statement.
std::string pg_copy_in_quiet(PGconn* conn, const std::string& copy_sql, const std::string& data) {
    if (data.find('\0') != std::string::npos) return "text holds a NUL character";
    PGresult* res = PQexec(conn, copy_sql.c_str());
    if (!res) return trimmed_error(PQerrorMessage(conn));
    if (PQresultStatus(res) != PGRES_COPY_IN) {
        std::string failure = trimmed_error(PQresultErrorMessage(res));
        PQclear(res);
        return failure.empty() ? "the server did not take the rows" : failure;
    }
    PQclear(res);
    std::string failure;
    // Pieces of 1 MiB keep each length within the int libpq takes; 2,500,000 bytes go as
    // 1,048,576, 1,048,576 and 402,848. A piece may end in the middle of a row.
    constexpr size_t kPiece = 1 << 20;
    for (size_t at = 0; at < data.size() && failure.empty(); at += kPiece) {
        int n = static_cast<int>(std::min(kPiece, data.size() - at));
        if (PQputCopyData(conn, data.data() + at, n) != 1) failure = trimmed_error(PQerrorMessage(conn));
    }
    // Passing an error text makes the server fail the COPY, so a half-sent load is not kept as
    // complete. The first failure is the one reported.
    if (PQputCopyEnd(conn, failure.empty() ? nullptr : failure.c_str()) != 1 && failure.empty())
        failure = trimmed_error(PQerrorMessage(conn));
    // The statement's own result, then the end of its results.
    while (PGresult* more = PQgetResult(conn)) {
        auto status = PQresultStatus(more);
        if (failure.empty() && status != PGRES_COMMAND_OK) failure = trimmed_error(PQresultErrorMessage(more));
        PQclear(more);
    }
    return failure;
}

PgResult pg_exec_params(PGconn* conn, const std::string& sql, const std::vector<std::string>& params) {
    std::vector<const char*> vals;
    for (auto& p : params) {
        if (p.find('\0') != std::string::npos) throw py::value_error("text holds a NUL character");
        // These pointers refer into `params`, which must stay unchanged until the call returns.
        vals.push_back(p.c_str());
    }
    PGresult* res;
    {
        py::gil_scoped_release release;
        // Parameter types are left for the server to infer. The last 0 asks for results in text
        // form, which value() and host_text() rely on.
        res = PQexecParams(conn, sql.c_str(), static_cast<int>(vals.size()), nullptr, vals.data(), nullptr,
                           nullptr, 0);
    }
    return checked(conn, res);
}

py::handle database_error_type() {
    // Never freed, so static destruction cannot release a Python object after the interpreter has
    // ended.
    static py::object* type = new py::object(import_cached("api.connection").attr("DatabaseError"));
    return *type;
}

void throw_database_error(const std::string& message) {
    // The server may cut a character of the text it quotes in two: such bytes
    // are shown escaped rather than losing the whole message.
    PyObject* text =
        PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "backslashreplace");
    if (!text) throw py::error_already_set();
    // PyErr_SetObject takes its own reference, so the local one is released before the throw.
    PyErr_SetObject(database_error_type().ptr(), text);
    Py_DECREF(text);
    throw py::error_already_set();
}

py::dict connection_registry() {
    // Holds a reference to the module's dict, not a copy: entries added or removed later are seen,
    // but binding g_conn_dict to another dict would not be.
    static py::dict* reg = new py::dict(import_cached("api.connection").attr("g_conn_dict"));
    return *reg;
}

py::object find_connection(py::handle name) {
    if (!py::isinstance<py::str>(name)) return py::none();
    // The item is a borrowed reference. Null means either a missing key or a failed lookup, and
    // only the pending exception tells them apart.
    PyObject* item = PyDict_GetItemWithError(connection_registry().ptr(), name.ptr());
    if (!item) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
    }
    return py::reinterpret_borrow<py::object>(item);
}

PGconn* project_conn(const std::string& name) {
    py::str key(name);
    py::object conn = find_connection(key);
    if (conn.is_none()) throw_key_error(key);
    // The pointer still belongs to the registered PgConn and is invalid once that is closed.
    return conn.cast<PgConn&>().live();
}

}  // namespace nm
