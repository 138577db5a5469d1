// The rules of one solve of the simulation library, each on the smallest
// network that shows it: pump laws at and below zero flow, the statuses of
// pumps and valves, the convergence measures, pressure-driven demands and
// controls on a junction's pressure.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "hydraulics.hpp"
#include "laws.hpp"
#include "model_reader.hpp"
#include "simulation.hpp"

namespace {

tk::RunResult run(const std::string& text) { return tk::simulate(tk::read_model_text(text), true); }

// One solve at the file's initial state: base demands, reservoir heads and
// initial tank levels.
struct Solved {
    tk::Network net;
    tk::HydState state;
    tk::SolveResult result;
};

// `prepare` sets what an earlier trial would have left (statuses, flows).
Solved solve_once(const std::string& text, const std::function<void(tk::HydState&)>& prepare = {}) {
    Solved out{tk::read_model_text(text), {}, {}};
    const tk::Network& net = out.net;
    tk::Hydraulics hyd(net);
    hyd.init_state(out.state);
    for (std::size_t i = 0; i < net.nodes.size(); ++i) {
        const tk::Node& n = net.nodes[i];
        if (n.type == tk::NodeType::Tank) out.state.H[i] = n.elev + n.init_level;
        else if (n.type == tk::NodeType::Reservoir) out.state.H[i] = n.elev;
        double d = 0;
        for (const tk::Demand& dm : n.demands) d += dm.base;
        if (i < net.njunctions) out.state.demand[i] = d, out.state.served[i] = d;
    }
    if (prepare) prepare(out.state);
    out.result = hyd.solve(out.state);
    return out;
}

TEST(ToolkitSolve, DarcyWeisbachSlopeIsTheLossDerivative) {
    // 12 in pipe, 1000 ft, roughness 0.5 milli-ft: laminar, transitional and
    // turbulent flows; the slope against a central difference of the loss.
    const double d = 1.0, e = 0.0005, nu = 1.1e-5, m = tk::minor_coefficient(2, d);
    tk::Link l;
    l.length = 1000;
    l.diameter = d;
    const double r = tk::pipe_resistance(l, tk::HeadLoss::DW, e);
    for (double re : {1500.0, 2500.0, 3500.0, 5000.0, 1e5, 1e7}) {
        const double q = re * tk::kPi * d * nu / 4, dq = q * 1e-6;
        const tk::Loss L = tk::pipe_loss(tk::HeadLoss::DW, r, m, q, d, e, nu);
        const double hp = tk::pipe_loss(tk::HeadLoss::DW, r, m, q + dq, d, e, nu).h;
        const double hm = tk::pipe_loss(tk::HeadLoss::DW, r, m, q - dq, d, e, nu).h;
        EXPECT_NEAR(L.g, (hp - hm) / (2 * dq), 1e-6 * L.g) << re;
    }
    // The loss itself: f L/d V^2/2g with Swamee-Jain's f and g = 32.2 ft/s2,
    // as the reference results of pipe-only Darcy-Weisbach networks imply.
    const double re = 1e5, q = re * tk::kPi * d * nu / 4, v = q / (tk::kPi * d * d / 4);
    const double f = 0.25 / std::pow(std::log10(e / d / 3.7 + 5.74 / std::pow(re, 0.9)), 2);
    EXPECT_NEAR(tk::pipe_loss(tk::HeadLoss::DW, r, 0, q, d, e, nu).h, f * 1000 / d * v * v / (2 * 32.2), 1e-9);
}

TEST(ToolkitSolve, TransitionalFrictionFactorJoinsBothRegimes) {
    // The cubic between Re 2000 and 4000 meets 64/Re at 2000 and the
    // turbulent value at 4000 (to the rounding of its 0.86859 for 2 / ln 10),
    // over smooth to rough pipes, and its slope is that of its values.
    for (double rr : {0.0, 1e-5, 1e-3, 0.05}) {
        const double turbulent = 0.25 / std::pow(std::log10(rr / 3.7 + 5.74 / std::pow(4000.0, 0.9)), 2);
        EXPECT_NEAR(tk::friction_factor(2000 * (1 + 1e-12), rr), 64.0 / 2000, 1e-12) << rr;
        EXPECT_NEAR(tk::friction_factor(4000 * (1 - 1e-12), rr), turbulent, 1e-5 * turbulent) << rr;
        EXPECT_NEAR(tk::friction_factor(4000, rr), turbulent, 1e-15) << rr;
        for (double re : {2100.0, 3000.0, 3900.0}) {
            double slope;
            const double f = tk::friction_factor(re, rr, &slope), dre = 1e-2;
            EXPECT_GT(f, 0) << rr << " " << re;
            const double fd = (tk::friction_factor(re + dre, rr) - tk::friction_factor(re - dre, rr)) / (2 * dre);
            EXPECT_NEAR(slope, fd, 1e-6 * std::abs(fd) + 1e-14) << rr << " " << re;
        }
    }
}

TEST(ToolkitSolve, PumpCurveWithExponentBelowOne) {
    // Through (0, 100), (100, 70), (200, 50): h = 100 - r q^n with n = log(50/30)/log(2) = 0.737.
    // The demand is met at 100 GPM, so the pump delivers its 70 ft; at a
    // tank above its shut-off head it is shut instead.
    const std::string curve = "[PUMPS]\nU R J HEAD C\n[CURVES]\nC 0 100\nC 100 70\nC 200 50\n";
    auto r = run("[JUNCTIONS]\nJ 0 100\n[RESERVOIRS]\nR 0\n" + curve + "[OPTIONS]\nUnits GPM\n");
    EXPECT_NEAR(r.steps[0].head[0], 70, 1e-3);
    EXPECT_NEAR(r.steps[0].flow[0], 100, 1e-3);
    auto shut = run("[JUNCTIONS]\nJ 0 10\n[RESERVOIRS]\nR 0\n[TANKS]\nT 120 10 0 20 50\n" + curve +
                    "[PIPES]\nP J T 100 12 100\n[OPTIONS]\nUnits GPM\n");
    EXPECT_EQ(shut.steps[0].open[1], 0);
    EXPECT_NEAR(shut.steps[0].flow[0], -10, 1e-3);
}

TEST(ToolkitSolve, PumpThatWouldRunBackwardsIsShut) {
    // A pumps from Low (158 m, shut-off head 26.67 m) into a node that High
    // (238 m) holds far above what the pump can give: its first trials drive
    // the flow backwards, and the status check shuts it rather than let it
    // settle at its shut-off head with a reverse flow.
    auto r = run("[JUNCTIONS]\nA 150 0\nB 150 30\n[RESERVOIRS]\nLow 158\nHigh 238\n[PUMPS]\nU Low A HEAD C\n"
                 "[CURVES]\nC 0 26.67\nC 100 16.25\nC 159.98 0\n[PIPES]\nP1 A B 300 250 130\nP2 High B 300 250 130\n"
                 "[OPTIONS]\nUnits LPS\n");
    const auto& st = r.steps[0];
    EXPECT_EQ(st.open[2], 0);
    EXPECT_EQ(st.flow[2], 0);
    EXPECT_GT(st.head[0], 158 + 26.67);
}

TEST(ToolkitSolve, GeneralPurposeValveFollowsItsLossCurve) {
    // Loss curve (0, 0), (100, 10), (200, 40) GPM / ft: 150 GPM lose 25 ft.
    auto r = run("[JUNCTIONS]\nJ 0 150\n[RESERVOIRS]\nR 200\n[VALVES]\nV R J 12 GPV C\n[CURVES]\nC 0 0\nC 100 10\n"
                 "C 200 40\n[OPTIONS]\nUnits GPM\n");
    EXPECT_NEAR(r.steps[0].head[0], 175, 1e-3);
    EXPECT_NEAR(r.steps[0].flow[0], 150, 1e-3);
}

TEST(ToolkitSolve, ActivePressureReducingValveAfterANarrowFeed) {
    // A wide PRV behind a long narrow pipe: continuity at its downstream node
    // sets its flow from the first trial on (not the valve's own first guess
    // of 1 ft/s), so the heads stay within those of the network from the
    // first trial and the solve needs few trials.
    const std::string net = "[JUNCTIONS]\nM 0 0\nJ 0 50\n[RESERVOIRS]\nR 200\n[PIPES]\nP R M 2000 4 100\n"
                            "[VALVES]\nV M J 48 PRV 20\n[OPTIONS]\nUnits GPM\n";
    for (int trials : {1, 2}) {
        auto first = solve_once(net + "Trials " + std::to_string(trials) + "\nUnbalanced Continue\n");
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_GE(first.state.H[i], 0) << trials << " " << i;
            EXPECT_LE(first.state.H[i], 200) << trials << " " << i;
        }
    }
    auto s = solve_once(net);
    EXPECT_TRUE(s.result.converged);
    EXPECT_LE(s.result.trials, 8);
    EXPECT_NEAR(s.state.H[1], 20 / 0.4333, 1e-3);
    EXPECT_NEAR(s.state.Q[1] * 448.831, 50, 1e-3);
    EXPECT_EQ(s.state.stat[1], tk::Stat::Active);
}

