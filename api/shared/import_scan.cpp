/*
 * Turns the raw bytes of a model file into clean UTF-8 lines and tokens, and maps where its
 * sections begin. LineReader cuts the bytes into lines, clean_line decodes and strips each one,
 * and the token functions split the result. first_scan drives the reader once over the whole file
 * and records positions that LineReader::seek can later return to. ASCII text is handled in C++,
 * anything else by Python's own string methods, so both paths follow the same white space rules.
 * Errors pass through rethrow_located, which needs the Python interpreter, as the file access
 * does.
 */
#include "shared/import_scan.hpp"

#include <pybind11/eval.h>

#include "shared/pyutil.hpp"

namespace nm::import {

const char* const kFileCodec = "gb18030";

namespace {

// The host's str.isspace() on the ASCII range.
bool is_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f); }

// Bytes asked for per read, 1048576; a longer line is still returned whole, because next() joins
// the pieces.
constexpr long kChunk = 1 << 20;

// The host side of a located error: the same type with the place in front of
// the message; a KeyError and a decode error keep their type through a
// subclass whose text is the message itself.
const char* const kLocatedSource = R"PY(
import builtins
import re

_library_text = re.compile(r"std::|_M_|vector::|basic_string::|\bsto(i|l|ll|ul|ull|f|d|ld)\b")

class KeyError(builtins.KeyError):
    __module__ = "builtins"

    def __str__(self):
        return self.args[0]

class UnicodeDecodeError(builtins.UnicodeDecodeError):
    __module__ = "builtins"

    def __init__(self, message, e):
        super().__init__(e.encoding, e.object, e.start, e.end, e.reason)
        self.message = message

    def __str__(self):
        return self.message

def located(place, e):
    if getattr(e, "_located", False):
        return e
    text = str(e)
    if _library_text.search(text):
        text = "list index out of range" if isinstance(e, IndexError) else "malformed line"
    message = place + text
    if isinstance(e, builtins.UnicodeDecodeError):
        out = UnicodeDecodeError(message, e)
    elif type(e) is builtins.KeyError:
        out = KeyError(message)
    else:
        try:
            out = type(e)(message)
        except Exception:
            out = ValueError(message)
    out._located = True
    return out
)PY";

// Compiles the Python source on the first call and keeps the function for later ones. The object
// is allocated and never freed, so no reference is dropped while the interpreter shuts down.
py::object located_helper() {
    static py::object* fn = [] {
        py::dict scope;
        py::exec(kLocatedSource, scope);
        return new py::object(scope["located"]);
    }();
    return *fn;
}

}  // namespace

bool is_ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// Pure ASCII bytes are the same in GB18030 and UTF-8, so they need only trimming and never reach
// the codec.
Line clean_line(const std::string& raw) {
    Line out;
    if (is_ascii(raw)) {
        size_t b = 0, e = raw.size();
        while (b < e && is_space(static_cast<unsigned char>(raw[b]))) ++b;
        while (e > b && is_space(static_cast<unsigned char>(raw[e - 1]))) --e;
        out.text.assign(raw, b, e - b);
        return out;
    }
    py::object text = py::bytes(raw).attr("decode")(kFileCodec);
    out.text = text.attr("strip")().cast<std::string>();
    // Tested again after stripping: a line whose only non-ASCII character was a leading
    // ideographic space is now plain ASCII and can take the fast split.
    out.ascii = is_ascii(out.text);
    return out;
}

std::vector<std::string> tokens(const Line& line) {
    std::vector<std::string> out;
    if (!line.ascii) {
        for (auto t : py::str(line.text).attr("split")()) out.push_back(t.cast<std::string>());
        return out;
    }
    const std::string& s = line.text;
    size_t i = 0, n = s.size();
    while (i < n) {
        while (i < n && is_space(static_cast<unsigned char>(s[i]))) ++i;
        if (i >= n) break;
        size_t start = i;
        while (i < n && !is_space(static_cast<unsigned char>(s[i]))) ++i;
        out.push_back(s.substr(start, i - start));
    }
    return out;
}

// Only a ";" at the start of a token begins a comment: "a b ;c d" gives a and b, while "a;b c"
// gives a;b and c. Reading the first character is valid because a split never yields an empty
// token.
std::vector<std::string> data_tokens(const Line& line) {
    std::vector<std::string> out = tokens(line);
    for (size_t i = 0; i < out.size(); ++i)
        if (out[i][0] == ';') {
            out.resize(i);
            break;
        }
    return out;
}

