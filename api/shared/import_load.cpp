/*
 * Turns a sectioned model file into database rows and SQL texts. A first scan notes where each
 * section starts; the second visits the sections in the order of the levels table, not of the
 * file, and sends each line to a row reader, a host reader or the region state, whose results go
 * to the sink. Rows travel through the bulk load, texts through batches that are replayed one by
 * one when refused, to find the culprit. Region rings and member lists span lines, so they are
 * flushed before the sink is finished, and errors are wrapped with the section and line they come
 * from.
 */
#include "shared/import_load.hpp"

#include <map>
#include <optional>
#include <unordered_set>

#include "shared/geom_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"
#include "shared/zone_record.hpp"

namespace nm::import {

Tables& tables() {
    static auto* t = new Tables();  // lives as long as the process, like the module
    return *t;
}

// The time printed is also returned; the loader hands the first one back to its caller as the
// start of the import.
py::object print_time(const std::string& desc) {
    py::object now = nm::import_cached("datetime").attr("datetime").attr("now")();
    std::string stamp = now.attr("strftime")("%Y-%m-%d %H:%M:%S").cast<std::string>();
    nm::import_cached("builtins").attr("print")(py::str(stamp + ": " + desc));
    return now;
}

// --- SQL batches ------------------------------------------------------------------

void TextBatch::text(std::string sql, const Place& place) {
    texts_.push_back(std::move(sql));
    places_.push_back(place);
    // The size grows by one per call, so equality catches the moment the batch is full.
    if (static_cast<long long>(texts_.size()) == count_) flush();
}

// Texts are joined with nothing between them, so each must end its own statement. The batch is
// cleared after a successful write; on a refusal the texts and places are still there for
// refused() to replay.
void TextBatch::flush() {
    size_t size = 0;
    for (auto& s : texts_) size += s.size();
    std::string joined;
    joined.reserve(size);
    for (auto& s : texts_) joined += s;
    try {
        write_(target_, joined);
    } catch (py::error_already_set& e) {
        if (!e.matches(database_error_type())) throw;
        refused();
    }
    texts_.clear();
    places_.clear();
}

// Finds which text of a failed batch the database refuses, by running them singly in a transaction
// that is rolled back. It must be called from inside a catch block, as its bare throws re-raise
// the batch's original error. With three texts of which the second fails, the loop stops at i = 1
// and the error is located at places_[1].
void TextBatch::refused() {
    const Place* at = nullptr;
    try {
        pg_exec(conn_, "begin");
        for (size_t i = 0; i < texts_.size() && !at; ++i) try {
                pg_exec(conn_, texts_[i]);
            } catch (py::error_already_set& e) {
                if (!e.matches(database_error_type())) throw;
                at = &places_[i];
            }
        pg_exec(conn_, "rollback");
    } catch (...) {
        // The replay itself broke down, for instance on a lost connection, so its finding is
        // dropped and the original error stands.
        at = nullptr;
    }
    if (!at) throw;  // not found again: the write's own error, as it was
    std::string place = at->where();
    try {
        // Makes the original error the current exception again, for rethrow_located to add the
        // place to.
        throw;
    } catch (...) {
        rethrow_located(place);
    }
}

// --- bulk sink -------------------------------------------------------------------

namespace {
void write_to_conn(void* conn, const std::string& sql) { pg_exec(static_cast<PgConn*>(conn)->raw(), sql); }
}  // namespace

// connect is called once here for the connection of the texts, and only then moved into the bulk
// load, which uses it to open one per table. Members are initialised in declaration order, so
// conn_ and texts_ have to be declared before bulk_.
BulkSink::BulkSink(BulkLoad::Connect connect)
    : conn_(connect()), texts_(&write_to_conn, conn_.get(), conn_->raw()), bulk_(std::move(connect)) {}

// The texts are ended first. If they raise, the bulk load is not finished, and its destructor
// abandons the open loads.
void BulkSink::finish(const Locate& locate) {
    texts_.finish(locate);
    bulk_.finish(locate);
}

// --- region sections ----------------------------------------------------------------

// The side-table statement of one region's member list: a service area
// ("SA_" + source id) gets its region_sa row; other kinds carry neither the
// parent of an area nor the center of a district in the file, so they get none.
std::string region_nodes_sql(const std::string& region, const py::list& nodes) {
    // Cuts at the first underscore, so "SA_J1_2" has the source "J1_2". An id without one raises
    // ValueError.
    size_t cut = region.find('_');
    if (cut == std::string::npos) throw py::value_error("substring not found");
    if (region.substr(0, cut) != "SA") return std::string();
    return "insert into region_sa(id,time_index,source,nodes) values (" + nm::sql_literal(region) + ", 0," +
           nm::sql_literal(region.substr(cut + 1)) + "," + nm::sql_literal(nm::zone::member_text(nodes)) + ");";
}

namespace {

// Texts with the place each is located at when the database refuses it.
struct Texts {
    std::vector<std::pair<std::string, Place>> items;
    // Read at the time of the push and copied into the item, so it need only outlive the pushes.
    const Place* at = nullptr;  // where texts without a place of their own come from
    void push_back(std::string sql) { items.emplace_back(std::move(sql), at ? *at : Place{}); }
    void push_at(std::string sql, const Place& place) { items.emplace_back(std::move(sql), place); }
};

// What the REGION, BOUND and DATA_NODE_OF_REGION lines leave open between lines.
struct RegionState {
    // Must hold a region's type before its ring is stored, since ring_sql() looks the word up
    // here.
    std::map<std::string, std::string> types;  // region id -> REGION type word
    std::string ring_id;
    nm::geom::Ring ring;
    Place ring_at;  // the first line of the open ring
    std::string nodes_id;
    py::list nodes;
    Place nodes_at;

