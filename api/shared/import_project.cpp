#include "shared/import_project.hpp"

#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "shared/pyutil.hpp"
#include "shared/sqltext.hpp"

namespace nm::import {

namespace {

std::string conn_text(const std::string* db_name) {
    py::object f = nm::import_cached("api.dbsettings").attr("get_pgconn_string");
    return (db_name ? f(py::str(*db_name)) : f()).cast<std::string>();
}

// A connection for server-wide work, to the settings' own database.
std::unique_ptr<PgConn> server() { return pg_connect(conn_text(nullptr)); }

bool exists(PGconn* c, const std::string& name) {
    return pg_exec(c, "select 1 from pg_database where datname = " + sql_literal(name)).rows() > 0;
}

void end_sessions(PGconn* c, const std::string& name) {
    pg_exec(c, "select pg_terminate_backend(pid) from pg_stat_activity where datname = " + sql_literal(name) +
                   " and pid <> pg_backend_pid()");
}

void drop(PGconn* c, const std::string& name) {
    if (!exists(c, name)) return;
    end_sessions(c, name);
    pg_exec(c, "drop database if exists " + sql_ident(name));
}

std::string rename_sql(const std::string& from, const std::string& to) {
    return "alter database " + sql_ident(from) + " rename to " + sql_ident(to) + ";";
}

void rename(PGconn* c, const std::string& from, const std::string& to) { pg_exec(c, rename_sql(from, to)); }

// 64-bit FNV-1a of the name's UTF-8 bytes: the same name gives the same
// scratch database in every process.
uint64_t stable_hash(const std::string& s) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex16(uint64_t v) {
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// A call on the import lock of the project whose scratch database is `scratch`.
std::string lock_sql(const char* function, const std::string& scratch) {
    return std::string("select ") + function + "(731058, hashtext(" + sql_literal(scratch) + "))";
}

// The name of a scratch database (not of an old project set aside).
bool is_scratch(const std::string& name) {
    std::string_view prefix = kScratchPrefix;
    if (name.size() != prefix.size() + 16 || !name.starts_with(prefix)) return false;
    return name.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

bool in_use(PGconn* c, const std::string& name) {
    return pg_exec(c, "select 1 from pg_stat_activity where datname = " + sql_literal(name) +
                          " and pid <> pg_backend_pid()")
               .rows() > 0;
}

// The scratch databases that interrupted imports of other projects left: each
// whose import is not running (its lock is free) and that no connection uses
// is dropped, under that lock so that no import of its name starts meanwhile.
void drop_abandoned(PGconn* c, const std::string& own) {
    PgResult r = pg_exec(c, "select datname from pg_database where datname like " +
                                sql_literal(std::string(kScratchPrefix) + "%"));
    std::vector<std::string> names;
    for (int i = 0; i < r.rows(); ++i) names.emplace_back(r.text(i, 0));
    for (const std::string& name : names) {
        if (name == own || !is_scratch(name)) continue;
        if (std::string_view(pg_exec(c, lock_sql("pg_try_advisory_lock", name)).text(0, 0)) != "t") continue;
        try {
            if (!in_use(c, name)) pg_exec(c, "drop database if exists " + sql_ident(name));
        } catch (py::error_already_set& e) {
            if (!e.matches(database_error_type())) throw;  // taken in use meanwhile: left for later
        }
        pg_exec(c, lock_sql("pg_advisory_unlock", name));
    }
}

}  // namespace

ImportLock::ImportLock(const std::string& project) : conn_(server()) {
    pg_exec(conn_->raw(), lock_sql("pg_advisory_lock", scratch_name(project)));
}

std::string scratch_name(const std::string& project) { return kScratchPrefix + hex16(stable_hash(project)); }

Scratch::Scratch(std::string project)
    : project_(std::move(project)),
      name_(scratch_name(project_)),
      aside_(name_ + "~replaced"),
      kept_(name_ + "~old") {
    auto c = server();
    drop(c->raw(), name_);
    drop(c->raw(), aside_);  // only ever there after a finished swap: the project is the newer copy
    // An earlier build renamed the project aside and the scratch database into
    // its place one after the other; stopped between the two, it left the old
    // project under kept_ and nothing under the project name.
    if (exists(c->raw(), kept_) && !exists(c->raw(), project_)) {
        end_sessions(c->raw(), kept_);
        rename(c->raw(), kept_, project_);
    }
    drop_abandoned(c->raw(), name_);
    pg_exec(c->raw(), "create database " + sql_ident(name_) + " with template = project");
}

Scratch::~Scratch() {
    if (placed_) return;
    try {
        auto c = server();
        drop(c->raw(), name_);
    } catch (...) {
        // the next import of the project drops it
    }
}

std::unique_ptr<PgConn> Scratch::connect() const { return pg_connect(conn_text(&name_)); }

void Scratch::replace_project() {
    py::module_ p = nm::import_cached("api.project");
    py::str n(project_);
    if (p.attr("is_project_open")(n).cast<bool>()) p.attr("close_project")(n);
    auto c = server();
    bool had = exists(c->raw(), project_);
    if (had) end_sessions(c->raw(), project_);
    // The server renames databases inside a transaction block: both renames
    // take effect at the commit or neither does, whenever this process or its
    // connection ends.
    try {
        pg_exec(c->raw(), "begin;" + (had ? rename_sql(project_, aside_) : "") + rename_sql(name_, project_) +
                              "commit;");
    } catch (...) {
        try {
            pg_exec(c->raw(), "rollback");
        } catch (...) {
            // the connection is gone, and the server rolled back with it
        }
        throw;
    }
    placed_ = true;
    if (had) {
        try {
            drop(c->raw(), aside_);
        } catch (...) {
            // left for the next import of the project to drop
        }
    }
}

}  // namespace nm::import
