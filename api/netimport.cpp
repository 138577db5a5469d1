// Model-file import: a model file of either version read into a fresh project
// in two scans (section positions first, then the sections in load order),
// its SQL written in batches outside the history; and the conversion of a
// version-3 model to version 2 through a scratch project.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shared/db.hpp"
#include "shared/geom_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"
#include "shared/zone_record.hpp"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

// --- module tables, bound at load ------------------------------------------

const char* const kWhole = "S";  // the reader takes the section's lines as one list
const char* const kLine = "L";   // the reader takes one data line

// The reader of each section: header constant of api.sections, module, reader, kind.
struct HandlerSpec {
    const char* header;
    const char* module;
    const char* reader;
    const char* kind;
};

const std::vector<HandlerSpec> kHandlers = {
    {"TITLE", "netcaption", "netimport_title", kWhole},
    {"JUNCTIONS", "plainnodes", "netimport_junction", kLine},
    {"RESERVOIRS", "fixedheads", "netimport_reservoir", kLine},
    {"TANKS", "storenodes", "netimport_tank", kLine},
    {"PIPES", "conduitset", "netimport_pipe", kLine},
    {"PUMPS", "liftlinks", "netimport_pump", kLine},
    {"VALVES", "gatelinks", "netimport_valve", kLine},
    {"TAGS", "catmarks", "netimport_tag", kLine},
    {"DEMANDS", "consumeset", "netimport_demand", kLine},
    {"STATUS", "linkmode", "netimport_status", kLine},
    {"PATTERNS", "multseries", "netimport_pattern", kLine},
    {"CURVES", "xygraphs", "netimport_curve", kLine},
    {"CONTROLS", "condactions", "netimport_control", kLine},
    {"RULES", "ifthenset", "netimport_rule", kLine},
    {"ENERGY", "powercost", "netimport_energy", kLine},
    {"EMITTERS", "orificeflow", "netimport_emitter", kLine},
    {"QUALITY", "initconc", "netimport_quality", kLine},
    {"SOURCES", "injectset", "netimport_source", kLine},
    {"REACTIONS", "kineticset", "netimport_reaction", kLine},
    {"MIXING", "blendmodel", "netimport_mixing", kLine},
    {"TIMES", "clockset", "netimport_time", kWhole},
    {"REPORT", "outlisting", "netimport_report", kWhole},
    {"OPTIONS", nullptr, "_netimport_option", kWhole},
    {"COORDINATES", "nodeplaces", "netimport_coord", kLine},
    {"VERTICES", "bendpoints", "netimport_vertex", kLine},
    {"REGION", "zoneset", "netimport_region", kLine},
    {"BOUND", "zoneset", "netimport_bound", kLine},
    {"REGION_NODES", "zoneset", "netimport_regionnodes", kLine},
    {"LABELS", "mapnotes", "netimport_label", kLine},
    {"BACKDROP", "mapunderlay", "netimport_backdrop", kWhole},
};

const std::vector<std::vector<const char*>> kLevels = {
    {"TITLE", "PATTERNS", "CURVES", "CONTROLS", "RULES", "TIMES", "REPORT", "OPTIONS", "BACKDROP"},
    {"JUNCTIONS", "RESERVOIRS", "TANKS"},
    {"PIPES", "PUMPS", "VALVES", "DEMANDS", "EMITTERS", "QUALITY", "SOURCES", "MIXING", "COORDINATES", "LABELS"},
    {"TAGS", "STATUS", "ENERGY", "REACTIONS", "VERTICES", "REGION", "BOUND", "REGION_NODES"},
};

// Everything the loader needs of the tables, in C++ form.
struct Tables {
    std::vector<std::string> header_words;  // section_name, in file order
    std::vector<std::string> levels;        // the four levels joined
    py::dict handler;                       // header word -> (kind, reader)
    std::string junctions, demands, patterns, curves, options;
    std::string region, bound, region_nodes;
    py::dict regiontype;  // REGION type word -> r_type
    std::vector<std::string> pattern_types;  // upper-case kind words of pattern header rows
    std::vector<std::string> curve_types;    // the curve types; the first is the default
};

