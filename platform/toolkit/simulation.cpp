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
    if (nn == 0) throw SolveError("the network has no node");
    if (net.nreservoirs + net.ntanks == 0) throw SolveError("the network has no reservoir or tank");
    Hydraulics hyd(net);
    Controls controls(net);
    HydState s;
    hyd.init_state(s);
    RunResult out;

    std::vector<TankGeometry> geom(nn, TankGeometry{nullptr});
    std::vector<double> volume(nn, 0.0), vmin(nn, 0.0), vmax(nn, 0.0), area(nn, 1.0);
    for (std::size_t i = nj + net.nreservoirs; i < nn; ++i) {
        const Node& n = net.nodes[i];
        geom[i].n = &n;
        volume[i] = geom[i].volume(n.init_level);
        vmin[i] = geom[i].volume(n.min_level);
        vmax[i] = geom[i].volume(n.max_level);
    }
    auto volume_at = [&](std::size_t i, double head) { return geom[i].volume(head - net.nodes[i].elev); };

    const std::size_t T = reported_steps(net.times);
    const long hstep = net.times.hstep, pstep = net.times.pstep;
    const long last = static_cast<long>(T - 1) * hstep;
    long t = 0, next_report = 0, t_prev_rules = 0;
    long period = -1;
    std::vector<char> pattern_closed(nl, 0);
    std::vector<double> inflow(nn, 0.0);

    for (;;) {
        // Fixed heads.
        for (std::size_t i = nj; i < nj + net.nreservoirs; ++i) {
            const Node& n = net.nodes[i];
            s.H[i] = n.elev * pattern_factor(net, n.pattern, t);
        }
        for (std::size_t i = nj + net.nreservoirs; i < nn; ++i) {
            const Node& n = net.nodes[i];
            double level = geom[i].level(volume[i]);
            level = std::clamp(level, n.min_level, n.max_level);
            s.H[i] = n.elev + level;
            s.tank_full[i] = volume[i] >= vmax[i] - 1e-9 * std::max(1.0, vmax[i]) || level >= n.max_level - kHtol;
            s.tank_empty[i] = volume[i] <= vmin[i] + 1e-9 * std::max(1.0, vmax[i]) || level <= n.min_level + kHtol;
            area[i] = geom[i].area_at(level);
        }
        // Demands.
        for (std::size_t i = 0; i < nj; ++i) {
            double d = 0;
            for (const Demand& dm : net.nodes[i].demands)
                d += dm.base * pattern_factor(net, dm.pattern >= 0 ? dm.pattern : net.opt.default_pattern, t);
            s.demand[i] = d * net.opt.demand_mult;
            if (t == 0) s.served[i] = std::max(s.demand[i], 0.0);
        }
        // Pump speed patterns, at each new pattern period.
        const long p_now = (t + net.times.pstart) / pstep;
        if (p_now != period) {
            period = p_now;
            for (std::size_t k = 0; k < nl; ++k) {
                const Link& l = net.links[k];
                if (l.type != LinkType::Pump || l.speed_pattern < 0) continue;
                const double f = pattern_factor(net, l.speed_pattern, t);
                if (f == 0) {
                    if (s.user_open[k]) pattern_closed[k] = 1;
                    set_link(net, s, k, Fixed::Closed, false, 0);
                } else if (s.user_open[k] || pattern_closed[k]) {
                    pattern_closed[k] = 0;
                    set_link(net, s, k, Fixed::None, true, f);
                } else {
                    s.setting[k] = f;  // the speed it runs at once opened
                }
            }
        }
        controls.apply(s, t);
        if (!net.rules.empty()) {
            controls.apply_rules(s, t, t_prev_rules, inflow, area);
            t_prev_rules = t;
        }
        SolveResult res;
        try {
            res = hyd.solve(s);
        } catch (const SolveError& e) {
            throw SolveError(std::string(e.what()) + " at " + elapsed_text(t));
        }
        if (!res.converged) out.unbalanced = true;

        // Tank inflows under the solution.
        std::fill(inflow.begin(), inflow.end(), 0.0);
        for (std::size_t k = 0; k < nl; ++k) {
            if (Hydraulics::closed(s, k)) continue;
            inflow[net.links[k].to] += s.Q[k];
            inflow[net.links[k].from] -= s.Q[k];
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
                    else step.demand[i] = inflow[i] * qcf;
                }
                step.flow.resize(nl);
                step.open.resize(nl);
                for (std::size_t k = 0; k < nl; ++k) {
                    const bool c = Hydraulics::closed(s, k);
                    step.flow[k] = c ? 0.0 : s.Q[k] * qcf;
                    step.open[k] = !c;
                }
            }
            step.shares = compute_shares(net, s);
            out.steps.push_back(std::move(step));
            next_report += hstep;
        }
        if (t >= last) break;

        // The next instant: a report, a pattern period, a timer, a tank
        // full or empty, a level control, a rule check.
        long dt = next_report - t;
        dt = std::min(dt, pstep - ((t + net.times.pstart) % pstep));
        const long timer = controls.next_timer(t);
        if (timer > 0) dt = std::min(dt, timer);
        const long level = controls.next_level(s, inflow, volume, volume_at);
        if (level > 0) dt = std::min(dt, level);
        for (std::size_t i = nj + net.nreservoirs; i < nn; ++i) {
            const double q = inflow[i];
            double dv;
            if (q > 0) dv = vmax[i] - volume[i];
            else if (q < 0) dv = volume[i] - vmin[i];
            else continue;
            const double secs = dv / std::abs(q);
            if (!(secs < 1e12)) continue;
            const long d = static_cast<long>(std::ceil(secs - 1e-9));
            if (d > 0) dt = std::min(dt, d);
        }
        if (!net.rules.empty()) dt = std::min(dt, net.times.rule_step - (t % net.times.rule_step));
        dt = std::max(dt, 1L);
        for (std::size_t i = nj + net.nreservoirs; i < nn; ++i)
            volume[i] = std::clamp(volume[i] + inflow[i] * static_cast<double>(dt), vmin[i], vmax[i]);
        t += dt;
    }
    return out;
}

}  // namespace tk
