#include "shared/model_text.hpp"

#include "shared/pyutil.hpp"
#include "shared/series.hpp"

namespace nm {

namespace {

// The code points of UTF-8 text (as the host gives it: always well formed).
template <class F>
bool any_code_point(const std::string& s, F&& test) {
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80 ? 0 : c < 0xe0 ? 1 : c < 0xf0 ? 2 : 3;
        Py_UCS4 cp = extra == 0 ? c : extra == 1 ? (c & 0x1f) : extra == 2 ? (c & 0x0f) : (c & 0x07);
        for (int k = 1; k <= extra && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        if (test(cp)) return true;
        i += 1 + extra;
    }
    return false;
}

bool is_control(Py_UCS4 c) { return c < 0x20 || (c >= 0x7f && c <= 0x9f); }

std::string shown(const std::string& text) { return py_repr(py::str(text)); }

}  // namespace

void check_id_text(const std::string& text, const char* field) {
    if (text.empty()) throw_value_error(std::string(field) + " is empty");
    // White space as the host's str.split() sees it: the import splits lines so.
    if (any_code_point(text, [](Py_UCS4 c) { return Py_UNICODE_ISSPACE(c) || is_control(c) || c == '"' || c == ';'; }))
        throw_value_error(std::string(field) +
                          " holds white space, a double quote, \";\" or a control character, which a model "
                          "file cannot carry in an id: " + shown(text));
    // A line that starts with "[" is a section header to the import.
    if (text.front() == '[')
        throw_value_error(std::string(field) + " starts with \"[\", which a model file reads as a section header: " +
                          shown(text));
}

void check_label_text(const std::string& text, const char* field) {
    if (text.empty() || text.front() != '"') return check_id_text(text, field);
    std::string inside = text.size() >= 2 && text.back() == '"' ? text.substr(1, text.size() - 2) : text;
    if (inside.size() + 2 != text.size() || any_code_point(inside, [](Py_UCS4 c) { return is_control(c) || c == '"'; }))
        throw_value_error(std::string(field) +
                          " in its quoted form is one pair of double quotes around text without a double quote "
                          "or a control character: " + shown(text));
}

void check_comment_text(const std::string& text, const char* field) {
    if (any_code_point(text, is_control))
        throw_value_error(std::string(field) +
                          " holds a control character, which a model file cannot carry after \";\": " + shown(text));
}

void check_id_item(py::handle op, const char* field, bool optional) {
    if (!series::has_key(op, field)) return;
    py::object v = series::item(op, field);
    if (v.is_none() && optional) return;
    check_id_text(series::text_of(v, field), field);
}

}  // namespace nm