Tables& tables() {
    static auto* t = new Tables();  // lives as long as the process, like the module
    return *t;
}

std::string header(const char* constant) {
    return nm::import_cached("api.sections").attr(constant).cast<std::string>();
}

// --- small helpers ----------------------------------------------------------

std::string normalise_version(const std::string& version) { return version == "3" ? "3" : "2"; }

// The host's str.isspace() on the ASCII range.
bool is_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f); }

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// One line of the model file: decoded to UTF-8 and stripped at both ends.
struct Line {
    std::string text;
    bool ascii = true;  // ASCII lines are split and stripped here; others by the host's str rules
};

// Model files are GB18030 text: byte-identical to GBK on every character GBK
// can encode, and able to hold every other character as well.
const char* const kFileCodec = "gb18030";

Line clean_line(const std::string& raw) {
    Line out;
    if (is_ascii(raw)) {
        size_t b = 0, e = raw.size();
        while (b < e && is_space(static_cast<unsigned char>(raw[b]))) ++b;
        while (e > b && is_space(static_cast<unsigned char>(raw[e - 1]))) --e;
        out.text.assign(raw, b, e - b);
        return out;
    }
    py::object text = py::bytes(raw).attr("decode")(kFileCodec);
    out.text = text.attr("strip")().cast<std::string>();
    out.ascii = is_ascii(out.text);
    return out;
}

// Tokens split at runs of white space (the host's str.split()).
std::vector<std::string> tokens(const Line& line) {
    std::vector<std::string> out;
    if (!line.ascii) {
        for (auto t : py::str(line.text).attr("split")()) out.push_back(t.cast<std::string>());
        return out;
    }
    const std::string& s = line.text;
    size_t i = 0, n = s.size();
    while (i < n) {
        while (i < n && is_space(static_cast<unsigned char>(s[i]))) ++i;
        if (i >= n) break;
        size_t start = i;
        while (i < n && !is_space(static_cast<unsigned char>(s[i]))) ++i;
        out.push_back(s.substr(start, i - start));
    }
    return out;
}

std::string upper(const std::string& s) {
    if (!is_ascii(s)) return py::str(s).attr("upper")().cast<std::string>();
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& s) {
    for (auto& x : list)
        if (x == s) return true;
    return false;
}

// Lines of a model file read through the host's binary file, with the byte
// position of the next line; "\n", "\r\n" and a lone "\r" each end a line.
class LineReader {
public:
    explicit LineReader(const std::string& path)
        : file_(nm::import_cached("builtins").attr("open")(py::str(path), "rb")) {}
    ~LineReader() {
        try {
            file_.attr("close")();
        } catch (...) {
        }
    }
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    long long pos() const { return base_ + static_cast<long long>(at_); }

    void seek(long long p) {
        file_.attr("seek")(p);
        buf_.clear();
        at_ = 0;
        base_ = p;
        eof_ = false;
    }

    bool next(std::string& line) {
        line.clear();
        bool any = false;
        for (;;) {
            if (at_ == buf_.size() && !fill()) return any;
            any = true;
            size_t i = at_;
            while (i < buf_.size() && buf_[i] != '\n' && buf_[i] != '\r') ++i;
            line.append(buf_, at_, i - at_);
            if (i == buf_.size()) {
                at_ = i;
                continue;
            }
            char c = buf_[i];
            at_ = i + 1;
            if (c == '\r') {
                if (at_ == buf_.size()) fill();
                if (at_ < buf_.size() && buf_[at_] == '\n') ++at_;
            }
            return true;
        }
    }

private:
    bool fill() {
        if (eof_) return false;
        base_ += static_cast<long long>(at_);
        buf_.erase(0, at_);
        at_ = 0;
        py::bytes chunk = file_.attr("read")(kChunk);
        std::string_view data = chunk;
        if (data.empty()) {
            eof_ = true;
            return false;
        }
        buf_.append(data);
        return true;
    }

    static constexpr long kChunk = 1 << 20;
    py::object file_;
    std::string buf_;
    size_t at_ = 0;
    long long base_ = 0;
    bool eof_ = false;
};

// --- progress lines ---------------------------------------------------------

