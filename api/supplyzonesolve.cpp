// api.supplyzonesolve: which source supplies each node at every time step. The
// project is written as a version-2 model file into <working directory>/db_inp,
// the simulation library <working directory>/api/toolkit.dll runs it, and every
// node goes to the source that gives it the highest concentration (the first
// listed source on a tie).
#include <pybind11/pybind11.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "native/toolkit.hpp"
#include "shared/pyutil.hpp"

namespace py = pybind11;
namespace fs = std::filesystem;
namespace tk = nm::native::toolkit;

namespace {

// Ends the library's computation exactly once, on every way out of the call.
class Computation {
public:
    explicit Computation(const tk::Functions& f) : f_(f) {}
    ~Computation() { f_.end(handle_); }
    Computation(const Computation&) = delete;
    Computation& operator=(const Computation&) = delete;
    tk::Handle& handle() { return handle_; }
    tk::Handle value() const { return handle_; }

private:
    const tk::Functions& f_;
    tk::Handle handle_ = 0;
};

std::string path_text(const fs::path& p) {
    std::u8string u = p.u8string();
    return {u.begin(), u.end()};
}

fs::path path_of(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// The node's id copied out of the library's text at once and decoded as UTF-8.
py::str node_id(const tk::Functions& f, tk::Handle h, std::size_t node) {
    const char* text = nullptr;
    f.node_id(h, node, &text);
    if (!text) throw std::runtime_error("TK_ServiceArea_GetNodeId gave no id for node " + std::to_string(node));
    std::string copy(text);
    PyObject* decoded = PyUnicode_DecodeUTF8(copy.data(), static_cast<Py_ssize_t>(copy.size()), "strict");
    if (!decoded) throw py::error_already_set();
    return py::reinterpret_steal<py::str>(decoded);
}

// One step: a key per listed source (a repeated index is one key), every node
// appended to the list of its best source.
py::dict assign_step(const tk::Functions& f, tk::Handle h, std::size_t step, const std::vector<py::str>& ids) {
    std::size_t count = 0;
    f.source_count(h, step, &count);
    const std::size_t* sources = nullptr;
    f.sources(h, step, &sources);
    py::dict areas;
    if (count == 0) return areas;  // no source: no node can be assigned
    if (!sources) throw std::runtime_error("TK_ServiceArea_GetSources gave no array for step " + std::to_string(step));

    std::vector<py::list> members;  // by source position; a repeated index shares its list
    members.reserve(count);
    for (std::size_t s = 0; s < count; ++s) {
        if (sources[s] >= ids.size())
            throw py::index_error("source index " + std::to_string(sources[s]) + " of step " + std::to_string(step) +
                                  " is not a node index");
        const py::str& key = ids[sources[s]];
        if (!areas.contains(key)) areas[key] = py::list();
        members.push_back(areas[key].cast<py::list>());
    }
    for (std::size_t n = 0; n < ids.size(); ++n) {
        const double* values = nullptr;
        f.concentration(h, step, n, &values);
        if (!values)
            throw std::runtime_error("TK_ServiceArea_GetConcentration gave no array for step " + std::to_string(step) +
                                     ", node " + std::to_string(n));
        std::size_t best = 0;
        double best_value = values[0];
        for (std::size_t s = 1; s < count; ++s)
            if (values[s] > best_value) best = s, best_value = values[s];  // false for NaN: keeps the earlier
        members[best].append(ids[n]);
    }
    return areas;
}

// The host's RuntimeError for a start that failed, with the library's reason
// when it gives one (bytes that are not UTF-8 replaced).
[[noreturn]] void start_failed(const tk::Functions& f, tk::Handle h, std::int32_t code) {
    std::string text = "TK_ServiceArea_Start failed with code " + std::to_string(code);
    const char* reason = nullptr;
    if (f.error && f.error(h, &reason) == 0 && reason && *reason) text += std::string(": ") + reason;
    PyObject* message = PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (!message) throw py::error_already_set();
    PyErr_SetObject(PyExc_RuntimeError, message);
    Py_DECREF(message);
    throw py::error_already_set();
}

py::list calculate(py::object name) {
    std::string project = nm::require_str(name, "name");
    if (!nm::import_cached("api.project").attr("have_project")(project).cast<bool>()) {
        PyErr_SetString(PyExc_Exception, ("Not found project [" + project + "]").c_str());
        throw py::error_already_set();
    }
    // The model file stays inside db_inp whatever the name holds.
    fs::path file = path_of(project + ".db.inp");
    if (file != file.filename()) nm::throw_value_error("no model file can be named after the project " + project);
    fs::path cwd = fs::absolute(fs::current_path());
    std::string model = path_text(cwd / "db_inp" / file);
    fs::path library = cwd / "api" / "toolkit.dll";

    nm::import_cached("api.netexport").attr("dump_inp")(project, model, "2");
    tk::Functions f = tk::load(library);

    Computation run(f);
    std::int32_t started = f.start(model.c_str(), &run.handle());
    if (started != 0) start_failed(f, run.value(), started);
    tk::Handle h = run.value();

    std::size_t node_count = 0;
    f.node_count(h, &node_count);
    std::vector<py::str> ids;
    ids.reserve(node_count);
    for (std::size_t i = 0; i < node_count; ++i) ids.push_back(node_id(f, h, i));

    std::size_t time_count = 0;
    f.time_count(h, &time_count);
    py::list result;
    for (std::size_t t = 0; t < time_count; ++t) result.append(assign_step(f, h, t, ids));
    return result;
}

}  // namespace

PYBIND11_MODULE(supplyzonesolve, m) {
    m.doc() = "Service areas: the source of every node at every time step of the simulation library's run.";
    py::module_::import("api.project");
    py::module_::import("api.netexport");

    m.def("calculate_service_area", &calculate, py::arg("name"),
          "Takes the project name; runs the simulation library on the project and returns one mapping per time step "
          "from source node id to the list of nodes it supplies.");
}
