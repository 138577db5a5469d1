/*
 * Reads option lines of the version-2 form into Python record dicts and turns the records of a
 * change set into SQL text. parse_v2 starts one record with new_record and runs every line through
 * apply_v2_line in order, so a later line replaces what an earlier one set under the same key.
 * records_sql only builds the statements; sending them is left to its caller.
 */
#include "shared/options_v2.hpp"

#include <cstring>

#include "shared/db.hpp"
#include "shared/kvsettings.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/settings_options.hpp"

namespace nm::options {

py::dict new_record(const char* type_word) {
    py::dict r;
    r["operation"] = API_UPDATE;
    r["type"] = type_word;
    return r;
}

void apply_v2_line(py::dict record, const std::string& line) {
    std::vector<std::string> tokens = kv::split(kv::strip(line));
    if (tokens.empty()) throw py::index_error("list index out of range");
    std::string first = kv::upper(tokens[0]);
    if (first == "PATTERN") {
        record["PATTERN"] = py::str(tokens.size() > 1 ? tokens[1] : std::string());
        return;
    }
    if (first == "QUALITY") {
        // The tokens come from the line as received, so case is kept: "quality Chlorine mg/L"
        // stores "Chlorine mg/L". Words after the third are dropped.
        std::string value = tokens.size() > 1 ? tokens[1] : std::string();
        if (tokens.size() > 2) value += " " + tokens[2];
        record["QUALITY"] = py::str(value);
        return;
    }
    std::string text = kv::strip(kv::upper(line));
    const char* best = nullptr;
    // A key may itself begin with another key, so the longest match wins whatever the order of the
    // list. The value is cut from the upper-cased text and is therefore upper case too.
    for (const char* key : v2().keys)
        if (text.rfind(key, 0) == 0 && (!best || std::strlen(key) > std::strlen(best))) best = key;
    if (best) record[py::str(best)] = py::str(kv::rest_after(text, std::strlen(best)));
}

py::dict parse_v2(py::handle lines) {
    py::dict record = new_record(v2().type_word);
    for (auto line : lines) apply_v2_line(record, require_str(line, "line"));
    return record;
}

std::string records_sql(py::handle cs, const char* own_type, const char* own_table, const char* other_table) {
    std::string sql;
    for (auto record : py::reinterpret_borrow<py::object>(cs).attr("operations")) {
        py::object type = series::item(record, "type");
        const char* table = type.equal(py::str(own_type)) ? own_table : other_table;
        for (auto item : py::reinterpret_borrow<py::dict>(record)) {
            std::string key = nm::text_form(item.first, "key");
            // These two describe the record itself and are no settings, so they must not become
            // updates.
            if (key == "operation" || key == "type") continue;
            sql += kv::update_sql(table, key, kv::value_text(item.second));
        }
    }
    return sql;
}

bool is_comment(const std::string& line) { return !line.empty() && line[0] == ';'; }

bool holds_setting(py::handle record) {
    for (auto item : py::reinterpret_borrow<py::dict>(record)) {
        std::string key = nm::text_form(item.first, "key");
        if (key != "operation" && key != "type") return true;
    }
    return false;
}

}  // namespace nm::options