py::object print_time(const std::string& desc) {
    py::object now = nm::import_cached("datetime").attr("datetime").attr("now")();
    std::string stamp = now.attr("strftime")("%Y-%m-%d %H:%M:%S").cast<std::string>();
    nm::import_cached("builtins").attr("print")(py::str(stamp + ": " + desc));
    return now;
}

// --- SQL batches ------------------------------------------------------------

class SQLBatch {
public:
    SQLBatch(std::string project, long long count) : project(std::move(project)), count(count) {}

    void add(std::string sql) {
        batch.push_back(std::move(sql));
        if (static_cast<long long>(batch.size()) == count) flush();
    }

    void flush() {
        size_t size = 0;
        for (auto& s : batch) size += s.size();
        std::string joined;
        joined.reserve(size);
        for (auto& s : batch) joined += s;
        nm::db::write(project, joined);
        batch.clear();
    }

    std::vector<std::string> batch;
    std::string project;
    long long count;
};

// --- first scan -------------------------------------------------------------

struct Scan {
    std::vector<std::pair<std::string, std::vector<long long>>> offset;  // in order of first occurrence
    std::unordered_set<std::string> demand_ids;                          // junctions named in [DEMANDS]
    bool demand_outside = false;

    const std::vector<long long>* positions(const std::string& word) const {
        for (auto& e : offset)
            if (e.first == word) return &e.second;
        return nullptr;
    }
};

// The header word that a stripped line starting with "[" names, if any.
const std::string* header_of(const std::string& line) {
    for (auto& w : tables().header_words)
        if (line.size() > w.size() && line.compare(1, w.size(), w) == 0) return &w;
    return nullptr;
}

Scan first_scan(const std::string& inp) {
    Scan scan;
    LineReader reader(inp);
    std::string raw;
    const std::string* current = nullptr;
    const std::string& demands = tables().demands;
    while (reader.next(raw)) {
        Line line = clean_line(raw);  // decodes every line, so bad bytes fail here
        if (!line.text.empty() && line.text[0] == '[') {
            const std::string* word = header_of(line.text);
            if (!word) continue;
            current = word;
            std::vector<long long>* list = nullptr;
            for (auto& e : scan.offset)
                if (e.first == *word) list = &e.second;
            if (!list) list = &scan.offset.emplace_back(*word, std::vector<long long>{}).second;
            list->push_back(reader.pos());
        } else if (!line.text.empty() && line.text[0] != ';' && current && *current == demands) {
            scan.demand_outside = true;
            scan.demand_ids.insert(tokens(line).at(0));
        }
    }
    return scan;
}

py::tuple offsets_of(const Scan& scan) {
    py::dict offset;
    for (auto& [word, list] : scan.offset) offset[py::str(word)] = py::cast(list);
    return py::make_tuple(offset, scan.demand_outside);
}

// --- second scan ------------------------------------------------------------

std::string sql_text(py::handle value) { return value.cast<std::string>(); }

py::object netimport_option(py::object section, py::object version_obj);

// --- region sections ----------------------------------------------------------

// The tokens of a line up to a token that begins with ";" (a comment).
std::vector<std::string> data_tokens(const Line& line) {
    std::vector<std::string> out = tokens(line);
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i][0] == ';') {
            out.resize(i);
            break;
        }
    return out;
}

const std::string& token_at(const std::vector<std::string>& tok, size_t i) {
    if (i >= tok.size()) throw py::index_error("list index out of range");
    return tok[i];
}

// The side-table statement of one region's member list: a service area
// ("SA_" + source id) gets its region_sa row; other kinds carry neither the
// parent of an area nor the center of a district in the file, so they get none.
std::string region_nodes_sql(const std::string& region, const py::list& nodes) {
    size_t cut = region.find('_');
    if (cut == std::string::npos) throw py::value_error("substring not found");
    if (region.substr(0, cut) != "SA") return std::string();
    return "insert into region_sa(id,time_index,source,nodes) values (" + nm::sql_literal(region) + ", 0," +
           nm::sql_literal(region.substr(cut + 1)) + "," + nm::sql_literal(nm::zone::member_text(nodes)) + ");";
}

