// Model-file lines: tokens split on white space; a token that begins with ";"
// starts a comment that runs to the end of the line and is never data.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nm {

std::vector<std::string> split_tokens(std::string_view line);

// Token i of a line; a line that is too short raises the host's index error
// with the host's own words, never the standard library's.
const std::string& token_at(const std::vector<std::string>& tokens, size_t i);

}  // namespace nm
