#include "shared/import_project.hpp"

#include <cstdint>
#include <cstdio>
#include <random>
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

// A call on the import lock of the project whose scratch stem is `stem`.
std::string lock_sql(const char* function, const std::string& stem) {
    return std::string("select ") + function + "(731058, hashtext(" + sql_literal(stem) + "))";
}

bool is_hex(std::string_view s) { return s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }

// The stem of a scratch database's name (the name of an import of an earlier
// build, or the stem and one import's suffix); empty for any other name (an
// old project set aside, for one).
std::string stem_of(const std::string& name) {
    std::string_view prefix = kScratchPrefix;
    size_t stem = prefix.size() + 16;
    if (name.size() < stem || !name.starts_with(prefix) || !is_hex(std::string_view(name).substr(prefix.size(), 16)))
        return "";
    if (name.size() == stem || (name.size() == stem + 17 && name[stem] == '.' && is_hex(name.substr(stem + 1))))
        return name.substr(0, stem);
    return "";
}

bool in_use(PGconn* c, const std::string& name) {
    return pg_exec(c, "select 1 from pg_stat_activity where datname = " + sql_literal(name) +
                          " and pid <> pg_backend_pid()")
               .rows() > 0;
}

// The scratch databases that interrupted imports left: each whose import is not
// running (its lock is free, or it is this project's, whose lock this import
// holds) and that no connection uses is dropped, under that lock so that no
// import of its name starts meanwhile. One in use is an import's still at work
// (one that lost its lock stops before it places anything, and drops its own).
void drop_abandoned(PGconn* c, const std::string& own_stem) {
    PgResult r = pg_exec(c, "select datname from pg_database where datname like " +
                                sql_literal(std::string(kScratchPrefix) + "%"));
    std::vector<std::string> names;
    for (int i = 0; i < r.rows(); ++i) names.emplace_back(r.text(i, 0));
    for (const std::string& name : names) {
        std::string stem = stem_of(name);
        if (stem.empty()) continue;
        bool other = stem != own_stem;
        if (other && std::string_view(pg_exec(c, lock_sql("pg_try_advisory_lock", stem)).text(0, 0)) != "t") continue;
        try {
            if (!in_use(c, name)) pg_exec(c, "drop database if exists " + sql_ident(name));
        } catch (py::error_already_set& e) {
            if (!e.matches(database_error_type())) throw;  // taken in use meanwhile: left for later
        }
        if (other) pg_exec(c, lock_sql("pg_advisory_unlock", stem));
    }
}

// Whether the database carries a comment (a kept copy's names its project).
bool marked(PGconn* c, const std::string& name) {
    return pg_exec(c, "select 1 from pg_database where datname = " + sql_literal(name) +
                          " and shobj_description(oid, 'pg_database') is not null")
               .rows() > 0;
}

}  // namespace

std::string scratch_name(const std::string& project) { return kScratchPrefix + hex16(stable_hash(project)); }

std::string unique_suffix() {
    std::random_device random;
    uint64_t v = (static_cast<uint64_t>(random()) << 32) ^ random();
    return hex16(v);
}

ImportLock::ImportLock(const std::string& project)
    : project_(project), stem_(scratch_name(project)), conn_(server()) {
    pg_exec(conn_->raw(), lock_sql("pg_advisory_lock", stem_));
}

bool ImportLock::held() const {
    // A session-level advisory lock ends only with its session (or an unlock,
    // which nothing sends): a session that answers holds it.
    if (PQstatus(conn_->raw()) != CONNECTION_OK) return false;
    try {
        return pg_exec(conn_->raw(),
                       "select 1 from pg_locks where locktype = 'advisory' and pid = pg_backend_pid() and granted"
                       " and classid = 731058 and objid = hashtext(" + sql_literal(stem_) + ")::oid and objsubid = 2")
                   .rows() > 0;
    } catch (py::error_already_set& e) {
        if (!e.matches(database_error_type())) throw;
        return false;
    }
}

