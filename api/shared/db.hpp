// The database layer as the modules call it from C++: reads and writes on an
// open project, change sets and the history entry of an executed change.
// The same functions are what api.database offers the host.
#pragma once
#include <pybind11/pybind11.h>

#include <array>
#include <deque>
#include <string>
#include <vector>

#include "shared/literal_text.hpp"
#include "shared/pg.hpp"

namespace py = pybind11;

namespace nm {

// The project's writer lock: taken first by every text that records history,
// held to the end of its transaction, so one writer at a time reads the
// current entry and the history mode (one database is one project).
inline constexpr const char* WRITER_LOCK_SQL = "select pg_advisory_xact_lock(7310582461)";

// Operation markers and the record keys the history works with.
inline constexpr const char* API_ADD = "add";
inline constexpr const char* API_UPDATE = "update";
inline constexpr const char* API_DELETE = "delete";

// The ordered list of operation mappings; records are stored as given, never copied.
struct ChangeSet {
    py::list operations;

    ChangeSet() = default;
    explicit ChangeSet(py::object record) { operations.append(record); }
    void append(py::object record) { operations.append(record); }
    // add/update/delete put the marker under "operation" into the record itself
    // (first key, as the prefix merged with the record) and append it.
    void add(py::dict record) { marked(record, API_ADD); }
    void update(py::dict record) { marked(record, API_UPDATE); }
    void remove(py::dict record) { marked(record, API_DELETE); }
    void merge(const ChangeSet& other);

private:
    void marked(py::dict record, const char* marker);
};

// What a builder returns: forward SQL, undo SQL and the two lists of change records.
struct DbChangeSet {
    std::string redo_sql;
    std::string undo_sql;
    py::list redo_cs;
    py::list undo_cs;
};

// {"operation": marker} merged with `record` (marker first, record keys after).
py::dict with_marker(const char* marker, py::handle record);

// Make sure api.database is loaded, so ChangeSet and DbChangeSet convert to host values.
void ensure_database_module();

// One history-writing call on a project: from the first statement it sends on
// the project's connection to its end, everything it checks, reads and records
// runs in one transaction under the writer lock (PgConn::claim_writer), so what
// it records rests on what the previous entry left. Its own transaction when the
// connection was idle, committed by commit() and rolled back otherwise; inside
// an open transaction (a running batch, the host's own block) it joins that one;
// inside another writer call it is part of that call. For a name that is not an
// open project's it does nothing: the call refuses the name itself.
class WriterScope {
public:
    explicit WriterScope(py::handle name);
    ~WriterScope();
    WriterScope(const WriterScope&) = delete;
    WriterScope& operator=(const WriterScope&) = delete;
    void commit();

private:
    PgConn* claimed_ = nullptr;  // the connection whose writer claim is this call's
    py::object keep_;            // its registry object, kept alive to the end
};

// Binds `fn`(name, cs) as the history-writing function `fn_name` of `m`, each
// call one WriterScope, with `doc` as its help text. Every executor is bound through it.
template <class F>
void def_writer(py::module_& m, const std::string& fn_name, F fn, const std::string& doc = std::string()) {
    m.def(
        fn_name.c_str(),
        [fn](py::object name, py::object cs) {
            WriterScope scope(name);
            auto out = fn(name, cs);
            scope.commit();
            return out;
        },
        py::arg("name"), py::arg("cs"), doc.c_str());
}

namespace db {
py::dict read(const std::string& name, const std::string& sql);         // first row; no row: IndexError
py::object try_read(const std::string& name, const std::string& sql);   // first row or None
py::list read_all(const std::string& name, const std::string& sql);     // every row
void write(const std::string& name, const std::string& sql);             // outside the history
PgResult query(const std::string& name, const std::string& sql);         // raw rows, for bulk readers
// Runs the forward SQL and writes its history entry in one text under the
// writer lock; inside an open transaction (a running batch, a writer call) the
// text joins it.
// Returns the forward records.
ChangeSet execute_command(const std::string& name, const DbChangeSet& cs);
// The changes applied in order, each recorded as a row of batch_operation
// exactly as execute_command records it in a batch: for the batch's own
// transaction, whose history mode is batch_operation. The texts are made
// with the host (batch_rows), then sent without it (send_batch_rows), so that
// the server can apply some while the next are made.
struct BatchRows {
    std::string forward;  // the writer lock and the changes' forward SQL, in order
    std::string rows;     // their batch_operation rows as COPY text, in order
};
using RowTexts = std::array<std::string, 4>;  // redo, undo, redo_cs, undo_cs as a row holds them
// `writer` writes the record lists (one for many calls: points repeat).
// With `texts`, the rows are not made: each change's row texts go there, for
// the caller to hold until it records them (record_batch_rows).
BatchRows batch_rows(const std::vector<const DbChangeSet*>& changes, literal::ReprWriter& writer,
                     std::deque<RowTexts>* texts = nullptr);
// Under a savepoint batch_command of its own, released when all went through:
// the error text, empty then. `held` says whether the savepoint was taken.
std::string send_batch_rows(PGconn* conn, const BatchRows& rows, bool& held);
// The rows of `texts` from `from` on recorded into batch_operation, in order.
void record_batch_rows(const std::string& name, const std::deque<RowTexts>& texts, size_t from);
long long get_current_operation(const std::string& name);
}  // namespace db

}  // namespace nm
