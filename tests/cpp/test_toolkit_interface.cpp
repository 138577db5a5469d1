// The simulation library's C interface on every kind of handle and file:
// nothing crashes, failures give error codes, zero counts and null pointers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "toolkit.h"

namespace fs = std::filesystem;

namespace {

fs::path write_model(const std::string& name, const std::string& text) {
    fs::path p = fs::temp_directory_path() / ("toolkit_iface_" + std::to_string(::getpid()) + "_" + name + ".inp");
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// Every query on the handle gives nothing: zero counts, null pointers, an
// error code wherever an index is asked for.
void expect_empty(uint64_t h, bool known) {
    size_t n = 7, t = 7, s = 7;
    const char* id = "x";
    const size_t* src = reinterpret_cast<const size_t*>(1);
    const double* c = reinterpret_cast<const double*>(1);
    EXPECT_EQ(TK_ServiceArea_GetNodeCount(h, &n) == 0, known);
    EXPECT_EQ(TK_ServiceArea_GetTimeCount(h, &t) == 0, known);
    EXPECT_NE(TK_ServiceArea_GetNodeId(h, 0, &id), 0);
    EXPECT_NE(TK_ServiceArea_GetSourceCount(h, 0, &s), 0);
    EXPECT_NE(TK_ServiceArea_GetSources(h, 0, &src), 0);
    EXPECT_NE(TK_ServiceArea_GetConcentration(h, 0, 0, &c), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(src, nullptr);
    EXPECT_EQ(c, nullptr);
}

const char* kSmall =
    "[JUNCTIONS]\nJ1 0 10\nJ2 0 5\n[RESERVOIRS]\nR 100\n"
    "[PIPES]\nP1 R J1 1000 12 100\nP2 J1 J2 1000 8 100\n[OPTIONS]\nUnits GPM\n[END]\n";

TEST(ToolkitInterface, UnknownAndEndedHandlesGiveNothing) {
    expect_empty(0, false);
    expect_empty(987654321, false);
    fs::path p = write_model("small", kSmall);
    uint64_t h = 0;
    ASSERT_EQ(TK_ServiceArea_Start(p.string().c_str(), &h), 0);
    size_t n = 0;
    EXPECT_EQ(TK_ServiceArea_GetNodeCount(h, &n), 0);
    EXPECT_EQ(n, 3u);
    const char* id = nullptr;
    EXPECT_NE(TK_ServiceArea_GetNodeId(h, 3, &id), 0);  // past the last node
    EXPECT_EQ(id, nullptr);
    EXPECT_EQ(TK_ServiceArea_End(h), 0);
    expect_empty(h, false);
    EXPECT_NE(TK_ServiceArea_End(h), 0);  // ended twice
    EXPECT_NE(TK_ServiceArea_Start(p.string().c_str(), nullptr), 0);
    fs::remove(p);
}

TEST(ToolkitInterface, AnUnbalancedStepThatTheFileLetsContinueIsNoError) {
    // One trial cannot balance this loop; CONTINUE lets the run go on.
    fs::path p = write_model("unbalanced_continue",
                             "[JUNCTIONS]\nJ1 0 10\nJ2 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J1 1000 12 100\n"
                             "P2 J1 J2 1000 6 100\nP3 R J2 3000 8 100\n[OPTIONS]\nTrials 1\nUnbalanced Continue 2\n");
    uint64_t h = 0;
    EXPECT_EQ(TK_ServiceArea_Start(p.string().c_str(), &h), 0);
    size_t n = 0, t = 0;
    EXPECT_EQ(TK_ServiceArea_GetNodeCount(h, &n), 0);
    EXPECT_EQ(TK_ServiceArea_GetTimeCount(h, &t), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(t, 1u);
    EXPECT_EQ(TK_ServiceArea_End(h), 0);
    fs::remove(p);
}

struct BadFile {
    const char* name;
    const char* text;  // nullptr: no file at all
};

class ToolkitBadFile : public ::testing::TestWithParam<BadFile> {};

TEST_P(ToolkitBadFile, StartFailsWithAnEmptyComputation) {
    const BadFile& b = GetParam();
    fs::path p = b.text ? write_model(b.name, b.text) : fs::temp_directory_path() / "toolkit_no_such_file.inp";
    uint64_t h = 0;
    EXPECT_NE(TK_ServiceArea_Start(p.string().c_str(), &h), 0);
    expect_empty(h, true);
    EXPECT_EQ(TK_ServiceArea_End(h), 0);
    expect_empty(h, false);
    if (b.text) fs::remove(p);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ToolkitBadFile,
    ::testing::Values(
        BadFile{"missing", nullptr},
        BadFile{"empty", ""},
        BadFile{"binary", "\x01\x02[\xff\xfe\n\0\0junk"},
        BadFile{"number", "[JUNCTIONS]\nJ1 abc 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J1 1000 12 100\n"},
        BadFile{"unknown_node", "[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J9 1000 12 100\n"},
        BadFile{"no_fixed_head", "[JUNCTIONS]\nJ1 0 10\nJ2 0 -10\n[PIPES]\nP1 J1 J2 1000 12 100\n"},
        BadFile{"floating_part", "[JUNCTIONS]\nJ1 0 10\nJ2 0 5\nJ3 0 1\n[RESERVOIRS]\nR 100\n"
                                 "[PIPES]\nP1 R J1 1000 12 100\nP2 J2 J3 1000 12 100\n"},
        BadFile{"unbalanced_stop", "[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J1 1000 12 100\n"
                                   "[OPTIONS]\nTrials 1\nUnbalanced Stop\n"},
        BadFile{"bad_pump_curve", "[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[PUMPS]\nU R J1 HEAD C\n"
                                  "[CURVES]\nC 100 50\nC 50 60\n"},
        BadFile{"bad_time", "[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J1 1000 12 100\n"
                            "[TIMES]\nDuration 1:xx\n"},
        BadFile{"unclosed_header", "[JUNCTIONS\nJ1 0 10\n"},
        BadFile{"huge_time", "[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J1 1000 12 100\n"
                             "[TIMES]\nDuration 1e300\n"},
        BadFile{"one_point_valve_curve", "[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[VALVES]\nV R J1 12 GPV C\n"
                                         "[CURVES]\nC 10 5\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
