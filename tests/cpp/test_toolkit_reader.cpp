// The model reader on the forms real files hold: numbers as they are written,
// 12-hour clock times, simple controls by position, DISABLED controls and
// rules, SI units and the step the run takes.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <string>

#include "model_reader.hpp"
#include "simulation.hpp"

namespace {

const std::string kTwoPipes =
    "[JUNCTIONS]\nJ 0 10\n[RESERVOIRS]\nR 100\nS 100\n[TANKS]\nT-3 0 5 0 20 1000\n"
    "[PIPES]\nP R J 10 12 100\nQ S J 10 12 100\nW J T-3 10 12 100\n[PUMPS]\nP1 S T-3 HEAD C\n[CURVES]\nC 100 50\n";

// Every spelling of a number is read as the nearest double, the same whether
// it is a short decimal or takes an exponent or more digits; what is no
// number is refused.
TEST(ToolkitReader, NumbersAreTheNearestDouble) {
    for (const char* text : {"0", "-0", "+2", "7.", ".5", "-.5", "007.250", "0.1", "2.675", "-12.375",
                             "123456789012345", "1234567890123456", "0.1234567890123456789", "1.5e3", "-2E-2",
                             "0.0000000000000000000001", "0.00000000000000000000001", "5e-324"}) {
        const auto net = tk::read_model_text("[JUNCTIONS]\nJ " + std::string(text) + "\n[RESERVOIRS]\nR 100\n");
        const char* b = text[0] == '+' ? text + 1 : text;
        double want = 0;
        std::from_chars(b, b + std::strlen(b), want);
        EXPECT_EQ(std::memcmp(&net.nodes[0].elev, &want, sizeof want), 0) << text << ": " << net.nodes[0].elev;
    }
    for (const char* text : {"-", ".", "1.2.3", "1-2", "--1", "1e", "inf", "nan", "1e400", "12a"})
        EXPECT_THROW(tk::read_model_text("[JUNCTIONS]\nJ " + std::string(text) + "\n[RESERVOIRS]\nR 100\n"),
                     tk::InputError)
            << text;
}

TEST(ToolkitReader, TwelveHourClockTimeWithHourZero) {
    for (auto [start, seconds] : {std::pair{"0 am", 0L}, {"00:00:00 AM", 0L}, {"0:30 PM", 45000L},
                                  {"12 AM", 0L}, {"12:00 PM", 43200L}, {"11:59 pm", 86340L}}) {
        auto net = tk::read_model_text(kTwoPipes + "[TIMES]\nStart ClockTime " + start + "\n");
        EXPECT_EQ(net.times.start_clock, seconds) << start;
    }
    for (const char* start : {"13 AM", "18 PM", "25:00"})
        EXPECT_THROW(tk::read_model_text(kTwoPipes + "[TIMES]\nStart ClockTime " + start + "\n"), tk::InputError)
            << start;
}

TEST(ToolkitReader, SimpleControlsReadByPosition) {
    // The first and the fifth word are read past, whatever they are.
    auto net = tk::read_model_text(kTwoPipes +
                                   "[CONTROLS]\nPump P1 Open IF Tank T-3 Below 10\nLINK P1 OPEN IF NODE T-3 BELOW 10\n"
                                   "Pipe P Closed IF Junction J Above 20\nx P CLOSED IF y J ABOVE 20\n"
                                   "Pipe Q Closed AT TIME 3\nlink Q closed at clocktime 2 PM\n");
    ASSERT_EQ(net.controls.size(), 6u);
    for (std::size_t i : {0u, 2u}) {
        const tk::Control &a = net.controls[i], &b = net.controls[i + 1];
        EXPECT_EQ(a.kind, b.kind) << i;
        EXPECT_EQ(a.link, b.link) << i;
        EXPECT_EQ(a.node, b.node) << i;
        EXPECT_EQ(a.grade, b.grade) << i;
        EXPECT_EQ(a.status, b.status) << i;
    }
    EXPECT_EQ(net.controls[0].kind, tk::Control::Low);
    EXPECT_EQ(net.controls[0].link, 3u);
    EXPECT_EQ(net.controls[0].node, 3u);
    EXPECT_EQ(net.controls[0].grade, 10);
    EXPECT_EQ(net.controls[2].grade, 20 / 0.4333);  // a junction's pressure
    EXPECT_EQ(net.controls[4].kind, tk::Control::Timer);
    EXPECT_EQ(net.controls[4].time, 3 * 3600);
    EXPECT_EQ(net.controls[5].kind, tk::Control::Clock);
    EXPECT_EQ(net.controls[5].time, 14 * 3600);
}

TEST(ToolkitReader, DisabledControlsAndRulesAreReadAndNeverApplied) {
    const std::string text =
        kTwoPipes + "[CONTROLS]\nLINK P CLOSED AT TIME 1 DISABLED\nLINK Q CLOSED AT TIME 1 HOURS disabled\n"
                    "[RULES]\nRULE A\nIF SYSTEM TIME >= 1\nTHEN PIPE W STATUS IS CLOSED\nPRIORITY 1\nDISABLED\n\n"
                    "RULE B\nIF SYSTEM TIME >= 1\nTHEN PIPE W STATUS IS CLOSED DISABLED\n"
                    "[TIMES]\nDuration 2:00\n";
    auto net = tk::read_model_text(text);
    EXPECT_TRUE(net.controls.empty());
    EXPECT_TRUE(net.rules.empty());
    auto r = tk::simulate(net, true);
    ASSERT_EQ(r.steps.size(), 3u);
    for (const auto& s : r.steps) EXPECT_EQ(s.open[0] + s.open[1] + s.open[2], 3) << s.t;
    // Read all the same: what they name must exist.
    EXPECT_THROW(tk::read_model_text(kTwoPipes + "[CONTROLS]\nLINK X CLOSED AT TIME 1 DISABLED\n"), tk::InputError);
    EXPECT_THROW(tk::read_model_text(kTwoPipes + "[RULES]\nRULE A\nIF TANK X LEVEL > 1\nTHEN PIPE W STATUS IS "
                                                 "CLOSED\nDISABLED\n"),
                 tk::InputError);
}

TEST(ToolkitReader, SiUnitsAreLitresPerSecond) {
    auto si = tk::read_model_text(kTwoPipes + "[OPTIONS]\nUnits SI\n");
    auto lps = tk::read_model_text(kTwoPipes + "[OPTIONS]\nUnits LPS\n");
    EXPECT_TRUE(si.opt.si);
    EXPECT_EQ(si.opt.qcf, lps.opt.qcf);
    EXPECT_EQ(si.nodes[0].elev, lps.nodes[0].elev);
    EXPECT_EQ(si.nodes[0].demands[0].base, lps.nodes[0].demands[0].base);
    EXPECT_EQ(si.links[0].diameter, lps.links[0].diameter);
}

struct StepCase {
    const char* times;  // lines of [TIMES]
    long step, pattern_step, rule_step;
    std::size_t count;  // of reported steps
};

TEST(ToolkitReader, TheStepIsTheLeastOfTheHydraulicPatternAndReportSteps) {
    const StepCase cases[] = {
        {"Duration 24:00\n", 3600, 3600, 360, 25},
        {"Duration 6:00\nHydraulic Timestep 1:00\nPattern Timestep 2:00\nReport Timestep 0:30\n", 1800, 7200, 180, 13},
        {"Duration 6:00\nHydraulic Timestep 0:30\nPattern Timestep 0:15\n", 900, 900, 90, 25},
        {"Duration 6:00\nHydraulic Timestep 2:00\n", 3600, 3600, 360, 7},  // the pattern step is an hour
        {"Duration 6:00\nHydraulic Timestep 0\nPattern Timestep 0\nReport Timestep 3:00\n", 3600, 3600, 360, 7},
        {"Duration 6:00\nHydraulic Timestep 2:00\nPattern Timestep 1:30\nReport Timestep 0\n", 5400, 5400, 540, 5},
        {"Duration 1:00\nHydraulic Timestep 0:30\nRule Timestep 0:45\n", 1800, 3600, 1800, 3},
        {"Duration 0\nHydraulic Timestep 0:10\n", 600, 3600, 60, 1},
    };
    for (const StepCase& c : cases) {
        auto net = tk::read_model_text(kTwoPipes + "[TIMES]\n" + c.times);
        EXPECT_EQ(net.times.hstep, c.step) << c.times;
        EXPECT_EQ(net.times.pstep, c.pattern_step) << c.times;
        EXPECT_EQ(net.times.rule_step, c.rule_step) << c.times;
        EXPECT_EQ(tk::reported_steps(net.times), c.count) << c.times;
    }
}

TEST(ToolkitReader, ReportStepSetsTheStepOfARealNetwork) {
    // 96 h, hydraulic and report steps 30 min, pattern step 15 min.
    auto net = tk::read_model(std::string(TOOLKIT_DATA_DIR) + "/corpus/PacificCity.inp");
    EXPECT_EQ(net.times.hstep, 900);
    EXPECT_EQ(tk::reported_steps(net.times), 385u);
}

// A line is read in pieces of 1,023 characters, the rest of a longer one as a
// line of its own whose first word is an id, and of each piece the first 40
// words only.
TEST(ToolkitReader, LongLinesAreReadInPiecesOfFortyWordsAtMost) {
    const std::string word = " 1.00000000000000000000000000";  // 29 characters
    std::string line = "P";
    for (int i = 0; i < 50; ++i) line += word;
    // The first piece: P, 35 whole words and 6 characters of the next; the
    // rest of that word names a pattern of the 14 words after it.
    std::string sixty = "Q";
    for (int i = 0; i < 60; ++i) sixty += " 2";
    auto net = tk::read_model_text(kTwoPipes + "[PATTERNS]\n" + line + "\n" + sixty + "\n");
    ASSERT_EQ(net.patterns.size(), 3u);
    EXPECT_EQ(net.patterns[0].id, "P");
    EXPECT_EQ(net.patterns[0].factors, std::vector<double>(36, 1.0));
    EXPECT_EQ(net.patterns[1].id, std::string(22, '0'));
    EXPECT_EQ(net.patterns[1].factors, std::vector<double>(14, 1.0));
    EXPECT_EQ(net.patterns[2].id, "Q");
    EXPECT_EQ(net.patterns[2].factors, std::vector<double>(39, 2.0));
    // A line of exactly 1,023 characters is one piece, and the one of 1,022 too.
    for (std::size_t n : {1022u, 1023u}) {
        std::string exact = "R 1";
        exact += std::string(n - exact.size(), ' ');
        auto one = tk::read_model_text(kTwoPipes + "[PATTERNS]\n" + exact + "\n");
        ASSERT_EQ(one.patterns.size(), 1u) << n;
        EXPECT_EQ(one.patterns[0].factors, std::vector<double>{1.0}) << n;
    }
}

// A line of two or three words in [RESERVOIRS] or [TANKS] is a reservoir, of
// six or more a tank; the reservoirs come first, each kind in file order.
TEST(ToolkitReader, ReservoirsAndTanksByTheirWordsInEitherSection) {
    auto net = tk::read_model_text(
        "[JUNCTIONS]\nJ 0 10\n[TANKS]\nT1 10\nT2 20 PAT\nT3 0 5 0 20 1000\n[RESERVOIRS]\nR 100\nR6 0 5 0 20 1000\n"
        "[PIPES]\nA T1 J 10 12 100\nB T2 J 10 12 100\nC T3 J 10 12 100\nD R J 10 12 100\nE R6 J 10 12 100\n"
        "[PATTERNS]\nPAT 1 2\n");
    std::vector<std::string> ids;
    std::vector<tk::NodeType> types;
    for (const auto& n : net.nodes) ids.push_back(n.id), types.push_back(n.type);
    using T = tk::NodeType;
    EXPECT_EQ(ids, (std::vector<std::string>{"J", "T1", "T2", "R", "T3", "R6"}));
    EXPECT_EQ(types, (std::vector<T>{T::Junction, T::Reservoir, T::Reservoir, T::Reservoir, T::Tank, T::Tank}));
    EXPECT_EQ(net.nreservoirs, 3u);
    EXPECT_EQ(net.ntanks, 2u);
    EXPECT_EQ(net.nodes[2].pattern, 0);
    EXPECT_EQ(net.nodes[5].max_level, 20);
    EXPECT_EQ(net.links[4].from, 5u);  // links name their nodes by the new order
}

TEST(ToolkitReader, AccuracyIsHeldBetweenATenThousandthAndATenth) {
    for (auto [text, want] : {std::pair{"0.00000001", 1e-5}, {"0.5", 0.1}, {"0.01", 0.01}, {"1e-5", 1e-5}})
        EXPECT_EQ(tk::read_model_text(kTwoPipes + "[OPTIONS]\nAccuracy " + text + "\n").opt.accuracy, want) << text;
}

// A number as a pipe's or a check valve's control setting: 0 closes it, more
// opens it.
TEST(ToolkitReader, APipesControlSettingClosesAtZeroAndOpensAbove) {
    const std::string net = "[JUNCTIONS]\nJ 0 10\n[RESERVOIRS]\nR 100\nS 100\n[PIPES]\nP R J 10 12 100\n"
                            "Q S J 10 12 100 0 CV\n[TIMES]\nDuration 3:00\n[CONTROLS]\n";
    auto run = tk::simulate(tk::read_model_text(net + "LINK P 0 AT TIME 1\nLINK Q 0 AT TIME 1\n"
                                                      "LINK P 2.5 AT TIME 2\nLINK Q 1 AT TIME 2\n"),
                            true);
    ASSERT_EQ(run.steps.size(), 4u);
    const std::vector<std::vector<char>> open = {{1, 1}, {0, 0}, {1, 1}, {1, 1}};
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(run.steps[k].open, open[k]) << k;
    for (const char* bad : {"LINK P -1 AT TIME 1\n", "LINK Q CLOSED AT TIME 1\n"})
        EXPECT_THROW(tk::read_model_text(net + bad), tk::InputError) << bad;
}

}  // namespace
