// The bulk load of an import: the rows of each table streamed to the database
// with COPY, one load per table, each on a connection and a writer thread of
// its own, so that the tables load side by side while the file is read.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/import_rows.hpp"
#include "shared/pg.hpp"

namespace nm::import {

class BulkLoad {
public:
    using Connect = std::function<std::unique_ptr<PgConn>()>;
    // The place of a file line, for the message of a refused row.
    using Locate = std::function<std::string(long long line)>;

    explicit BulkLoad(Connect connect);
    // Abandons every load still open.
    ~BulkLoad();
    BulkLoad(const BulkLoad&) = delete;
    BulkLoad& operator=(const BulkLoad&) = delete;

    // The rows of file line `line`, each to its table's load.
    void add(const Rows& rows, long long line);
    // Ends every load. A row the database refuses raises the database error,
    // located at the file line of the row (the first such line of all loads).
    void finish(const Locate& locate);

private:
    struct Stream;
    Stream& stream(const Table* table);
    void close_all(bool abandon);

    Connect connect_;
    std::vector<std::unique_ptr<Stream>> streams_;  // by table index; null until the table's first row
};

}  // namespace nm::import
