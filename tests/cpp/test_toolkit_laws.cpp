// Element laws and logic of the simulation library on small networks whose
// answer follows by hand: one element between a reservoir and a junction.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "model_reader.hpp"
#include "simulation.hpp"

namespace {

tk::RunResult run(const std::string& text) { return tk::simulate(tk::read_model_text(text), true); }

// Reservoir R (head h) -> element -> junction J (elevation 0, demand d).
std::string one_element(const std::string& options, const std::string& sections) {
    return "[JUNCTIONS]\nJ 0 100\n[RESERVOIRS]\nR 200\n" + sections + "[OPTIONS]\n" + options + "\n[END]\n";
}

struct TimeCase {
    const char* value;
    const char* unit;
    long seconds;
};

TEST(ToolkitTimes, EveryFormOfTheTimesSection) {
    const TimeCase cases[] = {
        {"24:00", "", 86400}, {"1:00", "", 3600}, {"0", "", 0}, {"1:30:15", "", 5415}, {"2.5", "", 9000},
        {"2", "HOURS", 7200}, {"90", "MIN", 5400}, {"45", "SEC", 45}, {"1", "DAYS", 86400},
        {"6", "AM", 21600}, {"12", "am", 0}, {"12", "PM", 43200}, {"6:30", "PM", 66600}, {"6PM", "", 64800}};
    for (const auto& c : cases) EXPECT_EQ(tk::parse_time(c.value, c.unit), c.seconds) << c.value << " " << c.unit;
    for (const char* bad : {"", "x", "1:aa", "-1"}) EXPECT_THROW(tk::parse_time(bad, ""), tk::InputError) << bad;
}

struct PipeCase {
    const char* name;
    const char* options;
    const char* pipe;  // the line of [PIPES]
    double drop;       // expected head loss, ft
};

// Hand values: H-W 4.727 L q^1.852 / (C^1.852 d^4.871); D-W f L/d V^2/2g (g = 32.2 ft/s2)
// (Swamee-Jain f; laminar 64/Re); C-M 4.66 n^2 L q^2 / d^5.33; minor
// K V^2/2g; all at q = 100 GPM = 0.222801 cfs.
TEST(ToolkitLaws, PipeHeadLossByEachFormula) {
    const double q = 100 / 448.831, d = 1.0;  // 12 in
    const double a = 3.14159265358979 * d * d / 4, v = q / a;
    const double re = v * d / 1.1e-5;
    const double sj = 0.25 / std::pow(std::log10(0.0005 / 3.7 + 5.74 / std::pow(re, 0.9)), 2);
    const PipeCase cases[] = {
        {"hazen_williams", "Units GPM", "P R J 1000 12 100", 4.727 * 1000 * std::pow(q, 1.852) / (std::pow(100, 1.852) * 1)},
        {"darcy_weisbach", "Units GPM\nHeadloss D-W", "P R J 1000 12 0.5", sj * 1000 * v * v / (2 * 32.2)},
        {"chezy_manning", "Units GPM\nHeadloss C-M", "P R J 1000 12 0.011", 4.66 * 0.011 * 0.011 * 1000 * q * q},
        {"minor_loss", "Units GPM", "P R J 1000 12 100 10 Open",
         4.727 * 1000 * std::pow(q, 1.852) / std::pow(100, 1.852) + 10 * v * v / (2 * 32.2)},
    };
    for (const auto& c : cases) {
        auto r = run(one_element(c.options, std::string("[PIPES]\n") + c.pipe + "\n"));
        ASSERT_EQ(r.steps.size(), 1u);
        EXPECT_NEAR(200 - r.steps[0].head[0], c.drop, 1e-4 * c.drop + 1e-5) << c.name;
        EXPECT_NEAR(r.steps[0].flow[0], 100, 1e-3) << c.name;
    }
}

TEST(ToolkitLaws, DarcyWeisbachLaminarFlow) {
    // 0.01 GPM through a 12 in pipe: Re about 3, h = 64/Re L/d V^2/2g.
    const double q = 0.01 / 448.831, d = 1.0, a = 3.14159265358979 / 4, v = q / a, re = v * d / 1.1e-5;
    auto r = run("[JUNCTIONS]\nJ 0 0.01\n[RESERVOIRS]\nR 200\n[PIPES]\nP R J 1000 12 0.5\n[OPTIONS]\nHeadloss D-W\n");
    EXPECT_NEAR(200 - r.steps[0].head[0], 64 / re * 1000 * v * v / (2 * 32.2), 1e-9);
}

struct UnitsCase {
    const char* units;
    double per_cfs;  // file flow units per cfs
    bool si;
};

TEST(ToolkitLaws, AllFlowUnitsGiveTheSamePhysics) {
    // 1 cfs through a pipe of the same physical size in every unit system.
    const UnitsCase cases[] = {{"CFS", 1, false}, {"GPM", 448.831, false}, {"MGD", 0.64632, false},
                               {"IMGD", 0.5382, false}, {"AFD", 1.9837, false}, {"LPS", 28.317, true},
                               {"LPM", 1699.0, true}, {"MLD", 2.4466, true}, {"CMH", 101.94, true},
                               {"CMD", 2446.6, true}};
    const double drop_ft = 4.727 * 1000 * 1 / std::pow(100, 1.852);
    for (const auto& c : cases) {
        const double len = c.si ? 1000 * 0.3048 : 1000, diam = c.si ? 304.8 : 12, head = c.si ? 200 * 0.3048 : 200;
        auto r = run("[JUNCTIONS]\nJ 0 " + std::to_string(c.per_cfs) + "\n[RESERVOIRS]\nR " + std::to_string(head) +
                     "\n[PIPES]\nP R J " + std::to_string(len) + " " + std::to_string(diam) + " 100\n[OPTIONS]\nUnits " +
                     c.units + "\n");
        const double drop = (head - r.steps[0].head[0]) / (c.si ? 0.3048 : 1.0);
        EXPECT_NEAR(drop, drop_ft, 1e-3) << c.units;
        EXPECT_NEAR(r.steps[0].flow[0], c.per_cfs, 1e-6 * c.per_cfs) << c.units;
    }
}

struct PumpCase {
    const char* name;
    const char* pump_and_curves;
    double gain;  // head gain at 100 GPM, ft
};

TEST(ToolkitLaws, PumpHeadCurves) {
    const double q = 100;
    const PumpCase cases[] = {
        // One point (100 GPM, 60 ft): h = 80 - 20/3 (q/100)^2... through (0, 80), (100, 60), (200, 0).
        {"one_point", "[PUMPS]\nU R J HEAD C\n[CURVES]\nC 100 60\n", 60},
        {"one_point_at_half_speed", "[PUMPS]\nU R J HEAD C SPEED 0.5\n[CURVES]\nC 200 240\n",
         0.25 * (320 - 80 * std::pow(q / 0.5 / 200, 2))},
        // Three points from zero flow: h = 100 - 0.004 q^1.5... fitted through them.
        {"three_point", "[PUMPS]\nU R J HEAD C\n[CURVES]\nC 0 100\nC 100 90\nC 200 60\n", 90},
        {"multi_point", "[PUMPS]\nU R J HEAD C\n[CURVES]\nC 0 100\nC 50 95\nC 150 75\nC 250 20\n", 95 - 20 * 0.5},
        // Constant power: 8.814 P[hp] / q[cfs].
        {"constant_power", "[PUMPS]\nU R J POWER 5\n", 8.814 * 5 / (q / 448.831)},
    };
    for (const auto& c : cases) {
        // The junction sits above the reservoir's head so that the pump must lift.
        auto r = run(std::string("[JUNCTIONS]\nJ 0 100\n[RESERVOIRS]\nR 0\n[TANKS]\nT 0 10 0 20 0.0001\n") +
                     c.pump_and_curves + "[PIPES]\nX J T 1 12 100 0 CLOSED\n[OPTIONS]\nUnits GPM\n");
        EXPECT_NEAR(r.steps[0].head[0], c.gain, 1e-3 * c.gain) << c.name;
    }
}

struct PowerCase {
    const char* units;
    const char* gravity;
    double gain_ft;  // head gain of POWER 5 at a flow of 1 cfs
};

TEST(ToolkitLaws, ConstantPowerByFlowUnitsAndNeverBySpecificGravity) {
    // 5 hp, or 5 kW taken as hp once on reading and once more by the law.
    const PowerCase cases[] = {{"CFS", "1", 8.814 * 5},
                               {"CFS", "2.5", 8.814 * 5},
                               {"LPS", "1", 8.814 * 5 / (0.7457 * 0.7457)},
                               {"LPS", "0.5", 8.814 * 5 / (0.7457 * 0.7457)}};
    for (const auto& c : cases) {
        const bool si = std::string(c.units) == "LPS";
        auto r = run(std::string("[JUNCTIONS]\nJ 0 ") + (si ? "28.316847" : "1") +
                     "\n[RESERVOIRS]\nR 0\n[PUMPS]\nU R J POWER 5\n[OPTIONS]\nUnits " + c.units +
                     "\nSpecific Gravity " + c.gravity + "\n");
        EXPECT_NEAR(r.steps[0].head[0] / (si ? 0.3048 : 1.0), c.gain_ft, 1e-4 * c.gain_ft) << c.units << " " << c.gravity;
    }
}

TEST(ToolkitLaws, PumpShutsWhenTheHeadRisesAboveItsCurve) {
    // Shut-off head 80 ft against a tank at 110 ft: the pump carries nothing
    // and the tank feeds the junction.
    auto r = run("[JUNCTIONS]\nJ 0 10\n[RESERVOIRS]\nR 0\n[TANKS]\nT 100 10 0 20 50\n[PUMPS]\nU R J HEAD C\n"
                 "[CURVES]\nC 100 60\n[PIPES]\nP J T 100 12 100\n");
    // Links: pipes, then pumps.
    EXPECT_EQ(r.steps[0].open[1], 0);
    EXPECT_EQ(r.steps[0].flow[1], 0);
    EXPECT_NEAR(r.steps[0].flow[0], -10, 1e-3);
}

TEST(ToolkitLaws, CheckValvePipeCarriesNoReverseFlow) {
    // From Low towards J is allowed; J's head (from High) would drive it backwards.
    auto r = run("[JUNCTIONS]\nJ 0 10\n[RESERVOIRS]\nLow 50\nHigh 100\n[PIPES]\nA Low J 100 12 100 0 CV\n"
                 "B High J 100 12 100\n");
    EXPECT_EQ(r.steps[0].open[0], 0);
    EXPECT_EQ(r.steps[0].flow[0], 0);
    EXPECT_NEAR(r.steps[0].flow[1], 10, 1e-3);
    // Turned round it carries High's water on to Low.
    auto r2 = run("[JUNCTIONS]\nJ 0 10\n[RESERVOIRS]\nLow 50\nHigh 100\n[PIPES]\nA J Low 100 12 100 0 CV\n"
                  "B High J 100 12 100\n");
    EXPECT_EQ(r2.steps[0].open[0], 1);
    EXPECT_GT(r2.steps[0].flow[0], 1000);
}

struct ValveCase {
    const char* name;
    const char* valve;   // [VALVES] line (and anything after)
    double head;         // expected head at J, ft (elevation 0)
    double flow;         // expected valve flow, GPM (< 0: not checked)
    int open;
};

TEST(ToolkitLaws, ValvesByTypeAndStatus) {
    // R (200 ft) - pipe - M - valve - J (demand 100 GPM) - pipe - Low (reservoir, 20 ft) keeps J solvable.
    const ValveCase cases[] = {
        {"prv_active", "V M J 12 PRV 20\n", 20 / 0.4333, -1, 1},
        {"prv_fixed_open", "V M J 12 PRV 20\n[STATUS]\nV OPEN\n", -1, -1, 1},
        {"prv_fixed_closed", "V M J 12 PRV 20\n[STATUS]\nV CLOSED\n", -1, 0, 0},
        {"fcv_active", "V M J 12 FCV 150\n", -1, 150, 1},
        {"tcv_closed", "V M J 12 TCV 5\n[STATUS]\nV Closed\n", -1, 0, 0},
    };
    for (const auto& c : cases) {
        auto r = run(std::string("[JUNCTIONS]\nM 0 0\nJ 0 100\n[RESERVOIRS]\nR 200\nLow 20\n[PIPES]\n"
                                 "P R M 100 12 100\nQ J Low 5000 6 100\n[VALVES]\n") + c.valve);
        const auto& s = r.steps[0];
        if (c.head >= 0) EXPECT_NEAR(s.head[1], c.head, 1e-3) << c.name;
        if (c.flow >= 0) EXPECT_NEAR(s.flow[2], c.flow, 1e-3) << c.name;
        EXPECT_EQ(s.open[2], c.open) << c.name;
        // Continuity at J: valve in = demand + pipe out.
        EXPECT_NEAR(s.flow[2], 100 + s.flow[1], 1e-3) << c.name;
    }
}

TEST(ToolkitLaws, PressureSustainingAndBreakerValves) {
    // PSV holds 30 psi upstream; PBV drops a fixed 10 psi.
    const std::string net = "[JUNCTIONS]\nM 0 0\nJ 0 100\n[RESERVOIRS]\nR 200\nLow 20\n[PIPES]\n"
                            "P R M 20000 6 100\nQ J Low 100 12 100\n[VALVES]\n";
    auto psv = run(net + "V M J 12 PSV 80\n");
    EXPECT_NEAR(psv.steps[0].head[0], 80 / 0.4333, 1e-3);
    auto pbv = run(net + "V M J 12 PBV 10\n");
    EXPECT_NEAR(pbv.steps[0].head[0] - pbv.steps[0].head[1], 10 / 0.4333, 1e-3);
}

TEST(ToolkitLaws, EmitterOutflowFollowsPressure) {
    // q = C p^0.5 with p in psi: J at the end of a short wide pipe from a 100 ft reservoir.
    auto r = run("[JUNCTIONS]\nJ 0 0\n[RESERVOIRS]\nR 100\n[PIPES]\nP R J 1 48 140\n[EMITTERS]\nJ 10\n");
    const double p = r.steps[0].head[0] * 0.4333;
    EXPECT_NEAR(r.steps[0].flow[0], 10 * std::sqrt(p), 1e-3);
    EXPECT_NEAR(r.steps[0].demand[0], r.steps[0].flow[0], 1e-3);
}

TEST(ToolkitLaws, EmitterBelowItsElevationTakesWaterInUnlessBackflowIsRefused) {
    // J lies 50 ft above the reservoir that feeds it: its emitter draws water
    // in, q = -C |p|^0.5, unless the file allows no backflow.
    const std::string net = "[JUNCTIONS]\nJ 100 0\n[RESERVOIRS]\nR 50\n[PIPES]\nP R J 1 48 140\n[EMITTERS]\nJ 10\n";
    auto in = run(net);
    const double p = (100 - in.steps[0].head[0]) * 0.4333;
    EXPECT_GT(p, 20);
    EXPECT_NEAR(in.steps[0].demand[0], -10 * std::sqrt(p), 1e-3);
    EXPECT_NEAR(in.steps[0].flow[0], in.steps[0].demand[0], 1e-3);
    for (const char* no : {"Backflow Allowed No\n", "BACKFLOW ALLOWED NO\n"}) {
        auto out = run(net + "[OPTIONS]\n" + no);
        EXPECT_NEAR(out.steps[0].demand[0], 0, 1e-6) << no;
        EXPECT_NEAR(out.steps[0].flow[0], 0, 1e-3) << no;
    }
    EXPECT_NEAR(run(net + "[OPTIONS]\nBackflow Allowed Yes\n").steps[0].demand[0], in.steps[0].demand[0], 1e-9);
}

TEST(ToolkitLaws, PressureDrivenDemandFallsShortBelowRequiredPressure) {
    // 10 psi available at most; 20 psi required for the full demand, 0 minimum, exponent 0.5.
    const std::string net = "[JUNCTIONS]\nJ 0 500\n[RESERVOIRS]\nR 23.078\n[PIPES]\nP R J 100 48 140\n"
                            "[OPTIONS]\nDemand Model PDA\nMinimum Pressure 0\nRequired Pressure 20\nPressure Exponent 0.5\n";
    auto r = run(net);
    const double p = r.steps[0].head[0] * 0.4333;
    EXPECT_LT(r.steps[0].flow[0], 500 * 0.75);
    EXPECT_NEAR(r.steps[0].flow[0], 500 * std::pow(p / 20, 0.5), 0.5);
}

TEST(ToolkitLaws, PressureDrivenDemandFollowsItsPatternDownAndToNothing) {
    // Ample pressure: J receives its whole demand, 500 GPM, then 5, then
    // none, then -20 (an inflow), then 500 again: each step what it
    // receives is the step's demand, and it is what its pipe brings.
    auto r = run("[JUNCTIONS]\nJ 0 500 D\n[RESERVOIRS]\nR 200\n[PIPES]\nP R J 100 48 140\n[PATTERNS]\nD 1 0.01 0 -0.04 1\n"
                 "[OPTIONS]\nDemand Model PDA\nMinimum Pressure 0\nRequired Pressure 20\nUnbalanced Stop\n"
                 "[TIMES]\nDuration 4:00\n");
    ASSERT_EQ(r.steps.size(), 5u);
    const double want[] = {500, 5, 0, -20, 500};
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_NEAR(r.steps[k].demand[0], want[k], 1e-6 * 500) << k;
        EXPECT_NEAR(r.steps[k].flow[0], want[k], 1e-3 * 500) << k;
    }
}

