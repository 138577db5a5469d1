// api.kineticset: reaction settings. The seven global settings are the
// key/value record `reactions` (type word "reaction"); a pipe's bulk and wall
// coefficients ("pipe_reaction") and a tank's coefficient ("tank_reaction")
// live in reactions_pipe_bulk, reactions_pipe_wall and reactions_tank while
// set. Also the cascades of a deleted pipe or tank and the REACTIONS lines.
#include <pybind11/pybind11.h>

#include <regex>
#include <string>

#include "shared/db.hpp"
#include "shared/kvsettings.hpp"
#include "shared/lines.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/settings_owner.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace kv = nm::kv;
namespace own = nm::owner;

namespace {

// The import compares these keys with an upper-cased line, so they have to be written in upper
// case.
const kv::Settings kReactions{"reaction",
                              "reactions",
                              {"ORDER BULK", "ORDER WALL", "ORDER TANK", "GLOBAL BULK", "GLOBAL WALL",
                               "LIMITING POTENTIAL", "ROUGHNESS CORRELATION"}};

// Bulk and wall sit in separate tables, so a pipe can have one coefficient without the other.
const own::Kind kPipeReaction{"pipe_reaction",
                              "pipe",
                              {{"bulk", "reactions_pipe_bulk", "value", own::Form::Float},
                               {"wall", "reactions_pipe_wall", "value", own::Form::Float}},
                              true};
const own::Kind kTankReaction{
    "tank_reaction", "tank", {{"value", "reactions_tank", "value", own::Form::Float}}, true};

// A coefficient token enters the statement as written, so it must be a plain decimal number.
const std::string& coefficient(const std::string& token) {
    // Built once, on first use. The whole token has to match: "-0.5", "5.", ".5" and "1e-3" pass,
    // while "nan", "0x10" and "1.5;" are refused.
    static const std::regex plain("[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?");
    if (!std::regex_match(token, plain)) throw py::value_error("not a plain decimal number: " + token);
    return token;
}

// Token 0 is the keyword, token 1 the owner's id and token 2 the coefficient; further tokens are
// ignored. "BULK P1 -0.5" becomes an insert into reactions_pipe_bulk for pipe P1 with the value
// -0.5. The id is quoted as a literal, the number is not, hence the check by coefficient.
std::string owner_line(const char* table, const char* owner, const std::vector<std::string>& tokens) {
    const std::string& id = nm::token_at(tokens, 1, "reaction", owner);
    const std::string& value = nm::token_at(tokens, 2, "reaction", "coefficient");
    return std::string("insert into ") + table + " (" + owner + ", value) values (" + nm::sql_literal(id) + ", " +
           coefficient(value) + ");";
}

std::string netimport_reaction(py::object line_obj) {
    std::string line = nm::require_str(line_obj, "line");
    std::vector<std::string> tokens = kv::split(line);
    // A blank line has no tokens, so the keyword is left empty and the line falls through to the
    // global settings.
    std::string first = tokens.empty() ? std::string() : kv::upper(tokens[0]);
    if (first == "BULK") return owner_line("reactions_pipe_bulk", "pipe", tokens);
    if (first == "WALL") return owner_line("reactions_pipe_wall", "pipe", tokens);
    if (first == "TANK") return owner_line("reactions_tank", "tank", tokens);
    // Only the global settings work on the upper-cased line; the owner lines above use the
    // original tokens, so ids keep their case. "Order Bulk 1" becomes "ORDER BULK 1", the key
    // "ORDER BULK" is found, and the text after its 10 characters is the value.
    std::string text = kv::strip(kv::upper(line));
    const char* key = kv::first_prefix(kReactions.keys, text);
    // A line that starts with none of the keys, a blank one included, yields empty text and no
    // error, so the caller must accept an empty statement.
    if (!key) return "";
    // Global settings are updated where pipe and tank values are inserted, so their rows must
    // already be in the table.
    return kv::update_sql(kReactions.table, key, kv::rest_after(text, std::string(key).size()));
}

py::list netexport_reaction(py::object name) {
    std::string project = nm::require_str(name, "name");
    py::list out;
    for (auto row : kv::ordered_rows(kReactions, project))
        out.append(py::str(kv::row_line(row)));
    struct Owned {
        const char* word;
        const char* table;
        const char* owner;
    };
    // Global lines come first, then bulk, wall and tank. Each word ends with the space that
    // separates it from the id, so a line reads "BULK P1 -0.5", the form netimport_reaction takes
    // back.
    for (Owned o : {Owned{"BULK ", "reactions_pipe_bulk", "pipe"}, Owned{"WALL ", "reactions_pipe_wall", "pipe"},
                    Owned{"TANK ", "reactions_tank", "tank"}})
        for (auto row : nm::db::read_all(project, std::string("select * from ") + o.table))
            out.append(py::str(o.word + kv::stored_text(nm::series::item(row, o.owner)) + " " +
                               kv::stored_text(nm::series::item(row, "value"))));
    return out;
}

}  // namespace

PYBIND11_MODULE(kineticset, m) {
    m.doc() = "Reaction settings: global, per pipe and per tank, their cascades and the REACTIONS lines.";
    nm::ensure_database_module();
    kv::bind(m, kReactions);
    own::bind(m, kPipeReaction);
    own::bind_class<0>(m, "PipeReaction", kPipeReaction);
    own::bind(m, kTankReaction);
    own::bind_class<1>(m, "TankReaction", kTankReaction);
    m.def("netimport_reaction", &netimport_reaction, py::arg("line"),
          "Takes one REACTIONS line of a model file; returns the SQL text that stores its setting in a new project.");
    m.def("netexport_reaction", &netexport_reaction, py::arg("name"),
          "Takes the project name; returns the REACTIONS lines of the global, pipe and tank reaction settings.");
}
