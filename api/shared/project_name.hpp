// What a project name may be. A project is a database named by the project
// name, so a name must be one the server keeps as given, and never one of the
// server's own databases.
#pragma once
#include <string>

namespace nm {

// The import builds a project under a scratch database whose name starts
// with this prefix; no user project may take such a name.
inline constexpr const char* kImportScratchPrefix = "~import~";

// The server keeps at most this many bytes of a database name and cuts the rest.
inline constexpr size_t kMaxProjectNameBytes = 63;

// The empty name and a name longer than kMaxProjectNameBytes (in UTF-8) raise
// the host's ValueError.
void check_project_name(const std::string& name);

// check_project_name, and a name that starts with kImportScratchPrefix, the
// template "project", "postgres", "template0", "template1" or the settings'
// DB_NAME database raise the host's ValueError: no entry opens, creates,
// copies into, imports into, deletes or writes those.
void refuse_project_name(const std::string& name);

// refuse_project_name, and a name that holds a path separator ('/', and '\\'
// on Windows) raise the host's ValueError: the files of a project are named
// after it (the import's model file "inp/<name>_temp.inp"), so only a name that
// keeps them in their folder becomes a project. Every entry that makes a
// project under a new name checks it first.
void refuse_new_project_name(const std::string& name);

// The server's own databases (the template "project" among them).
const char* const* server_databases();  // null-terminated
bool is_server_database(const std::string& name);

}  // namespace nm