TEST(ToolkitLaws, PressureDrivenSolveAtAControlTimeStartsFromTheFullDemand) {
    // J receives about 91 of its 500 GPM from R1 alone; at 0:30 a control
    // opens P2 from R2 and J receives all 500 at ample pressure. Four trials
    // leave 0:00 unbalanced (its solve comes down from 500), but the one at
    // 0:30, starting from the full demand again, balances within them and
    // gives what a run of ample trials gives; carried on from the 97 GPM
    // the last solve left, it climbs by 40 % of the demand a trial and does
    // not balance within them.
    const std::string net = "[JUNCTIONS]\nJ 0 500\n[RESERVOIRS]\nR1 30\nR2 200\n"
                            "[PIPES]\nP1 R1 J 20000 6 100\nP2 R2 J 1000 12 100 CLOSED\n"
                            "[CONTROLS]\nLINK P2 OPEN AT TIME 0.5\n[TIMES]\nDuration 0:30\nHydraulic Timestep 0:30\n"
                            "[OPTIONS]\nDemand Model PDA\nMinimum Pressure 0\nRequired Pressure 20\nUnbalanced Continue\n";
    const auto few = run(net + "Trials 4\n"), ample = run(net + "Trials 40\n");
    ASSERT_EQ(few.steps.size(), 2u);
    EXPECT_TRUE(few.unbalanced);
    EXPECT_FALSE(ample.unbalanced);
    EXPECT_NEAR(few.steps[1].demand[0], 500, 1e-3);
    for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(few.steps[1].flow[k], ample.steps[1].flow[k], 1e-3) << k;
    EXPECT_NEAR(few.steps[1].head[0], ample.steps[1].head[0], 1e-3);
}

