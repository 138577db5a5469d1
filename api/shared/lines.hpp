// Model-file lines: tokens split on white space; a token that begins with ";"
// starts a comment that runs to the end of the line and is never data.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nm {

std::vector<std::string> split_tokens(std::string_view line);

}  // namespace nm
