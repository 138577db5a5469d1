/*
 * Checks how label_tokens splits a line at blanks and tabs: a quoted label stays one token with
 * its quotes and inner blanks, an unclosed quote joins nothing, and a semicolon starts a comment
 * only where a token would begin, not inside one.
 */
#include <gtest/gtest.h>

#include "shared/map_lines.hpp"

using Tokens = std::vector<std::string>;

TEST(LabelTokens, QuotedLabelsAndComments) {
    struct Case { const char* line; Tokens tokens; };
    const Case cases[] = {
        {"6.99 73.63 \"Source 1\"", {"6.99", "73.63", "\"Source 1\""}},
        {"  1 2 \"a  b\" J1 ;note", {"1", "2", "\"a  b\"", "J1"}},
        {"1 2 \"semi;colon\" N", {"1", "2", "\"semi;colon\"", "N"}},
        {"1 2 \"x y\"z\tN", {"1", "2", "\"x y\"z", "N"}},
        {"10 20 Pump1 ;main pump", {"10", "20", "Pump1"}},
        {"10 20 Pump1;not-a-comment J1", {"10", "20", "Pump1;not-a-comment", "J1"}},
        {"1 2 \"open J1", {"1", "2", "\"open", "J1"}},
        {"1 2 \"\" J1", {"1", "2", "\"\"", "J1"}},
        {";only a comment", {}},
        {"   ", {}},
        {"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(nm::maplines::label_tokens(c.line), c.tokens) << c.line;
}
