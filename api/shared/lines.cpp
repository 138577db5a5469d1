/*
 * Cuts a model-file line into white-space tokens and hands them out by index, turning a line that
 * is too short into the host's IndexError instead of a read past the end.
 */
#include "shared/lines.hpp"

#include <pybind11/pybind11.h>

namespace nm {

namespace {
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
}  // namespace

std::vector<std::string> split_tokens(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0, n = line.size();
    while (i < n) {
        while (i < n && is_space(line[i])) ++i;
        // Only a ";" at the start of a token ends the line: "J1 5 ;x" gives J1 and 5, but "J1;x"
        // stays one token.
        if (i >= n || line[i] == ';') break;
        size_t start = i;
        while (i < n && !is_space(line[i])) ++i;
        out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

void throw_missing_token(std::string_view kind, std::string_view field) {
    bool vowel = !kind.empty() && std::string_view("aeiou").find(kind.front()) != std::string_view::npos;
    throw pybind11::index_error(std::string(vowel ? "an " : "a ") + std::string(kind) + " line has no " +
                                std::string(field) + " (list index out of range)");
}

// The result refers into `tokens`, so it is valid only while that vector lives unchanged.
const std::string& token_at(const std::vector<std::string>& tokens, size_t i, std::string_view kind,
                            std::string_view field) {
    if (i >= tokens.size()) throw_missing_token(kind, field);
    return tokens[i];
}

}  // namespace nm
