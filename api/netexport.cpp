// api.netexport: a whole project written as a model file, as text in a change
// set (export_inp) or as a file (dump_inp). Every section's lines come from
// the section writer of the module that owns the section; this module only
// adds the headers and the line ends.
#include <pybind11/pybind11.h>

#include <array>
#include <string_view>

#include "shared/db.hpp"
#include "shared/pyutil.hpp"
#include "shared/sections.hpp"

namespace py = pybind11;
namespace sec = nm::sections;

namespace {

// The section writers by header word: owning module and function for each
// version. Header words not listed here have no writer (an empty body).
struct SectionWriter {
    const char* header;
    const char* module_v3;
    const char* writer_v3;
    const char* module_v2;
    const char* writer_v2;
};

#define NM_SAME(header, module, writer) SectionWriter{header, module, writer, module, writer}
constexpr std::array<SectionWriter, 27> kWriters = {
    NM_SAME(sec::TITLE, "api.netcaption", "netexport_title"),
    NM_SAME(sec::JUNCTIONS, "api.plainnodes", "netexport_junction"),
    NM_SAME(sec::RESERVOIRS, "api.fixedheads", "netexport_reservoir"),
    NM_SAME(sec::TANKS, "api.storenodes", "netexport_tank"),
    NM_SAME(sec::PIPES, "api.conduitset", "netexport_pipe"),
    NM_SAME(sec::PUMPS, "api.liftlinks", "netexport_pump"),
    NM_SAME(sec::VALVES, "api.gatelinks", "netexport_valve"),
    NM_SAME(sec::TAGS, "api.catmarks", "netexport_tag"),
    NM_SAME(sec::DEMANDS, "api.consumeset", "netexport_demand"),
    NM_SAME(sec::STATUS, "api.linkmode", "netexport_status"),
    SectionWriter{sec::PATTERNS, "api.multseries", "netexport_pattern_v3", "api.multseries", "netexport_pattern"},
    SectionWriter{sec::CURVES, "api.xygraphs", "netexport_curve_v3", "api.xygraphs", "netexport_curve"},
    NM_SAME(sec::CONTROLS, "api.condactions", "netexport_control"),
    NM_SAME(sec::RULES, "api.ifthenset", "netexport_rule"),
    NM_SAME(sec::ENERGY, "api.powercost", "netexport_energy"),
    NM_SAME(sec::EMITTERS, "api.orificeflow", "netexport_emitter"),
    NM_SAME(sec::QUALITY, "api.initconc", "netexport_quality"),
    NM_SAME(sec::SOURCES, "api.injectset", "netexport_source"),
    NM_SAME(sec::REACTIONS, "api.kineticset", "netexport_reaction"),
    NM_SAME(sec::MIXING, "api.blendmodel", "netexport_mixing"),
    NM_SAME(sec::TIMES, "api.clockset", "netexport_time"),
    NM_SAME(sec::REPORT, "api.outlisting", "netexport_report"),
    SectionWriter{sec::OPTIONS, "api.runparams", "netexport_option_v3", "api.simparams", "netexport_option"},
    NM_SAME(sec::COORDINATES, "api.nodeplaces", "netexport_coord"),
    NM_SAME(sec::VERTICES, "api.bendpoints", "netexport_vertex"),
    NM_SAME(sec::LABELS, "api.mapnotes", "netexport_label"),
    NM_SAME(sec::BACKDROP, "api.mapunderlay", "netexport_backdrop"),
};
#undef NM_SAME

// "3" selects the version-3 layout; every other text is version 2.
bool is_v3(const std::string& version) { return version == "3"; }

// The writer of a section for the version, looked up on its module at each
// call; None for a section without one.
py::object writer_for(std::string_view header, bool v3) {
    for (const auto& w : kWriters)
        if (header == w.header)
            return nm::import_cached(v3 ? w.module_v3 : w.module_v2).attr(v3 ? w.writer_v3 : w.writer_v2);
    return py::none();
}

// The section's lines joined with line feeds (no line end after the last).
py::str section_body(std::string_view header, bool v3, const py::str& project) {
    py::object writer = writer_for(header, v3);
    if (writer.is_none()) return py::str("");
    py::object lines = writer(project);
    PyObject* body = PyUnicode_Join(py::str("\n").ptr(), lines.ptr());
    if (!body) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(body);
}

py::str section_header(std::string_view header) {
    std::string text = header == sec::TITLE ? "[" : "\n[";
    text.append(header).append("]\n");
    return py::str(text);
}

py::module_ projects() { return nm::import_cached("api.project"); }

// The project's connection for one export: opened when it was closed, and
// closed again when the export ends, whether it succeeds or fails.
class ProjectSession {
public:
    explicit ProjectSession(py::str project) : project_(std::move(project)) {
        opened_ = !projects().attr("is_project_open")(project_).cast<bool>();
        if (opened_) projects().attr("open_project")(project_);
    }
    ProjectSession(const ProjectSession&) = delete;
    ProjectSession& operator=(const ProjectSession&) = delete;

