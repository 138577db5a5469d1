// Model-file import: a model file of either version read in two scans (section
// positions first, then the sections in load order) into a new database beside
// the project, outside the history, which takes the project's place once the
// whole file is in; parse_file, which adds a file's sections to an open project
// in SQL batches; and the conversion of a version-3 model to version 2 through
// a scratch project.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "shared/db.hpp"
#include "shared/import_load.hpp"
#include "shared/import_project.hpp"
#include "shared/import_scan.hpp"
#include "shared/project_name.hpp"
#include "shared/pyutil.hpp"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

// --- module tables, bound at load ------------------------------------------

const char* const kWhole = "S";  // the reader takes the section's lines as one list
const char* const kLine = "L";   // the reader takes one data line

// The reader of each section: header constant of api.sections, module, reader, kind.
struct HandlerSpec {
    const char* header;
    // The name lacks the "api." prefix, which the module initialisation adds. A null pointer means
    // the reader is an attribute of this module itself, as for OPTIONS.
    const char* module;
    const char* reader;
    const char* kind;
};

// The order of rows does not set the load order; kLevels does that. A new section needs a row here
// and a place in kLevels, and its reader must exist when this module loads, because the
// initialisation looks up each reader by name and fails on a missing one.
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

// The levels are flattened in this order into the load order, so that ids exist before rows that
// refer to them: patterns and curves come first, then nodes, then the pipes that name two end
// nodes, then details such as VERTICES that belong to a link. Moving a section to an earlier level
// can put it ahead of rows it depends on.
const std::vector<std::vector<const char*>> kLevels = {
    {"TITLE", "PATTERNS", "CURVES", "CONTROLS", "RULES", "TIMES", "REPORT", "OPTIONS", "BACKDROP"},
    {"JUNCTIONS", "RESERVOIRS", "TANKS"},
    {"PIPES", "PUMPS", "VALVES", "DEMANDS", "EMITTERS", "QUALITY", "SOURCES", "MIXING", "COORDINATES", "LABELS"},
    {"TAGS", "STATUS", "ENERGY", "REACTIONS", "VERTICES", "REGION", "BOUND", "REGION_NODES"},
};

namespace imp = nm::import;

// Turns a constant's name into the header word it holds in api.sections. A name that module does
// not define raises a Python attribute error.
std::string header(const char* constant) {
    return nm::import_cached("api.sections").attr(constant).cast<std::string>();
}

// Any text other than exactly "3" becomes "2", the empty text included. read_inp and import_inp
// pass their version through here, while parse_file hands its version on unchanged.
std::string normalise_version(const std::string& version) { return version == "3" ? "3" : "2"; }

// --- SQL batches ------------------------------------------------------------

class SQLBatch {
public:
    // The object has no flush on destruction, so whoever fills it must call flush() at the end or
    // the last statements are lost with it.
    SQLBatch(std::string project, long long count) : project(std::move(project)), count(count) {}

    // With a count of 100, the first 99 statements wait and the 100th sends them all in one write.
    // The next statement then starts a new batch.
    void add(std::string sql) {
        batch.push_back(std::move(sql));
        // The test is for equality, which works because the size grows by one per call and returns
        // to zero after a successful flush. With a count of zero or less it does not match, and
        // statements wait for an explicit flush().
        if (static_cast<long long>(batch.size()) == count) flush();
    }

    // The statements are joined in the order they were added with nothing between them, so each
    // one must bring its own terminator.
    void flush() {
        size_t size = 0;
        // Adding up the sizes first lets the joined text be allocated once instead of growing with
        // each statement.
        for (auto& s : batch) size += s.size();
        std::string joined;
        joined.reserve(size);
        for (auto& s : batch) joined += s;
        nm::db::write(project, joined);
        // Clearing comes after the write, so when the write throws, the statements are still in
        // the batch and another flush sends them again.
        batch.clear();
    }

    std::vector<std::string> batch;
    std::string project;
    long long count;
};

// --- loads --------------------------------------------------------------------

py::tuple offsets_of(const imp::Scan& scan) {
    py::dict offset;
    for (auto& [word, list] : scan.offset) {
        py::list positions;
        // Only the start position of each section is passed to Python. A header that occurs twice
        // in the file gives a list of two positions under one key.
        for (auto& s : list) positions.append(s.pos);
        offset[py::str(word)] = positions;
    }
    return py::make_tuple(offset, scan.demand_outside);
}

// The closing progress lines of a load that started at `start`.
void print_end(const std::string& inp, py::object start) {
    py::object end = imp::print_time("End reading file \"" + inp + "\"");
    long long seconds = (end - start).attr("seconds").cast<long long>();
    nm::import_cached("builtins").attr("print")(py::str("Total (in second): " + std::to_string(seconds) + "(s)"));
}