TEST(ToolkitSolve, ConstantPowerPumpWhoseOutletClosesRunsDown) {
    // The pump's only outlet is a PRV whose downstream head (100 ft) is above
    // its setting: the valve closes and continuity leaves the pump no flow
    // (but round-off) from the first trial on. Its flow never drops to
    // nothing at once: it is halved instead, and the solve ends with the
    // pump carrying next to nothing once the changes sum to less than
    // ACCURACY.
    const Solved s = solve_once("[JUNCTIONS]\nA 0 0\nB 0 0\n[RESERVOIRS]\nR 0\nHigh 100\n[PUMPS]\nU R A POWER 5\n"
                                "[VALVES]\nV A B 12 PRV 10\n[PIPES]\nP B High 100 12 100\n[OPTIONS]\nUnits GPM\n");
    // Links: pipes, pumps, valves.
    ASSERT_TRUE(s.result.converged);
    EXPECT_TRUE(tk::Hydraulics::closed(s.state, 2));
    EXPECT_GT(s.state.Q[1], 0);
    EXPECT_LT(s.state.Q[1], 1e-5);
}

TEST(ToolkitSolve, ShutConstantPowerPumpGoesOnFromTheFlowTheHeadsDrive) {
    // A 5 hp pump shut by an earlier check, between reservoirs 300 ft apart.
    // Falling through it, the heads drive 300 ft / 1e8 ft per cfs = 3e-6 cfs
    // through the shut pump: above the 1e-6 cfs below which it is shut, so
    // the check reopens it, and at that flow it stays at the closed-link
    // gradient: open, carrying that leak, not pumping. Rising through it,
    // they would drive the leak backwards: shut as it is, its flow is halved
    // instead (from none, none) and it stays shut.
    for (const bool falling : {true, false}) {
        const std::string up = falling ? "300" : "0", down = falling ? "0" : "300";
        const Solved s = solve_once("[JUNCTIONS]\nA 0 0\n[RESERVOIRS]\nUp " + up + "\nDown " + down +
                                        "\n[PUMPS]\nU Up A POWER 5\n[PIPES]\nP A Down 100 12 100\n"
                                        "[OPTIONS]\nUnits GPM\n",
                                    [](tk::HydState& st) {
                                        st.stat[1] = tk::Stat::XHead;
                                        st.Q[1] = 0;
                                    });
        ASSERT_TRUE(s.result.converged) << falling;
        EXPECT_EQ(s.state.stat[1], falling ? tk::Stat::Open : tk::Stat::XHead) << falling;
        EXPECT_NEAR(s.state.Q[1], falling ? 3e-6 : 0, 1e-8) << falling;
    }
}