    // False for a region named before: its later type replaces the first.
    bool region_line(const Line& line, Texts& texts) {
        std::vector<std::string> tok = data_tokens(line);
        const std::string& id = token_at(tok, 0, "region", "id");
        // Looked up before the assignment below, which would create the entry. The caller inserts
        // the region only when this is true; a repeated id is answered with an update instead.
        bool first = types.find(id) == types.end();
        types[id] = token_at(tok, 1, "region", "type");
        if (!first)
            texts.push_back("update _region set type = " + nm::sql_literal(tok[1]) +
                            " where id = " + nm::sql_literal(id) + ";");
        return first;
    }

    void bound_line(const Line& line, const Place& at, Texts& texts) {
        std::vector<std::string> tok = data_tokens(line);
        const std::string& id = token_at(tok, 0, "boundary", "region");
        nm::geom::Point p{nm::series::token_float(token_at(tok, 1, "boundary", "x")),
                          nm::series::token_float(token_at(tok, 2, "boundary", "y"))};
        // A change of id closes the open ring. It is stored before ring_at and ring_id move on,
        // because storing reads both: for lines A, A, B, the third stores the two points of A,
        // located at the first line, and then opens B.
        if (id != ring_id && !ring.empty()) store_ring(texts);
        if (ring.empty()) ring_at = at;
        ring.push_back(p);
        ring_id = id;
    }

    void nodes_line(const Line& line, const Place& at, Texts& texts) {
        std::vector<std::string> tok = data_tokens(line);
        const std::string& id = token_at(tok, 0, "region member", "region");
        const std::string& node = token_at(tok, 1, "region member", "node");
        // Works as in bound_line: the list of the previous region is stored while nodes_id and
        // nodes_at still describe it.
        if (id != nodes_id && py::len(nodes) != 0) store_nodes(texts);
        if (py::len(nodes) == 0) nodes_at = at;
        nodes.append(py::str(node));
        nodes_id = id;
    }

    // The last ring and the last member list have no later line with another id to close them, so
    // this must run once after all sections.
    void finish(Texts& texts) {
        if (!ring.empty()) store_ring(texts);
        if (py::len(nodes) != 0) store_nodes(texts);
    }

private:
    // A stored ring or member list that fails is located at its first line.
    void store_ring(Texts& texts) {
        // An error while building the statement is located here; the place stored with the text
        // serves a later refusal by the database.
        texts.push_at(located([&] { return ring_sql(); }, [&] { return ring_at.where(); }), ring_at);
        ring.clear();
    }

