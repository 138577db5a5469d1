/*
 * Carries SQL from the modules to a project's connection and keeps the history beside it. A
 * DbChangeSet takes one of two routes: execute_command sends forward SQL and history row as one
 * text, while the batch route builds texts with batch_rows, sends them with send_batch_rows, and
 * either copies the history rows along or leaves them to a later record_batch_rows. On both routes
 * the record lists must first pass literal_list_text. WriterScope brackets a whole call, so its
 * reads and records share one claim on the connection.
 */
#include "shared/db.hpp"

#include "shared/literal_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/sqltext.hpp"

namespace nm {

void ChangeSet::merge(const ChangeSet& other) {
    for (auto item : other.operations) operations.append(item);
}

void ChangeSet::marked(py::dict record, const char* marker) {
    // Keep the caller's mapping (no copy) but give it the prefix's key order.
    py::dict rest = record.attr("copy")();
    // Emptying and refilling the mapping moves the marker to the front, since a host mapping keeps
    // insertion order. {"id": "J1", "operation": "x"} marked "add" becomes {"operation": "add",
    // "id": "J1"}; the old "operation" is skipped so it cannot overwrite the marker.
    record.clear();
    record["operation"] = marker;
    for (auto item : rest)
        if (!py::str(item.first).equal(py::str("operation"))) record[item.first] = item.second;
    operations.append(record);
}

py::dict with_marker(const char* marker, py::handle record) {
    py::dict out;
    out["operation"] = marker;
    for (auto item : py::reinterpret_borrow<py::dict>(record))
        if (!py::str(item.first).equal(py::str("operation"))) out[item.first] = item.second;
    return out;
}

void ensure_database_module() { import_cached("api.database"); }

WriterScope::WriterScope(py::handle name) {
    py::object conn = find_connection(name);
    if (conn.is_none()) return;
    PgConn& c = conn.cast<PgConn&>();
    // A refused claim leaves claimed_ null, so this scope neither commits nor rolls back what it
    // does not own.
    if (!c.claim_writer()) return;
    claimed_ = &c;
    keep_ = std::move(conn);
}

WriterScope::~WriterScope() {
    if (claimed_) claimed_->end_writer(false);
}

void WriterScope::commit() {
    if (!claimed_) return;
    PgConn* c = claimed_;
    // Cleared before end_writer, so a commit that throws is not followed by a second end_writer
    // from the destructor.
    claimed_ = nullptr;
    c->end_writer(true);
}

namespace db {

PgResult query(const std::string& name, const std::string& sql) { return pg_exec(project_conn(name), sql); }

py::dict read(const std::string& name, const std::string& sql) {
    PgResult r = query(name, sql);
    if (r.rows() == 0) throw py::index_error("query returned no row");
    return r.row_dict(0);
}

py::object try_read(const std::string& name, const std::string& sql) {
    PgResult r = query(name, sql);
    if (r.rows() == 0) return py::none();
    return r.row_dict(0);
}

py::list read_all(const std::string& name, const std::string& sql) { return query(name, sql).all_dicts(); }

void write(const std::string& name, const std::string& sql) { query(name, sql); }

namespace {
// The literal text of a record list; refused when it does not read back equal,
// since the history could not give the records back.
std::string literal_list_text(const py::list& records, const char* what, literal::ReprWriter* writer = nullptr) {
    if (literal::reads_back(records))  // plain values: reading back gives them again
        return writer ? writer->repr(records) : py_repr(records);
    // Slow path: the text is evaluated and compared with the records, so a value whose repr is no
    // literal, or reads back unequal, raises ValueError.
    std::string text = py_repr(records);
    py::object back;
    try {
        back = literal_eval(text);
    } catch (py::error_already_set&) {
        throw py::value_error(std::string(what) + " does not have a literal text form");
    }
    if (!back.equal(records)) throw py::value_error(std::string(what) + " does not read back from its literal text");
    return text;
}
}  // namespace

namespace {

// The SQL literals of a change's four history texts.
struct EntryLiterals {
    std::string redo, undo, redo_cs, undo_cs;
};

EntryLiterals entry_literals(const DbChangeSet& cs) {
    std::string redo_cs = literal_list_text(cs.redo_cs, "redo_cs");
    std::string undo_cs = literal_list_text(cs.undo_cs, "undo_cs");
    return {sql_literal(cs.redo_sql), sql_literal(cs.undo_sql), sql_literal(redo_cs), sql_literal(undo_cs)};
}

// Closes an unterminated statement so the next text can follow it. An empty redo_sql adds nothing,
// because the text of both callers already ends in a newline.
void append_forward(std::string& text, const std::string& redo_sql) {
    text += redo_sql;
    if (!text.empty() && text.back() != ';' && text.back() != '\n') text += ";";
}

}  // namespace

ChangeSet execute_command(const std::string& name, const DbChangeSet& cs) {
    PGconn* conn = project_conn(name);
    // Made before anything is sent, so records without a literal form raise with the project
    // unchanged.
    EntryLiterals e = entry_literals(cs);

    // One text: the forward SQL and its history row commit together or not at
    // all, after the writer lock, so the parent read is the current entry.
    std::string text = std::string(WRITER_LOCK_SQL) + ";\n";
    append_forward(text, cs.redo_sql);
    // The four texts go to the server once, for whichever of the two rows the
    // history mode asks for.
    text += "\nwith entry_texts (redo, undo, redo_cs, undo_cs) as (values (" + e.redo + ", " + e.undo + ", " +
            e.redo_cs + ", " + e.undo_cs +
            ")),"
            " mode as (select option from operation_table limit 1),"
            " entry as (insert into operation (redo, undo, parent, redo_cs, undo_cs)"
            " select t.redo, t.undo, (select id from current_operation limit 1), t.redo_cs, t.undo_cs"
            " from entry_texts as t, mode where option = 'operation' returning id),"
            " batch_entry as (insert into batch_operation (redo, undo, redo_cs, undo_cs)"
            " select t.redo, t.undo, t.redo_cs, t.undo_cs from entry_texts as t, operation_table"
            " where option = 'batch_operation')"
            " update current_operation set id = entry.id from entry;";
    // The mode row picks the insert. With 'operation' and current id 7, the new row, say 8, gets
    // parent 7, as the sub-select sees the state before the update, and current_operation moves to
    // 8. With 'batch_operation' the entry part is empty, so the update touches nothing.
    pg_exec(conn, text);

    ChangeSet out;
    for (auto rec : cs.redo_cs) out.operations.append(rec);
    return out;
}

namespace {

// COPY text form: tabs between fields, a newline after the fourth. The field order must match the
// column list in kCopyRows.
void append_row(std::string& rows, const std::string* const (&fields)[4]) {
    for (int i = 0; i < 4; ++i) {
        append_copy_text(*fields[i], rows);
        rows += i == 3 ? '\n' : '\t';
    }
}

constexpr const char* kCopyRows = "copy batch_operation (redo, undo, redo_cs, undo_cs) from stdin";

}  // namespace

BatchRows batch_rows(const std::vector<const DbChangeSet*>& changes, literal::ReprWriter& writer,
                     std::deque<RowTexts>* texts) {
    BatchRows out;
    out.forward = std::string(WRITER_LOCK_SQL) + ";\n";
    for (const DbChangeSet* cs : changes) {
        // Both lists are checked before this change adds anything to the output; with texts, the
        // entries of earlier changes stay there if a later one raises.
        std::string redo_cs = literal_list_text(cs->redo_cs, "redo_cs", &writer);
        std::string undo_cs = literal_list_text(cs->undo_cs, "undo_cs", &writer);
        append_forward(out.forward, cs->redo_sql);
        out.forward += '\n';
        if (texts) {
            texts->push_back({cs->redo_sql, cs->undo_sql, std::move(redo_cs), std::move(undo_cs)});
        } else {
            const std::string* const fields[4] = {&cs->redo_sql, &cs->undo_sql, &redo_cs, &undo_cs};
            append_row(out.rows, fields);
        }
    }
    return out;
}

std::string send_batch_rows(PGconn* conn, const BatchRows& rows, bool& held) {
    held = false;
    std::string failure = pg_exec_quiet(conn, "savepoint batch_command");
    if (!failure.empty()) return failure;
    // From here a failure returns with held still true, which tells the caller that a savepoint is
    // left to deal with; it turns false only after the release.
    held = true;
    failure = pg_exec_quiet(conn, rows.forward);
    // The rows in the order of the changes, so their ids rise in that order.
    if (failure.empty() && !rows.rows.empty()) failure = pg_copy_in_quiet(conn, kCopyRows, rows.rows);
    if (failure.empty()) failure = pg_exec_quiet(conn, "release savepoint batch_command");
    if (failure.empty()) held = false;
    return failure;
}

void record_batch_rows(const std::string& name, const std::deque<RowTexts>& texts, size_t from) {
    std::string rows;
    for (size_t i = from; i < texts.size(); ++i) {
        const std::string* const fields[4] = {&texts[i][0], &texts[i][1], &texts[i][2], &texts[i][3]};
        append_row(rows, fields);
    }
    // With five texts and from = 3, the texts at 3 and 4 are sent; a from at or past the end sends
    // nothing.
    if (rows.empty()) return;
    PGconn* conn = project_conn(name);
    std::string failure;
    {
        // The copy runs without the host's interpreter lock, so its error comes back as text and
        // is raised only after the block has taken the lock again.
        py::gil_scoped_release release;
        failure = pg_copy_in_quiet(conn, kCopyRows, rows);
    }
    if (!failure.empty()) throw_database_error(failure);
}

long long get_current_operation(const std::string& name) {
    PgResult r = query(name, "select id from current_operation");
    if (r.rows() == 0) throw py::index_error("current_operation holds no row");
    return std::stoll(std::string(r.text(0, 0)));
}

}  // namespace db
}  // namespace nm
