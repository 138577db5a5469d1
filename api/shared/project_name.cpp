/*
 * Checks project names in three steps, each including the one before: refuse_new_project_name
 * calls refuse_project_name, which calls check_project_name. The first broken rule raises
 * ValueError, so the later tests can count on a name that is not empty and not too long.
 */
#include "shared/project_name.hpp"

#include <pybind11/pybind11.h>

#include "shared/pyutil.hpp"

namespace py = pybind11;

namespace nm {

namespace {
const char* const kServerDatabases[] = {"template0", "template1", "postgres", "project", nullptr};
}  // namespace

const char* const* server_databases() { return kServerDatabases; }

bool is_server_database(const std::string& name) {
    for (const char* const* s = kServerDatabases; *s; ++s)
        if (name == *s) return true;
    return false;
}

void check_project_name(const std::string& name) {
    if (name.empty()) throw_value_error("the project name is empty");
    // The size counts bytes, not characters: 32 letters "ü" take 64 bytes and are refused.
    if (name.size() > kMaxProjectNameBytes)
        throw_value_error("a project name holds at most " + std::to_string(kMaxProjectNameBytes) +
                          " bytes (UTF-8), not " + std::to_string(name.size()) + ": " + name);
}

void refuse_project_name(const std::string& name) {
    check_project_name(name);
    if (name.starts_with(kImportScratchPrefix))
        throw_value_error("a project name never starts with \"" + std::string(kImportScratchPrefix) +
                          "\" (kept for the import): " + name);
    // Read on each call, after the cheaper tests. None means there is no database of that setting
    // to compare with.
    py::object own = import_cached("api.dbsettings").attr("pg_name");
    if (is_server_database(name) || (!own.is_none() && utf8_of(py::str(own), "DB_NAME") == name))
        throw_value_error("not a project database: " + name);
}

void refuse_new_project_name(const std::string& name) {
    refuse_project_name(name);
    bool separator = name.find('/') != std::string::npos;
#ifdef _WIN32
    // Elsewhere a backslash is an ordinary character in a file name, so it is refused on Windows
    // only.
    separator = separator || name.find('\\') != std::string::npos;
#endif
    if (separator) throw_value_error("a project name holds no path separator: " + name);
}

}  // namespace nm
