// The one-line help texts of the functions that the shared binders make, so
// that help() in the host says what each call takes and what it returns.
// `kind` is a type word ("pipe", "district_metering_area"), written in the
// texts with blanks; `op` says what the change set's first operation holds.
#pragma once
#include <string>
#include <vector>

namespace nm::doc {

// "pipe_reaction" -> "pipe reaction"
std::string words(const std::string& kind);
// The quoted field names, comma-separated: "\"id\", \"node1\"".
std::string quoted(const std::vector<std::string>& names);

// get_<kind>_schema(name)
std::string schema(const std::string& kind);
// get_all_<kind>s(name) / get_all_<kind>_ids(name)
std::string listing(const std::string& kind);
std::string id_listing(const std::string& kind);
// A builder _<verb>_<kind>(name, cs): `verb` is "add", "update", "delete" or "replace".
std::string builder(const std::string& verb, const std::string& kind, const std::string& op);
// An executor <verb>_<kind>(name, cs) that records one history entry; `refused`
// says when it returns an empty change set ("" when it never does).
std::string writer(const std::string& verb, const std::string& kind, const std::string& op,
                   const std::string& refused);
// netimport_<kind>(line) and netexport_<kind>(name)
std::string import_line(const std::string& kind);
std::string export_lines(const std::string& kind);

}  // namespace nm::doc