// Non-ASCII text goes through Python, where upper-casing may change the length, as "ß" becoming
// "SS".
std::string upper(const std::string& s) {
    if (!is_ascii(s)) return py::str(s).attr("upper")().cast<std::string>();
    std::string out = s;
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// --- lines --------------------------------------------------------------------

LineReader::LineReader(const std::string& path)
    : file_(nm::import_cached("builtins").attr("open")(py::str(path), "rb")) {}

// A destructor must not throw, so an error from closing the file is dropped here.
LineReader::~LineReader() {
    try {
        file_.attr("close")();
    } catch (...) {
    }
}

// The buffered bytes belong to the old position and are discarded. Clearing eof_ lets a reader
// that has reached the end be used again.
void LineReader::seek(long long p, long long number) {
    file_.attr("seek")(p);
    buf_.clear();
    at_ = 0;
    base_ = p;
    number_ = number;
    eof_ = false;
}

// Returns false only when no byte is left. A last line without a line end still counts, while a
// file ending in a line feed gives no extra empty line.
bool LineReader::next(std::string& line) {
    line.clear();
    bool any = false;
    for (;;) {
        if (at_ == buf_.size() && !fill()) {
            if (any) ++number_;
            return any;
        }
        any = true;
        // Searching undecoded bytes works because no multi-byte GB18030 character contains the
        // byte of a line feed or carriage return.
        size_t i = at_;
        while (i < buf_.size() && buf_[i] != '\n' && buf_[i] != '\r') ++i;
        line.append(buf_, at_, i - at_);
        if (i == buf_.size()) {
            at_ = i;
            continue;
        }
        char c = buf_[i];
        at_ = i + 1;
        if (c == '\r') {
            // The carriage return may be the last byte of a chunk. Without reading on, a line feed
            // opening the next chunk would count as another, empty line.
            if (at_ == buf_.size()) fill();
            if (at_ < buf_.size() && buf_[at_] == '\n') ++at_;
        }
        ++number_;
        return true;
    }
}

bool LineReader::fill() {
    if (eof_) return false;
    // Consumed bytes move from at_ into base_, so pos() stays the same across a refill.
    base_ += static_cast<long long>(at_);
    buf_.erase(0, at_);
    at_ = 0;
    py::bytes chunk = file_.attr("read")(kChunk);
    std::string_view data = chunk;
    if (data.empty()) {
        eof_ = true;
        return false;
    }
    buf_.append(data);
    return true;
}

// --- first scan -----------------------------------------------------------------

const std::vector<Start>* Scan::starts(const std::string& word) const {
    for (auto& e : offset)
        if (e.first == word) return &e.second;
    return nullptr;
}

// Compares from the second character, just after "[", and checks no closing bracket. Matching is
// case-sensitive and by prefix, so if one word begins another, the earlier in `words` wins. The
// result points into `words`, which must outlive it.
const std::string* header_of(const std::string& line, const std::vector<std::string>& words) {
    for (auto& w : words)
        if (line.size() > w.size() && line.compare(1, w.size(), w) == 0) return &w;
    return nullptr;
}

// A section that appears twice gets two starts under one entry. A header not in `words` leaves
// `current` alone, so the lines below it still count for the section before.
Scan first_scan(const std::string& inp, const std::vector<std::string>& words, const std::string& demands) {
    Scan scan;
    LineReader reader(inp);
    std::string raw;
    const std::string* current = nullptr;
    while (reader.next(raw)) {
        Line line = located([&] { return clean_line(raw); },  // decodes every line, so bad bytes fail here
                            [&] { return where(current ? *current : "", reader.number(), shown_line(raw)); });
        if (!line.text.empty() && line.text[0] == '[') {
            const std::string* word = header_of(line.text, words);
            if (!word) continue;
            current = word;
            std::vector<Start>* list = nullptr;
            for (auto& e : scan.offset)
                if (e.first == *word) list = &e.second;
            if (!list) list = &scan.offset.emplace_back(*word, std::vector<Start>{}).second;
            // The header line is already consumed, so pos() is the first byte of the body: a
            // header "[PIPES]" with a line feed at byte 100 gives 108.
            list->push_back({reader.pos(), reader.number()});
        } else if (!line.text.empty() && line.text[0] != ';' && current && *current == demands) {
            scan.demand_outside = true;
            // The line is stripped and not empty, so it has at least one token.
            scan.demand_ids.insert(tokens(line).at(0));
        }
    }
    return scan;
}

// --- located errors ---------------------------------------------------------------

std::string where(const std::string& section, long long number, const std::string& text) {
    std::string out = section.empty() ? std::string() : "[" + section + "] ";
    return out + "line " + std::to_string(number) + ": \"" + text + "\": ";
}

// The backslashreplace handler keeps this from failing on the very bytes whose decoding error is
// being reported.
std::string shown_line(const std::string& raw) {
    if (is_ascii(raw)) return clean_line(raw).text;
    return py::bytes(raw).attr("decode")(kFileCodec, "backslashreplace").attr("strip")().cast<std::string>();
}

// Handlers run from specific to general: the pybind11 errors and std::out_of_range all derive from
// std::exception, so its handler must come last. Something thrown that is not a std::exception
// leaves here unchanged, without a place.
[[noreturn]] void rethrow_located(const std::string& place) {
    py::object error;
    try {
        throw;
    } catch (py::error_already_set& e) {
        error = e.value();
    } catch (py::builtin_exception& e) {
        // Setting the error and fetching it back turns the C++ exception into a real Python
        // exception object.
        e.set_error();
        error = py::error_already_set().value();
    } catch (std::out_of_range&) {
        error = py::module_::import("builtins").attr("IndexError")("list index out of range");
    } catch (std::exception& e) {
        error = py::module_::import("builtins").attr("ValueError")(e.what());
    }
    // An error already marked as located comes back untouched, so with nested calls the innermost
    // place is kept and no second prefix is added.
    py::object out = located_helper()(py::str(place), error);
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(out.ptr())), out.ptr());
    throw py::error_already_set();
}

}  // namespace nm::import
