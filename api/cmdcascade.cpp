// api.cmdcascade: the change sets that batch execution runs in place of one
// requested change: a delete of an element, pattern or curve with everything
// that depends on it in front, an option update with its mirror in the other
// layout, and the expansion that chooses between them.
#include <pybind11/pybind11.h>

#include "shared/cascade_expand.hpp"
#include "shared/db.hpp"
#include "shared/series.hpp"

namespace py = pybind11;
namespace cas = nm::cascade;

// Publishes the change-set builders of the nm::cascade code as Python functions. The delete
// builders share one signature and are registered from a table; the option builders and the
// expansion are bound one by one. Each binding hands its arguments on unchanged, so the checking
// and building happen in the shared code. The database module and the modules listed by name are
// imported before any function is defined, so an import that fails stops the loading and no
// half-filled module is left.
PYBIND11_MODULE(cmdcascade, m) {
    m.doc() = "Cascading change-set builders and the expansion of a requested change.";
    nm::ensure_database_module();
    nm::series::bind_public_names(m, "api.database");
    nm::series::bind_public_names(m, "api.sections");
    nm::series::bind_public_names(m, "api.elemquery");
    // The modules whose dependant builders and option conversions the cascades call.
    for (const char* mod : {"api.fixedheads", "api.storenodes", "api.liftlinks", "api.catmarks", "api.consumeset",
                            "api.linkmode", "api.powercost", "api.orificeflow", "api.initconc", "api.injectset",
                            "api.kineticset", "api.blendmodel", "api.bendpoints", "api.mapnotes", "api.paramcodes"})
        py::module_::import(mod);

    // Pairs a Python name with its builder. The function pointer type fixes the signature: project
    // name first, change set second.
    struct Builder {
        const char* name;
        py::object (*build)(py::handle, py::handle);
    };
    // The help text cuts its noun out of the name: 7 is the length of "delete_", and the cut ends
    // at "_cascade". In "delete_pipe_cascade_batch_cs" that suffix starts at 11, so 11 - 7 = 4
    // characters give "pipe". A new row must keep this shape of name. The lambda copies the
    // pointer out of b, because b is gone once the loop moves on.
    for (Builder b : {Builder{"delete_pipe_cascade_batch_cs", &cas::delete_pipe},
                      Builder{"delete_pump_cascade_batch_cs", &cas::delete_pump},
                      Builder{"delete_valve_cascade_batch_cs", &cas::delete_valve},
                      Builder{"delete_junction_cascade_batch_cs", &cas::delete_junction},
                      Builder{"delete_reservoir_cascade_batch_cs", &cas::delete_reservoir},
                      Builder{"delete_tank_cascade_batch_cs", &cas::delete_tank},
                      Builder{"delete_pattern_cascade_batch_cs", &cas::delete_pattern},
                      Builder{"delete_curve_cascade_batch_cs", &cas::delete_curve}})
        m.def(b.name, [f = b.build](py::object name, py::object cs) { return f(name, cs); }, py::arg("name"),
              py::arg("cs"),
              ("Takes the project name and a change set whose first operation holds the \"id\" of the " +
               std::string(b.name).substr(7, std::string(b.name).find("_cascade") - 7) +
               " to delete; returns a new change set (not executed) of the records that refer to it, then every "
               "record of cs, or an empty one when it is not stored.")
                  .c_str());
    m.def("set_option_cs", [](py::object cs) { return cas::set_option(cs); }, py::arg("cs"),
          "Takes a change set whose first operation holds version-2 option keys and values; marks it as an \"option\" "
          "update, appends its version-3 conversion and returns cs itself.");
    m.def("set_option_v3_cs", [](py::object cs) { return cas::set_option_v3(cs); }, py::arg("cs"),
          "Takes a change set whose first operation holds version-3 option keys and values; marks it as an "
          "\"option_v3\" update, appends its version-2 conversion and returns cs itself.");
    // api.cmdrunner looks this name up while it loads and fails with ImportError when it is
    // absent, so a rename has to be made in both places.
    m.def("rewrite_cmdfacade", [](py::object name, py::object cs) { return cas::rewrite_cmdfacade(name, cs); },
          py::arg("name"), py::arg("cs"),
          "Takes the project name and a change set of one requested change; returns its expansion: the cascade of a "
          "delete, the mirrored option update, or cs itself for everything else.");
}
