/*
 * Checks text helpers in three parts: doubles are written as the host's repr writes them, SQL
 * strings and identifiers are quoted, and input lines are cut into tokens up to a comment; the
 * tests share no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "shared/sqltext.hpp"

TEST(NumberText, FollowsTheHostReprLayout) {
    struct Case { double v; const char* text; };
    // The cases sit on both sides of each switch to an exponent: 0.0001 stays plain and 1e-05 does
    // not, 9999999999999998.0 stays plain and 1e+16 does not.
    const Case cases[] = {
        {10.0, "10.0"}, {1e-05, "1e-05"}, {1e+16, "1e+16"}, {100000.0, "100000.0"}, {-0.0, "-0.0"},
        {0.1 + 0.2, "0.30000000000000004"}, {0.0001, "0.0001"}, {0.00012, "0.00012"}, {1.5e-07, "1.5e-07"},
        {123456789012345.6, "123456789012345.6"}, {9999999999999998.0, "9999999999999998.0"},
        {1.2345678901234568e+17, "1.2345678901234568e+17"}, {1e100, "1e+100"}, {5e-324, "5e-324"},
        {-2.5, "-2.5"}, {0.0, "0.0"}, {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) EXPECT_EQ(nm::number_text(c.v), c.text) << c.text;
}

TEST(NumberText, RefusesNonFinite) {
    EXPECT_THROW(nm::number_text(std::numeric_limits<double>::infinity()), pybind11::value_error);
    EXPECT_THROW(nm::number_text(std::nan("")), pybind11::value_error);
}

TEST(SqlText, QuotesLiteralsAndIdentifiers) {
    EXPECT_EQ(nm::sql_literal("it's"), "'it''s'");
    EXPECT_EQ(nm::sql_literal(""), "''");
    EXPECT_EQ(nm::sql_ident("My \"db\""), "\"My \"\"db\"\"\"");
    // The length 3 keeps the zero byte; without it the string would end after a.
    EXPECT_THROW(nm::sql_literal(std::string("a\0b", 3)), pybind11::value_error);
}

#include "shared/lines.hpp"

TEST(Lines, CommentTokenEndsTheData) {
    using V = std::vector<std::string>;
    EXPECT_EQ(nm::split_tokens("  J1\t10.0  20 ;main pump"), (V{"J1", "10.0", "20"}));
    EXPECT_EQ(nm::split_tokens(";whole line"), V{});
    EXPECT_EQ(nm::split_tokens("P1 1.0 ;peak"), (V{"P1", "1.0"}));
    // A semicolon inside a token is data; only one that begins a token starts a comment.
    EXPECT_EQ(nm::split_tokens("a;b c"), (V{"a;b", "c"}));
}
