/*
 * Splits a LABELS line in one pass, finding for each token its start, the place from which to look
 * for its end, and that end.
 */
#include "shared/map_lines.hpp"

#include <algorithm>

namespace nm::maplines {

std::vector<std::string> label_tokens(std::string_view line) {
    constexpr std::string_view blanks = " \t\r\n\f\v";
    std::vector<std::string> out;
    for (size_t start = line.find_first_not_of(blanks); start != std::string_view::npos && line[start] != ';';
         start = line.find_first_not_of(blanks, start)) {
        size_t from = start;
        if (line[start] == '"') {
            size_t close = line.find('"', start + 1);
            // Without a closing quote `from` stays at the start, so "A B is cut at its blank like
            // plain tokens.
            if (close != std::string_view::npos) from = close + 1;
        }
        size_t end = std::min(line.find_first_of(blanks, from), line.size());
        out.emplace_back(line.substr(start, end - start));
        start = end;
    }
    return out;
}

}  // namespace nm::maplines