    std::string ring_sql() {
        // Closes the polygon by repeating its first point: A, B, C becomes A, B, C, A. The ring
        // must not be empty, which both callers of store_ring() check.
        ring.push_back(ring.front());
        std::string polygon = nm::geom::to_postgis_polygon(ring);
        auto found = types.find(ring_id);
        // A ring for a region that no REGION line named raises KeyError, as does a type word
        // absent from the region type table below.
        if (found == types.end()) nm::throw_key_error(py::str(ring_id));
        py::str word(found->second);
        const py::dict& map = tables().regiontype;
        if (!map.contains(word)) nm::throw_key_error(word);
        return "insert into region(id, boundary,r_type) values (" + nm::sql_literal(ring_id) + ", " +
               nm::sql_literal(polygon) + "," + nm::sql_literal(map[word].cast<std::string>()) + ");";
    }

    void store_nodes(Texts& texts) {
        texts.push_at(located([&] { return region_nodes_sql(nodes_id, nodes); }, [&] { return nodes_at.where(); }),
                      nodes_at);
        nodes = py::list();
    }
};

std::string sql_text(py::handle value) { return value.cast<std::string>(); }

bool contains(const std::vector<std::string>& list, const std::string& s) {
    for (auto& x : list)
        if (x == s) return true;
    return false;
}

// Holds what one import must remember between lines: ids already registered, the current pattern
// and curve, the pending curve comment and the open regions. The sink is borrowed and must outlive
// the object.
class Loader {
public:
    Loader(std::string inp, std::string version, Sink& sink, bool whole_file)
        : inp_(std::move(inp)), v3_(version == "3"), version_(std::move(version)), sink_(sink),
          whole_file_(whole_file) {}

    py::object run() {
        py::object start = print_time("Start reading file \"" + inp_ + "\"...");
        print_time("First scan...");
        const Tables& t = tables();
        Scan scan = first_scan(inp_, t.header_words, t.demands);
        if (whole_file_ && scan.offset.empty())
            throw py::value_error("the model file \"" + inp_ + "\" has no section header");
        print_time("Second scan...");
        LineReader reader(inp_);
        for (auto& word : t.levels) {
            const std::vector<Start>* starts = scan.starts(word);
            if (!starts) continue;
            // Without demand_outside the section is skipped altogether, and data_line() then
            // treats no junction's demand as replaced.
            if (word == t.demands && !scan.demand_outside) continue;
            print_time("[" + word + "]");
            // The handler entry pairs a kind with a host reader. The kind decides whether the
            // reader gets the whole section as one list or a line at a time.
            py::tuple entry = t.handler[py::str(word)].cast<py::tuple>();
            bool whole = entry[0].cast<std::string>() == t.whole_kind;
            py::object read = entry[1];
            py::list section;
            Place at{word, 0, {}};
            // A section may occur several times in the file. Its parts are read one after another,
            // and for a whole-section reader they end up in one list.
            for (const Start& s : *starts) {
                // Both values are needed: the position to read from and the line number to keep
                // counting from. The position must lie past the header, because a line starting
                // with '[' ends the loop below.
                reader.seek(s.pos, s.line);
                std::string raw;
                while (reader.next(raw)) {
                    at.line = reader.number();
                    // The cleaned line does not exist yet if cleaning fails, so the error is
                    // located with the raw one.
                    Line line = located([&] { return clean_line(raw); },
                                        [&] { return where(word, at.line, shown_line(raw)); });
                    if (line.text.empty()) continue;
                    if (line.text[0] == '[') break;
                    // Tested before the ';' check, so whole-section readers receive comment lines
                    // too.
                    if (whole) {
                        section.append(py::str(line.text));
                        continue;
                    }
                    if (line.text[0] == ';') {
                        // Before version 3 a comment in the curve section may carry the type of
                        // the next new curve. It is kept without its ';' for desc_type().
                        if (!v3_ && word == t.curves) curve_desc_ = Line{line.text.substr(1), line.ascii};
                        continue;
                    }
                    at.text = line.text;
                    located([&] { data_line(word, line, read, scan, at); }, [&] { return at.where(); });
                }
            }
            if (whole) {
                // A whole section is located at its first header, as its statement belongs to no
                // single line. It is read and sent even when the section has no lines.
                Place head{word, starts->front().line, "[" + word + "]"};
                std::string sql = located(
                    [&] {
                        return sql_text(word == t.options ? t.option_reader(section, py::str(version_))
                                                          : read(section));
                    },
                    [&] { return head.where(); });
                sink_.text(std::move(sql), head);
            }
        }
        Texts texts;
        // Has to come after the last section and before sink_.finish(), which ends the batches
        // these texts go into.
        regions_.finish(texts);
        emit(texts);
        // The bulk load knows a refused row by its file line number alone; the callback turns that
        // into a section and text while the scan is still alive.
        sink_.finish([&](long long n) { return place_of(scan, n); });
        return start;
    }

private:
    // The place of file line `n`: the section it stands in and its text.
    std::string place_of(const Scan& scan, long long n) const {
        std::string section;
        long long header = 0;
        for (auto& [word, starts] : scan.offset)
            for (const Start& s : starts)
                if (s.line < n && s.line > header) {
                    header = s.line;
                    section = word;
                }
        LineReader reader(inp_);
        std::string raw;
        while (reader.next(raw) && reader.number() < n) {
        }
        return where(section, n, shown_line(raw));
    }

