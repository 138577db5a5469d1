// The section loader of the model-file import: the second scan, which visits
// the sections in load order and turns each data line (or whole section) into
// rows (the element, pattern and curve sections, through the row form their
// line readers share) or SQL (every other section, through the owning
// module's reader), writing the registry rows of patterns and curves and the
// region rows itself. What it produces goes to a sink: SQL batches on an open
// project, or the bulk load of a new one.
#pragma once
#include <pybind11/pybind11.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/import_bulk.hpp"
#include "shared/import_rows.hpp"
#include "shared/import_scan.hpp"
#include "shared/pg.hpp"

namespace py = pybind11;

namespace nm::import {

// The loader's fixed tables, bound once by the import module.
struct Tables {
    std::vector<std::string> header_words;  // section_name, in file order
    std::vector<std::string> levels;        // the four levels joined
    py::dict handler;                       // header word -> (kind, reader)
    std::string whole_kind;                 // the kind word of whole-section readers
    std::string junctions, reservoirs, tanks, pipes, pumps, valves, coordinates, vertices;
    std::string demands, patterns, curves, options;
    std::string region, bound, region_nodes;
    py::dict regiontype;                     // REGION type word -> r_type
    py::object option_reader;                // (section, version) -> SQL
    std::vector<std::string> pattern_types;  // upper-case kind words of pattern header rows
    std::vector<std::string> curve_types;    // the curve types; the first is the default
};
Tables& tables();

// Where a produced text came from, for the message of a failure.
struct Place {
    std::string section;
    long long line = 0;
    std::string text;
    std::string where() const { return import::where(section, line, text); }
};

// What the loader hands its SQL to.
class Sink {
public:
    using Locate = std::function<std::string(long long line)>;  // the place of a file line

    virtual ~Sink() = default;
    virtual void text(std::string sql, const Place& place) = 0;
    // The rows of one line; unless the sink loads rows itself, their SQL text.
    virtual void rows(const Rows& rows, const Place& place) { text(rows_sql(rows), place); }
    // After the last text: write whatever is held.
    virtual void finish(const Locate& locate) = 0;
};

// SQL texts written `count` at a time through `write`, each write one
// implicit transaction. A refused write is located at the text the database
// refuses: the texts of that write are run again one by one inside a
// transaction that is then rolled back.
class TextBatch : public Sink {
public:
    using Writer = void (*)(void* target, const std::string& sql);
    TextBatch(Writer write, void* target, PGconn* conn, long long count = 100)
        : write_(write), target_(target), conn_(conn), count_(count) {}
    void text(std::string sql, const Place& place) override;
    void finish(const Locate&) override { flush(); }

private:
    void flush();
    [[noreturn]] void refused();

    Writer write_;
    void* target_;
    PGconn* conn_;
    long long count_;
    std::vector<std::string> texts_;
    std::vector<Place> places_;
};

// The sink of a new project's database: rows in bulk, one load per table,
// every other text in batches on a connection of its own.
class BulkSink : public Sink {
public:
    explicit BulkSink(BulkLoad::Connect connect);
    void text(std::string sql, const Place& place) override { texts_.text(std::move(sql), place); }
    void rows(const Rows& rows, const Place& place) override { bulk_.add(rows, place.line); }
    void finish(const Locate& locate) override;

private:
    std::unique_ptr<PgConn> conn_;
    TextBatch texts_;
    BulkLoad bulk_;
};

// One load: `whole_file` for an import that makes the whole project (a file
// without any section header and links to nodes that no node section defines
// are refused then). Prints the progress lines up to the sections' own and
// returns the start time stamp.
py::object load_file(const std::string& inp, const std::string& version, Sink& sink, bool whole_file);

// The side-table statement of one region's member list.
std::string region_nodes_sql(const std::string& region, const py::list& nodes);

// A timed progress line; returns its time stamp.
py::object print_time(const std::string& desc);

}  // namespace nm::import