TEST(ToolkitSolve, ConstantPowerPumpShutByAControlHalvesItsFlowEveryTrial) {
    // Closed from the start with a flow of 0.3 cfs left, between a junction at
    // 100 ft and one that Up holds at 200 ft: the closed-link law would turn
    // its flow backwards, so it halves every trial, and the halves count in
    // the relative change of the trials.
    const Solved s = solve_once("[JUNCTIONS]\nA 0 0\nC 0 0\n[RESERVOIRS]\nR 100\nUp 200\n[PIPES]\n"
                                "P R A 1000 12 100\nQ Up C 1000 12 100\n[PUMPS]\nW A C POWER 5\n[STATUS]\nW Closed\n"
                                "[OPTIONS]\nUnits GPM\n",
                                [](tk::HydState& st) { st.Q[2] = 0.3; });
    ASSERT_TRUE(s.result.converged);
    EXPECT_EQ(s.state.Q[2], 0.3 * std::ldexp(1.0, -s.result.trials));
    // The pipes carry no flow: the last trial's change of 0.3 / 2^n over the
    // sum of flows of about as much, until both are below ACCURACY.
    EXPECT_LE(s.result.relerr, 0.001);
    EXPECT_NEAR(s.result.relerr, s.state.Q[2], 1e-6);
}

