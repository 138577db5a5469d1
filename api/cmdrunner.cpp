// Batch runner: the operations of a change set through the executors that own
// their type words, widened by the cascade expansion first, either as one
// history entry or one entry per change.
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "shared/batch_run.hpp"
#include "shared/db.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"

namespace py = pybind11;
namespace batch = nm::batch;

namespace {

// `fn` of module api.<owner> bound in `m`; a missing module or name fails the
// loading with ImportError.
void bind_from(py::module_& m, const char* owner, const char* fn) {
    // The full module path, "api.cmdcascade" for the owner "cmdcascade", serves both the import
    // and the error text.
    std::string module = std::string("api.") + owner;
    py::module_ mod = nm::import_cached(module.c_str());
    // Testing first is what turns a missing name into ImportError; reading the attribute directly
    // would raise AttributeError.
    if (!py::hasattr(mod, fn))
        throw py::import_error(std::string("cannot import name '") + fn + "' from '" + module + "'");
    // The function object is copied at load time, so rebinding the name in the owner module later
    // does not change what this module offers.
    m.attr(fn) = mod.attr(fn);
}

// The executors of one owner in the order update, add, delete, its routes in table order.
void bind_owner_executors(py::module_& m, const char* owner, const std::vector<const batch::Route*>& routes) {
    // The verb is the outer loop, held as a pointer to a Route member. For an owner with routes A
    // and B the order is A.update, B.update, A.add, B.add, A.remove, B.remove. A null member means
    // the route names no executor for that verb, and it is skipped.
    for (auto verb : {&batch::Route::update, &batch::Route::add, &batch::Route::remove})
        for (const batch::Route* r : routes)
            if (r->*verb != nullptr) bind_from(m, owner, r->*verb);
}

// Works in two passes: first the distinct owners in order of first appearance, the store route's
// owner leading, then for each owner its routes. Grouping this way binds an owner's executors
// together even when its routes lie apart in the table.
void bind_executors(py::module_& m) {
    std::vector<const char*> owners{batch::kStoreRoute.owner};
    for (const batch::Route* r = batch::routes_begin(); r != batch::routes_end(); ++r) {
        // A route without an owner names no module to import from. The test must also come before
        // the comparison below, which would read a null pointer as text.
        if (r->owner == nullptr) continue;
        bool seen = false;
        // Compared as std::string, since == on two character pointers would compare addresses and
        // could let the same owner in twice.
        for (const char* o : owners) seen = seen || std::string(o) == r->owner;
        if (!seen) owners.push_back(r->owner);
    }
    for (const char* owner : owners) {
        std::vector<const batch::Route*> routes;
        // The store route is held apart from the table that routes_begin and routes_end span, so
        // it has to be added by hand; table routes with the same owner follow it.
        if (std::string(owner) == batch::kStoreRoute.owner) routes.push_back(&batch::kStoreRoute);
        for (const batch::Route* r = batch::routes_begin(); r != batch::routes_end(); ++r)
            if (r->owner != nullptr && std::string(owner) == r->owner) routes.push_back(r);
        bind_owner_executors(m, owner, routes);
    }
}

// Each entry point below passes its name through here while the arguments of the batch call are
// evaluated, so a refused name stops the call before any operation runs.
std::string project_of(py::handle name) { return nm::require_str(name, "name"); }

}  // namespace

PYBIND11_MODULE(cmdrunner, m) {
    m.doc() = "Batch runner: change sets executed through the owning record modules.";
    nm::ensure_database_module();
    nm::series::bind_public_names(m, "api.sections");
    py::module_ database = py::module_::import("api.database");
    for (const char* n : {"API_ADD", "API_UPDATE", "API_DELETE", "ChangeSet", "write", "read", "read_all",
                          "get_current_operation"})
        m.attr(n) = database.attr(n);
    // Imports each owner module in turn, so one that fails to load, or lacks a function its route
    // names, keeps this module from loading at all instead of failing in the middle of a batch.
    bind_executors(m);
    bind_from(m, "cmdcascade", "rewrite_cmdfacade");

    m.def(
        "_execute_add_command",
        [](py::object name, py::object cs) { return batch::dispatch_add(project_of(name), cs); }, py::arg("name"),
        py::arg("cs"),
        "Takes the project name and a change set whose first operation is an add; runs it through the add executor of "
        "its \"type\" and returns that executor's change set.");
    m.def(
        "_execute_update_command",
        [](py::object name, py::object cs) { return batch::dispatch_update(project_of(name), cs); },
        py::arg("name"), py::arg("cs"),
        "Takes the project name and a change set whose first operation is an update; runs it through the update "
        "executor of its \"type\" and returns that executor's change set.");
    m.def(
        "_execute_delete_command",
        [](py::object name, py::object cs) { return batch::dispatch_delete(project_of(name), cs); },
        py::arg("name"), py::arg("cs"),
        "Takes the project name and a change set whose first operation is a delete; runs it through the delete "
        "executor of its \"type\" and returns that executor's change set.");
    m.def(
        "execute_batch_commands",
        [](py::object name, py::object cs) { return batch::execute_batch_commands(project_of(name), cs); },
        py::arg("name"), py::arg("cs"),
        "Takes the project name and a change set of operations; runs each through its executor, each one history "
        "entry, stopping at the first that fails; returns the merged change set.");
    // api.cmdfacade copies this function under the same name when it loads, so the name has to
    // stay.
    m.def(
        "execute_batch_command",
        [](py::object name, py::object cs) { return batch::execute_batch_command(project_of(name), cs); },
        py::arg("name"), py::arg("cs"),
        "Takes the project name and a change set of operations; expands their cascades and runs them all as one batch, "
        "one history entry, stopping at the first that fails; returns the merged change set.");
}