std::string get_insert_into_region_sql(py::object region, py::object nodes) {
    std::string id = nm::require_str(region, "region");
    return region_nodes_sql(id, nm::require_list(nodes, "nodes"));
}

// What the REGION, BOUND and DATA_NODE_OF_REGION lines leave open between lines.
struct RegionState {
    std::map<std::string, std::string> types;  // region id -> REGION type word
    std::string ring_id;
    nm::geom::Ring ring;
    std::string nodes_id;
    py::list nodes;

    void region_line(const Line& line) {
        std::vector<std::string> tok = data_tokens(line);
        types[token_at(tok, 0)] = token_at(tok, 1);
    }

    void bound_line(const Line& line, std::vector<std::string>& texts) {
        std::vector<std::string> tok = data_tokens(line);
        const std::string& id = token_at(tok, 0);
        nm::geom::Point p{nm::series::token_float(token_at(tok, 1)), nm::series::token_float(token_at(tok, 2))};
        if (id != ring_id && !ring.empty()) store_ring(texts);
        ring.push_back(p);
        ring_id = id;
    }

    void nodes_line(const Line& line, std::vector<std::string>& texts) {
        std::vector<std::string> tok = data_tokens(line);
        const std::string& id = token_at(tok, 0);
        const std::string& node = token_at(tok, 1);
        if (id != nodes_id && py::len(nodes) != 0) store_nodes(texts);
        nodes.append(py::str(node));
        nodes_id = id;
    }

    void finish(std::vector<std::string>& texts) {
        if (!ring.empty()) store_ring(texts);
        if (py::len(nodes) != 0) store_nodes(texts);
    }

private:
    void store_ring(std::vector<std::string>& texts) {
        ring.push_back(ring.front());
        std::string polygon = nm::geom::to_postgis_polygon(ring);
        auto found = types.find(ring_id);
        if (found == types.end()) nm::throw_key_error(py::str(ring_id));
        py::str word(found->second);
        const py::dict& map = tables().regiontype;
        if (!map.contains(word)) nm::throw_key_error(word);
        texts.push_back("insert into region(id, boundary,r_type) values (" + nm::sql_literal(ring_id) + ", " +
                        nm::sql_literal(polygon) + "," + nm::sql_literal(map[word].cast<std::string>()) + ");");
        ring.clear();
    }

    void store_nodes(std::vector<std::string>& texts) {
        texts.push_back(region_nodes_sql(nodes_id, nodes));
        nodes = py::list();
    }
};

// What the loader gathers from a file before anything is written.
struct Loaded {
    std::vector<std::string> texts;
    py::object start;
};

class Loader {
public:
    Loader(std::string inp, std::string version) : inp_(std::move(inp)), v3_(version == "3"), version_(version) {}

    Loaded run() {
        Loaded out;
        out.start = print_time("Start reading file \"" + inp_ + "\"...");
        print_time("First scan...");
        Scan scan = first_scan(inp_);
        print_time("Second scan...");
        const Tables& t = tables();
        LineReader reader(inp_);
        for (auto& word : t.levels) {
            const std::vector<long long>* positions = scan.positions(word);
            if (!positions) continue;
            if (word == t.demands && !scan.demand_outside) continue;
            print_time("[" + word + "]");
            py::tuple entry = t.handler[py::str(word)].cast<py::tuple>();
            bool whole = entry[0].cast<std::string>() == kWhole;
            py::object read = entry[1];
            py::list section;
            for (long long p : *positions) {
                reader.seek(p);
                std::string raw;
                while (reader.next(raw)) {
                    Line line = clean_line(raw);
                    if (line.text.empty()) continue;
                    if (line.text[0] == '[') break;
                    if (whole) {
                        section.append(py::str(line.text));
                        continue;
                    }
                    if (line.text[0] == ';') {
                        if (!v3_ && word == t.curves)
                            curve_desc_ = Line{line.text.substr(1), line.ascii};
                        continue;
                    }
                    data_line(word, line, read, scan, out.texts);
                }
            }
            if (whole)
                out.texts.push_back(sql_text(word == t.options ? netimport_option(section, py::str(version_))
                                                              : read(section)));
        }
        regions_.finish(out.texts);
        return out;
    }

private:
    void data_line(const std::string& word, const Line& line, py::object& read, const Scan& scan,
                   std::vector<std::string>& texts) {
        const Tables& t = tables();
        py::str text(line.text);
        if (word == t.junctions) {
            // [DEMANDS] replaces the demand of the junctions it names, and of those alone.
            bool outside = scan.demand_outside && scan.demand_ids.count(tokens(line).at(0)) > 0;
            texts.push_back(sql_text(read(text, outside)));
        } else if (word == t.patterns) {
            if (pattern_row(line, texts)) texts.push_back(sql_text(read(text, variable_.count(pattern_) == 0)));
        } else if (word == t.curves) {
            if (curve_row(line, texts)) texts.push_back(sql_text(read(text)));
        } else if (word == t.region) {
            regions_.region_line(line);
            texts.push_back(sql_text(read(text)));
        } else if (word == t.bound) {
            regions_.bound_line(line, texts);
        } else if (word == t.region_nodes) {
            regions_.nodes_line(line, texts);
        } else {
            texts.push_back(sql_text(read(text)));
        }
    }

