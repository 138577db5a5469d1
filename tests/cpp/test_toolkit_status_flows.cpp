// What a link's flow does through a change of status, and the laws at and
// below no flow that it goes on from: a control changes a status but not the
// flow (but for a constant-power pump it opens: that starts from its design
// flow); neither does the status check at a full or empty tank; a pipe's
// and a power-law pump's laws are odd in the flow and, where the gradient
// falls below the floor, straight lines; an open valve without a minor loss
// is a small linear resistance.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "controls.hpp"
#include "hydraulics.hpp"
#include "laws.hpp"
#include "model_reader.hpp"
#include "simulation.hpp"

namespace {

// Links in file order: pipe P, pump U (h = 100 - r q^3, GPM and ft), pump W
// (5 hp), PRV V.
const char* const kNet =
    "[JUNCTIONS]\nA 0 0\nB 0 0\nC 0 0\n[RESERVOIRS]\nR 100\n[PIPES]\nP R A 1000 12 100\n"
    "[PUMPS]\nU A B HEAD K\nW A C POWER 5\n[VALVES]\nV B C 12 PRV 20\n"
    "[CURVES]\nK 0 100\nK 100 90\nK 200 20\n[OPTIONS]\nUnits GPM\n";

TEST(ToolkitStatusFlows, PowerLawPumpAtAndBelowNoFlow) {
    const tk::Network net = tk::read_model_text(kNet);
    const tk::Link& u = net.links[1];
    const double r = 10 / std::pow(100 / 448.831, 3);  // ft per cfs^3
    struct Case {
        double speed, q;
        double loss;  // head loss less the shut-off head's (negative) loss, ft
        double g;     // ft per cfs
    };
    const Case cases[] = {
        {1.0, 0.1, r * 1e-3, 3 * r * 1e-2},
        {1.0, -0.1, -r * 1e-3, 3 * r * 1e-2},           // backwards: the same law, odd in q
        {0.5, 0.1, 2 * r * 1e-3, 6 * r * 1e-2},         // r s^(2-n) at speed s
        {1.0, 1e-3, r * 1e-9, 3 * r * 1e-6},            // its gradient still above the floor
        {1.0, 1e-7, 1e-7 * 1e-7, 1e-7},                 // below it: the floor's line
        {1.0, -1e-7, -1e-7 * 1e-7, 1e-7},
    };
    for (const auto& c : cases) {
        const tk::Loss l = tk::pump_loss(u, c.speed, c.q);
        EXPECT_NEAR(l.h, c.loss - c.speed * c.speed * 100, 1e-12) << c.speed << " " << c.q;
        EXPECT_NEAR(l.g, c.g, 1e-9 * c.g) << c.speed << " " << c.q;
    }
    // Of an exponent below 1 the gradient grows without bound towards no
    // flow: it is taken at the flow itself, however small.
    tk::Link root = u;
    root.n = 0.5;
    root.r = 4;
    for (const double q : {1e-4, 1e-9, -1e-12}) {
        const tk::Loss l = tk::pump_loss(root, 1.0, q);
        EXPECT_NEAR(l.g, 2 / std::sqrt(std::abs(q)), 1e-9 / std::sqrt(std::abs(q))) << q;
        EXPECT_NEAR(l.h, 4 * std::sqrt(std::abs(q)) * (q < 0 ? -1 : 1) - 100, 1e-9) << q;
    }
    EXPECT_TRUE(std::isfinite(tk::pump_loss(root, 1.0, 0.0).g));
}

TEST(ToolkitStatusFlows, PipeBelowTheGradientFloorFollowsAStraightLine) {
    // r |q|^n + m q |q| while n r |q|^(n-1) is at least 1e-7 ft per cfs;
    // below, the friction part is the line (1e-7 / n) q for that trial, and
    // the minor loss comes on top of either (no floor on the sum).
    const double hw = 1.852;
    struct Case {
        double r, n, m, q;
        double h, g;
    };
    const Case cases[] = {
        {2.0, hw, 0, 0.5, 2 * std::pow(0.5, hw), hw * 2 * std::pow(0.5, hw - 1)},
        {2.0, hw, 0, -0.5, -2 * std::pow(0.5, hw), hw * 2 * std::pow(0.5, hw - 1)},
        {2.0, hw, 0, 1e-12, 1e-7 / hw * 1e-12, 1e-7 / hw},  // its gradient 2e-10: the line
        {2.0, hw, 0, -1e-12, -1e-7 / hw * 1e-12, 1e-7 / hw},
        {2.0, hw, 0, 0, 0, 1e-7 / hw},
        {2.0, hw, 3.0, 1e-12, 1e-7 / hw * 1e-12 + 3e-24, 1e-7 / hw + 6e-12},
        {2.0, 2.0, 0, 1e-9, 0.5e-7 * 1e-9, 0.5e-7},           // C-M: gradient 4e-9
        {2.0, 2.0, 1.0, -0.1, -0.03, 0.6},                    // C-M above the floor, with a minor loss
    };
    for (const auto& c : cases) {
        const tk::Loss l = tk::power_law_loss(c.r, c.n, c.m, c.q);
        EXPECT_NEAR(l.h, c.h, 1e-12 * std::abs(c.h) + 1e-30) << c.n << " " << c.m << " " << c.q;
        EXPECT_NEAR(l.g, c.g, 1e-12 * c.g) << c.n << " " << c.m << " " << c.q;
    }
}

TEST(ToolkitStatusFlows, OpenValveWithoutMinorLossIsASmallLinearResistance) {
    for (const double q : {1.0, -0.5, 1e-9}) {
        const tk::Loss l = tk::open_valve_loss(0, q);
        EXPECT_DOUBLE_EQ(l.h, 1e-6 * q) << q;
        EXPECT_DOUBLE_EQ(l.g, 1e-6) << q;
    }
    const tk::Loss m = tk::open_valve_loss(2.0, -0.5);  // m q |q|, 2 m |q|
    EXPECT_DOUBLE_EQ(m.h, -0.5);
    EXPECT_DOUBLE_EQ(m.g, 2.0);
}

TEST(ToolkitStatusFlows, ControlsChangeAStatusButNotTheFlow) {
    const tk::Network net = tk::read_model_text(kNet);
    const tk::Hydraulics hyd(net);
    struct Case {
        const char* what;
        std::size_t link;
        bool was_open;
        tk::Fixed status;  // None: a setting
        double setting;
        double q0, q;  // cfs, before and after
        tk::Stat stat;  // afterwards, where opened
    };
    const Case cases[] = {
        {"pipe closed", 0, true, tk::Fixed::Closed, 0, 0.3, 0.3, tk::Stat::Open},
        {"pipe opened", 0, false, tk::Fixed::Open, 0, -2e-7, -2e-7, tk::Stat::Open},
        {"pump shut", 1, true, tk::Fixed::Closed, 0, 0.3, 0.3, tk::Stat::Open},
        {"pump started", 1, false, tk::Fixed::Open, 0, -3e-6, -3e-6, tk::Stat::Open},
        {"pump speed set", 1, true, tk::Fixed::None, 0.8, 0.3, 0.3, tk::Stat::Open},
        {"PRV set", 3, true, tk::Fixed::None, 30, 0.2, 0.2, tk::Stat::Active},
        {"PRV closed", 3, true, tk::Fixed::Closed, 0, 0.2, 0.2, tk::Stat::Active},
        {"PRV opened", 3, false, tk::Fixed::Open, 0, 1e-7, 1e-7, tk::Stat::Open},
        {"constant-power pump shut", 2, true, tk::Fixed::Closed, 0, 0.3, 0.3, tk::Stat::Open},
        {"constant-power pump started", 2, false, tk::Fixed::Open, 0, -1e-6, 1.0, tk::Stat::Open},
        {"constant-power pump started with a flow", 2, false, tk::Fixed::Open, 0, 0.3, 1.0, tk::Stat::Open},
        {"constant-power pump started by a speed", 2, false, tk::Fixed::None, 0.9, 2e-7, 1.0, tk::Stat::Open},
        {"constant-power pump's speed set", 2, true, tk::Fixed::None, 0.9, 0.3, 0.3, tk::Stat::Open},
    };
    for (const auto& c : cases) {
        tk::HydState s;
        hyd.init_state(s);
        const std::size_t k = c.link;
        if (!c.was_open) {
            s.user_open[k] = 0;
            s.stat[k] = tk::Stat::Closed;
            if (tk::is_valve(net.links[k].type)) s.fixed[k] = tk::Fixed::Closed;
        }
        s.Q[k] = c.q0;
        ASSERT_TRUE(tk::set_link(net, s, k, c.status, c.status == tk::Fixed::None, c.setting)) << c.what;
        EXPECT_EQ(s.Q[k], c.q) << c.what;
        if (s.user_open[k]) EXPECT_EQ(s.stat[k], c.stat) << c.what;
    }
}

// One trial with its status check at tank T (head 100 ft, full or empty):
// R -> P1 -> J -> P2 -> T, R at the head of the case.
TEST(ToolkitStatusFlows, TankLinkShutOrReopenedKeepsItsFlow) {
    struct Case {
        const char* what;
        const char* head;  // of R, ft
        bool full;         // else empty
        bool was_closed;
        bool closed;       // afterwards
        double q_min, q_max;  // P2's flow afterwards, cfs
    };
    const Case cases[] = {
        // Shut with the trial's flow into the tank, not none.
        {"full, it would fill", "200", true, false, true, 0.5, 100},
        // Reopened from what the closed-link law left, not a start of its own.
        {"full, it would drain", "50", true, true, false, -5.1e-7, -4.9e-7},
        {"full, at its head", "100", true, true, true, -1e-9, 1e-9},  // within the head tolerance: as it is
        {"empty, it would drain", "50", false, false, true, -100, -0.5},
        {"empty, it would fill", "200", false, true, false, 9.9e-7, 1.01e-6},
        {"empty, at its head", "100", false, true, true, -1e-9, 1e-9},
    };
    for (const auto& c : cases) {
        const tk::Network net = tk::read_model_text(
            std::string("[JUNCTIONS]\nJ 0 0\n[RESERVOIRS]\nR ") + c.head +
            "\n[TANKS]\nT 0 50 0 50 50\n[PIPES]\nP1 R J 1000 12 100\nP2 J T 1000 12 100\n"
            "[OPTIONS]\nUnits GPM\nTrials 1\nCheckfreq 1\nUnbalanced Continue 0\n");
        tk::Hydraulics hyd(net);
        tk::HydState s;
        hyd.init_state(s);
        s.H[1] = std::stod(c.head);
        s.H[2] = 100;
        (c.full ? s.tank_full : s.tank_empty)[2] = 1;
        s.Q[0] = 0;  // P1 on its line: J takes R's head in the one trial
        s.tank_closed[1] = c.was_closed;
        if (c.was_closed) s.Q[1] = 0;
        hyd.solve(s);
        EXPECT_EQ(s.tank_closed[1] != 0, c.closed) << c.what;
        EXPECT_GE(s.Q[1], c.q_min) << c.what;
        EXPECT_LE(s.Q[1], c.q_max) << c.what;
    }
}

TEST(ToolkitStatusFlows, TankLinkWithinTheHeadToleranceStaysAsItIs) {
    // R stands 0.0003 ft above the full tank: opened, P2 would fill it, shut,
    // the heads are within the tolerance. It stays shut, and every solution
    // balances.
    const tk::RunResult r = tk::simulate(
        tk::read_model_text("[JUNCTIONS]\nJ 0 0\n[RESERVOIRS]\nR 100.0003\n[TANKS]\nT 0 100 0 100 50\n[PIPES]\n"
                            "P1 R J 1000 12 100\nP2 J T 1000 12 100\n[OPTIONS]\nUnits GPM\nTrials 40\n"
                            "Unbalanced Continue 10\n[TIMES]\nDuration 2:00\n"),
        true);
    EXPECT_FALSE(r.unbalanced);
    ASSERT_EQ(r.steps.size(), 3u);
    for (const auto& st : r.steps) EXPECT_EQ(st.status[1], 0) << st.t;
}

}  // namespace
