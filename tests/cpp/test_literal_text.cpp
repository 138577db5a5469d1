// Record-list texts that need no reading back, against the host's own
// ast.literal_eval and repr: a text taken as repr's own must be one, and the
// common record forms must be taken.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "shared/literal_text.hpp"

namespace py = pybind11;

namespace {

// Whether the host reads `text` as a list whose repr is `text` again.
bool host_round_trip(const std::string& text) {
    try {
        py::object value = py::module_::import("ast").attr("literal_eval")(py::str(text));
        // The type check is needed because other literals round-trip too, such as (1, 2). The text
        // [1.50] is read as [1.5], whose repr differs, so it gives false; a text that literal_eval
        // rejects ends in the catch.
        return py::isinstance<py::list>(value) && py::repr(value).cast<std::string>() == text;
    } catch (py::error_already_set&) {
        return false;
    }
}

struct Case {
    const char* text;
    bool taken;  // is_list_repr: the scan vouches for it
};

}  // namespace

TEST(LiteralText, ListReprTextsAgainstTheHost) {
    // Must stand before the first Python object, so that it is also destroyed after the last one.
    py::scoped_interpreter host;
    const std::vector<Case> cases = {
        // records as the zone and node executors write them
        {"[]", true},
        {"[{'operation': 'add', 'type': 'service_area', 'id': 'SA_R1_0', 'boundary': [(1.5, -2.0), (3.25, 1e-05), "
         "(1.5, -2.0)], 'time_index': 0, 'source': 'R1', 'nodes': ['J1', \"J'2\", 'J\"3']}]",
         true},
        {"[{'a': None, 'b': True, 'c': False, 'd': (), 'e': (1,), 'f': (1, 2), 'g': {}, 'h': [[]]}]", true},
        {"[1e+16, 1e-05, 0.0001, 123456789012345.0, -0.0, 0.1, 5e-324, 1.7976931348623157e+308]", true},
        {"[0, -1, 12345678901234567890]", true},
        {"['Zürich', 'μ', '水']", true},
        // not repr's own text, or not a list: left to the parser
        {"[1.50]", false},
        {"[1e5]", false},
        {"[1E+16]", false},
        {"[-0]", false},
        {"[007]", false},
        {"[+1]", false},
        {"[1,2]", false},
        {"[ 1]", false},
        {"[1, ]", false},
        {"['a\\'b']", false},
        {"[\"ab\"]", false},
        {"['a\\nb']", false},
        {"['a\\\\b']", false},
        {"[{'k': 1, 'k': 2}]", false},
        {"[{1: 'a'}]", false},
        {"[{'a', 'b'}]", false},
        {"[(1)]", false},
        {"[inf]", false},
        {"[nan]", false},
        {"[b'x']", false},
        {"[1j]", false},
        {"[None", false},
        {"[]]", false},
        {"()", false},
        {"{'a': 1}", false},
        {"", false},
        {"['\xff']", false},
    };
    for (const Case& c : cases) {
        bool taken = nm::literal::is_list_repr(c.text);
        EXPECT_EQ(taken, c.taken) << c.text;
        // The host is asked only about texts the scan took, because a refusal just leaves the text
        // to the parser. The case with a backslash-n escape shows this: it is repr's own text, yet
        // the scan refuses it.
        if (taken) EXPECT_TRUE(host_round_trip(c.text)) << c.text;
    }

    // Every double in repr's digits is taken; other spellings of it are not.
    std::mt19937_64 gen(20261228);
    py::object repr = py::module_::import("builtins").attr("repr");
    for (int i = 0; i < 5000; ++i) {
        // Random bits spread over all exponents, so very small and very large values come up as
        // often as those near 1.
        uint64_t bits = gen();
        double v;
        std::memcpy(&v, &bits, sizeof v);
        // inf and nan have names as their repr, which are not literals.
        if (!std::isfinite(v)) continue;
        std::string text = "[" + repr(py::float_(v)).cast<std::string>() + "]";
        ASSERT_TRUE(nm::literal::is_list_repr(text)) << text;
        // This format writes 18 significant digits where repr needs at most 17: 0.5 becomes
        // 5.00000000000000000e-01, which the host gives back as 0.5. The expected answer is still
        // taken from the host.
        std::string other = "[" + py::str(py::module_::import("builtins").attr("format")(v, ".17e")).cast<std::string>() + "]";
        ASSERT_EQ(nm::literal::is_list_repr(other), host_round_trip(other)) << other;
    }
}

TEST(LiteralText, ItemsTextAsTheParserGivesIt) {
    py::scoped_interpreter host;
    // These texts need not be repr's own, and the result must be in repr's form: the third gives
    // 1.5, 'aA', {'k': 2} and the fourth gives 1.
    for (const char* text : {"[]", "[1, 'a']", "[1.50, 'a\\x41', {'k': 1, 'k': 2}]", "[ (1) ,]"}) {
        py::object value = py::module_::import("ast").attr("literal_eval")(py::str(text));
        std::string again = py::repr(value).cast<std::string>();
        // Drops the outer brackets; for [] this is substr(1, 0), the empty text.
        EXPECT_EQ(nm::literal::list_items_text(text, "redo_cs"), again.substr(1, again.size() - 2)) << text;
    }
    try {
        nm::literal::list_items_text("(1, 2)", "undo_cs");
        ADD_FAILURE() << "a tuple text was taken as a list";
    } catch (py::value_error& e) {
        EXPECT_STREQ(e.what(), "undo_cs does not hold a list");
    }
}

TEST(LiteralText, ValuesThatReadBack) {
    py::scoped_interpreter host;
    py::dict scope;
    // Instances of these classes can print like plain values: S('a') has the repr 'a' and R() the
    // repr 1, so reading the text back would silently change their type.
    py::exec("class S(str): pass\nclass L(list): pass\nclass R:\n    def __repr__(self): return '1'\n", scope);
    struct Value {
        const char* expression;
        bool reads_back;
    };
    // False does not say that the host fails: literal_eval reads sets, bytes and complex numbers,
    // but reads_back refuses them.
    const std::vector<Value> values = {
        {"[{'id': 'J1', 'x': 1.5, 'n': -3, 'on': True, 'tag': None, 'pts': [(0.1, 2e-300)]}]", true},
        {"[(), {}, [[[]]], 10**50]", true},
        {"[float('nan')]", false},
        {"[float('inf')]", false},
        {"[{1, 2}]", false},
        {"[S('a')]", false},
        {"[L()]", false},
        {"L([1])", false},
        {"[R()]", false},
        {"[b'x']", false},
        {"[1j]", false},
    };
    for (const Value& v : values) {
        py::object value = py::eval(v.expression, scope);
        bool back = nm::literal::reads_back(value);
        EXPECT_EQ(back, v.reads_back) << v.expression;
        if (back) {
            py::object again = py::module_::import("ast").attr("literal_eval")(py::repr(value));
            EXPECT_TRUE(again.equal(value)) << v.expression;
        }
    }
    py::list deep;
    // Copying a py::list copies a reference, not the items, so at can walk inward while deep keeps
    // the outermost list. After the loop 101 lists are nested.
    py::list at = deep;
    for (int i = 0; i < 100; ++i) {
        py::list inner;
        at.append(inner);
        at = inner;
    }
    EXPECT_FALSE(nm::literal::reads_back(deep));  // left to the parser, which has its own depth limit
}
