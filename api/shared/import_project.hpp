// The database an import builds a project in: a copy of the template beside the
// project, under a name no user project can take, renamed into the project's
// place only once everything is loaded. The project is never touched before.
#pragma once
#include <memory>
#include <string>

#include "shared/pg.hpp"
#include "shared/project_name.hpp"

namespace nm::import {

// Every database name an import works under starts with this prefix; no user
// project takes such a name.
inline constexpr const char* kScratchPrefix = nm::kImportScratchPrefix;

// The stem of a project's scratch databases: the prefix and 16 hex digits of a
// stable hash of the project name. Each import works in a database of its own,
// the stem and "." and 16 random hex digits, so that two imports of one name
// never meet in one database, even when one of them lost its lock.
std::string scratch_name(const std::string& project);

// 16 random hex digits: a name of one import's own.
std::string unique_suffix();

// One import of a project at a time, in every process: a second import of the
// same name waits here until the first is done with its model file and its
// scratch database. The lock lives on a connection of its own, so it also
// ends when its host dies; it also ends when the server ends that session (an
// idle timeout, a proxy, an administrator), so the import looks again before
// it places anything: the project's swap runs on this very session, and an
// import whose lock is gone stops.
class ImportLock {
public:
    explicit ImportLock(const std::string& project);

    // Whether the session still answers, and so still holds the lock.
    bool held() const;
    // Raises the database error naming the project unless the lock is held.
    void check() const;
    // The session that holds the lock.
    PGconn* conn() const { return conn_->raw(); }

private:
    std::string project_, stem_;
    std::unique_ptr<PgConn> conn_;
};

class Scratch {
public:
    // Drops the scratch databases that no connection uses and whose import is
    // not running (this project's, and other projects' whose lock is free),
    // and the old project an earlier import of this one set aside, then creates
    // this import's own scratch database from the template. An old project that
    // an import of an earlier build set aside (under the stem and "~old") and
    // never put back is renamed back to its name when no project holds that
    // name. When a project holds the name, that copy is the only one of the old
    // project: it is marked kept (its comment names the project) and no import
    // touches it again; the user renames it back.
    Scratch(std::string project, const ImportLock& lock);
    // Drops the scratch database unless it took the project's place.
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& name() const { return name_; }
    // A new connection to the scratch database.
    std::unique_ptr<PgConn> connect() const;
    // Closes the project if it is open and puts the scratch database in its
    // place, on the session that holds the import lock (so never once the
    // lock is gone): in one transaction the old project is renamed aside and
    // the scratch database renamed to the project name, so that the name
    // always holds either the old project or the new one; then the old one is
    // dropped (a failed drop leaves it for the next import). Every connection
    // to the scratch database must be closed. A swap whose commit is not
    // confirmed raises the database error naming the project.
    void replace_project(const ImportLock& lock);

private:
    // aside_: the old project between the swap and its drop, left only when
    // that drop fails after a finished swap (the next import drops it).
    // kept_: where an earlier build set the old project aside.
    // oid_: the server's identifier of this import's database, whatever its name.
    std::string project_, stem_, name_, aside_, kept_, oid_;
    bool placed_ = false;
};

}  // namespace nm::import