    // Registry rows of patterns; false for a header row, which reaches no reader.
    bool pattern_row(const Line& line, std::vector<std::string>& texts) {
        std::vector<std::string> tok = tokens(line);
        const std::string& id = tok.at(0);
        std::string kind = upper(tok.at(1));
        bool header_row = contains(tables().pattern_types, kind);
        if (patterns_seen_.insert(id).second)
            texts.push_back("insert into _pattern (id) values (" + nm::sql_literal(id) + ");");
        pattern_ = id;
        if (header_row && kind == tables().pattern_types.back()) variable_.insert(id);
        return !header_row;
    }

    // Registry rows of curves; false for a header row, which reaches no reader.
    bool curve_row(const Line& line, std::vector<std::string>& texts) {
        std::vector<std::string> tok = tokens(line);
        const std::string& id = tok.at(0);
        std::string kind = upper(tok.at(1));
        bool header_row = contains(tables().curve_types, kind);
        if (header_row) {
            if (curves_seen_.insert(id).second) texts.push_back(curve_insert(id, kind));
        } else if (id != curve_ && curves_seen_.insert(id).second) {
            texts.push_back(curve_insert(id, desc_type()));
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
        std::string type = upper(desc.attr("split")(":", 1)[py::int_(0)].attr("strip")().cast<std::string>());
        return contains(tables().curve_types, type) ? type : fallback;
    }

    static std::string curve_insert(const std::string& id, const std::string& type) {
        return "insert into _curve (id, type) values (" + nm::sql_literal(id) + ", " + nm::sql_literal(type) + ");";
    }

    std::string inp_;
    bool v3_;
    std::string version_;
    std::unordered_set<std::string> patterns_seen_, curves_seen_, variable_;
    std::string pattern_, curve_;
    std::optional<Line> curve_desc_;
    RegionState regions_;
};

// Writes what a load gathered, then the closing progress lines.
void write_loaded(const std::string& project, const std::string& inp, Loaded& loaded) {
    SQLBatch batch(project, 100);
    for (auto& text : loaded.texts) batch.add(std::move(text));
    batch.flush();
    loaded.texts.clear();
    py::object end = print_time("End reading file \"" + inp + "\"");
    long long seconds = (end - loaded.start).attr("seconds").cast<long long>();
    nm::import_cached("builtins").attr("print")(py::str("Total (in second): " + std::to_string(seconds) + "(s)"));
}

// --- project re-creation ----------------------------------------------------

// Import drops the database it is given: never a server database, and the
// name must keep the temporary file directly in the folder "inp".
void refuse_project_name(const std::string& name) {
    py::list servers = nm::import_cached("api.project").attr("_server_databases");
    bool server = false;
    for (auto s : servers)
        if (s.cast<std::string>() == name) server = true;
    py::object own = nm::import_cached("api.dbsettings").attr("pg_name");
    if (!own.is_none() && py::str(own).cast<std::string>() == name) server = true;
    if (server) throw py::value_error("not a project database: " + name);
    bool separator = name.find('/') != std::string::npos;
#ifdef _WIN32
    separator = separator || name.find('\\') != std::string::npos;
#endif
    if (separator) throw py::value_error("a project name holds no path separator: " + name);
}

void recreate_project(const std::string& name) {
    py::module_ p = nm::import_cached("api.project");
    py::str n(name);
    if (p.attr("is_project_open")(n).cast<bool>()) p.attr("close_project")(n);
    if (p.attr("have_project")(n).cast<bool>()) p.attr("delete_project")(n);
    p.attr("create_project")(n);
    p.attr("open_project")(n);
}

std::string temp_file_name(const std::string& project) { return "inp/" + project + "_temp.inp"; }

fs::path utf8_path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

void remove_file(const std::string& name) {
    fs::path p = utf8_path(name);
    if (fs::exists(p)) fs::remove(p);
}

// The model text in the file codec, each line feed as the platform's line end.
// The whole text is encoded before anything is written.
void write_model_file(const std::string& name, py::handle text) {
    py::object file = nm::import_cached("builtins").attr("open")(py::str(name), "wb");
    try {
        py::object data = text.attr("encode")(kFileCodec);
#ifdef _WIN32
        data = data.attr("replace")(py::bytes("\n"), py::bytes("\r\n"));
#endif
        file.attr("write")(data);
    } catch (...) {
        file.attr("close")();
        throw;
    }
    file.attr("close")();
}

// --- entry points -----------------------------------------------------------

py::object netimport_option(py::object section, py::object version_obj) {
    nm::require_list(section, "section");
    std::string version = nm::require_str(version_obj, "version");
    if (version == "3") return nm::import_cached("api.runparams").attr("netimport_option_v3")(section);
    return nm::import_cached("api.simparams").attr("netimport_option")(section);
}

py::object get_file_offset(py::object inp) { return offsets_of(first_scan(nm::require_str(inp, "inp"))); }

void parse_file(py::object project_obj, py::object inp_obj, py::object version_obj) {
    std::string project = nm::require_str(project_obj, "project");
    std::string inp = nm::require_str(inp_obj, "inp");
    std::string version = nm::require_str(version_obj, "version");
    Loaded loaded = Loader(inp, version).run();
    write_loaded(project, inp, loaded);
}

bool read_inp(py::object project_obj, py::object inp_obj, py::object version_obj) {
    std::string project = nm::require_str(project_obj, "project");
    std::string inp = nm::require_str(inp_obj, "inp");
    std::string version = normalise_version(nm::require_str(version_obj, "version"));
    refuse_project_name(project);
    // The whole file becomes SQL before the old project is dropped: a file that
    // a reader refuses leaves the project as it was.
    Loaded loaded = Loader(inp, version).run();
    recreate_project(project);
    write_loaded(project, inp, loaded);
    nm::import_cached("api.project").attr("close_project")(py::str(project));
    return true;
}

bool import_inp(py::object project_obj, py::object cs, py::object version_obj) {
    std::string project = nm::require_str(project_obj, "project");
    std::string version = normalise_version(nm::require_str(version_obj, "version"));
    py::object first = cs.attr("operations")[py::int_(0)];
    if (!first.contains("inp")) return false;
    refuse_project_name(project);
    py::object text = first["inp"];
    nm::require_str(text, "inp");
    std::string name = temp_file_name(project);
    remove_file(name);
    print_time("Start writing temp file \"" + name + "\"...");
    write_model_file(name, text);
    print_time("End writing temp file \"" + name + "\"...");
    return read_inp(py::str(project), py::str(name), py::str(version));
}

py::object convert_inp_v3_to_v2(py::object inp) {
    nm::require_str(inp, "inp");
    const std::string project = "v3Tov2";
    recreate_project(project);
    std::string name = temp_file_name(project);
    remove_file(name);
    write_model_file(name, inp);
    parse_file(py::str(project), py::str(name), py::str("3"));
    return nm::import_cached("api.netexport").attr("export_inp")(py::str(project), py::str("2"));
}

}  // namespace

