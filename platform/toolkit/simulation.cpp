#include "simulation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "controls.hpp"
#include "hydraulics.hpp"
#include "laws.hpp"

namespace tk {
namespace {

double interp(const std::vector<double>& x, const std::vector<double>& y, double v) {
    std::size_t k = 1;
    while (k + 1 < x.size() && v > x[k]) ++k;
    const double dx = x[k] - x[k - 1];
    return y[k - 1] + (y[k] - y[k - 1]) * (v - x[k - 1]) / dx;
}

// Volume and level of a tank (level above its elevation).
struct TankGeometry {
    const Node* n;
    double area() const { return kPi * n->diameter * n->diameter / 4.0; }
    double volume(double level) const {
        if (n->vol_curve >= 0) return interp(n->curve_level, n->curve_volume, level);
        return n->min_volume + area() * (level - n->min_level);
    }
    double level(double v) const {
        if (n->vol_curve >= 0) return interp(n->curve_volume, n->curve_level, v);
        return n->min_level + (v - n->min_volume) / area();
    }
    double area_at(double level) const {
        if (n->vol_curve < 0) return area();
        const double d = 1e-3;
        return std::max((volume(level + d) - volume(level - d)) / (2 * d), 1e-6);
    }
};

double pattern_factor(const Network& net, int p, long t) {
    if (p < 0) return 1.0;
    const auto& f = net.patterns[static_cast<std::size_t>(p)].factors;
    const long period = (t + net.times.pstart) / net.times.pstep;
    return f[static_cast<std::size_t>(period % static_cast<long>(f.size()))];
}

// Seconds from the start as h:mm:ss.
std::string elapsed_text(long t) {
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", t / 3600, t / 60 % 60, t % 60);
    return text;
}

}  // namespace

std::size_t reported_steps(const Times& t) {
    if (t.duration == 0) return 1;
    return static_cast<std::size_t>(t.duration / t.hstep) + 1;
}

RunResult simulate(const Network& net, bool keep) {
    const std::size_t nn = net.nodes.size(), nl = net.links.size(), nj = net.njunctions;
    const std::size_t first_tank = nj + net.nreservoirs;
    if (nn == 0) throw SolveError("the network has no node");
    if (net.nreservoirs + net.ntanks == 0) throw SolveError("the network has no reservoir or tank");
    Hydraulics hyd(net);
    HydState s;
    hyd.init_state(s);
    RunResult out;

    std::vector<TankGeometry> geom(nn, TankGeometry{nullptr});
    std::vector<double> vmin(nn, 0.0), vmax(nn, 0.0);
    TankState tanks{std::vector<double>(nn, 0.0), std::vector<double>(nn, 0.0), std::vector<double>(nn, 1.0)};
    // Every volume from a head, as a control's level is a head: a tank that
    // starts at a control's level is exactly at it.
    auto volume_at = [&](std::size_t i, double head) { return geom[i].volume(head - net.nodes[i].elev); };
    for (std::size_t i = first_tank; i < nn; ++i) {
        const Node& n = net.nodes[i];
        geom[i].n = &n;
        tanks.volume[i] = volume_at(i, n.elev + n.init_level);
        vmin[i] = volume_at(i, n.elev + n.min_level);
        vmax[i] = volume_at(i, n.elev + n.max_level);
    }
    const Controls controls(net, volume_at);
    const std::vector<std::size_t> head_links = fixed_head_links(net);
    // Tank heads and surface areas from their volumes (a drained tank's a
    // little below its minimum where it is left there); a tank is full only
    // at or above its maximum volume and empty only at or below its minimum,
    // with no tolerance (one a hair above its minimum goes on draining).
    auto tank_heads = [&] {
        for (std::size_t i = first_tank; i < nn; ++i) {
            const Node& n = net.nodes[i];
            const double level = std::min(geom[i].level(tanks.volume[i]), n.max_level);
            s.H[i] = n.elev + level;
            s.tank_full[i] = tanks.volume[i] >= vmax[i];
            s.tank_empty[i] = tanks.volume[i] <= vmin[i];
            tanks.area[i] = geom[i].area_at(level);
        }
    };
    // Tank volumes carried forward dt seconds on the last flows. A filling
    // tank within one second of flow of its maximum is full; a draining one
    // is empty once it reaches its minimum: it stays where it is when it
    // passed it within the last second of flow (an emptying time rounded to
    // the second) and is held at its minimum when it passed it by more.
    auto carry_tanks = [&](long dt) {
        for (std::size_t i = first_tank; i < nn; ++i) {
            const double q = tanks.inflow[i];
            double& v = tanks.volume[i];
            v += q * static_cast<double>(dt);
            if (q > 0 && v + q >= vmax[i]) v = vmax[i];
            v = std::min(v, vmax[i]);
            if (q < 0 && v < vmin[i] + q) v = vmin[i];
        }
        tank_heads();
    };

    const std::size_t T = reported_steps(net.times);
    const long hstep = net.times.hstep, pstep = net.times.pstep, rule_step = std::max(net.times.rule_step, 1L);
    const long last = static_cast<long>(T - 1) * hstep;
    const bool rules = !net.rules.empty();
    long t = 0, next_report = 0;
    long period = -1;
    std::vector<double> factors(net.patterns.size());  // per pattern, its factor in the current period
    std::vector<std::size_t> speed_pumps;  // the pumps with a speed pattern
    for (std::size_t k = 0; k < nl; ++k)
        if (net.links[k].type == LinkType::Pump && net.links[k].speed_pattern >= 0) speed_pumps.push_back(k);
    SharesWorkspace shares_work;  // kept across the reported steps
    tank_heads();

    for (;;) {
        // Reservoir heads and demands: at each new pattern period.
        const long p_now = (t + net.times.pstart) / pstep;
        if (p_now != period) {
            period = p_now;
            for (std::size_t p = 0; p < net.patterns.size(); ++p) factors[p] = pattern_factor(net, static_cast<int>(p), t);
            auto factor = [&](int p) { return p < 0 ? 1.0 : factors[static_cast<std::size_t>(p)]; };
            for (std::size_t i = nj; i < first_tank; ++i) {
                const Node& n = net.nodes[i];
                s.H[i] = n.elev * factor(n.pattern);
            }
            for (std::size_t i = 0; i < nj; ++i) {
                double d = 0;
                for (const Demand& dm : net.nodes[i].demands)
                    d += dm.base * factor(dm.pattern >= 0 ? dm.pattern : net.opt.default_pattern);
                s.demand[i] = d * net.opt.demand_mult;
            }
        }
        // Every solution, at a pattern period or within one (a control, a
        // tank full or empty), starts each pressure-driven junction from its
        // full demand, not from what the last one delivered.
        if (net.opt.pda) s.served = s.demand;
        // Before every solution, and before the controls of its instant, a
        // pump with a speed pattern runs at the pattern's factor, whatever
        // closed it ([STATUS], a control or a rule), and is shut by a factor 0.
        for (std::size_t k : speed_pumps)
            set_link(net, s, k, Fixed::None, true, factors[static_cast<std::size_t>(net.links[k].speed_pattern)]);
        controls.apply(s, tanks, t);
        SolveResult res;
        try {
            res = hyd.solve(s);
        } catch (const SolveError& e) {
            throw e.at(elapsed_text(t));
        }
        ++out.solves;
        if (!res.converged) out.unbalanced = true;

        // Reservoir and tank inflows under the solution, over their links in
        // link order (the junctions' stay 0).
        std::fill(tanks.inflow.begin() + static_cast<long>(nj), tanks.inflow.end(), 0.0);
        for (std::size_t k : head_links) {
            if (Hydraulics::closed(s, k)) continue;
            const Link& l = net.links[k];
            if (l.to >= nj) tanks.inflow[l.to] += s.Q[k];
            if (l.from >= nj) tanks.inflow[l.from] -= s.Q[k];
        }

        if (t == next_report) {
            StepResult step;
            step.t = t;
            if (keep) {
                const double lu = net.opt.si ? 0.3048 : 1.0, qcf = net.opt.qcf;
                step.head.resize(nn);
                step.demand.resize(nn);
                for (std::size_t i = 0; i < nn; ++i) {
                    step.head[i] = s.H[i] * lu;
                    if (i < nj) step.demand[i] = ((net.opt.pda ? s.served[i] : s.demand[i]) + s.emitted[i]) * qcf;
                    else step.demand[i] = tanks.inflow[i] * qcf;
                }
                step.flow.resize(nl);
                step.open.resize(nl);
                step.status.resize(nl);
                for (std::size_t k = 0; k < nl; ++k) {
                    const int st = link_status_code(net, s, k);
                    step.flow[k] = st == 0 ? 0.0 : s.Q[k] * qcf;
                    step.open[k] = st != 0;
                    step.status[k] = static_cast<char>(st);
                }
            }
            step.shares = compute_shares(net, s, shares_work);
            out.steps.push_back(std::move(step));
            next_report += hstep;
        }
        if (t >= last) break;

        // The next solution: at a report, a pattern period, a timer, a tank
        // full or empty, a level control (to the nearest second).
        long dt = next_report - t;
        dt = std::min(dt, pstep - ((t + net.times.pstart) % pstep));
        const long timer = controls.next_timer(t);
        if (timer > 0) dt = std::min(dt, timer);
        const long level = controls.next_level(s, tanks);
        if (level > 0) dt = std::min(dt, level);
        for (std::size_t i = first_tank; i < nn; ++i) {
            const double q = tanks.inflow[i];
            double dv;
            if (q > 0 && !s.tank_full[i]) dv = vmax[i] - tanks.volume[i];
            else if (q < 0 && !s.tank_empty[i]) dv = tanks.volume[i] - vmin[i];
            else continue;
            const double secs = dv / std::abs(q);
            if (!(secs < 1e12)) continue;
            const long d = std::lround(secs);
            if (d > 0) dt = std::min(dt, d);
        }
        if (!rules) {
            carry_tanks(dt);
            t += dt;
            continue;
        }
        // Rules are checked on the rule-step grid within the step, on the
        // tank levels carried forward; the step ends early only when a rule
        // changes a link.
        const long end = t + dt;
        for (long d = std::min(rule_step - t % rule_step, dt); d > 0; d = std::min(rule_step, end - t)) {
            carry_tanks(d);
            t += d;
            if (controls.apply_rules(s, tanks, t, t - d)) break;
        }
    }
    return out;
}

}  // namespace tk