    // The normal end: a failure to close reaches the caller.
    void close() {
        if (!opened_) return;
        opened_ = false;
        projects().attr("close_project")(project_);
    }

    // On the way out of a failure: the export's own error is what the caller
    // sees, so a failure to close as well is not raised over it.
    ~ProjectSession() {
        if (!opened_) return;
        try {
            projects().attr("close_project")(project_);
        } catch (...) {
        }
    }

private:
    py::str project_;
    bool opened_ = false;
};

// The output file of dump_inp, opened as the host opens text files: UTF-8,
// each "\n" written as the platform's line end. Closed on every path.
class TextFile {
public:
    explicit TextFile(const py::str& path) {
        py::module_ builtins = nm::import_cached("builtins");
        file_ = builtins.attr("open")(path, "w", py::arg("encoding") = "utf-8");
        write_ = file_.attr("write");
    }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;

    void write(const py::str& text) { write_(text); }

    void close() {
        if (file_.is_none()) return;
        py::object f = std::move(file_);
        file_ = py::none();
        f.attr("close")();
    }

    ~TextFile() {
        if (file_.is_none()) return;
        try {
            file_.attr("close")();
        } catch (...) {
        }
    }

private:
    py::object file_ = py::none();
    py::object write_;
};

bool project_exists(const py::str& project) { return projects().attr("have_project")(project).cast<bool>(); }

py::object export_inp(py::object project_obj, py::object version_obj) {
    nm::require_str(project_obj, "project");
    bool v3 = is_v3(nm::require_str(version_obj, "version"));
    py::str project(project_obj);
    if (!project_exists(project)) return py::cast(nm::ChangeSet());

    py::list pieces;
    {
        ProjectSession session(project);
        for (const char* header : sec::kSectionName) {
            pieces.append(section_header(header));
            pieces.append(section_body(header, v3, project));
            pieces.append(py::str("\n"));
        }
        session.close();
    }
    PyObject* text = PyUnicode_Join(py::str("").ptr(), pieces.ptr());
    if (!text) throw py::error_already_set();

    py::dict record;
    record["operation"] = py::str("export");
    record["inp"] = py::reinterpret_steal<py::str>(text);
    return py::cast(nm::ChangeSet(record));
}

template <size_t N>
void write_sections(TextFile& file, const std::array<const char*, N>& headers, bool v3, const py::str& project) {
    for (const char* header : headers) {
        file.write(section_header(header));
        file.write(section_body(header, v3, project));
        file.write(py::str("\n"));
    }
}

void dump_inp(py::object project_obj, py::object inp_obj, py::object version_obj) {
    nm::require_str(project_obj, "project");
    nm::require_str(inp_obj, "inp");
    bool v3 = is_v3(nm::require_str(version_obj, "version"));
    py::str project(project_obj);
    if (!project_exists(project)) return;

    ProjectSession session(project);
    py::module_ os = nm::import_cached("os");
    py::object path_mod = os.attr("path");
    py::str path(path_mod.attr("join")(os.attr("getcwd")(), inp_obj));
    // A file there is replaced whole; a folder there makes the removal fail.
    if (path_mod.attr("exists")(path).cast<bool>()) os.attr("remove")(path);

    TextFile file(path);
    if (v3)
        write_sections(file, sec::kSectionName, v3, project);
    else
        write_sections(file, sec::kSectionNamesV2, v3, project);
    file.close();
    session.close();
}

}  // namespace

PYBIND11_MODULE(netexport, m) {
    m.doc() = "Model-file export of a whole project.";
    nm::ensure_database_module();
    nm::import_cached("api.project");
    nm::import_cached("api.sections");
    for (const auto& w : kWriters) {
        nm::import_cached(w.module_v3);
        nm::import_cached(w.module_v2);
    }

    m.def("export_inp", &export_inp, py::arg("project"), py::arg("version") = "3",
          "Takes the project name and the version (\"3\" by default, any other value \"2\"); returns a change set of "
          "one operation holding the model-file text under \"inp\" (empty for no such project).");
    m.def("dump_inp", &dump_inp, py::arg("project"), py::arg("inp"), py::arg("version") = "3",
          "Takes the project name, a file path (inp) and the version (\"3\" by default, any other value \"2\"); writes "
          "the model file there in UTF-8; returns None.");
}
