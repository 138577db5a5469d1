// Model-file lines: tokens split on white space; a token that begins with ";"
// starts a comment that runs to the end of the line and is never data.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nm {

std::vector<std::string> split_tokens(std::string_view line);

// Token i of a `kind` line, its field `field`; a line that is too short raises
// the host's IndexError naming what is missing, in the host's own words:
// token_at(t, 3, "pipe", "length") -> "a pipe line has no length (list index out of range)".
const std::string& token_at(const std::vector<std::string>& tokens, size_t i, std::string_view kind,
                            std::string_view field);
// That IndexError, for a reader that checks the number of tokens before it reads them.
[[noreturn]] void throw_missing_token(std::string_view kind, std::string_view field);

}  // namespace nm
