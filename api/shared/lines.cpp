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
        if (i >= n || line[i] == ';') break;
        size_t start = i;
        while (i < n && !is_space(line[i])) ++i;
        out.emplace_back(line.substr(start, i - start));
    }
    return out;
}

const std::string& token_at(const std::vector<std::string>& tokens, size_t i) {
    if (i >= tokens.size()) throw pybind11::index_error("list index out of range");
    return tokens[i];
}

}  // namespace nm
