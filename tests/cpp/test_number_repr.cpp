// The number text form against the host's own float repr, over many values.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <cstring>
#include <random>

#include "shared/sqltext.hpp"

namespace py = pybind11;

TEST(NumberText, MatchesHostReprOnRandomDoubles) {
    py::scoped_interpreter host;
    py::object repr = py::module_::import("builtins").attr("repr");
    std::mt19937_64 gen(20261221);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::uniform_int_distribution<int> scale(-30, 30);
    int checked = 0;
    for (int i = 0; i < 20000; ++i) {
        double v;
        if (i % 2) {
            v = unit(gen) * std::pow(10.0, scale(gen));
        } else {  // arbitrary bit patterns cover every exponent and digit count
            uint64_t bits = gen();
            std::memcpy(&v, &bits, sizeof v);
            if (!std::isfinite(v)) continue;
        }
        if (i % 7 == 0) v = std::round(v);  // whole numbers keep ".0"
        ASSERT_EQ(nm::number_text(v), repr(py::float_(v)).cast<std::string>());
        ++checked;
    }
    EXPECT_GT(checked, 15000);
}
