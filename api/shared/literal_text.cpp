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

bool reads_back_at(PyObject* v, int depth) {
    if (v == Py_None || PyBool_Check(v) || PyLong_CheckExact(v) || PyUnicode_CheckExact(v)) return true;
    if (PyFloat_CheckExact(v)) return std::isfinite(PyFloat_AS_DOUBLE(v));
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

    bool whole_list() { return at('[') && list(0) && pos_ == t_.size(); }

private:
    bool at(char c) const { return pos_ < t_.size() && t_[pos_] == c; }
    bool take(std::string_view s) {
        if (t_.substr(pos_, s.size()) != s) return false;
        pos_ += s.size();
        return true;
    }

    // Items up to `close`, each followed by ", " but the last.
    bool items(char close, int depth, size_t& count, std::set<std::string_view>* keys) {
        count = 0;
        if (take(std::string_view(&close, 1))) return true;
        for (;;) {
            if (keys) {
                size_t start = pos_;
                if (!at('\'') && !at('"')) return false;
                if (!text()) return false;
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
        if ((quote == '"') != single) return false;
        pos_ = end + 1;
        if (ascii) return true;
        std::string_view token = t_.substr(start - 1, pos_ - start + 1);
        PyObject* decoded = PyUnicode_DecodeUTF8(t_.data() + start, static_cast<Py_ssize_t>(end - start), "strict");
        if (!decoded) {
            PyErr_Clear();
            return false;
        }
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
        return number_text(v) == token;
    }

    std::string_view t_;
    size_t pos_ = 0;
};

}  // namespace

bool reads_back(py::handle value) { return reads_back_at(value.ptr(), 0); }

bool is_list_repr(std::string_view text) { return ReprScan(text).whole_list(); }

std::string list_items_text(const std::string& text, const char* what) {
    if (is_list_repr(text)) return text.substr(1, text.size() - 2);
    py::object value = literal_eval(text);
    if (!py::isinstance<py::list>(value)) throw_value_error(std::string(what) + " does not hold a list");
    std::string again = py_repr(value);
    return again.substr(1, again.size() - 2);
}

}  // namespace nm::literal