TEST(ToolkitSolve, NearlyNoFlowConvergesOnTheSumOfFlowChanges) {
    // Two reservoirs at one head: every flow tends to nothing, and the
    // relative change stays large; the solve ends once the changes sum to
    // less than ACCURACY (in cfs) within the trials allowed.
    auto s = solve_once("[JUNCTIONS]\nJ1 0 0\nJ2 0 0\n[RESERVOIRS]\nR1 50\nR2 50\n[PIPES]\n"
                        "P1 R1 J1 500 20 100\nP2 J2 R2 500 20 100\n[VALVES]\nV J1 J2 12 FCV 500\n[STATUS]\nV Open\n"
                        "[OPTIONS]\nTrials 40\nUnbalanced Stop\n");
    EXPECT_TRUE(s.result.converged);
    EXPECT_LT(s.result.trials, 40);
    for (double q : s.state.Q) EXPECT_LT(std::abs(q), 1e-3);
}

TEST(ToolkitSolve, PressureDrivenDemandOfACutOffPart) {
    // J1 and J2 are reached only through a closed pipe: they receive next to
    // nothing (what a closed link lets through), and the solve converges with
    // their pressures at the minimum or below.
    auto s = solve_once("[JUNCTIONS]\nJ1 0 20\nJ2 1.38 125\n[RESERVOIRS]\nR 100\n[PIPES]\n"
                        "P R J1 1000 18 100 0 Closed\nQ J1 J2 100 12 100\n"
                        "[OPTIONS]\nUnits GPM\nTrials 50\nUnbalanced Stop\nDemand Model PDA\nMinimum Pressure 0\n"
                        "Required Pressure 20\n");
    EXPECT_TRUE(s.result.converged);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_LT(std::abs(s.state.served[i]), 1e-5) << i;
        EXPECT_LT(s.state.H[i] - s.net.nodes[i].elev, 1e-3) << i;
    }
}

