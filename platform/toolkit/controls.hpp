// Simple controls and rules: when their conditions hold they set a link's
// status or setting. The time stepping asks them when the next one can fire.
#pragma once

#include <cmath>
#include <vector>

#include "hydraulics.hpp"
#include "network.hpp"

namespace tk {

// Sets a link's status or setting as a control or rule action does; returns
// whether anything changed.
bool set_link(const Network& net, HydState& s, std::size_t k, Fixed status, bool is_setting, double setting);

// A link's status as rules see it and results report it: 0 closed, 1 open,
// 2 a control valve that regulates.
int link_status_code(const Network& net, const HydState& s, std::size_t k);

// The state of the tanks that controls and rules look at besides the heads:
// per node, the volume (ft3), the net inflow of the last solution (cfs; of
// reservoirs and tanks, 0 at junctions) and the surface area at the current
// level (ft2).
struct TankState {
    std::vector<double> volume, inflow, area;
};

class Controls {
public:
    // For the time stepping: volume_at(node, head) gives a tank's volume at a head.
    template <class VolumeAt>
    Controls(const Network& net, VolumeAt volume_at);
    // For the controls tested inside a solve (apply_pressure) only.
    explicit Controls(const Network& net) : net_(net) { sort_controls(); }
    // Applies every simple control on a tank or reservoir whose condition
    // holds at time t. A level condition on a tank holds once the tank is
    // within one second of flow of its level. Returns whether a link changed.
    bool apply(HydState& s, const TankState& tanks, long t) const;
    // Applies the controls on a junction's pressure at the solve's current
    // (converged) heads. Returns whether a link changed.
    bool apply_pressure(HydState& s) const;
    // Seconds from t to the next time or clock-time control (> 0), or -1.
    long next_timer(long t) const;
    // Seconds, to the nearest second, until a level control on a tank whose
    // action would change its link can fire at the current inflows, or -1.
    long next_level(const HydState& s, const TankState& tanks) const;
    // Evaluates the rules at t (the previous evaluation at t_prev) and
    // applies the winning actions. Returns whether a link changed.
    bool apply_rules(HydState& s, const TankState& tanks, long t, long t_prev) const;

    // Whether the control's action would change its link.
    bool would_change(const Control& c, const HydState& s) const;

private:
    bool premise(const RuleClause& c, const HydState& s, const TankState& tanks) const;
    void sort_controls();
    const Network& net_;
    std::vector<double> grade_volume_;  // per control on a tank: the tank's volume at its grade
    // Control indices by kind: the timers by their time (then in file
    // order), all others, the clock times, the level controls on tanks and
    // those on a junction's pressure, each in file order.
    std::vector<std::size_t> timers_, untimed_, clocks_, tank_levels_, pressures_;
    // The rules' premises as a check walks them, rule by rule: a time's value
    // in whole seconds. A rule whose premises are all joined by AND has its
    // comparisons of the time and the time of day (<, <=, >, >=) folded into
    // one window of each, tested first; its other premises follow.
    struct Premise {
        const RuleClause* clause;
        long secs;
        enum Kind : unsigned char { State, Time, ClockTime } kind;
        RuleClause::Op op;
        bool or_join;
    };
    struct RulePlan {
        std::size_t end;  // of its premises in premises_
        bool all_and;
        long time_lo, time_hi, clock_lo, clock_hi;  // the windows, bounds included
    };
    void plan_rules();
    std::vector<Premise> premises_;
    std::vector<RulePlan> plans_;
    struct Pick {
        std::size_t link;
        const RuleAction* action;
        double priority;
    };
    mutable std::vector<Pick> picks_;  // the winning rule action per link, kept between checks
};

template <class VolumeAt>
Controls::Controls(const Network& net, VolumeAt volume_at) : net_(net), grade_volume_(net.controls.size(), 0.0) {
    sort_controls();
    for (std::size_t i = 0; i < net.controls.size(); ++i) {
        const Control& c = net.controls[i];
        if ((c.kind == Control::Low || c.kind == Control::High) && net.nodes[c.node].type == NodeType::Tank)
            grade_volume_[i] = volume_at(c.node, c.grade);
    }
    plan_rules();
}

}  // namespace tk