// The loader's batch takes a plain function and an untyped pointer, so the cast here must match
// what parse_file passes: the address of its std::string holding the project name.
void write_to_project(void* project, const std::string& sql) {
    nm::db::write(*static_cast<const std::string*>(project), sql);
}

// --- project re-creation ----------------------------------------------------

void recreate_project(const std::string& name) {
    // The steps depend on each other: an open project is closed before it is deleted, and the name
    // must be free before it is created. The project is left open, as parse_file needs its
    // connection. Whatever was stored under the name before is gone.
    py::module_ p = nm::import_cached("api.project");
    py::str n(name);
    if (p.attr("is_project_open")(n).cast<bool>()) p.attr("close_project")(n);
    if (p.attr("have_project")(n).cast<bool>()) p.attr("delete_project")(n);
    p.attr("create_project")(n);
    p.attr("open_project")(n);
}

// The path is relative to the working directory: project "net1" gives "inp/net1_temp.inp".
// Creating the file does not create the folder, so "inp" must already exist.
std::string temp_file_name(const std::string& project) { return "inp/" + project + "_temp.inp"; }

// Going through std::u8string makes the path decode the bytes as UTF-8 on every platform. A path
// built from a plain std::string would use the system code page on Windows, and names outside
// ASCII could point to another file.
fs::path utf8_path(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }

void remove_file(const std::string& name) {
    fs::path p = utf8_path(name);
    if (fs::exists(p)) fs::remove(p);
}

// The model text in the file codec, each line feed as the platform's line end,
// in a file that only its owner may read (mode 600). The whole text is
// encoded before anything is written.
void write_model_file(const std::string& name, py::handle text) {
    py::module_ os = nm::import_cached("os");
    // O_BINARY exists only on Windows, hence the default of 0 elsewhere. Without it, the Windows
    // runtime would translate line feeds again after the replacement below, giving "\r\r\n".
    int flags = os.attr("O_WRONLY").cast<int>() | os.attr("O_CREAT").cast<int>() | os.attr("O_TRUNC").cast<int>() |
                py::getattr(os, "O_BINARY", py::int_(0)).cast<int>();
    // The mode is octal and takes effect only when the call creates the file; an existing file
    // keeps its permissions. Callers therefore use a fresh name or remove the old file first.
    py::object fd = os.attr("open")(py::str(name), flags, 0600);
    // From here the file object owns the descriptor, so closing the object closes both.
    py::object file = os.attr("fdopen")(fd, "wb");
    try {
        py::object data = text.attr("encode")(imp::kFileCodec);
#ifdef _WIN32
        data = data.attr("replace")(py::bytes("\n"), py::bytes("\r\n"));
#endif
        file.attr("write")(data);
    } catch (...) {
        // The file is closed before the error travels on, because place_model_file renames it next
        // and Windows refuses to rename a file that is open this way.
        file.attr("close")();
        throw;
    }
    // Closing flushes buffered data, so a full disk may show up only here. It stands outside the
    // try block so that a failure of this close does not lead to a second one.
    file.attr("close")();
}

// --- entry points -----------------------------------------------------------

py::object netimport_option(py::object section, py::object version_obj) {
    // The handler table binds OPTIONS to this function because the two versions keep their option
    // readers in different modules. The exporter makes the same split between api.runparams and
    // api.simparams.
    nm::require_list(section, "section");
    std::string version = nm::require_str(version_obj, "version");
    if (version == "3") return nm::import_cached("api.runparams").attr("netimport_option_v3")(section);
    return nm::import_cached("api.simparams").attr("netimport_option")(section);
}

std::string get_insert_into_region_sql(py::object region, py::object nodes) {
    std::string id = nm::require_str(region, "region");
    return imp::region_nodes_sql(id, nm::require_list(nodes, "nodes"));
}

py::object get_file_offset(py::object inp) {
    // The tables are filled by the module initialisation, so the header words are there before
    // Python can call this.
    const imp::Tables& t = imp::tables();
    return offsets_of(imp::first_scan(nm::require_str(inp, "inp"), t.header_words, t.demands));
}

// Adds the file's sections to the open project, in batches on its connection.
void parse_file(py::object project_obj, py::object inp_obj, py::object version_obj) {
    std::string project = nm::require_str(project_obj, "project");
    std::string inp = nm::require_str(inp_obj, "inp");
    std::string version = nm::require_str(version_obj, "version");
    // The batch holds a pointer to the local project name. The name is declared first and so
    // outlives the batch; keep that order. The project must already be open, since its connection
    // is looked up here.
    imp::TextBatch batch(&write_to_project, &project, nm::project_conn(project));
    py::object start = imp::load_file(inp, version, batch, false);
    print_end(inp, start);
}