TEST(ToolkitSolve, JunctionPressureControlsActOnConvergedHeads) {
    // J sits at 86.61 psi with both pipes open and at 86.48 psi with P2 shut
    // (heads equal to the elevations before the solve would read 0 psi). A
    // control that shuts P2 is met or not on the converged heads, and once it
    // acts the solve goes on to the heads of one pipe.
    struct Case {
        const char* control;
        int open;         // P2 afterwards
        double pressure;  // J, psi
    };
    const Case cases[] = {
        {"LINK P2 CLOSED IF NODE J BELOW 50", 1, 86.61},
        {"LINK P2 CLOSED IF NODE J BELOW 86.55", 1, 86.61},
        {"LINK P2 CLOSED IF NODE J ABOVE 86.55", 0, 86.48},
        {"LINK P2 CLOSED IF NODE J ABOVE 50", 0, 86.48},
    };
    for (const auto& c : cases) {
        auto r = run(std::string("[JUNCTIONS]\nJ 0 100\n[RESERVOIRS]\nR 200\n[PIPES]\nP1 R J 1000 8 100\n"
                                 "P2 R J 1000 8 100\n[CONTROLS]\n") +
                     c.control + "\n[OPTIONS]\nUnits GPM\n");
        EXPECT_EQ(r.steps[0].open[1], c.open) << c.control;
        EXPECT_NEAR(r.steps[0].head[0] * 0.4333, c.pressure, 0.005) << c.control;
    }
}

TEST(ToolkitSolve, DeadEndBeyondAnActivePressureSustainingValve) {
    // The PSV holds A at 80 psi, which the 100 ft reservoir cannot give, and
    // ties nothing to B, the head of a dead end that takes 1 GPM: the trial
    // that finds that dead end without a head is solved with the valve's
    // closed-link leak across it, the valve carries what continuity at A
    // asks (less than nothing) and is shut, and the 1 GPM goes through its
    // leak.
    const tk::RunResult r = tk::simulate(
        tk::read_model_text("[JUNCTIONS]\nA 0 0\nB 0 0\nC 0 1\n[RESERVOIRS]\nR 100\n[PIPES]\nP1 R A 1000 12 100\n"
                            "P2 B C 100 4 100\n[VALVES]\nV A B 8 PSV 80\n[OPTIONS]\nUnbalanced Stop\n"),
        true);
    const tk::StepResult& st = r.steps.at(0);
    EXPECT_EQ(st.status[2], 0);
    EXPECT_NEAR(st.flow[0], 1, 1e-6);
    EXPECT_NEAR(st.flow[1], 1, 1e-6);
    EXPECT_NEAR(st.head[0], 100, 1e-3);
    EXPECT_LT(st.head[1], -1e5);  // the head the leak needs to pass 1 GPM
}

TEST(ToolkitSolve, HeadErrorAndFlowChangeAreFurtherConvergenceTests) {
    // A loose ACCURACY ends the solve early; HEADERROR (ft) or FLOWCHANGE
    // (GPM) given as well keep it going until every link's head loss and
    // flow change are within them.
    const std::string net = "[JUNCTIONS]\nA 0 0\nB 0 300\nC 0 200\n[RESERVOIRS]\nR 200\n[PIPES]\n"
                            "P1 R A 1000 12 100\nP2 A B 2000 8 100\nP3 A C 1500 6 100\nP4 B C 1000 4 100\n"
                            "[OPTIONS]\nUnits GPM\n";
    auto exact = solve_once(net + "Accuracy 1e-5\nHeadError 1e-9\n");
    auto loose = solve_once(net + "Accuracy 0.1\n");
    auto head = solve_once(net + "Accuracy 0.1\nHeadError 0.0001\n");
    auto flow = solve_once(net + "Accuracy 0.1\nFlowChange 0.0001\n");
    auto err = [&](const Solved& s) {
        double e = 0;
        for (std::size_t i = 0; i < 3; ++i) e = std::max(e, std::abs(s.state.H[i] - exact.state.H[i]));
        return e;
    };
    EXPECT_GT(err(loose), 1e-3);
    EXPECT_LT(err(head), 1e-4);
    EXPECT_LT(err(flow), 1e-4);
    EXPECT_GT(head.result.trials, loose.result.trials);
    EXPECT_GT(flow.result.trials, loose.result.trials);
}

}  // namespace
