/*
 * Tests whether a value or its repr text would survive the parser unchanged, and writes repr text
 * directly. A recursive walk judges live Python objects; a scanner judges text byte by byte, with
 * one position shared by its mutually recursive methods. list_items_text asks the scanner first
 * and pays for literal_eval only when it says no. ReprWriter goes the other way: it appends to one
 * output string and keeps the texts of scalar tuples it has written. A false from either test
 * means "not certain", not "wrong".
 */
#include "shared/literal_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <set>

#include "shared/pyutil.hpp"
#include "shared/sqltext.hpp"

namespace nm::literal {

namespace {

constexpr int kMaxDepth = 64;      // well inside what the parser takes
constexpr size_t kMaxDigits = 4000;  // the host refuses to read longer ints

// Exact type tests matter here: a subclass may bring its own repr, so it falls through to false.
// One doubtful item makes the whole container fail.
bool reads_back_at(PyObject* v, int depth) {
    if (v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyUnicode_CheckExact(v)) return true;
    // repr writes these as inf or nan, bare names that literal_eval does not accept.
    if (PyFloat_CheckExact(v)) return std::isfinite(PyFloat_AS_DOUBLE(v));
    // Tested after the scalars, so the limit applies to containers only: with the outermost at
    // depth 0, 64 nested lists pass and a 65th is refused.
    if (depth >= kMaxDepth) return false;
    if (PyList_CheckExact(v)) {
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i)
            if (!reads_back_at(PyList_GET_ITEM(v, i), depth + 1)) return false;
        return true;
    }
    if (PyTuple_CheckExact(v)) {
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(v); ++i)
            if (!reads_back_at(PyTuple_GET_ITEM(v, i), depth + 1)) return false;
        return true;
    }
    if (PyDict_CheckExact(v)) {
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t pos = 0;
        while (PyDict_Next(v, &pos, &key, &value))
            if (!reads_back_at(key, depth + 1) || !reads_back_at(value, depth + 1)) return false;
        return true;
    }
    return false;
}

// A scanner of repr's own layout; every method returns false at the first
// byte that repr would not have written there.
class ReprScan {
public:
    explicit ReprScan(std::string_view t) : t_(t) {}

    // at('[') has to come first because list() skips its opening byte unchecked. The position test
    // at the end refuses anything after the closing bracket, even a blank.
    bool whole_list() { return at('[') && list(0) && pos_ == t_.size(); }

private:
    bool at(char c) const { return pos_ < t_.size() && t_[pos_] == c; }
    // Moves pos_ only on a full match, so after a failed take another form can be tried at the
    // same place.
    bool take(std::string_view s) {
        if (t_.substr(pos_, s.size()) != s) return false;
        pos_ += s.size();
        return true;
    }

    // Items up to `close`, each followed by ", " but the last.
    bool items(char close, int depth, size_t& count, std::set<std::string_view>* keys) {
        count = 0;
        // An empty container closes here; later a close is accepted only right after a value, so
        // "[1, ]" fails.
        if (take(std::string_view(&close, 1))) return true;
        for (;;) {
            if (keys) {
                size_t start = pos_;
                // Keys must be texts: 1, 1.0 and True are one key to the host though spelled
                // differently, which the comparison of spellings below would miss.
                if (!at('\'') && !at('"')) return false;
                if (!text()) return false;
                // The quoted bytes can stand for the key because text() accepts a single spelling
                // of each text. A repeated key would collapse in the parser: {'a': 1, 'a': 2}
                // reads back as {'a': 2}.
                if (!keys->insert(t_.substr(start, pos_ - start)).second) return false;  // a key given twice
                if (!take(": ")) return false;
            }
            if (!value(depth)) return false;
            ++count;
            if (take(std::string_view(&close, 1))) return true;
            if (!take(", ")) return false;
        }
    }

    bool list(int depth) {
        ++pos_;
        size_t n = 0;
        return items(']', depth, n, nullptr);
    }

    bool value(int depth) {
        if (pos_ >= t_.size()) return false;
        char c = t_[pos_];
        if (c == '\'' || c == '"') return text();
        if (c == '-' || (c >= '0' && c <= '9')) return number();
        if (c == 'N') return take("None");
        if (c == 'T') return take("True");
        if (c == 'F') return take("False");
        if (depth + 1 >= kMaxDepth) return false;
        if (c == '[') return list(depth + 1);
        if (c == '(') {
            ++pos_;
            if (take(")")) return true;
            // A tuple of one needs its trailing comma, so the first item is scanned ahead: "(1,)"
            // ends there, while "(1, 2)" goes back to `start` and is read again as a run of items.
            // The n >= 2 test then refuses "(1)", which the parser reads as plain 1.
            size_t start = pos_;
            if (!value(depth + 1)) return false;
            if (take(",)")) return true;  // one item
            pos_ = start;
            size_t n = 0;
            return items(')', depth + 1, n, nullptr) && n >= 2;
        }
        if (c == '{') {
            ++pos_;
            std::set<std::string_view> keys;
            size_t n = 0;
            return items('}', depth + 1, n, &keys);
        }
        return false;
    }

