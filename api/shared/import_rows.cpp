#include "shared/import_rows.hpp"

#include <pybind11/pybind11.h>

#include <charconv>
#include <map>

#include "shared/import_scan.hpp"
#include "shared/lines.hpp"
#include "shared/pyutil.hpp"
#include "shared/registry.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;

namespace nm::import {

namespace {

const Table kNode{"_node", {"id", "type"}, 0};
const Table kLink{"_link", {"id", "type"}, 1};
const Table kJunctions{"junctions", {"id", "elevation"}, 2};
const Table kDemands{"demands", {"junction", "demand", "pattern", "category"}, 3};
const Table kReservoirs{"reservoirs", {"id", "head", "pattern"}, 4};
const Table kTanks{"tanks",
                   {"id", "elevation", "init_level", "min_level", "max_level", "diameter", "min_vol", "vol_curve",
                    "overflow"},
                   5};
const Table kPipes{"pipes", {"id", "node1", "node2", "length", "diameter", "roughness", "minor_loss", "status"}, 6};
const Table kPumps{"pumps", {"id", "node1", "node2", "power", "head", "speed", "pattern"}, 7};
const Table kValves{"valves", {"id", "node1", "node2", "diameter", "v_type", "setting", "minor_loss"}, 8};
const Table kCoordinates{"coordinates", {"node", "coord"}, 9};
const Table kVertices{"vertices", {"link", "x", "y"}, 10};
const Table kPattern{"_pattern", {"id"}, 11};
const Table kPatterns{"patterns", {"id", "factor"}, 12};
const Table kCurve{"_curve", {"id", "type"}, 13};
const Table kCurves{"curves", {"id", "x", "y"}, 14};

Value text(std::string s) { return {Value::Text, std::move(s)}; }
Value null() { return {Value::Null, {}}; }
Value number(double d) { return {Value::Number, nm::number_text(d)}; }

// A plain decimal token ([sign] digits [. digits] [e [sign] digits]) converts
// here, exactly as the host converts it; every other token the host converts.
bool plain_decimal(std::string_view t) {
    size_t i = 0, n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    if (i < n && t[i] == '.') {
        ++i;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
        size_t exp = 0;
        while (i < n && t[i] >= '0' && t[i] <= '9') ++i, ++exp;
        if (exp == 0) return false;
    }
    return i == n;
}

double token_number(const std::string& t) {
    if (plain_decimal(t)) {
        const char* b = t.data() + (t[0] == '+' ? 1 : 0);
        double d;
        auto [end, ec] = std::from_chars(b, t.data() + t.size(), d);
        if (ec == std::errc() && end == t.data() + t.size()) return d;
    }
    return nm::series::token_float(t);  // the host's float(), and its error
}

Value number_token(const std::string& t) { return number(token_number(t)); }

// A coordinate of a point's text: a plain decimal as written, any other number
// the host reads in its number text; a token that is no finite number is
// refused as a number token is.
std::string point_number(const std::string& t) {
    double d = token_number(t);
    return plain_decimal(t) ? t : nm::number_text(d);
}

std::vector<std::string> line_tokens(std::string_view line) { return nm::split_tokens(line); }

// The status words of a pipe line, in any case.
bool is_pipe_status(const std::string& token) {
    std::string u = upper(token);
    return u == "OPEN" || u == "CLOSED" || u == "CV";
}

void registry(Rows& out, const Table& table, const std::string& id, const char* type) {
    out.push_back({&table, {text(id), text(type)}});
}

std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The host's str.strip() of a text.
std::string stripped(const std::string& s) {
    if (is_ascii(s)) return clean_line(s).text;
    return py::str(s).attr("strip")().cast<std::string>();
}

std::string sql_value(const Value& v) {
    switch (v.kind) {
        case Value::Text: return nm::sql_literal(v.text);
        case Value::Number: return v.text;
        case Value::Null: return "null";
        case Value::Point: return "st_geomfromtext(" + nm::sql_literal(v.text) + ")";
    }
    return "null";
}

}  // namespace

const std::vector<const Table*>& bulk_tables() {
    static const std::vector<const Table*> all = {
        &kNode,   &kLink,        &kJunctions, &kDemands,  &kReservoirs, &kTanks,  &kPipes, &kPumps,
        &kValves, &kCoordinates, &kVertices,  &kPattern, &kPatterns,   &kCurve, &kCurves};
    return all;
}

// id elevation [demand|* [pattern|*]]: the demand goes to the demand list
// unless the file's DEMANDS section gives the lists.
void junction_rows(std::string_view line, bool demand_outside, Rows& out) {
    auto t = line_tokens(line);
    const std::string& id = token_at(t, 0, "junction", "id");
    registry(out, kNode, id, nm::registry::JUNCTION);
    out.push_back({&kJunctions, {text(id), number_token(token_at(t, 1, "junction", "elevation"))}});
    if (t.size() < 3 || t[2] == "*") return;
    Value demand = number_token(t[2]);
    Value pattern = t.size() >= 4 && t[3] != "*" ? text(t[3]) : null();
    if (!demand_outside) out.push_back({&kDemands, {text(id), demand, pattern}});
}

namespace {

// id head [pattern]; "*" is a pattern id like any other here.
void reservoir_of(const std::vector<std::string>& t, Rows& out) {
    const std::string& id = token_at(t, 0, "reservoir", "id");
    Value head = number_token(token_at(t, 1, "reservoir", "head"));
    Value pattern = t.size() >= 3 ? text(t[2]) : null();
    registry(out, kNode, id, nm::registry::RESERVOIR);
    out.push_back({&kReservoirs, {text(id), head, pattern}});
}

// id elevation init min max diameter [min_vol [curve|* [overflow]]]
void tank_of(const std::vector<std::string>& t, Rows& out) {
    static const char* const kFields[] = {"id", "elevation", "initial level", "minimum level", "maximum level",
                                          "diameter"};
    const std::string& id = token_at(t, 0, "tank", kFields[0]);
    Row row{&kTanks, {text(id)}};
    for (size_t i = 1; i <= 5; ++i) row.values.push_back(number_token(token_at(t, i, "tank", kFields[i])));
    row.values.push_back(t.size() >= 7 ? number_token(t[6]) : number(0.0));
    row.values.push_back(t.size() >= 8 && t[7] != "*" ? text(t[7]) : null());
    row.values.push_back(t.size() >= 9 ? text(upper(t[8])) : null());
    registry(out, kNode, id, nm::registry::TANK);
    out.push_back(std::move(row));
}

// A line of either section is a reservoir or a tank by its number of values,
// as the model format reads them: two or three a reservoir, six or more a
// tank; four or five are neither. Fewer than two fail as a reservoir line.
void storage_rows(std::string_view line, Rows& out) {
    auto t = line_tokens(line);
    if (t.size() <= 3) return reservoir_of(t, out);
    if (t.size() < 6)
        throw py::index_error("a line of " + std::to_string(t.size()) +
                              " values is neither a reservoir line (2 or 3 values) nor a tank line (6 or more) "
                              "(list index out of range)");
    tank_of(t, out);
}

}  // namespace

void reservoir_rows(std::string_view line, Rows& out) { storage_rows(line, out); }

void tank_rows(std::string_view line, Rows& out) { storage_rows(line, out); }

// id node1 node2 length diameter roughness [minor_loss] [status]: a line
// without a minor loss takes 0.0, without a status OPEN; a seventh value that
// is a status word rather than a number is the status of a line that gives no
// minor loss.
void pipe_rows(std::string_view line, Rows& out) {
    static const char* const kFields[] = {"id", "start node", "end node", "length", "diameter", "roughness"};
    auto t = line_tokens(line);
    Row row{&kPipes, {}};
    for (size_t i = 0; i < 3; ++i) row.values.push_back(text(token_at(t, i, "pipe", kFields[i])));
    for (size_t i = 3; i < 6; ++i) row.values.push_back(number_token(token_at(t, i, "pipe", kFields[i])));
    size_t status_at = 6;
    Value minor = number(0.0);
    if (t.size() > 6 && !is_pipe_status(t[6])) {
        minor = number_token(t[6]);
        status_at = 7;
    }
    row.values.push_back(minor);
    row.values.push_back(text(t.size() > status_at ? upper(t[status_at]) : "OPEN"));
    registry(out, kLink, t[0], nm::registry::PIPE);
    out.push_back(std::move(row));
}

// "<id> <node1> <node2> [POWER <v>] [HEAD <id>] [SPEED <v>] [PATTERN <id>]";
// keywords in any case and order, the last of a repeated keyword wins, other
// words and their values are passed over.
void pump_rows(std::string_view line, Rows& out) {
    struct Keyword {
        const char* column;
        bool number;
    };
    static const Keyword kKeywords[] = {{"power", true}, {"head", false}, {"speed", true}, {"pattern", false}};
    auto t = line_tokens(line);
    Row row{&kPumps, {text(token_at(t, 0, "pump", "id")), text(token_at(t, 1, "pump", "start node")),
                      text(token_at(t, 2, "pump", "end node"))}};
    std::map<std::string, std::string> given;
    for (size_t i = 3; i < t.size(); i += 2) given[lower(t[i])] = token_at(t, i + 1, "pump", "value of " + t[i]);
    for (const Keyword& k : kKeywords) {
        auto it = given.find(k.column);
        if (it == given.end())
            row.values.push_back(null());
        else
            row.values.push_back(k.number ? number_token(it->second) : text(it->second));
    }
    registry(out, kLink, t[0], nm::registry::PUMP);
    out.push_back(std::move(row));
}

// "<id> <node1> <node2> <diameter> <type> <setting> [<minor loss>]": the type
// word upper-cased, the setting as written, a missing minor loss 0.0.
void valve_rows(std::string_view line, Rows& out) {
    auto t = line_tokens(line);
    const std::string& id = token_at(t, 0, "valve", "id");
    Row row{&kValves, {text(id), text(token_at(t, 1, "valve", "start node")), text(token_at(t, 2, "valve", "end node"))}};
    row.values.push_back(number_token(token_at(t, 3, "valve", "diameter")));
    row.values.push_back(text(upper(token_at(t, 4, "valve", "type"))));
    row.values.push_back(text(token_at(t, 5, "valve", "setting")));
    row.values.push_back(t.size() >= 7 ? number_token(t[6]) : number(0.0));
    registry(out, kLink, id, nm::registry::VALVE);
    out.push_back(std::move(row));
}

// "<junction> <demand> [<pattern>] [;<category>]": the text after the first
// ";" is the category, when it holds more than white space.
void demand_rows(std::string_view line, Rows& out) {
    size_t semi = line.find(';');
    auto t = nm::split_tokens(line.substr(0, semi));
    Row row{&kDemands, {text(token_at(t, 0, "demand", "junction")), number_token(token_at(t, 1, "demand", "demand"))}};
    row.values.push_back(t.size() >= 3 ? text(t[2]) : null());
    Value category = null();
    if (semi != std::string_view::npos) {
        std::string desc = stripped(std::string(line.substr(semi + 1)));
        if (!desc.empty()) category = text(desc);
    }
    row.values.push_back(category);
    out.push_back(std::move(row));
}

// "<node> <x> <y>": the position as the database reads the point's text.
void coord_rows(std::string_view line, Rows& out) {
    auto t = line_tokens(line);
    const std::string& node = token_at(t, 0, "coordinate", "node");
    std::string x = point_number(token_at(t, 1, "coordinate", "x"));
    std::string y = point_number(token_at(t, 2, "coordinate", "y"));
    out.push_back({&kCoordinates, {text(node), {Value::Point, "point(" + x + " " + y + ")"}}});
}

// "<link> <x> <y>": one bend point.
void vertex_rows(std::string_view line, Rows& out) {
    auto t = line_tokens(line);
    const std::string& link = token_at(t, 0, "vertex", "link");
    Value x = number_token(token_at(t, 1, "vertex", "x")), y = number_token(token_at(t, 2, "vertex", "y"));
    out.push_back({&kVertices, {text(link), x, y}});
}

void pattern_rows(std::string_view line, bool fixed, Rows& out) {
    auto t = line_tokens(line);
    if (t.size() < 2) return;
    for (size_t i = 1; i < t.size(); i += fixed ? 1 : 2) out.push_back({&kPatterns, {text(t[0]), number_token(t[i])}});
}

// "<id> <x> <y>": one curve point.
void curve_rows(std::string_view line, Rows& out) {
    auto t = line_tokens(line);
    Value id = text(token_at(t, 0, "curve", "id"));
    Value x = number_token(token_at(t, 1, "curve", "x"));
    Value y = number_token(token_at(t, 2, "curve", "y"));
    out.push_back({&kCurves, {id, x, y}});
}

void pattern_registry_row(const std::string& id, Rows& out) { out.push_back({&kPattern, {text(id)}}); }

void curve_registry_row(const std::string& id, const std::string& type, Rows& out) {
    out.push_back({&kCurve, {text(id), text(type)}});
}

std::string line_sql(py::handle line, void (*rows)(std::string_view, Rows&)) {
    std::string text = nm::require_str(line, "line");
    Rows out;
    rows(text, out);
    return rows_sql(out);
}

std::string rows_sql(const Rows& rows) {
    std::string out;
    for (const Row& r : rows) {
        out += "insert into ";
        out += r.table->name;
        out += " (";
        for (size_t i = 0; i < r.values.size(); ++i) {
            if (i) out += ", ";
            out += r.table->columns[i];
        }
        out += ") values (";
        for (size_t i = 0; i < r.values.size(); ++i) {
            if (i) out += ", ";
            out += sql_value(r.values[i]);
        }
        out += ");";
    }
    return out;
}

void append_copy_line(const Row& row, std::string& out) {
    size_t n = row.table->columns.size();
    for (size_t i = 0; i < n; ++i) {
        if (i) out.push_back('\t');
        if (i >= row.values.size() || row.values[i].kind == Value::Null)
            out += "\\N";
        else
            append_copy_text(row.values[i].text, out);
    }
    out.push_back('\n');
}

}  // namespace nm::import
