#include "controls.hpp"

#include <cmath>

namespace tk {

bool set_link(const Network& net, HydState& s, std::size_t k, Fixed status, bool is_setting, double setting) {
    const Link& l = net.links[k];
    const char was_open = s.user_open[k];
    const double was_setting = s.setting[k];
    const Fixed was_fixed = s.fixed[k];
    if (is_setting) {
        if (l.type == LinkType::Pump) {
            s.setting[k] = setting;
            s.user_open[k] = setting > 0;
        } else if (is_valve(l.type)) {
            s.setting[k] = setting;
            s.fixed[k] = Fixed::None;
            s.user_open[k] = 1;
        }
    } else if (status == Fixed::Open) {
        s.user_open[k] = 1;
        if (l.type == LinkType::Pump && s.setting[k] == 0) s.setting[k] = 1;
        if (is_valve(l.type)) s.fixed[k] = Fixed::Open;
    } else if (status == Fixed::Closed) {
        s.user_open[k] = 0;
        if (is_valve(l.type)) s.fixed[k] = Fixed::Closed;
    }
    const bool changed = was_open != s.user_open[k] || was_setting != s.setting[k] || was_fixed != s.fixed[k];
    if (!changed) return false;
    if (!s.user_open[k]) {
        s.Q[k] = 0;
    } else if (!was_open || was_fixed != s.fixed[k]) {
        // Opened: its hydraulic status starts afresh.
        if (l.type == LinkType::Pump) { s.stat[k] = Stat::Open; if (s.Q[k] <= 0) s.Q[k] = 0.1; }
        else if (is_valve(l.type)) {
            s.stat[k] = s.fixed[k] == Fixed::None && l.type != LinkType::GPV ? Stat::Active : Stat::Open;
            if (s.Q[k] == 0) s.Q[k] = kQtol;
        } else { s.stat[k] = Stat::Open; if (s.Q[k] == 0) s.Q[k] = kQtol; }
    }
    return true;
}

bool Controls::would_change(const Control& c, const HydState& s) const {
    const Link& l = net_.links[c.link];
    const bool open = s.user_open[c.link];
    const double setting = s.setting[c.link];
    const Fixed fixed = s.fixed[c.link];
    if (c.status == Fixed::None) {
        if (l.type == LinkType::Pump) return setting != c.setting || open != (c.setting > 0);
        return setting != c.setting || fixed != Fixed::None || !open;
    }
    if (c.status == Fixed::Open) return !open || (is_valve(l.type) && fixed != Fixed::Open);
    return open || (is_valve(l.type) && fixed != Fixed::Closed);
}

namespace {
bool level_met(const Control& c, const HydState& s) {
    return c.kind == Control::Low ? s.H[c.node] <= c.grade + kHtol : s.H[c.node] >= c.grade - kHtol;
}
}  // namespace

bool Controls::apply(HydState& s, long t) const {
    bool changed = false;
    for (const Control& c : net_.controls) {
        bool fire = false;
        switch (c.kind) {
            case Control::Low:
            case Control::High: fire = c.node >= net_.njunctions && level_met(c, s); break;
            case Control::Timer: fire = t == c.time; break;
            case Control::Clock: fire = (t + net_.times.start_clock) % 86400 == c.time; break;
        }
        if (fire && set_link(net_, s, c.link, c.status, c.status == Fixed::None, c.setting)) changed = true;
    }
    return changed;
}

bool Controls::apply_pressure(HydState& s) const {
    bool changed = false;
    for (const Control& c : net_.controls)
        if ((c.kind == Control::Low || c.kind == Control::High) && c.node < net_.njunctions && level_met(c, s) &&
            set_link(net_, s, c.link, c.status, c.status == Fixed::None, c.setting))
            changed = true;
    return changed;
}

long Controls::next_timer(long t) const {
    long best = -1;
    for (const Control& c : net_.controls) {
        long d = -1;
        if (c.kind == Control::Timer && c.time > t) d = c.time - t;
        else if (c.kind == Control::Clock) {
            const long now = (t + net_.times.start_clock) % 86400;
            d = ((c.time - now) % 86400 + 86400) % 86400;
            if (d == 0) d = 86400;
        }
        if (d > 0 && (best < 0 || d < best)) best = d;
    }
    return best;
}

namespace {
bool compare(double x, RuleClause::Op op, double v) {
    const double tol = 0.001;
    switch (op) {
        case RuleClause::EQ: case RuleClause::IS: return std::abs(x - v) <= tol;
        case RuleClause::NE: case RuleClause::NOT: return std::abs(x - v) > tol;
        case RuleClause::LE: return x <= v + tol;
        case RuleClause::GE: return x >= v - tol;
        case RuleClause::LT: case RuleClause::BELOW: return x < v - tol;
        case RuleClause::GT: case RuleClause::ABOVE: return x > v + tol;
    }
    return false;
}
}  // namespace

bool Controls::premise(const RuleClause& c, const HydState& s, long t, long t_prev, const std::vector<double>& inflow,
                       const std::vector<double>& area) const {
    if (c.obj == RuleClause::SystemObj) {
        long now = t, prev = t_prev;
        if (c.var == RuleClause::ClockTime) {
            now = (t + net_.times.start_clock) % 86400;
            prev = (t_prev + net_.times.start_clock) % 86400;
        }
        const double v = c.value;
        if (c.op == RuleClause::EQ || c.op == RuleClause::IS) {
            // Met when the time passed the value since the last evaluation.
            if (prev <= now) return (prev < v && v <= now) || (t == 0 && now == v);
            return v > prev || v <= now;
        }
        return compare(static_cast<double>(now), c.op, v);
    }
    if (c.obj == RuleClause::LinkObj) {
        const std::size_t k = c.index;
        const Link& l = net_.links[k];
        if (c.var == RuleClause::Status) {
            int st;
            if (Hydraulics::closed(s, k)) st = 0;
            else if (is_valve(l.type) && s.stat[k] == Stat::Active && s.fixed[k] == Fixed::None) st = 2;
            else st = 1;
            bool eq = st == c.status;
            return (c.op == RuleClause::NOT || c.op == RuleClause::NE) ? !eq : eq;
        }
        if (c.var == RuleClause::Flow) return compare(std::abs(s.Q[k]), c.op, c.value);
        return compare(s.setting[k], c.op, c.value);
    }
    const std::size_t n = c.index;
    const Node& node = net_.nodes[n];
    switch (c.var) {
        case RuleClause::Demand: {
            double d = 0;
            if (n < net_.njunctions) d = s.demand[n];
            else d = -inflow[n];
            return compare(d, c.op, c.value);
        }
        case RuleClause::Head: case RuleClause::Grade: return compare(s.H[n], c.op, c.value);
        case RuleClause::FillTime: case RuleClause::DrainTime: {
            if (node.type != NodeType::Tank) return false;
            const double q = inflow[n];
            double secs;
            if (c.var == RuleClause::FillTime) {
                if (q <= 0) return false;
                secs = (node.elev + node.max_level - s.H[n]) * area[n] / q;
            } else {
                if (q >= 0) return false;
                secs = (s.H[n] - node.elev - node.min_level) * area[n] / -q;
            }
            return compare(secs, c.op, c.value);
        }
        default: return false;
    }
}

bool Controls::apply_rules(HydState& s, long t, long t_prev, const std::vector<double>& inflow,
                           const std::vector<double>& area) const {
    if (net_.rules.empty()) return false;
    // The winning action per link: the highest priority, the first rule on a tie.
    struct Pick { const RuleAction* a; double priority; };
    std::vector<std::pair<std::size_t, Pick>> picks;
    for (const Rule& r : net_.rules) {
        bool result = false;
        for (std::size_t i = 0; i < r.premises.size(); ++i) {
            const RuleClause& c = r.premises[i];
            if (i == 0) result = premise(c, s, t, t_prev, inflow, area);
            else if (c.or_join) result = result || premise(c, s, t, t_prev, inflow, area);
            else result = result && premise(c, s, t, t_prev, inflow, area);
        }
        const auto& actions = result ? r.then_actions : r.else_actions;
        for (const RuleAction& a : actions) {
            bool found = false;
            for (auto& [k, p] : picks)
                if (k == a.link) {
                    found = true;
                    if (r.priority > p.priority) p = {&a, r.priority};
                }
            if (!found) picks.push_back({a.link, {&a, r.priority}});
        }
    }
    bool changed = false;
    for (auto& [k, p] : picks)
        if (set_link(net_, s, k, p.a->status, p.a->is_setting, p.a->setting)) changed = true;
    return changed;
}

}  // namespace tk
