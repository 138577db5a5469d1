// Key/value settings records: whole-section settings kept as (key, value) text
// rows of one table (options, options_v3, times, energy, reactions). The rows
// come with the project; an update writes `value` by key, with undo, and its
// change records hold only the keys the operation gives, in schema order.
//
//   update <table> set value = '<new>' where key = '<key>';   (one per given key)
//   undo: the same statements with the old values, in the same order.
//
// Also the text helpers of the section readers, which follow the host's own
// string rules (upper-casing, white space) so that a line reads the same here
// as it would in the host.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "shared/db.hpp"
#include "shared/model_text.hpp"

namespace py = pybind11;

namespace nm::kv {

// A key whose value its section reader takes back otherwise than as the rest
// of the line after the key.
struct KeyForm {
    const char* key;
    ValueForm form;
};

struct Settings {
    const char* type_word;  // "option": names get_option_schema, get_option, _set_option, set_option
    const char* table;      // "options"
    std::vector<const char*> keys;  // schema order
    ValueForm form{};               // how the section reader takes back a value: the rest of the line
    std::vector<KeyForm> forms{};   // the keys it takes back otherwise
};

// How the section reader of `s` takes back the value of `key`.
ValueForm value_form(const Settings& s, const std::string& key);

// {"type": "str", "optional": True, "readonly": False}: the one descriptor every key maps to.
py::dict new_element_schema();
// The schema dictionary: every key, in order, mapped to `descriptor` itself.
py::dict schema(const Settings& s, py::handle descriptor);
// Every stored key mapped to its value text ("None" for a null value), in database order.
py::dict read(const Settings& s, const std::string& project);
// The text a setting value is stored as: text unchanged, a float in the number
// text form (a non-finite one raises ValueError), anything else the host's str().
std::string value_text(py::handle value, const char* what = "value");
// "update <table> set value = <literal> where key = <literal>;"
std::string update_sql(const char* table, const std::string& key, const std::string& value);
// The update builder; reads the stored settings, writes nothing. A new value
// that its model-file line cannot carry back is refused (check_value_text).
DbChangeSet build_set(const Settings& s, py::handle name, py::handle cs);

// Rows of "select * from <table>" in schema key order; keys outside the
// schema follow in database order. Two exports of one model read alike.
py::list ordered_rows(const Settings& s, const std::string& project);
// A stored value as the model file carries it: "" for null, else the host's str().
std::string stored_text(py::handle value);
// The model-file line of a stored row: its key, one blank, its value.
std::string row_line(py::handle row);

// Binds element_schema (once per module), get_<w>_schema, get_<w>, _set_<w> and set_<w>.
void bind(py::module_& m, const Settings& s);

// ---- text of section lines, by the host's string rules ----
std::string upper(const std::string& text);
std::string lower(const std::string& text);
std::string strip(const std::string& text);
std::vector<std::string> split(const std::string& text);  // at runs of white space
// The first key of `keys` that `line` begins with, or nullptr.
const char* first_prefix(const std::vector<const char*>& keys, const std::string& line);
// `line` after its first `count` characters (code points), stripped.
std::string rest_after(const std::string& line, size_t count);

}  // namespace nm::kv