// The whole file is loaded into a scratch database beside the project; only a
// complete load takes the project's place, so any failure leaves the project
// as it was. The caller holds the project's import lock: one whose lock is
// gone stops with the error of the lost lock, before anything is placed.
bool load_project(const std::string& project, const std::string& inp, const std::string& version,
                  const imp::ImportLock& lock) {
    // Declared outside the try block because the closing progress lines need it after the load has
    // succeeded.
    py::object start;
    try {
        // The scratch object lives inside the try block, so on a failure it is destroyed before
        // the handler below checks the lock.
        imp::Scratch scratch(project, lock);
        {
            // The inner block ends the sink's life before replace_project runs, so the sink is
            // gone by the time the loaded database is moved into place. The lambda refers to the
            // scratch object, which outlives it.
            imp::BulkSink sink([&scratch] { return scratch.connect(); });
            start = imp::load_file(inp, version, sink, true);
        }
        scratch.replace_project(lock);
    } catch (...) {
        lock.check();  // a lost lock is what the failure comes from, whatever it met first
        throw;
    }
    // Printing comes after the try block: by now the project has been replaced, and an error in
    // printing must not be treated as a failed load.
    print_end(inp, start);
    return true;
}

bool read_inp(py::object project_obj, py::object inp_obj, py::object version_obj) {
    std::string project = nm::require_str(project_obj, "project");
    std::string inp = nm::require_str(inp_obj, "inp");
    std::string version = normalise_version(nm::require_str(version_obj, "version"));
    // The name is checked before the lock is taken, so a refused name stops the call before any
    // database work.
    nm::refuse_new_project_name(project);
    // The lock object lives until this function returns, which covers both the load and the
    // replacement.
    imp::ImportLock lock(project);
    return load_project(project, inp, version, lock);
}

// The model text as the project's temporary file. It is written under a name of
// this import's own beside it and renamed over the file only while the import
// lock is held, so that an import that lost its lock never writes into the file
// another import of the name reads. A write that fails puts what it wrote in
// place all the same (after an encoding error: an empty file).
void place_model_file(const std::string& name, py::handle text, const imp::ImportLock& lock) {
    // The suffix is added to the full name, so both files lie in the same folder and the rename
    // stays within one file system.
    std::string own = name + "." + imp::unique_suffix();
    // Shared by the success and failure paths below, so that both check the lock before touching
    // the common file name.
    auto place = [&] {
        std::error_code ec;
        if (!fs::exists(utf8_path(own), ec)) return;  // not even created: nothing to put in place
        try {
            lock.check();
        } catch (...) {
            // The form with an error code does not throw on a failed removal, so the error from
            // the lock check is the one the caller gets.
            fs::remove(utf8_path(own), ec);
            throw;
        }
        // The rename replaces a file already there in one step. This form throws when it fails, so
        // the load does not go on to read an older text.
        fs::rename(utf8_path(own), utf8_path(name));
    };
    try {
        write_model_file(own, text);
    } catch (...) {
        // If this throws too, its error takes the place of the write error: after an encoding
        // failure with the lock lost, the caller sees the lost lock.
        place();
        throw;
    }
    place();
}

bool import_inp(py::object project_obj, py::object cs, py::object version_obj) {
    std::string project = nm::require_str(project_obj, "project");
    std::string version = normalise_version(nm::require_str(version_obj, "version"));
    py::object first = cs.attr("operations")[py::int_(0)];
    // A change set without the text ends here with False, before the name check, the lock or any
    // file. An empty operations list has no first item and raises an error on the line above
    // instead.
    if (!first.contains("inp")) return false;
    nm::refuse_new_project_name(project);
    py::object text = first["inp"];
    nm::require_str(text, "inp");
    // The temporary file's name depends only on the project name, so imports of one project share
    // it. The lock must therefore be held before the file is placed and until it has been read.
    imp::ImportLock lock(project);
    std::string name = temp_file_name(project);
    imp::print_time("Start writing temp file \"" + name + "\"...");
    place_model_file(name, text, lock);
    imp::print_time("End writing temp file \"" + name + "\"...");
    return load_project(project, name, version, lock);
}

