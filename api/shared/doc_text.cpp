/*
 * Composes help sentences for functions that differ mainly in the kind of record they handle. Each
 * template passes the kind through words() and inserts the verb, operation and refusal texts as
 * given, so those must already read as English.
 */
#include "shared/doc_text.hpp"

namespace nm::doc {

// Works on a copy: "a_b" becomes "a b", and the caller's kind keeps its underscores.
std::string words(const std::string& kind) {
    std::string out = kind;
    for (char& c : out)
        if (c == '_') c = ' ';
    return out;
}

// The separator depends on out being empty, so the names id and x give "id", "x" with no leading
// comma, and an empty list gives empty text.
std::string quoted(const std::vector<std::string>& names) {
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "\"" : ", \"") + n + "\"";
    return out;
}

std::string schema(const std::string& kind) {
    return "Takes the project name (text; nothing is read); returns the schema of a " + words(kind) +
           ": each field mapped to its \"type\", \"optional\" and \"readonly\", in field order.";
}

std::string listing(const std::string& kind) {
    return "Takes the project name; returns every " + words(kind) + " of the project as a list of mappings.";
}

std::string id_listing(const std::string& kind) {
    return "Takes the project name; returns the id of every " + words(kind) + " of the project as a list of texts.";
}

std::string builder(const std::string& verb, const std::string& kind, const std::string& op) {
    return "Takes the project name and a change set whose first operation holds " + op +
           "; returns the database change set (forward and undo SQL, forward and undo change records) that would " +
           verb + " the " + words(kind) + ", writing nothing.";
}

// An s is put straight after the verb, so it must be one that takes a plain s: "add" gives "adds".
// A non-empty refused follows "or an empty change set" and must read on from there.
std::string writer(const std::string& verb, const std::string& kind, const std::string& op,
                   const std::string& refused) {
    std::string out = "Takes the project name and a change set whose first operation holds " + op + "; " + verb +
                      "s the " + words(kind) + " as one history entry and returns its change set";
    return out + (refused.empty() ? "." : ", or an empty change set " + refused + ".");
}

std::string import_line(const std::string& kind) {
    return "Takes one model-file line of a " + words(kind) +
           " (text); returns the SQL text that stores it in a new project (run outside the history).";
}

std::string export_lines(const std::string& kind) {
    return "Takes the project name; returns the model-file lines of every stored " + words(kind) +
           " as a list of texts.";
}

}  // namespace nm::doc
