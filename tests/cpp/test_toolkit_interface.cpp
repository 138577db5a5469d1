// The simulation library's C interface on every kind of handle and file:
// nothing crashes, failures give error codes, zero counts and null pointers.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "toolkit.h"

namespace fs = std::filesystem;

namespace {

// The process id in the name keeps test programs running at the same time from writing over each
// other's files; within one program the callers must pass different names. The caller removes the
// file.
fs::path write_model(const std::string& name, const std::string& text) {
    fs::path p = fs::temp_directory_path() / ("toolkit_iface_" + std::to_string(::getpid()) + "_" + name + ".inp");
    // Binary mode writes the line ends just as the text has them. The stream is a temporary that
    // ends with this statement, so the file is flushed and closed before its path reaches the
    // library.
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

// Every query on the handle gives nothing: zero counts, null pointers, an
// error code wherever an index is asked for.
void expect_empty(uint64_t h, bool known) {
    // The outputs start with values that no query here may leave in place, 7 for the counts and
    // non-null for the pointers, so the zeros and nulls checked at the end must have been written
    // by the calls.
    size_t n = 7, t = 7, s = 7;
    const char* id = "x";
    // The address 1 is only a marker to compare with null; nothing reads through it.
    const size_t* src = reinterpret_cast<const size_t*>(1);
    const double* c = reinterpret_cast<const double*>(1);
    // The flag known tells a computation still held from a handle that names none. A failed
    // computation is held until it is ended, so its counts succeed and give 0; for an unknown
    // handle the same calls return an error code, yet must still set the count to 0.
    EXPECT_EQ(TK_ServiceArea_GetNodeCount(h, &n) == 0, known);
    EXPECT_EQ(TK_ServiceArea_GetTimeCount(h, &t) == 0, known);
    // With no nodes and no times even index 0 is past the end, so the four indexed queries must
    // fail whether or not the handle is known.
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

// Two junctions and one reservoir make three nodes, so the valid node indexes are 0 to 2.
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
    // An ended handle must answer just as a number that was never given out, hence false here as
    // for the two numbers at the top.
    expect_empty(h, false);
    EXPECT_NE(TK_ServiceArea_End(h), 0);  // ended twice
    // The file is good, so the error can only come from the null place for the handle.
    EXPECT_NE(TK_ServiceArea_Start(p.string().c_str(), nullptr), 0);
    fs::remove(p);
}

TEST(ToolkitInterface, AnUnbalancedStepThatTheFileLetsContinueIsNoError) {
    // One trial cannot balance this loop; CONTINUE lets the run go on.
    fs::path p = write_model("unbalanced_continue",
                             "[JUNCTIONS]\nJ1 0 10\nJ2 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J1 1000 12 100\n"
                             "P2 J1 J2 1000 6 100\nP3 R J2 3000 8 100\n[OPTIONS]\nTrials 1\nUnbalanced Continue 2\n");
    uint64_t h = 0;
    // The return code is the point of this test: with Unbalanced Stop the same lack of trials
    // gives TK_ERR_SOLVE, as the case unbalanced_stop further down shows.
    EXPECT_EQ(TK_ServiceArea_Start(p.string().c_str(), &h), 0);
    size_t n = 0, t = 0;
    EXPECT_EQ(TK_ServiceArea_GetNodeCount(h, &n), 0);
    EXPECT_EQ(TK_ServiceArea_GetTimeCount(h, &t), 0);
    EXPECT_EQ(n, 3u);
    // The file sets no duration, so the run is the single solution at time 0; it is counted
    // although it did not balance.
    EXPECT_EQ(t, 1u);
    EXPECT_EQ(TK_ServiceArea_End(h), 0);
    fs::remove(p);
}

// Works only for a handle that is still held, since the query itself must return 0. The text is
// copied into a string, so the result can be used after the computation is ended, and a null
// pointer shows up as "(null)" instead of passing for an empty text.
std::string error_of(uint64_t h) {
    const char* text = nullptr;
    EXPECT_EQ(TK_ServiceArea_GetError(h, &text), 0);
    return text ? text : "(null)";
}

TEST(ToolkitInterface, TheErrorTextIsEmptyAfterASuccessfulStartAndNoneForAnUnknownHandle) {
    fs::path p = write_model("ok", kSmall);
    uint64_t h = 0;
    ASSERT_EQ(TK_ServiceArea_Start(p.string().c_str(), &h), 0);
    EXPECT_EQ(error_of(h), "");
    EXPECT_EQ(TK_ServiceArea_End(h), 0);
    const char* text = "x";
    // The handle has just been ended. The text starts non-null, so the check after this call
    // proves that the failing query cleared it.
    EXPECT_EQ(TK_ServiceArea_GetError(h, &text), TK_ERR_HANDLE);
    EXPECT_EQ(text, nullptr);
    // Both arguments are bad here, as h has ended and the pointer is null; the expected code shows
    // that the null pointer is reported ahead of the unknown handle.
    EXPECT_EQ(TK_ServiceArea_GetError(h, nullptr), TK_ERR_ARGUMENT);
    // A refused Start still puts a new handle in h. It holds the reason, which is read next, and
    // it has to be ended like any other.
    EXPECT_EQ(TK_ServiceArea_Start(nullptr, &h), TK_ERR_ARGUMENT);
    EXPECT_NE(error_of(h), "");
    EXPECT_EQ(TK_ServiceArea_End(h), 0);
    fs::remove(p);
}

// One input that Start must refuse or fail to solve. The name serves both as part of the file's
// name and as the name of the test, so it must be unique in the table and made of letters, digits
// and underscores.
struct BadFile {
    const char* name;
    const char* text;  // nullptr: no file at all
    int32_t code;
    const char* reason;  // a part of the error text
};

class ToolkitBadFile : public ::testing::TestWithParam<BadFile> {};

// A computation that failed holds nothing but its reason, until it is ended.
TEST_P(ToolkitBadFile, StartFailsWithItsReasonAndAnEmptyComputation) {
    const BadFile& b = GetParam();
    // With no text nothing is written, and the path names a file that is expected not to exist.
    fs::path p = b.text ? write_model(b.name, b.text) : fs::temp_directory_path() / "toolkit_no_such_file.inp";
    uint64_t h = 0;
    // Start returns the code of the failure and also fills in h, which the following queries
    // depend on.
    EXPECT_EQ(TK_ServiceArea_Start(p.string().c_str(), &h), b.code);
    expect_empty(h, true);
    // Only a part of the text is compared, so a case can leave out the wording around the words it
    // is about.
    EXPECT_NE(error_of(h).find(b.reason), std::string::npos) << error_of(h);
    EXPECT_EQ(TK_ServiceArea_End(h), 0);
    // The same queries as before End, now with false: ending turns a known but empty computation
    // into an unknown handle.
    expect_empty(h, false);
    if (b.text) fs::remove(p);
}

#define NET "[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J1 1000 12 100\n"
// R - P1 - J1 - (P2) - J2 - P3 - J3, P2 with the given lines.
#define BEYOND_P2(p2) "[JUNCTIONS]\nJ1 0 10\nJ2 0 10\nJ3 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J1 1000 12 100\n" \
                      "P3 J2 J3 1000 12 100\n" p2

INSTANTIATE_TEST_SUITE_P(
    Files, ToolkitBadFile,
    ::testing::Values(
        BadFile{"missing", nullptr, TK_ERR_FILE, "cannot open"},
        BadFile{"empty", "", TK_ERR_SOLVE, "the network has no node"},
        BadFile{"binary", "\x01\x02[\xff\xfe\n\0\0junk", TK_ERR_SOLVE, "the network has no node"},
        BadFile{"unclosed_header", "[JUNCTIONS\nJ1 0 10\n", TK_ERR_INPUT, "line 1: \"[JUNCTIONS\": a section name"},
        BadFile{"number", "[JUNCTIONS]\nJ1 abc 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J1 1000 12 100\n", TK_ERR_INPUT,
                "[JUNCTIONS] line 2: \"J1 abc 10\": not a number: abc"},
        BadFile{"undefined_node", "[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J9 1000 12 100\n",
                TK_ERR_INPUT, "[PIPES] line 6: \"P1 R J9 1000 12 100\": undefined node J9"},
        BadFile{"undefined_link", NET "[STATUS]\n  P9   Closed ; shut\n", TK_ERR_INPUT,
                "[STATUS] line 8: \"P9 Closed\": undefined link P9"},
        BadFile{"undefined_pattern", NET "[DEMANDS]\nJ1 5 D\n", TK_ERR_INPUT, "[DEMANDS] line 8: \"J1 5 D\": undefined pattern D"},
        BadFile{"undefined_demand_node", NET "[DEMANDS]\nMULTIPLY 5\n", TK_ERR_INPUT, "undefined node MULTIPLY"},
        BadFile{"duplicate_id", NET "[JUNCTIONS]\nJ1 0 0\n", TK_ERR_INPUT, "[JUNCTIONS] line 8: \"J1 0 0\": duplicate node J1"},
        BadFile{"number_for_a_pump_keyword",
                "[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[PUMPS]\nU R J1 233.0 174.0 2000.0\n",
                TK_ERR_INPUT, "[PUMPS] line 6: \"U R J1 233.0 174.0 2000.0\": unknown pump keyword 233.0"},
        BadFile{"tank_of_five_words", NET "[TANKS]\nT 10 2 0 20\n[PIPES]\nP2 J1 T 100 12 100\n", TK_ERR_INPUT,
                "[TANKS] line 8: \"T 10 2 0 20\": a tank needs its elevation, levels and diameter"},
        BadFile{"reservoir_of_its_id_alone", NET "[RESERVOIRS]\nR2\n", TK_ERR_INPUT,
                "[RESERVOIRS] line 8: \"R2\": a reservoir needs a head"},
        BadFile{"pump_without_curve_or_power", "[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[PUMPS]\n70 R J1 4.52\n",
                TK_ERR_INPUT, "[PUMPS] line 6: \"70 R J1 4.52\": pump 70 has neither head curve nor power"},
        BadFile{"bad_pump_curve", "[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[PUMPS]\nU R J1 HEAD C\n"
                                  "[CURVES]\nC 100 50\nC 50 60\n",
                TK_ERR_INPUT, "pump U has an invalid head curve"},
        BadFile{"one_point_valve_curve", "[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[VALVES]\nV R J1 12 GPV C\n"
                                         "[CURVES]\nC 10 5\n",
                TK_ERR_INPUT, "valve V needs a head-loss curve of two points or more"},
        BadFile{"bad_time", NET "[TIMES]\nDuration 1:xx\n", TK_ERR_INPUT, "[TIMES] line 8: \"Duration 1:xx\": bad time"},
        BadFile{"huge_time", NET "[TIMES]\nDuration 1e300\n", TK_ERR_INPUT, "\"Duration 1e300\": time out of range"},
        BadFile{"bad_clock_time", "[TITLE]\nclock\n\n[JUNCTIONS]\nJ1 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R J1 1000 12 100\n"
                                  "[TIMES]\nDuration 0\nStart ClockTime 25:00\n",
                TK_ERR_INPUT, "[TIMES] line 12: \"Start ClockTime 25:00\": bad clock time"},
        BadFile{"afternoon_hour_past_twelve", NET "[TIMES]\nStart ClockTime 18 PM\n", TK_ERR_INPUT,
                "\"Start ClockTime 18 PM\": bad clock time"},
        BadFile{"unknown_units", NET "[OPTIONS]\nUnits GALLONS\n", TK_ERR_INPUT,
                "[OPTIONS] line 8: \"Units GALLONS\": unknown flow units GALLONS"},
        BadFile{"control_condition", NET "[CONTROLS]\nLINK P1 CLOSED IF NODE J1 OVER 10\n", TK_ERR_INPUT,
                "[CONTROLS] line 8: \"LINK P1 CLOSED IF NODE J1 OVER 10\": a control condition must be ABOVE or BELOW"},
        BadFile{"rule_time_unit", NET "[RULES]\nRULE 74\nIF SYSTEM TIME >= 16.367 \";\"\nTHEN PIPE P1 STATUS IS OPEN\n",
                TK_ERR_INPUT, "[RULES] line 9: \"IF SYSTEM TIME >= 16.367 ;\": unknown time unit ;"},
        BadFile{"rule_without_action", NET "[RULES]\nRULE A\nIF SYSTEM TIME >= 1\n", TK_ERR_INPUT,
                "[RULES] line 8: rule A has no THEN"},
        BadFile{"no_fixed_head", "[JUNCTIONS]\nJ1 0 10\nJ2 0 -10\n[PIPES]\nP1 J1 J2 1000 12 100\n", TK_ERR_SOLVE,
                "the network has no reservoir or tank"},
        BadFile{"floating_part", "[JUNCTIONS]\nJ1 0 10\nJ2 0 5\nJ3 0 1\n[RESERVOIRS]\nR 100\n"
                                 "[PIPES]\nP1 R J1 1000 12 100\nP2 J2 J3 1000 12 100\n",
                TK_ERR_SOLVE, "junction J2 is not connected to any reservoir or tank"},
        // Not a part without a fixed head: a value no network holds.
        BadFile{"demand_out_of_range", "[JUNCTIONS]\nJ1 0 1e30\nJ2 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\n"
                                       "P1 R J1 1000 12 100\nP2 J1 J2 1000 12 100\n",
                TK_ERR_SOLVE, "the network's equations could not be solved: the demand of junction J1 is out of range "
                              "(1e+30) at 0:00:00"},
        // J2 and J3 tied to the rest through one link of a value no network
        // holds: the link and its value are named, not the junction whose
        // pivot fails.
        BadFile{"pipe_roughness_out_of_range", BEYOND_P2("P2 J1 J2 1000 12 1e-30\n"), TK_ERR_SOLVE,
                "could not be solved: the roughness of pipe P2 is out of range (1e-30) at 0:00:00"},
        BadFile{"pipe_diameter_out_of_range", BEYOND_P2("P2 J1 J2 1000 1e-30 100\n"), TK_ERR_SOLVE,
                "the diameter of pipe P2 is out of range (1e-30)"},
        BadFile{"pipe_length_out_of_range", BEYOND_P2("P2 J1 J2 1e30 12 100\n"), TK_ERR_SOLVE,
                "the length of pipe P2 is out of range (1e+30)"},
        BadFile{"pipe_minor_loss_out_of_range", BEYOND_P2("P2 J1 J2 1000 12 100 1e30\n"), TK_ERR_SOLVE,
                "the minor loss of pipe P2 is out of range (1e+30)"},
        BadFile{"si_pipe_diameter_out_of_range", BEYOND_P2("P2 J1 J2 1000 2e-30 100\n[OPTIONS]\nUnits LPS\n"), TK_ERR_SOLVE,
                "the diameter of pipe P2 is out of range (2e-30)"},
        BadFile{"pump_curve_out_of_range", BEYOND_P2("[PUMPS]\nP2 J1 J2 HEAD C\n[CURVES]\nC 100 1e30\n"), TK_ERR_SOLVE,
                "the head curve C of pump P2 is out of range (1e+30)"},
        BadFile{"valve_setting_out_of_range", BEYOND_P2("[VALVES]\nP2 J1 J2 12 TCV 1e30\n"), TK_ERR_SOLVE,
                "the setting of valve P2 is out of range (1e+30)"},
        // A value that lowers a link's resistance far below any network's
        // (P4, where given, closes the loop), or a setting beyond any
        // network's: the link whose value it is, not the first whose flow
        // runs out of range, nor the one lost beside it.
        BadFile{"dw_pipe_diameter_too_large",
                BEYOND_P2("P2 J1 J2 1000 1e30 0.1\nP4 J3 J1 1000 12 100\n[OPTIONS]\nHeadloss D-W\n"), TK_ERR_SOLVE,
                "could not be solved: the diameter of pipe P2 is out of range (1e+30) at 0:00:00"},
        BadFile{"pump_power_too_small", BEYOND_P2("P4 J3 J1 1000 12 100\n[PUMPS]\nP2 J1 J2 POWER 1e-30\n"), TK_ERR_SOLVE,
                "the power of pump P2 is out of range (1e-30)"},
        BadFile{"fcv_setting_out_of_range", BEYOND_P2("[VALVES]\nP2 J1 J2 12 FCV 1e30\n"), TK_ERR_SOLVE,
                "the setting of valve P2 is out of range (1e+30)"},
        BadFile{"si_prv_setting_out_of_range",
                BEYOND_P2("P4 J3 J1 1000 12 100\n[VALVES]\nP2 J1 J2 12 PRV -2e30\n[OPTIONS]\nUnits LPS\n"), TK_ERR_SOLVE,
                "the setting of valve P2 is out of range (-2e+30)"},
        BadFile{"unbalanced_stop", NET "[OPTIONS]\nTrials 1\nUnbalanced Stop\n", TK_ERR_SOLVE,
                "the hydraulic equations did not converge at 0:00:00 after 1 trial"},
        // Balanced in two trials until the loop opens at 1 h.
        BadFile{"unbalanced_later", NET "[JUNCTIONS]\nJ2 0 10\n[PIPES]\nP2 J1 J2 1000 6 100\nP3 R J2 3000 8 100 CLOSED\n"
                                    "[CONTROLS]\nLINK P3 OPEN AT TIME 1\n[TIMES]\nDuration 2:00\n"
                                    "[OPTIONS]\nTrials 2\nUnbalanced Stop\n",
                TK_ERR_SOLVE, "the hydraulic equations did not converge at 1:00:00 after 2 trials"}),
    [](const auto& info) { return std::string(info.param.name); });

#undef NET
#undef BEYOND_P2

// The files of the corpus's cases folder, refused or stopped each as that
// folder's README says; every file of the folder has its line here.
struct CaseFile {
    // The file's name without .inp; the path, the folder check and the test's name are all made
    // from it.
    const char* name;
    int32_t code;
    const char* reason;  // a part of the error text; for a file solved: ""
    std::size_t steps;   // of a file solved
};

// The order of the entries does not matter, as the folder check sorts both lists. A reason may
// stop short of the full message, as the wolf entries do after 233.0.
const CaseFile kCaseFiles[] = {
    // Unknown section names are read past and what was read is solved.
    {"13_Morley", TK_OK, "", 673},
    {"BELL_CL1", TK_OK, "", 36},
    {"4_Alvisi", TK_ERR_INPUT, "[RULES] line 1471: \"if system time >= 16.367 ;\": unknown time unit ;", 0},
    {"anytown-exeter", TK_ERR_INPUT, "[TIMES] line 160: \"Start ClockTime 18 PM\": bad clock time", 0},
    {"exnet", TK_ERR_INPUT, "[TIMES] line 4439: \"Start ClockTime 20 PM\": bad clock time", 0},
    {"bocika-output", TK_ERR_INPUT, "[PUMPS] line 4151: \"5001 9002 9017 233.0 174.0 2000.0 137.8 2400.0\": unknown pump keyword 233.0",
     0},
    {"wolf-initial-fig", TK_ERR_INPUT, "[PUMPS] line 3780: \"5001 9002 9017 233.0", 0},
    {"wolf-modified-fig", TK_ERR_INPUT, "[PUMPS] line 4155: \"5001 9002 9017 233.0", 0},
    {"wolf-output-fig", TK_ERR_INPUT, "[PUMPS] line 4151: \"5001 9002 9017 233.0", 0},
    {"OBCL-1", TK_ERR_INPUT, "[PUMPS] line 590: \"2359 6 8 45.00 39.00 330.00 23.00 550.00 550.00\": unknown pump keyword 45.00",
     0},
    {"simplenet_collect", TK_ERR_INPUT, "[STATUS] line 36: \"10 Closed\": undefined link 10", 0},
    {"GOY", TK_ERR_INPUT, "[PUMPS] line 81: \"70 30 1 4.52\": pump 70 has neither head curve nor power", 0},
    // The README's stop is at 1:43:51; this library stops later, at an intermediate time of its own.
    {"Richmond_standard", TK_ERR_SOLVE, "the hydraulic equations did not converge at ", 0},
    {"BWSN_Network_2", TK_ERR_SOLVE, "the hydraulic equations did not converge at 27:00:00 after 200 trials", 0},
};

// TOOLKIT_DATA_DIR is not defined in the code here, so the build has to supply it.
const fs::path kCases = fs::path(TOOLKIT_DATA_DIR) / "corpus" / "cases";

TEST(ToolkitCaseFiles, EveryFileOfTheFolderIsListed) {
    // A directory is read in no fixed order, so both lists are sorted before they are compared. As
    // lists and not sets they also differ when an entry appears twice in the table. If the folder
    // is missing, directory_iterator throws and the test fails.
    std::vector<std::string> files, listed;
    for (const auto& e : fs::directory_iterator(kCases))
        if (e.path().extension() == ".inp") files.push_back(e.path().stem().string());
    for (const CaseFile& c : kCaseFiles) listed.push_back(c.name);
    std::sort(files.begin(), files.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(files, listed);
}

class ToolkitCaseFile : public ::testing::TestWithParam<CaseFile> {};

TEST_P(ToolkitCaseFile, RefusedOrStoppedWithItsReason) {
    const CaseFile& c = GetParam();
    uint64_t h = 0;
    // The code is kept and compared only after End, because a failed Start also leaves a
    // computation to be ended.
    const int32_t rc = TK_ServiceArea_Start((kCases / (std::string(c.name) + ".inp")).string().c_str(), &h);
    size_t steps = 0;
    // For a failed computation this gives 0, the steps its table entry expects.
    TK_ServiceArea_GetTimeCount(h, &steps);
    // The text has to be taken before End, after which the handle is unknown and error_of would
    // fail.
    const std::string error = error_of(h);
    EXPECT_EQ(TK_ServiceArea_End(h), 0);
    EXPECT_EQ(rc, c.code) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    // A run that stops part of the way keeps none of its steps: BWSN_Network_2 fails at 27:00:00
    // and still must count 0.
    EXPECT_EQ(steps, c.steps);
    if (rc != TK_OK) expect_empty(h, false);
}

// GoogleTest allows no hyphen in a test name, so wolf-initial-fig runs as wolf_initial_fig. Two
// files whose names differ only in a hyphen against an underscore would get the same test name,
// which GoogleTest refuses.
INSTANTIATE_TEST_SUITE_P(Folder, ToolkitCaseFile, ::testing::ValuesIn(kCaseFiles), [](const auto& info) {
    std::string name = info.param.name;
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
});

}  // namespace