PYBIND11_MODULE(netimport, m) {
    m.doc() = "Model-file import into a fresh project, and the version-3 to version-2 conversion.";
    nm::ensure_database_module();
    py::module_::import("api.project");
    py::module_::import("api.elemquery");
    py::module_ sections = py::module_::import("api.sections");
    for (auto& h : kHandlers)
        if (h.module) py::module_::import(("api." + std::string(h.module)).c_str());
    py::module_::import("api.netexport");
    py::module_::import("api.zonegeom");

    Tables& t = tables();
    t.header_words.clear();
    for (auto w : sections.attr("section_name")) t.header_words.push_back(w.cast<std::string>());
    t.junctions = header("JUNCTIONS");
    t.demands = header("DEMANDS");
    t.patterns = header("PATTERNS");
    t.curves = header("CURVES");
    t.options = header("OPTIONS");
    t.region = header("REGION");
    t.bound = header("BOUND");
    t.region_nodes = header("REGION_NODES");
    t.pattern_types.clear();
    for (auto w : nm::import_cached("api.multseries").attr("pattern_v3_types")) t.pattern_types.push_back(w.cast<std::string>());
    t.curve_types.clear();
    for (auto w : nm::import_cached("api.xygraphs").attr("curve_types")) t.curve_types.push_back(w.cast<std::string>());

    m.attr("_S") = kWhole;
    m.attr("_L") = kLine;

    m.def("_print_time", [](py::object desc) { return print_time(nm::require_str(desc, "desc")); }, py::arg("desc"));
    m.def("_get_file_offset", &get_file_offset, py::arg("inp"));
    m.def("_netimport_option", &netimport_option, py::arg("section"), py::arg("version") = "3");
    m.def("parse_file", &parse_file, py::arg("project"), py::arg("inp"), py::arg("version") = "3");
    m.def("read_inp", &read_inp, py::arg("project"), py::arg("inp"), py::arg("version") = "3");
    m.def("import_inp", &import_inp, py::arg("project"), py::arg("cs"), py::arg("version") = "3");
    m.def("convert_inp_v3_to_v2", &convert_inp_v3_to_v2, py::arg("inp"));

    py::class_<SQLBatch>(m, "SQLBatch")
        .def(py::init([](py::object project, py::object count) {
                 std::string name = nm::require_str(project, "project");
                 if (!PyLong_Check(count.ptr()) || PyBool_Check(count.ptr()))
                     nm::throw_type_error("count must be int");
                 return SQLBatch(name, count.cast<long long>());
             }),
             py::arg("project"), py::arg("count") = 100)
        .def("add", [](SQLBatch& b, py::object sql) { b.add(nm::require_str(sql, "sql")); }, py::arg("sql"))
        .def("flush", &SQLBatch::flush)
        .def_property_readonly("batch", [](const SQLBatch& b) { return py::cast(b.batch); })
        .def_readonly("project", &SQLBatch::project)
        .def_readonly("count", &SQLBatch::count);

    py::dict handler;
    for (auto& h : kHandlers) {
        py::object read = h.module ? nm::import_cached(("api." + std::string(h.module)).c_str()).attr(h.reader)
                                   : m.attr(h.reader);
        handler[py::str(header(h.header))] = py::make_tuple(h.kind, read);
    }
    t.handler = handler;
    m.attr("_handler") = handler;

    t.levels.clear();
    const char* level_names[] = {"_level_1", "_level_2", "_level_3", "_level_4"};
    for (size_t i = 0; i < kLevels.size(); ++i) {
        py::list level;
        for (auto w : kLevels[i]) {
            level.append(py::str(header(w)));
            t.levels.push_back(header(w));
        }
        m.attr(level_names[i]) = level;
    }

    py::dict regiontype;
    for (auto [word, kind] : std::vector<std::pair<const char*, const char*>>{
             {"DISTRIBUTION", "WDA"}, {"DMA", "DMA"}, {"PMA", "PMA"}, {"VD", "VD"}, {"SA", "SA"}})
        regiontype[word] = kind;
    m.attr("map_regiontype") = regiontype;
    t.regiontype = regiontype;
    m.def("get_insert_into_region_sql", &get_insert_into_region_sql, py::arg("region"), py::arg("nodes"));
}
