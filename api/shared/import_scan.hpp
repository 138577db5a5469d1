// Reading a model file: its lines (decoded and stripped), their tokens, the
// first scan that finds where each section starts, and the located form of an
// error raised while a line is read ("[SECTION] line N: "<line>": ...").
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "shared/lines.hpp"

namespace py = pybind11;

namespace nm::import {

// Model files are GB18030 text: byte-identical to GBK on every character GBK
// can encode, and able to hold every other character as well.
extern const char* const kFileCodec;

bool is_ascii(std::string_view s);

// One line of the model file: decoded to UTF-8 and stripped at both ends.
struct Line {
    std::string text;
    bool ascii = true;  // ASCII lines are split and stripped here; others by the host's str rules
};

// Decodes and strips one raw line; bytes that are not model-file text raise
// the host's UnicodeDecodeError.
Line clean_line(const std::string& raw);
// Tokens split at runs of white space (the host's str.split()).
std::vector<std::string> tokens(const Line& line);
// The tokens up to one that begins with ";" (a comment).
std::vector<std::string> data_tokens(const Line& line);
std::string upper(const std::string& s);

// Lines of a model file read through the host's binary file, with the byte
// position of the next line and the 1-based number of the last line read;
// "\n", "\r\n" and a lone "\r" each end a line.
class LineReader {
public:
    explicit LineReader(const std::string& path);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    long long pos() const { return base_ + static_cast<long long>(at_); }
    long long number() const { return number_; }
    // Moves to byte position `p`, the start of line `number` + 1.
    void seek(long long p, long long number);
    bool next(std::string& line);

private:
    bool fill();

    py::object file_;
    std::string buf_;
    size_t at_ = 0;
    long long base_ = 0;
    long long number_ = 0;
    bool eof_ = false;
};

// Where a section's body starts: the byte position after its header line and
// the number of the header line.
struct Start {
    long long pos;
    long long line;
};

struct Scan {
    std::vector<std::pair<std::string, std::vector<Start>>> offset;  // in order of first occurrence
    std::unordered_set<std::string> demand_ids;                      // junctions named in [DEMANDS]
    bool demand_outside = false;

    const std::vector<Start>* starts(const std::string& word) const;
};

// The first scan: every line decoded, the start of every recognised header
// recorded. `words` are the header words; `demands` the word of the demand section.
Scan first_scan(const std::string& inp, const std::vector<std::string>& words, const std::string& demands);
// The header word that a stripped line starting with "[" names, if any.
const std::string* header_of(const std::string& line, const std::vector<std::string>& words);

// The place of a line: `[SECTION] line N: "<line>": ` (no section part before
// the first header).
std::string where(const std::string& section, long long number, const std::string& text);
// The decoded text of a raw line for a message, undecodable bytes escaped.
std::string shown_line(const std::string& raw);

// Called inside a catch block: raises the error being handled again, of the
// same host type, its message led by `place`. Text of the C++ library never
// reaches the message: an out-of-range access is the host's IndexError
// "list index out of range".
[[noreturn]] void rethrow_located(const std::string& place);

// Runs `f`; any error it raises comes out located at `place()`.
template <class F, class P>
auto located(F&& f, P&& place) -> decltype(f()) {
    try {
        return f();
    } catch (...) {
        rethrow_located(place());
    }
}

}  // namespace nm::import