void ImportLock::check() const {
    if (held()) return;
    throw_database_error("the import of project \"" + project_ +
                         "\" stopped: the server ended the session that held its import lock, so another import "
                         "of the name may have begun; nothing was placed and the project is as it was");
}

Scratch::Scratch(std::string project, const ImportLock& lock)
    : project_(std::move(project)),
      stem_(scratch_name(project_)),
      name_(stem_ + "." + unique_suffix()),
      aside_(stem_ + "~replaced"),
      kept_(stem_ + "~old") {
    lock.check();
    auto c = server();
    drop_abandoned(c->raw(), stem_);
    drop(c->raw(), aside_);  // only ever there after a finished swap: the project is the newer copy
    // An earlier build renamed the project aside and the scratch database into
    // its place one after the other; stopped between the two, it left the old
    // project under kept_ and nothing under the project name.
    if (exists(c->raw(), kept_) && !marked(c->raw(), kept_)) {
        bool restored = false;
        if (!exists(c->raw(), project_)) {
            try {
                end_sessions(c->raw(), kept_);
                rename(c->raw(), kept_, project_);
                restored = true;
            } catch (py::error_already_set& e) {
                // A project made under the name meanwhile: the copy is kept.
                if (!e.matches(database_error_type()) || !exists(c->raw(), project_)) throw;
            }
        }
        if (!restored)
            pg_exec(c->raw(), "comment on database " + sql_ident(kept_) + " is " +
                                  sql_literal("kept: project \"" + project_ +
                                              "\" as an interrupted import left it; a project took its name since"));
    }
    pg_exec(c->raw(), "create database " + sql_ident(name_) + " with template = project");
    oid_ = pg_exec(c->raw(), "select oid from pg_database where datname = " + sql_literal(name_)).text(0, 0);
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

void Scratch::replace_project(const ImportLock& lock) {
    py::module_ p = nm::import_cached("api.project");
    py::str n(project_);
    if (p.attr("is_project_open")(n).cast<bool>()) p.attr("close_project")(n);
    lock.check();
    PGconn* c = lock.conn();
    bool had = exists(c, project_);
    if (had) end_sessions(c, project_);
    // The server renames databases inside a transaction block: both renames
    // take effect at the commit or neither does, whenever this process or its
    // connection ends.
    try {
        PgResult r = pg_exec(c, "begin;" + (had ? rename_sql(project_, aside_) : "") + rename_sql(name_, project_) +
                                    "commit;");
        if (std::string_view(PQcmdStatus(r.raw())) != "COMMIT")
            throw_database_error("the server did not commit the renames");
    } catch (py::error_already_set& e) {
        if (!e.matches(database_error_type())) throw;
        try {
            pg_exec(c, "rollback");
        } catch (...) {
            // the connection is gone, and the server rolled back with it
        }
        std::string why = py::str(e.value()).cast<std::string>();
        std::string head = "the import of project \"" + project_ + "\" ";
        // A session lost at the commit leaves its outcome open: the server
        // tells it by the name this import's database has now.
        bool renamed;
        try {
            renamed = pg_exec(server()->raw(), "select 1 from pg_database where datname = " + sql_literal(project_) +
                                                   " and oid = " + sql_literal(oid_))
                          .rows() > 0;
        } catch (py::error_already_set&) {
            placed_ = true;  // nothing known: nothing is dropped, the next import of the name tidies up
            throw_database_error(head + "lost its server session at its swap, and the server is away: the project "
                                        "holds the old model or the imported one (" + why + ")");
        }
        if (renamed) {
            placed_ = true;
            throw_database_error(head + "lost its server session at the commit of its swap, which took effect: "
                                        "the project holds the imported model (" + why + ")");
        }
        lock.check();
        throw_database_error(head + "could not put its database in place, and the project is as it was: " + why);
    }
    placed_ = true;
    if (had) {
        try {
            drop(c, aside_);
        } catch (...) {
            // left for the next import of the project to drop
        }
    }
}

}  // namespace nm::import