py::object convert_inp_v3_to_v2(py::object inp) {
    nm::require_str(inp, "inp");
    // The name is fixed, so each call discards the project and file of the one before. Nothing is
    // removed at the end, and the project also stays open, since the exporter closes only what it
    // opened itself.
    const std::string project = "v3Tov2";
    recreate_project(project);
    std::string name = temp_file_name(project);
    // Removing an old file first lets the owner-only mode apply, as the mode is ignored for a file
    // that exists.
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

    imp::Tables& t = imp::tables();
    t.whole_kind = kWhole;
    // Lists filled by appending are cleared first, here and below, so that running the
    // initialisation again does not double their entries.
    t.header_words.clear();
    for (auto w : sections.attr("section_name")) t.header_words.push_back(w.cast<std::string>());
    t.junctions = header("JUNCTIONS");
    t.reservoirs = header("RESERVOIRS");
    t.tanks = header("TANKS");
    t.pipes = header("PIPES");
    t.pumps = header("PUMPS");
    t.valves = header("VALVES");
    t.coordinates = header("COORDINATES");
    t.vertices = header("VERTICES");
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

    m.def(
        "_print_time", [](py::object desc) { return imp::print_time(nm::require_str(desc, "desc")); }, py::arg("desc"),
        "Takes a message text (desc); prints it after the current time (\"%Y-%m-%d %H:%M:%S: \"); returns None.");
    m.def("_get_file_offset", &get_file_offset, py::arg("inp"),
          "Takes the path of a model file (inp); returns (a mapping from section header to the start positions of "
          "its sections, demand_outside: the truth value the junction lines are read with).");
    m.def(
        "_scratch_name", [](py::object project) { return imp::scratch_name(nm::require_str(project, "project")); },
        py::arg("project"),
        "Takes the project name; returns the name of the scratch database an import loads beside it.");
    m.def("_netimport_option", &netimport_option, py::arg("section"), py::arg("version") = "3",
          "Takes the OPTIONS lines of a model file (section, a list of texts) and the version (\"3\" or \"2\"); "
          "returns what that version's option reader makes of them.");
    m.def("parse_file", &parse_file, py::arg("project"), py::arg("inp"), py::arg("version") = "3",
          "Takes the project name, the path of a model file (inp) and its version; adds the file's sections to the "
          "open project outside the history; returns None.");
    m.def("read_inp", &read_inp, py::arg("project"), py::arg("inp"), py::arg("version") = "3",
          "Takes the project name, the path of a model file (inp) and its version (\"3\" by default, any other value "
          "\"2\"); creates the project anew from the file; returns True.");
    m.def("import_inp", &import_inp, py::arg("project"), py::arg("cs"), py::arg("version") = "3",
          "Takes the project name, a change set whose first operation holds \"inp\", the model-file text, and the "
          "version; creates the project anew from it; returns True, or False when there is no \"inp\".");
    m.def("convert_inp_v3_to_v2", &convert_inp_v3_to_v2, py::arg("inp"),
          "Takes the text of a version-3 model file (inp); returns the same model exported in the version-2 layout "
          "(through the scratch project \"v3Tov2\").");

    py::class_<SQLBatch>(m, "SQLBatch")
        .def(py::init([](py::object project, py::object count) {
                 std::string name = nm::require_str(project, "project");
                 // Python's bool is a subclass of int, so True would pass the first test and give
                 // a batch of one; the second test refuses it.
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
        // Readers without a module are taken from this module, so "_netimport_option" must be
        // defined above this loop.
        py::object read = h.module ? nm::import_cached(("api." + std::string(h.module)).c_str()).attr(h.reader)
                                   : m.attr(h.reader);
        handler[py::str(header(h.header))] = py::make_tuple(h.kind, read);
    }
    t.handler = handler;
    t.option_reader = m.attr("_netimport_option");
    m.attr("_handler") = handler;

    t.levels.clear();
    // There must be at least as many names here as levels in kLevels, because the loop below
    // indexes this array by level. Adding a fifth level means adding a name.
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
    // Maps the type word of a region to the kind kept for it. DISTRIBUTION becomes "WDA"; the
    // other four words map to themselves.
    for (auto [word, kind] : std::vector<std::pair<const char*, const char*>>{
             {"DISTRIBUTION", "WDA"}, {"DMA", "DMA"}, {"PMA", "PMA"}, {"VD", "VD"}, {"SA", "SA"}})
        regiontype[word] = kind;
    m.attr("map_regiontype") = regiontype;
    t.regiontype = regiontype;
    m.def("get_insert_into_region_sql", &get_insert_into_region_sql, py::arg("region"), py::arg("nodes"),
          "Takes a region id and its member node ids (nodes, a list); returns the SQL text that stores the region's "
          "member list.");
}