struct ParallelCase {
    const char* name;
    const char* links;  // links between A and B (and anything after)
};

TEST(ToolkitLaws, LinksInParallelBetweenTwoJunctions) {
    // R - pipe - A = parallel links = B (demand 100 GPM); every junction balances
    // (within 0.05 GPM: two equal valves in parallel share their flow loosely).
    const ParallelCase cases[] = {
        {"two_pipes", "[PIPES]\nP1 A B 500 8 100\nP2 A B 500 8 100\n"},
        {"three_pipes_both_ways", "[PIPES]\nP1 A B 500 8 100\nP2 B A 500 8 100\nP3 A B 500 6 100\n"},
        {"two_prvs", "[VALVES]\nV1 A B 12 PRV 5\nV2 A B 12 PRV 5\n"},
        {"prv_and_psv", "[VALVES]\nV1 A B 12 PRV 5\nV2 B A 12 PSV 5\n"},
    };
    for (const auto& c : cases) {
        auto net = tk::read_model_text(std::string("[JUNCTIONS]\nA 0 0\nB 0 100\n[RESERVOIRS]\nR 200\n[PIPES]\n"
                                                   "P0 R A 100 12 100\n") + c.links);
        auto r = tk::simulate(net, true);
        const auto& st = r.steps.at(0);
        std::vector<double> in(net.nodes.size(), 0.0);
        for (std::size_t k = 0; k < net.links.size(); ++k) {
            in[net.links[k].to] += st.flow[k];
            in[net.links[k].from] -= st.flow[k];
        }
        for (std::size_t n = 0; n < net.njunctions; ++n) EXPECT_NEAR(in[n], st.demand[n], 0.05) << c.name << " " << n;
        EXPECT_NEAR(st.flow[0], 100, 0.05) << c.name;
    }
}

}  // namespace
