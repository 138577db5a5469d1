// Model-file lines of the map sections beyond plain white-space tokens.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace nm::maplines {

// Tokens of a LABELS line. As split_tokens, with one addition: a token that
// begins with a double quote and has a closing one later on the line runs to
// that closing quote (blanks and ";" inside it kept), and on to the next white
// space; the quotes stay part of the token. A token that begins with ";"
// outside quotes starts a comment that runs to the end of the line.
//   6.99 73.63 "Source 1" J1 ;note  ->  6.99 | 73.63 | "Source 1" | J1
std::vector<std::string> label_tokens(std::string_view line);

}  // namespace nm::maplines
