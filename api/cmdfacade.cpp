// One-call cascade deletes and option changes: the first operation of the
// caller's change set is stamped with a marker and a type word, and the whole
// set runs as one batch, so one call is one history entry.
#include <pybind11/pybind11.h>

#include "shared/batch_run.hpp"
#include "shared/db.hpp"
#include "shared/pyutil.hpp"
#include "shared/sections.hpp"
#include "shared/series.hpp"

namespace py = pybind11;
namespace sec = nm::sections;

namespace {

struct Facade {
    const char* name;
    const char* marker;
    const char* type;
};

constexpr Facade kFacades[] = {
    {"delete_junction_cascade", nm::API_DELETE, sec::TYPE_JUNCTION},
    {"delete_reservoir_cascade", nm::API_DELETE, sec::TYPE_RESERVOIR},
    {"delete_tank_cascade", nm::API_DELETE, sec::TYPE_TANK},
    {"delete_pipe_cascade", nm::API_DELETE, sec::TYPE_PIPE},
    {"delete_pump_cascade", nm::API_DELETE, sec::TYPE_PUMP},
    {"delete_valve_cascade", nm::API_DELETE, sec::TYPE_VALVE},
    {"delete_pattern_cascade", nm::API_DELETE, sec::TYPE_PATTERN},
    {"delete_curve_cascade", nm::API_DELETE, sec::TYPE_CURVE},
    {"set_option_ex", nm::API_UPDATE, sec::TYPE_OPTION},
    {"set_option_v3_ex", nm::API_UPDATE, sec::TYPE_OPTION_V3},
};

// The request (the first operation, the caller's own mapping) takes the stamp
// in place: "operation" then "type", given values overwritten, the other
// operations untouched; then the whole set runs as one batch.
py::object stamped_batch(const Facade& f, py::handle name, py::handle cs) {
    std::string project = nm::require_str(name, "name");
    py::object ops = py::reinterpret_borrow<py::object>(cs).attr("operations");
    py::object first = ops[py::int_(0)];
    if (!py::isinstance<py::dict>(first)) nm::throw_type_error("the first operation is not a mapping");
    py::dict request = first;
    request["operation"] = f.marker;
    request["type"] = f.type;
    ops[py::int_(0)] = request;
    return nm::batch::execute_batch_command(project, cs);
}

}  // namespace

PYBIND11_MODULE(cmdfacade, m) {
    m.doc() = "One-call cascade deletes and option changes, each one batch.";
    nm::ensure_database_module();
    nm::series::bind_public_names(m, "api.sections");
    py::module_ database = py::module_::import("api.database");
    for (const char* n : {"ChangeSet", "API_DELETE", "API_UPDATE"}) m.attr(n) = database.attr(n);
    m.attr("execute_batch_command") = py::module_::import("api.cmdrunner").attr("execute_batch_command");

    for (const Facade& f : kFacades)
        m.def(
            f.name, [&f](py::object name, py::object cs) { return stamped_batch(f, name, cs); }, py::arg("name"),
            py::arg("cs"),
            (std::string(f.marker) == nm::API_DELETE
                 ? "Takes the project name and a change set whose first operation holds the \"id\" of the " +
                       std::string(f.type) + " to delete; deletes it with every record that refers to it"
                 : "Takes the project name and a change set whose first operation holds the " + std::string(f.type) +
                       " keys to change, each with its new value; updates both option layouts")
                .append(" as one batch (one history entry) and returns the batch's change set.")
                .c_str());
}
