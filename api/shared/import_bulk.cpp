/*
 * Streams rows into PostgreSQL through one COPY per table. The reader's side collects COPY text in
 * a table's stream and queues each full chunk under the stream's mutex, and the stream's writer
 * thread sends the chunks over its own connection. A writer that fails records the error and goes
 * on emptying its queue. finish() hands over the last partial chunks, joins the threads and then
 * raises the chosen error, so add() must not follow it; destruction without finish() abandons the
 * open loads.
 */
#include "shared/import_bulk.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "shared/sqltext.hpp"

namespace nm::import {

namespace {
constexpr size_t kChunk = 256 * 1024;  // COPY text handed to the writer at a time
constexpr size_t kQueued = 8;          // chunks a writer may have waiting

// The server's message without the COPY context line: the place is told by the
// file line instead.
std::string message_of(PGresult* res, PGconn* conn) {
    std::string msg = res ? PQresultErrorMessage(res) : PQerrorMessage(conn);
    size_t context = msg.find("\nCONTEXT:");
    if (context != std::string::npos) msg.resize(context);
    while (!msg.empty() && (msg.back() == '\n' || msg.back() == ' ')) msg.pop_back();
    return msg;
}

// The row number in "COPY <table>, line <n>..." of a refused load, 0 when none.
long long copy_line(PGresult* res) {
    const char* context = res ? PQresultErrorField(res, PG_DIAG_CONTEXT) : nullptr;
    if (!context) return 0;
    std::string c = context;
    size_t at = c.find(", line ");
    if (at == std::string::npos) return 0;
    return std::atoll(c.c_str() + at + 7);
}
}  // namespace

// The queue and the flags are shared under m. filling and lines belong to the reader's side and
// need no lock.
struct BulkLoad::Stream {
    const Table* table;
    std::unique_ptr<PgConn> conn;
    std::thread writer;
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::string> queue;
    bool closing = false, abandon = false;
    std::string filling;          // COPY text not yet handed over (reader's side)
    std::vector<uint32_t> lines;  // the file line of each row, in order
    // Set by the writer when the load fails.
    bool failed = false;
    std::string error;
    long long failed_row = 0;

    void hand_over() {
        std::unique_lock<std::mutex> lock(m);
        // A full queue holds the reader back, which bounds memory to about 8 x 256 KiB per table.
        // A failed load lifts the limit, since its writer merely discards what it takes.
        cv.wait(lock, [&] { return queue.size() < kQueued || failed; });
        queue.push_back(std::move(filling));
        filling.clear();
        filling.reserve(kChunk + 1024);
        cv.notify_all();
    }

    // The writer thread: libpq only, never the host.
    void run() {
        PGconn* c = conn->raw();
        std::string cols;
        for (const char* col : table->columns) cols += (cols.empty() ? "" : ", ") + std::string(col);
        PGresult* r = PQexec(c, ("copy " + std::string(table->name) + " (" + cols + ") from stdin").c_str());
        bool copying = r && PQresultStatus(r) == PGRES_COPY_IN;
        if (!copying) fail(r, c);
        PQclear(r);
        for (;;) {
            std::string chunk;
            {
                std::unique_lock<std::mutex> lock(m);
                cv.wait(lock, [&] { return !queue.empty() || closing; });
                // Closing alone lets the queue drain first; abandoning leaves the waiting chunks
                // unsent.
                if (queue.empty() || abandon) break;
                chunk = std::move(queue.front());
                queue.pop_front();
                cv.notify_all();
            }
            if (copying && PQputCopyData(c, chunk.data(), static_cast<int>(chunk.size())) != 1) {
                fail(nullptr, c);
                copying = false;
            }
        }
        if (!copying) return;
        // A non-null message makes the server fail the COPY, so an abandoned load stores no rows.
        if (PQputCopyEnd(c, abandon ? "import abandoned" : nullptr) != 1) {
            fail(nullptr, c);
            return;
        }
        // libpq wants results read until null. The first recorded failure is kept, because later
        // ones may just follow from it.
        while (PGresult* res = PQgetResult(c)) {
            if (PQresultStatus(res) != PGRES_COMMAND_OK && !failed) fail(res, c);
            PQclear(res);
        }
    }

    // Takes m itself, so run() must call it with the lock released.
    void fail(PGresult* res, PGconn* c) {
        std::lock_guard<std::mutex> lock(m);
        failed = true;
        error = message_of(res, c);
        failed_row = copy_line(res);
        cv.notify_all();
    }
};

BulkLoad::BulkLoad(Connect connect) : connect_(std::move(connect)), streams_(bulk_tables().size()) {}

BulkLoad::~BulkLoad() { close_all(true); }

BulkLoad::Stream& BulkLoad::stream(const Table* table) {
    auto& s = streams_[table->index];
    if (!s) {
        auto fresh = std::make_unique<Stream>();
        fresh->table = table;
        fresh->conn = connect_();
        fresh->filling.reserve(kChunk + 1024);
        Stream* raw = fresh.get();
        // Started last, once the fields run() reads are set. The raw pointer stays valid because
        // the Stream lives on the heap and is joined before it is destroyed.
        fresh->writer = std::thread([raw] { raw->run(); });
        s = std::move(fresh);
    }
    return *s;
}

void BulkLoad::add(const Rows& rows, long long line) {
    for (const Row& row : rows) {
        Stream& s = stream(row.table);
        // One entry per row, even when a file line yields several, so that COPY's row number can
        // index this list.
        s.lines.push_back(static_cast<uint32_t>(line));
        append_copy_line(row, s.filling);
        if (s.filling.size() >= kChunk) s.hand_over();
    }
}

void BulkLoad::close_all(bool abandon) {
    for (auto& s : streams_) {
        // A joined writer is no longer joinable, which makes a second call harmless.
        if (!s || !s->writer.joinable()) continue;
        {
            std::lock_guard<std::mutex> lock(s->m);
            s->closing = true;
            s->abandon = abandon;
            s->cv.notify_all();
        }
        s->writer.join();
    }
}

void BulkLoad::finish(const Locate& locate) {
    for (auto& s : streams_)
        if (s && !s->filling.empty()) s->hand_over();
    close_all(false);
    const Stream* first = nullptr;
    long long first_line = 0;
    for (auto& s : streams_) {
        if (!s || !s->failed) continue;
        long long row = s->failed_row;
        long long line = row >= 1 && row <= static_cast<long long>(s->lines.size()) ? s->lines[row - 1] : 0;
        // A located failure replaces an unlocated one, and a smaller file line replaces a larger
        // one.
        if (!first || (line && (!first_line || line < first_line))) {
            first = s.get();
            first_line = line;
        }
    }
    if (!first) {
        streams_.clear();
        return;
    }
    // Copied out first, because clearing the streams destroys what `first` points to.
    std::string error = first->error;
    streams_.clear();
    throw_database_error((first_line ? locate(first_line) : std::string()) + error);
}

}  // namespace nm::import
