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

// The scratch database of a project: the prefix and 16 hex digits of a stable
// hash of the project name.
std::string scratch_name(const std::string& project);

// One import of a project at a time, in every process: a second import of the
// same name waits here until the first is done with its model file and its
// scratch database. The lock lives on a connection of its own, so it also
// ends when its host dies.
class ImportLock {
public:
    explicit ImportLock(const std::string& project);

private:
    std::unique_ptr<PgConn> conn_;
};

class Scratch {
public:
    // Drops what an earlier import of this project left behind, and the
    // scratch databases of other projects whose import is not running and
    // that no connection uses, then creates the scratch database from the
    // template. An old project that an import of an earlier build set aside
    // (under the scratch name and "~old") and never put back is renamed back
    // to its name when no project holds that name, and kept as it is when a
    // new project took the name since: it is the only copy of the old one.
    explicit Scratch(std::string project);
    // Drops the scratch database unless it took the project's place.
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

    const std::string& name() const { return name_; }
    // A new connection to the scratch database.
    std::unique_ptr<PgConn> connect() const;
    // Closes the project if it is open and puts the scratch database in its
    // place: in one transaction the old project is renamed aside and the
    // scratch database renamed to the project name, so that the name always
    // holds either the old project or the new one; then the old one is
    // dropped. Every connection to the scratch database must be closed. A
    // failure before the commit leaves the old project as it was.
    void replace_project();

private:
    // aside_: the old project between the swap and its drop, left only when
    // that drop fails after a finished swap (the next import drops it).
    // kept_: where an earlier build set the old project aside.
    std::string project_, name_, aside_, kept_;
    bool placed_ = false;
};

}  // namespace nm::import
