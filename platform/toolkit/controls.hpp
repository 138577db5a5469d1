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

class Controls {
public:
    explicit Controls(const Network& net) : net_(net) {}
    // Applies every simple control whose condition holds at time t (level
    // conditions of tanks and reservoirs on the current heads). Returns
    // whether a link changed.
    bool apply(HydState& s, long t) const;
    // Applies the controls on a junction's pressure at the solve's current
    // (converged) heads. Returns whether a link changed.
    bool apply_pressure(HydState& s) const;
    // Seconds from t to the next time or clock-time control (> 0), or -1.
    long next_timer(long t) const;
    // Seconds until a level control on a tank can fire at the given tank
    // inflows (cfs) and volumes, or -1. volume_at(node, head) gives a tank's
    // volume at a head.
    template <class VolumeAt>
    long next_level(const HydState& s, const std::vector<double>& inflow, const std::vector<double>& volume,
                    VolumeAt volume_at) const;
    // Evaluates the rules at t (the previous evaluation at t_prev) and
    // applies the winning actions. Returns whether a link changed.
    bool apply_rules(HydState& s, long t, long t_prev, const std::vector<double>& inflow,
                     const std::vector<double>& area) const;

    // Whether the control's action would change its link.
    bool would_change(const Control& c, const HydState& s) const;

private:
    bool premise(const RuleClause& c, const HydState& s, long t, long t_prev, const std::vector<double>& inflow,
                 const std::vector<double>& area) const;
    const Network& net_;
};

template <class VolumeAt>
long Controls::next_level(const HydState& s, const std::vector<double>& inflow, const std::vector<double>& volume,
                          VolumeAt volume_at) const {
    long best = -1;
    for (const Control& c : net_.controls) {
        if (c.kind != Control::Low && c.kind != Control::High) continue;
        if (net_.nodes[c.node].type != NodeType::Tank) continue;
        if (!would_change(c, s)) continue;  // firing would leave the link as it is
        const double h = s.H[c.node], q = inflow[c.node];
        double dv;
        if (c.kind == Control::Low && h > c.grade && q < 0) dv = volume[c.node] - volume_at(c.node, c.grade);
        else if (c.kind == Control::High && h < c.grade && q > 0) dv = volume_at(c.node, c.grade) - volume[c.node];
        else continue;
        const double secs = dv / std::abs(q);
        if (!(secs < 1e12)) continue;
        long t = static_cast<long>(std::ceil(secs - 1e-9));
        if (t <= 0) continue;
        if (best < 0 || t < best) best = t;
    }
    return best;
}

}  // namespace tk
