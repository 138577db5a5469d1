/*
 * Raises the host's ValueError for texts that a model file would not give back unchanged. UTF-8 is
 * decoded to code points first, so white space is judged by the host's own table and not by bytes.
 * Line and value checks share one_line_points, which must pass before they look at the first
 * character or count words. Checks on an operation go through check_item, which skips an absent
 * field or an optional None and hands the field's text to the check it was given. A check that
 * returns has accepted the text.
 */
#include "shared/model_text.hpp"

#include <vector>

#include "shared/pyutil.hpp"
#include "shared/series.hpp"

namespace nm {

namespace {

// The code points of UTF-8 text (as the host gives it: always well formed).
template <class F>
bool any_code_point(const std::string& s, F&& test) {
    // The lead byte gives the length: é is C3 A9, so `extra` is 1 and cp becomes (0x03 << 6) |
    // 0x29 = 0xE9.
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

// repr turns line breaks and other control characters into escapes, so the refused text stays
// readable within the message.
std::string shown(const std::string& text) { return py_repr(py::str(text)); }

std::vector<Py_UCS4> code_points(const std::string& s) {
    std::vector<Py_UCS4> out;
    // The test answers false each time, so the walk does not stop early and gathers the whole
    // text.
    any_code_point(s, [&](Py_UCS4 c) {
        out.push_back(c);
        return false;
    });
    return out;
}

bool is_space(Py_UCS4 c) { return Py_UNICODE_ISSPACE(c); }

[[noreturn]] void refuse(const std::string& field, const std::string& why, const std::string& text) {
    throw_value_error(field + " " + why + ": " + shown(text));
}

// The checks a text on one line of a model file makes, line or value: no
// control character but a tab, not blank, no white space at either end, which
// the reader strips. A tab stands inside a line as the reader leaves it.
// Returns the code points: none only for the empty text that `empty_ok` lets through.
std::vector<Py_UCS4> one_line_points(const std::string& text, const std::string& field, const char* blank_why,
                                     bool empty_ok) {
    std::vector<Py_UCS4> cp = code_points(text);
    // Runs before the blank test, so a lone line feed is reported as a control character; a lone
    // tab passes here and is refused as blank.
    for (Py_UCS4 c : cp)
        if (c != '\t' && is_control(c))
            refuse(field, "holds a line break, a carriage return or another control character, which a model "
                          "file line cannot carry", text);
    // Stays true for the empty text as well. Once it is false there is at least one code point,
    // which makes front() and back() below valid.
    bool blank = true;
    for (Py_UCS4 c : cp) blank = blank && is_space(c);
    if (blank && !(empty_ok && text.empty()))
        refuse(field, std::string("is empty or only white space, ") + blank_why, text);
    if (!blank && (is_space(cp.front()) || is_space(cp.back())))
        refuse(field, "begins or ends with white space, which a model file reader strips", text);
    return cp;
}

// A line of a text section; `field` names the line.
void check_one_line(const std::string& line, const std::string& field, bool comment_skipped) {
    // The empty text is refused here, so front() below has something to read.
    std::vector<Py_UCS4> cp = one_line_points(line, field, "which a model file reader skips", false);
    if (cp.front() == '[') refuse(field, "starts with \"[\", which a model file reads as a section header", line);
    if (comment_skipped && cp.front() == ';')
        refuse(field, "starts with \";\", which a model file reads as a comment line", line);
}

std::string line_field(const char* field, size_t number) {
    return std::string(field) + " line " + std::to_string(number);
}

}  // namespace

// The bracket matters only in first place: "J[1" passes, "[J1" does not. Testing for the empty
// text first is what allows front() at the end.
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
    // With no closing quote `inside` is the whole text, so the size test below fails: a lone
    // double quote has 1 + 2 against 1. A bare pair of quotes passes, as 0 + 2 equals 2.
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

void check_value_text(const std::string& text, const char* field, ValueForm form) {
    std::vector<Py_UCS4> cp =
        one_line_points(text, field, "which a model file does not carry back as it is", form.may_be_empty);
    if (cp.empty()) return;
    if (text.find(';') != std::string::npos)
        refuse(field, "holds \";\", which starts a comment in a model file line", text);
    // Both ends are known not to be white space, so each step from a word into white space means
    // one more word: "A", two blanks, "B" gives words = 2, and the second blank sets odd_gap.
    size_t words = 1;
    bool odd_gap = false;
    for (size_t i = 1; i < cp.size(); ++i) {
        if (!is_space(cp[i])) continue;
        if (!is_space(cp[i - 1])) ++words;
        if (cp[i] != ' ' || is_space(cp[i - 1])) odd_gap = true;
    }
    // A limit of 0 keeps every word. With a limit of 1 any gap is refused here, so odd_gap decides
    // only for forms that allow several words.
    if (form.words && words > form.words)
        refuse(field,
               form.words == 1 ? std::string("holds white space, where a model file reader keeps one token")
                               : "holds more than " + std::to_string(form.words) +
                                     " words, where a model file reader keeps no more",
               text);
    if (form.one_blank && odd_gap)
        refuse(field,
               "holds white space other than one blank between words, which a model file reader gives back as "
               "one blank",
               text);
}

void check_line_text(const std::string& text, const char* field, size_t number) {
    check_one_line(text, line_field(field, number), true);
}

void check_lines_text(const std::string& text, const char* field) {
    if (text.empty()) return;
    size_t start = 0, number = 1;
    for (;;) {
        // A line feed separates lines, so a text ending in one has an empty last line and is
        // refused. The carriage return of a CR LF pair stays in its line and is refused as a
        // control character.
        size_t end = text.find('\n', start);
        check_one_line(text.substr(start, end == std::string::npos ? std::string::npos : end - start),
                       line_field(field, number), false);
        if (end == std::string::npos) return;
        start = end + 1;
        ++number;
    }
}

namespace {

template <class Check>
void check_item(py::handle op, const char* field, bool optional, Check&& check) {
    if (!series::has_key(op, field)) return;
    // A None that is not optional is not skipped; it goes on to series::text_of.
    py::object v = series::item(op, field);
    if (v.is_none() && optional) return;
    check(series::text_of(v, field));
}

}  // namespace

void check_id_item(py::handle op, const char* field, bool optional) {
    check_item(op, field, optional, [&](const std::string& text) { check_id_text(text, field); });
}

void check_word_item(py::handle op, const char* field, bool optional) {
    check_item(op, field, optional,
               [&](const std::string& text) { check_value_text(text, field, {1, true, optional}); });
}

bool reads_as_number(const std::string& token) {
    try {
        // The conversion can fail with a Python error or with one of pybind11's own exceptions;
        // both mean "no number" here and become false.
        series::token_float(token);
        return true;
    } catch (py::error_already_set&) {
        return false;
    } catch (py::builtin_exception&) {
        return false;
    }
}

void check_word_not_number(py::handle op, const char* field, const std::string& owner) {
    // An absent field or a None is skipped; a word such as "12" is refused and "OPEN" passes.
    check_item(op, field, true, [&](const std::string& text) {
        if (!reads_as_number(text)) return;
        throw py::value_error(owner + ": the " + field + " " + text +
                              " reads as a number, which its model-file line would take for the next value");
    });
}

void check_word_among(py::handle op, const char* field, const std::vector<std::string>& words,
                      const std::string& owner) {
    check_item(op, field, true, [&](const std::string& text) {
        if (text.empty()) return;
        // Only the given word is upper-cased, so `words` must hold upper-case entries: "open"
        // matches "OPEN", while an entry "Open" would match nothing.
        std::string upper = py::str(text).attr("upper")().cast<std::string>();
        std::string list;
        for (const std::string& w : words) {
            if (w == upper) return;
            // Built during the search, so it names every entry by the time the loop ends without a
            // match.
            list += (list.empty() ? "" : ", ") + w;
        }
        throw py::value_error(owner + ": the " + field + " " + text + " is none of " + list);
    });
}

}  // namespace nm
