// Time stepping of the simulation library: tanks integrated between steps,
// patterns, controls and rules at the moment they hold; and the source
// shares that follow from each step's flows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include "hydraulics.hpp"
#include "model_reader.hpp"
#include "simulation.hpp"

namespace {

tk::RunResult run(const std::string& text) { return tk::simulate(tk::read_model_text(text), true); }
const double kFt3PerGal = 1 / 7.48052;

TEST(ToolkitTime, TankFillsToItsMaximumAndStops) {
    // 100 GPM held by a flow-control valve into a 10 ft tank of 10 ft diameter.
    auto r = run("[JUNCTIONS]\nM 0 0\n[RESERVOIRS]\nR 500\n[TANKS]\nT 0 10 0 20 10\n[PIPES]\nP R M 10 12 100\n"
                 "[VALVES]\nV M T 12 FCV 100\n[TIMES]\nDuration 3:00\nHydraulic Timestep 0:30\n");
    ASSERT_EQ(r.steps.size(), 7u);
    const double area = 3.14159265358979 * 25, rise = 100 * 1800 * kFt3PerGal / 60 / area;  // ft per half hour
    for (std::size_t k = 0; k < r.steps.size(); ++k) {
        const double want = std::min(10 + rise * static_cast<double>(k), 20.0);
        EXPECT_NEAR(r.steps[k].head[2], want, 1e-3) << "step " << k;
        if (want == 20.0) {
            EXPECT_EQ(r.steps[k].open[1], 0) << "step " << k;  // the full tank takes no more
            EXPECT_EQ(r.steps[k].flow[1], 0) << "step " << k;
        }
    }
}

// A tank's limit falls at its filling or emptying time rounded to the
// second. A draining tank that this leaves a hair above its minimum is not
// empty: it goes on draining (a source) to the next instant and is held at its
// minimum there. A filling one a hair (less than a second of flow) short of its
// maximum is full.
TEST(ToolkitTime, TankLimitsAtTheirRoundedTimes) {
    const double q = 100 / 448.831, area = 3.14159265358979 * 25;  // cfs; ft2 of 10 ft
    auto level = [&](double secs) {
        char text[32];
        std::snprintf(text, sizeof text, "%.12f", secs * q / area);
        return std::string(text);
    };
    const std::string times = "[TIMES]\nDuration 0:20\nHydraulic Timestep 0:10\n";
    // 600.3 s of 100 GPM above its minimum, held by a flow-control valve.
    auto drain = run("[JUNCTIONS]\nJ 0 100\n[RESERVOIRS]\nR 1\n[TANKS]\nT 10 " + level(600.3) + " 0 20 10\n"
                     "[PIPES]\nP R J 10 12 100\n[VALVES]\nV T J 12 FCV 100\n" + times);
    ASSERT_EQ(drain.steps.size(), 3u);
    EXPECT_NEAR(drain.steps[1].head[2], 10 + 0.3 * q / area, 1e-6);
    EXPECT_NEAR(drain.steps[1].flow[1], 100, 1e-3);
    EXPECT_EQ(drain.steps[1].shares.sources, (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(drain.steps[2].head[2], 10);
    EXPECT_EQ(drain.steps[2].open[1], 0);
    EXPECT_EQ(drain.steps[2].shares.sources, (std::vector<std::size_t>{1}));
    // 600.3 s of 100 GPM below its maximum.
    auto fill = run("[JUNCTIONS]\nJ 0 0\n[RESERVOIRS]\nR 100\n[TANKS]\nT 0 " + level(600.3) + " 0 " + level(1200.6) +
                    " 10\n[PIPES]\nP R J 10 12 100\n[VALVES]\nV J T 12 FCV 100\n" + times);
    ASSERT_EQ(fill.steps.size(), 3u);
    EXPECT_NEAR(fill.steps[1].head[2], 1200.6 * q / area, 1e-9);
    EXPECT_EQ(fill.steps[1].open[1], 0);
}

// Both tanks full at one instant, when a control shuts the pump that fed
// them: their inflows shut and the junction between them is held by what
// they let out, balanced at that instant and draining them from there.
TEST(ToolkitTime, TwoTanksFullAtOnceAsTheirPumpShuts) {
    auto r = run("[JUNCTIONS]\nJ 0 50\n[RESERVOIRS]\nR 0\n[TANKS]\nT1 0 19 0 20 10\nT2 0 19 0 20 10\n"
                 "[PIPES]\nP1 J T1 100 8 100\nP2 J T2 100 8 100\n[PUMPS]\nU R J HEAD C\n[CURVES]\nC 500 100\n"
                 "[CONTROLS]\nLINK U CLOSED IF NODE T1 ABOVE 20\n[OPTIONS]\nTrials 30\nUnbalanced Stop\n"
                 "[TIMES]\nDuration 0:20\nHydraulic Timestep 0:10\n");
    ASSERT_EQ(r.steps.size(), 3u);
    EXPECT_FALSE(r.unbalanced);
    for (std::size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(r.steps[k].open[2], 0) << k;
        EXPECT_NEAR(r.steps[k].flow[0], -25, 1e-3) << k;
        EXPECT_NEAR(r.steps[k].flow[1], -25, 1e-3) << k;
        EXPECT_LT(r.steps[k].head[2], 20) << k;
    }
}

// A tank that overflows stays at its maximum and spills what comes in; its
// inflow stays open.
TEST(ToolkitTime, OverflowingTankSpills) {
    const std::string net = "[JUNCTIONS]\nJ 0 0\n[RESERVOIRS]\nR 100\n[PIPES]\nP R J 10 12 100\n"
                            "[VALVES]\nV J T 12 FCV 100\n[TIMES]\nDuration 2:00\n[TANKS]\nT 0 19.9 0 20 10 0 *";
    auto spills = run(net + " YES\n"), stops = run(net + "\n");
    ASSERT_EQ(spills.steps.size(), 3u);
    for (std::size_t k = 1; k < 3; ++k) {
        EXPECT_EQ(spills.steps[k].head[2], 20) << k;
        EXPECT_NEAR(spills.steps[k].flow[1], 100, 1e-3) << k;
        EXPECT_NEAR(spills.steps[k].demand[2], 100, 1e-3) << k;
        EXPECT_EQ(stops.steps[k].head[2], 20) << k;
        EXPECT_EQ(stops.steps[k].open[1], 0) << k;
    }
}

TEST(ToolkitTime, PressureReducingValveIntoATankShutsAboveItsSetting) {
    // Wide open while the tank is below 20 psi (46.16 ft), shut once above it.
    auto r = run("[JUNCTIONS]\nM 0 0\n[RESERVOIRS]\nR 200\n[TANKS]\nT 0 10 0 100 10\n[PIPES]\nP R M 100 12 100\n"
                 "[VALVES]\nV M T 12 PRV 20\n[TIMES]\nDuration 0:03\nHydraulic Timestep 0:01\n");
    EXPECT_GT(r.steps[0].flow[1], 1000);
    EXPECT_GT(r.steps[1].head[2], 20 / 0.4333);
    for (std::size_t k = 1; k < r.steps.size(); ++k) {
        EXPECT_EQ(r.steps[k].open[1], 0) << k;
        EXPECT_EQ(r.steps[k].flow[1], 0) << k;
        EXPECT_NEAR(r.steps[k].head[2], r.steps[1].head[2], 1e-6) << k;
    }
}

TEST(ToolkitTime, SpeedPatternActsBeforeEverySolution) {
    // Pump U runs by pattern S (1, 0, 2 by the hour, then again), reported
    // every 30 min.
    // Before every solution the factor opens it whatever closed it ([STATUS]
    // at 0:00, the control at 0:30 before it) or a 0 shuts it; a control of
    // the same instant acts after it (0:30, 1:30), a rule only until the next
    // solution, which its own change brings at once (2:30).
    auto r = run("[JUNCTIONS]\nJ 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP R J 1000 12 100\n"
                 "[PUMPS]\nU R J HEAD C PATTERN S\n[CURVES]\nC 100 50\n[PATTERNS]\nS 1 0 2\n[STATUS]\nU Closed\n"
                 "[CONTROLS]\nLINK U CLOSED AT TIME 0:30\nLINK U CLOSED AT TIME 0:15\nLINK U OPEN AT TIME 1:30\n"
                 "[RULES]\nRULE A\nIF SYSTEM TIME >= 2:30\nTHEN PUMP U STATUS IS CLOSED\n"
                 "[TIMES]\nDuration 3:00\nHydraulic Timestep 0:30\nPattern Timestep 1:00\nRule Timestep 0:05\n");
    ASSERT_EQ(r.steps.size(), 7u);
    const std::vector<int> open = {1, 0, 0, 1, 1, 1, 1};
    for (std::size_t k = 0; k < 7; ++k) EXPECT_EQ(r.steps[k].open[1], open[k]) << "step " << k;
    EXPECT_NEAR(r.steps[0].flow[1], r.steps[3].flow[1], 0.01);  // speed 1 at 0:00 and (by the control) at 1:30
    EXPECT_GT(r.steps[4].flow[1], 1.5 * r.steps[3].flow[1]);    // speed 2 from 2:00
    EXPECT_NEAR(r.steps[5].flow[1], r.steps[4].flow[1], 0.01);
    EXPECT_NEAR(r.steps[6].flow[1], r.steps[0].flow[1], 0.01);  // the pattern starts again at 3:00
}

TEST(ToolkitTime, TankVolumeCurve) {
    // Volume 100 ft3 per ft up to 10 ft, 200 above; 100 GPM for one hour from level 5.
    auto r = run("[JUNCTIONS]\nM 0 0\n[RESERVOIRS]\nR 500\n[TANKS]\nT 0 5 0 20 0 0 VC\n[CURVES]\nVC 0 0\nVC 10 1000\n"
                 "VC 20 3000\n[PIPES]\nP R M 10 12 100\n[VALVES]\nV M T 12 FCV 100\n[TIMES]\nDuration 1:00\n");
    const double v = 500 + 100 * 3600 * kFt3PerGal / 60;
    EXPECT_NEAR(r.steps[1].head[2], 10 + (v - 1000) / 200, 1e-3);
}

TEST(ToolkitTime, ReservoirHeadAndDemandPatterns) {
    auto r = run("[JUNCTIONS]\nJ 0 10 D\n[RESERVOIRS]\nR 100 H\n[PIPES]\nP R J 10 12 100\n[PATTERNS]\nH 1 1.5\n"
                 "D 1 2 3\n[TIMES]\nDuration 3:00\nPattern Timestep 1:00\nPattern Start 1:00\n");
    const double heads[] = {150, 100, 150, 100}, demands[] = {20, 30, 10, 20};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_NEAR(r.steps[k].head[1], heads[k], 1e-9) << k;
        EXPECT_NEAR(r.steps[k].demand[0], demands[k], 1e-9) << k;
    }
}

TEST(ToolkitTime, DefaultPatternTheFileDoesNotDefineLeavesBaseDemands) {
    // A junction without a pattern under OPTIONS PATTERN naming no pattern of the file.
    for (const char* options : {"[OPTIONS]\nPattern 1\n", "[OPTIONS]\nPattern NONE\n"}) {
        auto r = run(std::string("[JUNCTIONS]\nJ 0 10\n[RESERVOIRS]\nR 100\n[PIPES]\nP R J 10 12 100\n[PATTERNS]\nD 2 3\n") +
                     options + "[TIMES]\nDuration 1:00\nPattern Timestep 1:00\n");
        ASSERT_EQ(r.steps.size(), 2u) << options;
        for (const auto& st : r.steps) EXPECT_NEAR(st.demand[0], 10, 1e-9) << options;
    }
}

TEST(ToolkitTime, TimeAndClockTimeControls) {
    // Starting at 1 AM: the pipe closes at 2 AM (t = 1 h) and opens at t = 3 h.
    auto r = run("[JUNCTIONS]\nJ 0 10\n[RESERVOIRS]\nR 100\nS 100\n[PIPES]\nP R J 10 12 100\nQ S J 10 12 100\n"
                 "[CONTROLS]\nLINK P CLOSED AT CLOCKTIME 2 AM\nLINK P OPEN AT TIME 3\n"
                 "[TIMES]\nDuration 4:00\nStart ClockTime 1 AM\n");
    const int open[] = {1, 0, 0, 1, 1};
    for (std::size_t k = 0; k < 5; ++k) EXPECT_EQ(r.steps[k].open[0], open[k]) << k;
}

TEST(ToolkitTime, LevelControlActsAtTheCrossingNotAtTheStep) {
    // The inlet closes when the tank passes 12 ft, between two reported steps.
    auto r = run("[JUNCTIONS]\nM 0 0\n[RESERVOIRS]\nR 500\n[TANKS]\nT 0 10 0 20 10\n[PIPES]\nP R M 10 12 100\n"
                 "[VALVES]\nV M T 12 FCV 100\n[CONTROLS]\nLINK P CLOSED IF NODE T ABOVE 12\n"
                 "[TIMES]\nDuration 2:00\n");
    // Within the rise of one second (0.003 ft).
    EXPECT_NEAR(r.steps[1].head[2], 12, 5e-3);
    EXPECT_NEAR(r.steps[2].head[2], 12, 5e-3);
    EXPECT_EQ(r.steps[2].open[0], 0);
}

TEST(ToolkitTime, RulesWithPriorityAndElse) {
    // Rule A closes the inlet above 12 ft; B (higher priority) keeps it open
    // while the junction's demand pattern is high. The ELSE opens it again.
    auto r = run("[JUNCTIONS]\nM 0 0\n[RESERVOIRS]\nR 500\n[TANKS]\nT 0 10 0 40 10\n[PIPES]\nP R M 10 12 100\n"
                 "[VALVES]\nV M T 12 FCV 100\n[RULES]\nRULE A\nIF TANK T LEVEL ABOVE 12\nTHEN PIPE P STATUS IS CLOSED\n"
                 "ELSE PIPE P STATUS IS OPEN\nPRIORITY 1\n\nRULE B\nIF SYSTEM CLOCKTIME >= 1 AM\nAND SYSTEM CLOCKTIME < 2 AM\n"
                 "THEN PIPE P STATUS IS OPEN\nPRIORITY 5\n[TIMES]\nDuration 3:00\nRule Timestep 0:01\n");
    // Up to 1 AM it fills past 12 (by less than a minute's rise, 0.17 ft) and
    // stops there; from 1 AM to 2 AM it fills again.
    const double rise = 100 * 3600 * kFt3PerGal / 60 / (3.14159265358979 * 25);
    EXPECT_NEAR(r.steps[1].head[2], 12.085, 0.09);
    EXPECT_NEAR(r.steps[2].head[2], r.steps[1].head[2] + rise, 1e-3);
    EXPECT_NEAR(r.steps[3].head[2], r.steps[2].head[2], 1e-3);
    EXPECT_EQ(r.steps[3].open[0], 0);
}

// 100 GPM held by a flow-control valve into a tank of 10 ft diameter (by
// default at level 10 of 40), with the given rules and times.
std::string valve_into_tank(const std::string& rules, const std::string& times,
                            const std::string& tank = "T 0 10 0 40 10") {
    return "[JUNCTIONS]\nM 0 0\n[RESERVOIRS]\nR 500\n[TANKS]\n" + tank + "\n[PIPES]\nP R M 10 12 100\n"
           "[VALVES]\nV M T 12 FCV 100\n" + (rules.empty() ? "" : "[RULES]\n" + rules + "\n") + "[TIMES]\n" + times;
}
const double kRisePerSecond = 100 * kFt3PerGal / 60 / (3.14159265358979 * 25);  // ft

TEST(ToolkitTime, RulesFirstCheckedOneRuleStepAfterTheStartActingAtTheNextSolve) {
    // Always true: not applied before the first solve; checked first at
    // 10 min, when the valve closes and the step ends there.
    auto r = run(valve_into_tank("RULE A\nIF SYSTEM TIME >= 0\nTHEN VALVE V STATUS IS CLOSED",
                                 "Duration 1:00\nRule Timestep 0:10\n"));
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_EQ(r.steps[0].open[1], 1);
    EXPECT_NEAR(r.steps[0].flow[1], 100, 0.01);
    EXPECT_EQ(r.steps[1].open[1], 0);
    EXPECT_NEAR(r.steps[1].head[2], 10 + 600 * kRisePerSecond * r.steps[0].flow[1] / 100, 1e-5);
    EXPECT_EQ(r.solves, 3u);  // 0, 10 min, 1 h
}

TEST(ToolkitTime, RuleChecksBetweenSolvesCarryTheTanksAndSolveOnlyWhenALinkChanges) {
    // Checked every 5 min on the level carried forward on the flows of the
    // last solve: the tank passes 11 ft after 353 s, the check at 600 s
    // closes the valve. Checks that change nothing cost no solve.
    auto r = run(valve_into_tank("RULE A\nIF TANK T LEVEL ABOVE 11\nTHEN VALVE V STATUS IS CLOSED\n"
                                 "ELSE VALVE V SETTING IS 100",
                                 "Duration 2:00\nRule Timestep 0:05\n"));
    ASSERT_EQ(r.steps.size(), 3u);
    const double closed_at = 10 + 600 * kRisePerSecond * r.steps[0].flow[1] / 100;
    EXPECT_NEAR(r.steps[1].head[2], closed_at, 1e-5);
    EXPECT_NEAR(r.steps[2].head[2], closed_at, 1e-5);
    EXPECT_EQ(r.solves, 4u);  // 0, 10 min, 1 h, 2 h
    auto never = run(valve_into_tank("RULE A\nIF TANK T LEVEL ABOVE 39\nTHEN VALVE V STATUS IS CLOSED",
                                     "Duration 2:00\nRule Timestep 0:01\n"));
    EXPECT_EQ(never.solves, 3u);
    EXPECT_NEAR(never.steps[2].head[2], 10 + 7200 * kRisePerSecond * never.steps[0].flow[1] / 100, 1e-4);
}

TEST(ToolkitTime, RuleComparisonTolerancesInTheFilesUnits) {
    // A tank resting at level 10 (ft or m); the rule closes a pipe when its
    // premise holds. ABOVE / > hold from the value less 0.001 in the file's
    // units, BELOW / < up to the value plus 0.001; >= and <= need the level
    // past the value by more than 0.001.
    struct Case { const char* units; const char* premise; bool holds; };
    const Case cases[] = {
        {"GPM", "ABOVE 10.0009", true},  {"GPM", "ABOVE 10.0011", false}, {"GPM", "> 10.0009", true},
        {"GPM", "BELOW 9.9991", true},   {"GPM", "BELOW 9.9989", false},  {"GPM", "< 9.9991", true},
        {"GPM", ">= 9.9989", true},      {"GPM", ">= 9.9991", false},     {"GPM", ">= 10", false},
        {"GPM", "<= 10.0011", true},     {"GPM", "<= 10.0009", false},    {"GPM", "<= 10", false},
        {"GPM", "= 10.0009", true},      {"GPM", "= 10.0011", false},     {"GPM", "<> 10.0011", true},
        {"LPS", "ABOVE 10.0009", true},  {"LPS", "ABOVE 10.0011", false}, {"LPS", "BELOW 9.9991", true},
        {"LPS", ">= 9.9991", false},     {"LPS", "<= 10.0009", false},
    };
    for (const Case& c : cases) {
        auto r = run(std::string("[JUNCTIONS]\nJ 0 1\n[RESERVOIRS]\nR 100\n[TANKS]\nT 0 10 0 20 10\n[PIPES]\n"
                                 "P R J 10 12 100\nQ R J 10 12 100\nC J T 10 12 100 0 CLOSED\n[RULES]\nRULE A\n"
                                 "IF TANK T LEVEL ") + c.premise + "\nTHEN PIPE P STATUS IS CLOSED\n[OPTIONS]\nUnits " +
                     c.units + "\n[TIMES]\nDuration 1:00\nRule Timestep 0:30\n");
        ASSERT_EQ(r.steps.size(), 2u);
        EXPECT_EQ(r.steps[1].open[0], c.holds ? 0 : 1) << c.units << " " << c.premise;
    }
    // A full tank is ABOVE its maximum level.
    auto full = run(valve_into_tank("RULE A\nIF TANK T LEVEL ABOVE 12\nTHEN PIPE P STATUS IS CLOSED",
                                    "Duration 1:00\nRule Timestep 0:30\n", "T 0 12 0 12 10"));
    EXPECT_EQ(full.steps[1].open[0], 0);
}

TEST(ToolkitTime, RuleTimePremisesAloneJoinedAndMixed) {
    // The valve fills the tank for the minutes it stays open in the hour;
    // rules are checked every 10 min from 10 min on. Comparisons of the time
    // and the time of day hold at the same instant, an equal time once it has
    // been passed since the last check, an OR against what the premises
    // before it gave.
    struct Case { const char* premises; const char* start; double open_minutes; };
    const Case cases[] = {
        {"IF SYSTEM TIME >= 0:20\nAND SYSTEM TIME < 0:40", "0:00", 40},
        {"IF SYSTEM TIME > 0:20\nAND SYSTEM TIME <= 0:40", "0:00", 40},
        {"IF SYSTEM TIME = 0:30", "0:00", 50},
        {"IF SYSTEM TIME >= 0:10\nAND SYSTEM TIME = 0:30", "0:00", 50},
        {"IF SYSTEM TIME < 0:20\nOR SYSTEM TIME >= 0:50", "0:00", 40},
        {"IF SYSTEM TIME > 0:40\nAND SYSTEM TIME < 0:20\nOR SYSTEM TIME = 0:30", "0:00", 50},
        {"IF SYSTEM CLOCKTIME >= 12:20 AM\nAND SYSTEM CLOCKTIME <= 12:30 AM", "0:00", 40},
        {"IF SYSTEM CLOCKTIME >= 11:40 PM\nAND SYSTEM CLOCKTIME < 12:10 AM", "23:30", 60},
        {"IF SYSTEM CLOCKTIME >= 11:40 PM\nAND SYSTEM TIME < 0:20", "23:30", 50},
        {"IF TANK T LEVEL ABOVE 5\nAND SYSTEM TIME > 0:30", "0:00", 40},
        {"IF TANK T LEVEL ABOVE 39\nOR SYSTEM CLOCKTIME > 12:30 AM", "0:00", 40},
    };
    for (const Case& c : cases) {
        auto r = run(valve_into_tank(std::string("RULE A\n") + c.premises +
                                         "\nTHEN VALVE V STATUS IS CLOSED\nELSE VALVE V SETTING IS 100",
                                     std::string("Duration 1:00\nRule Timestep 0:10\nStart ClockTime ") + c.start + "\n"));
        ASSERT_EQ(r.steps.size(), 2u) << c.premises;
        EXPECT_NEAR(r.steps[1].head[2], 10 + 60 * c.open_minutes * kRisePerSecond * r.steps[0].flow[1] / 100, 1e-3)
            << c.premises << " from " << c.start;
    }
}

TEST(ToolkitTime, TankLimitsAtTheNearestSecondAndOnlyAtTheLimit) {
    // A valve of 100 GPM fills a tank to its maximum (or drains it to its
    // minimum) in the given seconds; the run reports at 0 and 1000 s. Event
    // times are rounded to the nearest second; a filling tank within one
    // second of its maximum is full, a draining one is empty only once past
    // its minimum, where it stays when it passed it within the last second
    // of flow and is held at it when it passed it by more; a tank short of
    // its limit by a fraction of a second still takes flow at the start.
    struct Case { bool fill; double secs; bool at_limit; double past; };  // past: seconds of flow beyond the limit
    const Case cases[] = {{true, 1000.3, true, 0}, {true, 0.4, true, 0}, {false, 1000.3, false, 0},
                          {false, 999.6, true, 0.4}, {false, 998.4, true, 0}};
    for (const Case& c : cases) {
        const double level = c.fill ? 20 - c.secs * kRisePerSecond : c.secs * kRisePerSecond;
        char tank[64];
        std::snprintf(tank, sizeof tank, "T %d %.9f 0 20 10", c.fill ? 0 : 500, level);
        const std::string net = c.fill ? "[JUNCTIONS]\nM 0 0\n[RESERVOIRS]\nR 500\n[PIPES]\nP R M 10 12 100\n[VALVES]\nV M T 12 FCV 100\n"
                                       : "[JUNCTIONS]\nM 0 0\n[RESERVOIRS]\nR 0\n[PIPES]\nP M R 10 12 100\n[VALVES]\nV T M 12 FCV 100\n";
        auto r = run(net + "[TANKS]\n" + tank + "\n[TIMES]\nDuration 0:16:40\nHydraulic Timestep 0:16:40\n");
        ASSERT_EQ(r.steps.size(), 2u);
        const double limit = c.fill ? 20 : 500;
        EXPECT_NEAR(r.steps[0].flow[1], 100, 0.01) << c.fill << " " << c.secs;  // not at its limit at the start
        EXPECT_EQ(r.steps[1].open[1], c.at_limit ? 0 : 1) << c.fill << " " << c.secs;
        if (c.at_limit) EXPECT_NEAR(r.steps[1].head[2], limit - c.past * kRisePerSecond, 0.05 * kRisePerSecond) << c.fill << " " << c.secs;
        else EXPECT_NEAR(r.steps[1].head[2], limit + 0.3 * kRisePerSecond, 0.1 * kRisePerSecond) << c.secs;
    }
}

TEST(ToolkitTime, SpeedPatternOfZeroKeepsPumpsShut) {
    auto r = run("[JUNCTIONS]\nJ 0 10\n[RESERVOIRS]\nR 0\n[TANKS]\nT 50 0 0 20 10\n[PUMPS]\nU R J HEAD C PATTERN Z\n"
                 "[CURVES]\nC 100 100\n[PATTERNS]\nZ 0 0\n[PIPES]\nP J T 10 12 100\n[TIMES]\nDuration 2:00\n");
    for (const auto& s : r.steps) {
        EXPECT_EQ(s.open[1], 0);
        // The empty tank cannot feed the junction; the reservoir is the only source.
        ASSERT_EQ(s.shares.sources.size(), 1u);
        EXPECT_EQ(s.shares.sources[0], 1u);
        EXPECT_EQ(s.shares.percent[0], 0.0);
    }
}

TEST(ToolkitTime, NetworkOfFixedHeadsOnly) {
    // No junction at all: a reservoir fills a tank through one pipe.
    auto r = run("[RESERVOIRS]\nR 100\n[TANKS]\nT 0 10 0 200 200\n[PIPES]\nP R T 1000 12 100\n[TIMES]\nDuration 1:00\n");
    ASSERT_EQ(r.steps.size(), 2u);
    EXPECT_GT(r.steps[0].flow[0], 0);
    EXPECT_GT(r.steps[1].head[1], 10);
    EXPECT_EQ(r.steps[1].shares.sources, std::vector<std::size_t>{0});
    EXPECT_EQ(r.steps[1].shares.percent[1], 100);
}

TEST(ToolkitShares, NetworkFedByANegativeDemandHasNoSourceWhileItsTankFills) {
    auto r = run("[JUNCTIONS]\nIn 0 -100\nJ 0 20\n[TANKS]\nT 0 5 0 20 20\n[PIPES]\nA In J 100 12 100\n"
                 "B J T 100 12 100\n[TIMES]\nDuration 1:00\n");
    for (const auto& s : r.steps) {
        EXPECT_TRUE(s.shares.sources.empty());
        EXPECT_TRUE(s.shares.percent.empty());
    }
}

// The inflow-weighted mean at node n of its upstream nodes' shares c
// (node-major, as the step's), 0 without inflow.
std::vector<double> mixed_inflow(const tk::Network& net, const tk::StepResult& s, const std::vector<double>& c,
                                 std::size_t n) {
    const std::size_t S = s.shares.sources.size();
    std::vector<double> mixed(S, 0.0);
    double total = 0;
    for (std::size_t k = 0; k < net.links.size(); ++k) {
        const double q = s.flow[k];
        if (std::abs(q) <= 1e-6) continue;
        std::size_t up = net.links[k].from, down = net.links[k].to;
        if (q < 0) std::swap(up, down);
        if (down != n) continue;
        total += std::abs(q);
        for (std::size_t j = 0; j < S; ++j) mixed[j] += std::abs(q) * c[up * S + j];
    }
    for (double& v : mixed) v = total > 0 ? v / total : 0.0;
    return mixed;
}

// At every node that is not a source, its shares are the inflow-weighted
// mean of its upstream nodes' shares; sources hold 100 for themselves.
void expect_mixing_holds(const tk::Network& net, const tk::StepResult& s) {
    const auto& src = s.shares.sources;
    const std::size_t S = src.size();
    for (std::size_t n = 0; n < net.nodes.size(); ++n) {
        const double* c = &s.shares.percent[n * S];
        auto pos = std::find(src.begin(), src.end(), n);
        if (pos != src.end()) {
            for (std::size_t j = 0; j < S; ++j) EXPECT_EQ(c[j], j == static_cast<std::size_t>(pos - src.begin()) ? 100 : 0);
            continue;
        }
        const std::vector<double> want = mixed_inflow(net, s, s.shares.percent, n);
        for (std::size_t j = 0; j < S; ++j) EXPECT_NEAR(c[j], want[j], 1e-6) << net.nodes[n].id;
    }
}

TEST(ToolkitShares, FlowCycleThroughAPumpMixesToItsFixedPoint) {
    // R feeds A; the pump lifts water from C back to A round the loop A-B-C;
    // the tank T feeds B. Every node of the loop mixes both sources.
    const std::string text =
        "[JUNCTIONS]\nA 0 10\nB 0 10\nC 0 50\n[RESERVOIRS]\nR 200\n[TANKS]\nT 189.5 10 0 20 50\n"
        "[PIPES]\nP0 R A 1000 12 100\nP1 A B 1000 12 100\nP2 B C 1000 12 100\nP3 T B 1000 8 100\n"
        "[PUMPS]\nU C A HEAD K\n[CURVES]\nK 300 1.5\n";
    const tk::Network net = tk::read_model_text(text);
    const auto r = tk::simulate(net, true);
    const auto& s = r.steps[0];
    ASSERT_EQ(s.shares.sources.size(), 2u);
    ASSERT_GT(s.flow[4], 1.0);  // the pump runs: a directed cycle A-B-C-A
    expect_mixing_holds(net, s);
    for (std::size_t n : {0u, 1u, 2u}) {
        EXPECT_GT(s.shares.percent[n * 2], 1.0);
        EXPECT_GT(s.shares.percent[n * 2 + 1], 1.0);
        EXPECT_NEAR(s.shares.percent[n * 2] + s.shares.percent[n * 2 + 1], 100, 1e-6);
    }
}

// The shares by the plain definition: every node that is not a source swept
// in node order, all together, until none changes by more than 1e-13.
std::vector<double> plain_gauss_seidel(const tk::Network& net, const tk::StepResult& s) {
    const auto& src = s.shares.sources;
    const std::size_t S = src.size(), N = net.nodes.size();
    std::vector<double> c(N * S, 0.0);
    for (std::size_t j = 0; j < S; ++j) c[src[j] * S + j] = 100;
    for (double change = 1; change > 1e-13;) {
        change = 0;
        for (std::size_t n = 0; n < N; ++n) {
            if (std::find(src.begin(), src.end(), n) != src.end()) continue;
            const std::vector<double> mixed = mixed_inflow(net, s, c, n);
            for (std::size_t j = 0; j < S; ++j) {
                change = std::max(change, std::abs(mixed[j] - c[n * S + j]));
                c[n * S + j] = mixed[j];
            }
        }
    }
    return c;
}

TEST(ToolkitShares, NestedFlowCyclesGiveThePlainGaussSeidelShares) {
    // R feeds A and the tank T feeds C. The pump U1 lifts water from E back
    // to A round the outer loop A-B-C-D-E, the pump U2 from D back to B round
    // the inner loop B-C-D; F hangs below the loops. The loops' nodes are
    // numbered against the flow, so that a sweep in node order carries
    // shares one node a sweep.
    const std::string text =
        "[JUNCTIONS]\nF 0 20\nE 0 10\nD 0 10\nC 0 10\nB 0 10\nA 0 10\n[RESERVOIRS]\nR 200\n"
        "[TANKS]\nT 189.5 10 0 20 50\n"
        "[PIPES]\nP0 R A 1000 12 100\nP1 A B 1000 12 100\nP2 B C 1000 12 100\nP3 C D 1000 12 100\n"
        "P4 D E 1000 12 100\nP5 E F 1000 8 100\nP6 T C 1000 8 100\n"
        "[PUMPS]\nU1 E A HEAD K\nU2 D B HEAD K\n[CURVES]\nK 300 1.5\n";
    const tk::Network net = tk::read_model_text(text);
    const auto r = tk::simulate(net, true);
    const auto& s = r.steps[0];
    ASSERT_EQ(s.shares.sources.size(), 2u);
    for (std::size_t k : {1u, 2u, 3u, 4u, 7u, 8u}) ASSERT_GT(s.flow[k], 1.0) << net.links[k].id;  // both loops run
    const std::vector<double> want = plain_gauss_seidel(net, s);
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(s.shares.percent[i], want[i], 1e-7) << i;
    for (std::size_t n = 0; n < 6; ++n) EXPECT_GT(s.shares.percent[n * 2 + 1], 1.0) << net.nodes[n].id;
}

TEST(ToolkitShares, AWorkspaceKeptAcrossInstantsGivesTheSharesOfAFreshOne) {
    // Instants one after another on one workspace, each against the shares
    // of a workspace of its own, to the bit: links that start or stop
    // counting (1e-9 cfs is below the tiny flow), one at a time and together,
    // a reversal, a tank that stops feeding, a link that closes a cycle, and
    // back. D mixes three inflows of different shares, so that the order it
    // takes them in shows.
    const tk::Network net = tk::read_model_text(
        "[JUNCTIONS]\nA 0 0\nB 0 0\nC 0 0\nD 0 0\n[RESERVOIRS]\nR 100\n[TANKS]\nT 50 10 0 20 50\n"
        "[PIPES]\nP0 R A 100 12 100\nP1 A B 100 12 100\nP2 B C 100 12 100\nP3 A C 100 12 100\n"
        "P4 C D 100 12 100\nP5 T B 100 12 100\nP6 B D 100 12 100\nP7 D A 100 12 100\nP8 A D 100 12 100\n");
    const double o = 1e-9;
    const std::vector<double> base = {9.7, 4.3, 3.1, 6.9, 8.3, 2.9, 1.7, o, 5.3};
    // Per instant, the links whose flow differs from base, and their flows.
    const std::vector<std::vector<std::pair<std::size_t, double>>> changes = {
        {}, {{6, o}}, {}, {{4, o}}, {}, {{3, o}, {6, o}}, {{4, -2.3}}, {{4, -2.3}, {2, o}},
        {{5, -2.9}}, {{5, -2.9}, {6, o}}, {{7, 0.7}}, {}, {{1, o}}, {{8, o}, {4, o}}, {},
    };
    tk::Hydraulics hyd(net);
    tk::HydState s;
    hyd.init_state(s);
    tk::SharesWorkspace kept;
    for (std::size_t t = 0; t < changes.size(); ++t) {
        s.Q = base;
        for (const auto& [k, q] : changes[t]) s.Q[k] = q;
        const tk::Shares got = tk::compute_shares(net, s, kept), want = tk::compute_shares(net, s);
        EXPECT_EQ(got.sources, want.sources) << "instant " << t;
        EXPECT_EQ(got.percent, want.percent) << "instant " << t;
    }
}

TEST(ToolkitShares, MixingHoldsAtEveryStepOfARealNetwork) {
    const tk::Network net = tk::read_model(std::string(TOOLKIT_DATA_DIR) + "/networks/Net3.inp");
    const auto r = tk::simulate(net, true);
    for (const auto& s : r.steps) expect_mixing_holds(net, s);
}

}  // namespace