    // The row form of the element sections, in place of their line readers.
    using RowReader = void (*)(std::string_view, Rows&);
    // Null means the section has no plain row form. Junctions, patterns and curves are left out as
    // well, because data_line() needs more than the line's text for them.
    RowReader row_reader(const std::string& word) const {
        const Tables& t = tables();
        if (word == t.reservoirs) return &reservoir_rows;
        if (word == t.tanks) return &tank_rows;
        if (word == t.pipes) return &pipe_rows;
        if (word == t.pumps) return &pump_rows;
        if (word == t.valves) return &valve_rows;
        if (word == t.demands) return &demand_rows;
        if (word == t.coordinates) return &coord_rows;
        if (word == t.vertices) return &vertex_rows;
        return nullptr;
    }

    void emit(Texts& texts) {
        for (auto& [sql, place] : texts.items) sink_.text(std::move(sql), place);
        texts.items.clear();
    }

    // Routes one data line. Junctions, plain element sections, patterns and curves become rows and
    // return early; what remains becomes SQL text, through the region state or the host reader. A
    // line is parsed and its ends are checked before its rows reach the sink, so a bad link passes
    // nothing on.
    void data_line(const std::string& word, const Line& line, py::object& read, const Scan& scan, const Place& at) {
        const Tables& t = tables();
        Texts texts;
        texts.at = &at;
        if (word == t.junctions) {
            // [DEMANDS] replaces the demand of the junctions it names, and of those alone.
            bool outside = scan.demand_outside && scan.demand_ids.count(token_at(tokens(line), 0, "junction", "id")) > 0;
            Rows rows;
            junction_rows(line.text, outside, rows);
            if (whole_file_) check_ends(word, line);
            sink_.rows(rows, at);
            return;
        }
        if (RowReader rows_of = row_reader(word)) {
            Rows rows;
            rows_of(line.text, rows);
            if (whole_file_) check_ends(word, line);
            sink_.rows(rows, at);
            return;
        }
        if (word == t.patterns || word == t.curves) {
            // The registry row and the line's own rows, as two texts.
            Rows registry, rows;
            bool data = word == t.patterns ? pattern_row(line, registry) : curve_row(line, registry);
            // The registry row goes out ahead of the rows that use its id, and also for a header
            // line, which has no data of its own.
            if (!registry.empty()) sink_.rows(registry, at);
            if (!data) return;
            if (word == t.patterns)
                pattern_rows(line.text, variable_.count(pattern_) == 0, rows);
            else
                curve_rows(line.text, rows);
            sink_.rows(rows, at);
            return;
        }
        py::str text(line.text);
        if (word == t.region) {
            // The host reader makes the insert for the first line of a region; for later ones
            // region_line() has already pushed the update.
            if (regions_.region_line(line, texts)) texts.push_back(sql_text(read(text)));
        } else if (word == t.bound) {
            regions_.bound_line(line, at, texts);
        } else if (word == t.region_nodes) {
            regions_.nodes_line(line, at, texts);
        } else {
            texts.push_back(sql_text(read(text)));
        }
        emit(texts);
    }