    // A text in repr's quotes with no escape: in single quotes unless it holds
    // a single quote and no double one. Beyond printable ASCII the host's own
    // repr of the decoded text decides.
    bool text() {
        char quote = t_[pos_];
        size_t start = pos_ + 1, end = start;
        bool single = false, ascii = true;
        for (; end < t_.size() && t_[end] != quote; ++end) {
            unsigned char b = static_cast<unsigned char>(t_[end]);
            if (b == '\\') return false;
            if (b == '\'') single = true;
            if (b < 0x20 || b == 0x7f) return false;
            if (b >= 0x80) ascii = false;
        }
        if (end >= t_.size()) return false;
        // A token in single quotes never sets `single`, since the loop stops at that quote. What
        // this refuses is double quotes without need: "it's" passes, "its" does not.
        if ((quote == '"') != single) return false;
        pos_ = end + 1;
        if (ascii) return true;
        std::string_view token = t_.substr(start - 1, pos_ - start + 1);
        PyObject* decoded = PyUnicode_DecodeUTF8(t_.data() + start, static_cast<Py_ssize_t>(end - start), "strict");
        if (!decoded) {
            PyErr_Clear();
            return false;
        }
        // repr escapes characters it counts as unprintable, such as a no-break space, so the
        // comparison with the whole quoted token fails for them; an é is written as it stands and
        // passes.
        PyObject* repr = PyObject_Repr(decoded);
        Py_DECREF(decoded);
        if (!repr) {
            PyErr_Clear();
            return false;
        }
        Py_ssize_t size = 0;
        const char* data = PyUnicode_AsUTF8AndSize(repr, &size);
        bool same = data && std::string_view(data, static_cast<size_t>(size)) == token;
        if (!data) PyErr_Clear();
        Py_DECREF(repr);
        return same;
    }

    bool number() {
        size_t start = pos_;
        bool digits_only = true;
        if (at('-')) ++pos_;
        size_t first = pos_;
        // Gathers a loose run of number characters, so "1-2" gets through the loop; from_chars
        // then stops after the 1, and the test on `end` refuses it.
        for (; pos_ < t_.size(); ++pos_) {
            char c = t_[pos_];
            if (c >= '0' && c <= '9') continue;
            if (c == '.' || c == 'e' || c == '+' || c == '-') {
                digits_only = false;
                continue;
            }
            break;
        }
        std::string_view token = t_.substr(start, pos_ - start);
        std::string_view unsigned_part = t_.substr(first, pos_ - first);
        if (unsigned_part.empty()) return false;
        if (digits_only) {
            if (unsigned_part.size() > kMaxDigits) return false;
            if (unsigned_part[0] == '0') return unsigned_part.size() == 1 && token.size() == 1;  // "0"; never "-0"
            return true;
        }
        // Digits repr writes: the shortest that read back as the same double.
        double v = 0.0;
        auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), v);
        if (error != std::errc() || end != token.data() + token.size() || !std::isfinite(v)) return false;
        // Equal value is not enough: "1.50" parses to 1.5, whose own text is shorter than the
        // token, so it is refused.
        return number_text(v) == token;
    }

    std::string_view t_;
    size_t pos_ = 0;
};

}  // namespace

bool reads_back(py::handle value) { return reads_back_at(value.ptr(), 0); }

bool is_list_repr(std::string_view text) { return ReprScan(text).whole_list(); }

std::string list_items_text(const std::string& text, const char* what) {
    // "[1, 2]" only loses its brackets and gives "1, 2" without parsing; "[1,2]" goes through the
    // parser below and comes out as the same "1, 2".
    if (is_list_repr(text)) return text.substr(1, text.size() - 2);
    py::object value = literal_eval(text);
    if (!py::isinstance<py::list>(value)) throw_value_error(std::string(what) + " does not hold a list");
    std::string again = py_repr(value);
    return again.substr(1, again.size() - 2);
}