    // A whole-file import knows every node: a link must end at nodes of the file.
    void check_ends(const std::string& word, const Line& line) {
        const Tables& t = tables();
        if (word == t.junctions || word == t.reservoirs || word == t.tanks) {
            nodes_.insert(data_tokens(line).at(0));
        } else if (word == t.pipes || word == t.pumps || word == t.valves) {
            std::vector<std::string> tok = data_tokens(line);
            for (size_t i = 1; i <= 2; ++i)
                if (!nodes_.count(token_at(tok, i, "link", i == 1 ? "start node" : "end node")))
                    throw py::value_error("link " + tok[0] + " ends at the undefined node " + tok[i]);
        }
    }

    // Registry rows of patterns; false for a header row, which reaches no reader.
    bool pattern_row(const Line& line, Rows& registry) {
        std::vector<std::string> tok = tokens(line);
        const std::string& id = token_at(tok, 0, "pattern", "id");
        std::string kind = upper(token_at(tok, 1, "pattern", "factor"));
        bool header_row = contains(tables().pattern_types, kind);
        // insert() reports whether the id is new, so a pattern spread over many lines is
        // registered once.
        if (patterns_seen_.insert(id).second) pattern_registry_row(id, registry);
        pattern_ = id;
        // The last pattern type marks a variable pattern. The mark is what data_line() looks up,
        // through pattern_, for the lines that follow, so the header must precede them.
        if (header_row && kind == tables().pattern_types.back()) variable_.insert(id);
        return !header_row;
    }

    // Registry rows of curves; false for a header row, which reaches no reader.
    bool curve_row(const Line& line, Rows& registry) {
        std::vector<std::string> tok = tokens(line);
        const std::string& id = token_at(tok, 0, "curve", "id");
        std::string kind = upper(token_at(tok, 1, "curve", "x"));
        bool header_row = contains(tables().curve_types, kind);
        if (header_row) {
            // A header names the curve's type itself, so the pending comment is not consulted.
            if (curves_seen_.insert(id).second) curve_registry_row(id, kind, registry);
        } else if (id != curve_ && curves_seen_.insert(id).second) {
            curve_registry_row(id, desc_type(), registry);
            curve_desc_.reset();
        }
        curve_ = id;
        return !header_row;
    }

    // The type a version-2 comment line gives the next new curve ("PUMP: ..."):
    // one of the curve types, in any case; any other comment gives the default.
    std::string desc_type() const {
        const std::string& fallback = tables().curve_types.front();
        if (!curve_desc_) return fallback;
        py::str desc(curve_desc_->text);
        // "pump: main" is cut at the first colon, stripped and raised to "PUMP". Without a colon
        // the whole comment is compared, so a bare "pump" matches too.
        std::string type = upper(desc.attr("split")(":", 1)[py::int_(0)].attr("strip")().cast<std::string>());
        return contains(tables().curve_types, type) ? type : fallback;
    }


    std::string inp_;
    bool v3_;
    std::string version_;
    Sink& sink_;
    bool whole_file_;
    // nodes_ is filled in whole-file imports alone; variable_ holds the patterns whose header gave
    // the last pattern type.
    std::unordered_set<std::string> patterns_seen_, curves_seen_, variable_, nodes_;
    std::string pattern_, curve_;
    std::optional<Line> curve_desc_;
    RegionState regions_;
};

}  // namespace

// A fresh Loader per call keeps ids and open regions of one import out of the next. The result is
// the start time; if reading raises, the sink is left unfinished.
py::object load_file(const std::string& inp, const std::string& version, Sink& sink, bool whole_file) {
    return Loader(inp, version, sink, whole_file).run();
}

}  // namespace nm::import