namespace {

// Takes over the new reference in `text` and releases it on success and on failure. A null means
// the host call failed, and its pending error is rethrown.
void append_owned(std::string& out, PyObject* text) {
    if (!text) throw py::error_already_set();
    Py_ssize_t n = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(text, &n);
    if (!utf8) {
        Py_DECREF(text);
        throw py::error_already_set();
    }
    out.append(utf8, static_cast<size_t>(n));
    Py_DECREF(text);
}

void append_repr(std::string& out, PyObject* v) { append_owned(out, PyObject_Repr(v)); }

// repr of an ASCII text: quotes as repr chooses them, its escapes.
void append_ascii_text(std::string& out, const char* s, Py_ssize_t n) {
    bool single = false, dbl = false;
    for (Py_ssize_t i = 0; i < n; ++i) single |= s[i] == '\'', dbl |= s[i] == '"';
    // A text with both kinds of quote stays in single quotes, and only its single quotes are
    // escaped: a'b"c becomes 'a\'b"c'.
    char quote = single && !dbl ? '"' : '\'';
    out += quote;
    static const char* hex = "0123456789abcdef";
    for (Py_ssize_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c == static_cast<unsigned char>(quote) || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < ' ' || c == 0x7f) {
            out += "\\x";
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    out += quote;
}

}  // namespace

std::string ReprWriter::repr(py::handle value) {
    std::string out;
    write(out, value.ptr());
    return out;
}

void ReprWriter::write(std::string& out, PyObject* v) {
    if (v == Py_None) {
        out += "None";
    } else if (v == Py_True) {
        out += "True";
    } else if (v == Py_False) {
        out += "False";
    } else if (PyUnicode_CheckExact(v)) {
        if (!PyUnicode_IS_ASCII(v)) return append_repr(out, v);
        append_ascii_text(out, reinterpret_cast<const char*>(PyUnicode_1BYTE_DATA(v)), PyUnicode_GET_LENGTH(v));
    } else if (PyLong_CheckExact(v)) {
        int overflow = 0;
        long long n = PyLong_AsLongLongAndOverflow(v, &overflow);
        // -1 is also a proper value, so only a pending error marks it as a failure. An int too
        // large for long long is left to the host's repr.
        if (overflow || (n == -1 && PyErr_Occurred())) {
            PyErr_Clear();
            return append_repr(out, v);
        }
        out += std::to_string(n);
    } else if (PyFloat_CheckExact(v)) {
        // 'r' asks for the shortest digits that read back, and the flag writes 2 as "2.0", which
        // keeps it a float when read again. The buffer is the caller's to free with PyMem_Free.
        char* text = PyOS_double_to_string(PyFloat_AS_DOUBLE(v), 'r', 0, Py_DTSF_ADD_DOT_0, nullptr);
        if (!text) throw py::error_already_set();
        out += text;
        PyMem_Free(text);
    } else if (PyList_CheckExact(v)) {
        out += '[';
        // Items are read by index on every turn: the list is the caller's, as repr reads it.
        for (Py_ssize_t i = 0; i < PyList_GET_SIZE(v); ++i) {
            if (i) out += ", ";
            // Holds its own reference, since the host's repr of a nested object may run code that
            // drops the item from the list.
            py::object item = py::reinterpret_borrow<py::object>(PyList_GET_ITEM(v, i));
            write(out, item.ptr());
        }
        out += ']';
    } else if (PyTuple_CheckExact(v)) {
        Py_ssize_t n = PyTuple_GET_SIZE(v);
        bool plain = n > 0 && tuple_of_scalars(v);
        // A tuple of scalars cannot change, so its first text stays true for as long as it is
        // kept. A tuple holding a list is written anew each time, because the list may have
        // changed.
        if (plain) {
            if (const std::string* known = tuples_.find(v)) {
                out += *known;
                return;
            }
        }
        size_t start = out.size();
        out += '(';
        for (Py_ssize_t i = 0; i < n; ++i) {
            if (i) out += ", ";
            write(out, PyTuple_GET_ITEM(v, i));
        }
        out += n == 1 ? ",)" : ")";
        // `out` may already hold text of the enclosing containers, so only the part from `start`
        // is kept.
        if (plain) tuples_.keep(v, out.substr(start));
    } else if (PyDict_CheckExact(v)) {
        out += '{';
        PyObject *key = nullptr, *value = nullptr;
        Py_ssize_t pos = 0;
        bool first = true;
        while (PyDict_Next(v, &pos, &key, &value)) {
            if (!first) out += ", ";
            first = false;
            py::object k = py::reinterpret_borrow<py::object>(key), val = py::reinterpret_borrow<py::object>(value);
            write(out, k.ptr());
            out += ": ";
            write(out, val.ptr());
        }
        out += '}';
    } else {
        append_repr(out, v);
    }
}

}  // namespace nm::literal
