/*
 * Decides when simple controls and rules act on the links of a hydraulic network, and carries the
 * actions out. Sorting and planning come first: sort_controls and plan_rules build the index lists
 * and rule plans that the other methods only read. During a run, apply handles timers, clock times
 * and tank levels, apply_pressure handles junction levels, and apply_rules evaluates the rules;
 * all of them change links through set_link and report whether anything changed. The next_level
 * and next_timer methods look ahead, giving the seconds to the next event or -1 when there is
 * none.
 */
#include "controls.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include "laws.hpp"

namespace tk {

// Applies either a setting or a status to link k and returns whether its open flag, setting or
// fixed state differs afterwards. A setting sent to a link that is neither pump nor valve has no
// effect.
bool set_link(const Network& net, HydState& s, std::size_t k, Fixed status, bool is_setting, double setting) {
    const Link& l = net.links[k];
    const char was_open = s.user_open[k];
    const double was_setting = s.setting[k];
    const Fixed was_fixed = s.fixed[k];
    if (is_setting) {
        // A pump's setting also decides whether it runs: 0 closes it, 1.2 opens it.
        if (l.type == LinkType::Pump) {
            s.setting[k] = setting;
            s.user_open[k] = setting > 0;
        } else if (is_valve(l.type)) {
            // A setting hands the valve back to regulation, lifting an earlier fixed open or
            // closed state.
            s.setting[k] = setting;
            s.fixed[k] = Fixed::None;
            s.user_open[k] = 1;
        }
    } else if (status == Fixed::Open) {
        s.user_open[k] = 1;
        // A pump opened while its setting is 0 gets 1, so that the open flag and the setting
        // agree.
        if (l.type == LinkType::Pump && s.setting[k] == 0) s.setting[k] = 1;
        if (is_valve(l.type)) s.fixed[k] = Fixed::Open;
    } else if (status == Fixed::Closed) {
        // The setting is kept, so a link opened later resumes with it.
        s.user_open[k] = 0;
        if (is_valve(l.type)) s.fixed[k] = Fixed::Closed;
    }
    const bool changed = was_open != s.user_open[k] || was_setting != s.setting[k] || was_fixed != s.fixed[k];
    // Repeating a control that already holds must not reset the hydraulic status or flow, hence
    // the return before the part below.
    if (!changed) return false;
    // The link's flow goes on through the change (a closed link's is what the
    // heads drive through the closed-link law), but for a constant-power
    // pump that is opened: it starts again from its design flow.
    if (s.user_open[k] && (!was_open || was_fixed != s.fixed[k])) {
        // Opened: its hydraulic status starts afresh.
        if (l.type == LinkType::Pump) {
            s.stat[k] = Stat::Open;
            if (l.pump == PumpKind::ConstHP && !was_open) s.Q[k] = kPowerPumpDesignFlow;
        }
        else if (is_valve(l.type)) s.stat[k] = s.fixed[k] == Fixed::None && l.type != LinkType::GPV ? Stat::Active : Stat::Open;
        else s.stat[k] = Stat::Open;
    }
    return true;
}

// Read-only counterpart of set_link, used to pass over controls with nothing left to do. A change
// to the rules there has to be carried over here.
bool Controls::would_change(const Control& c, const HydState& s) const {
    const Link& l = net_.links[c.link];
    const bool open = s.user_open[c.link];
    const double setting = s.setting[c.link];
    const Fixed fixed = s.fixed[c.link];
    // A status of None marks a control that carries a setting, the same convention by which apply
    // calls set_link.
    if (c.status == Fixed::None) {
        if (l.type == LinkType::Pump) return setting != c.setting || open != (c.setting > 0);
        return setting != c.setting || fixed != Fixed::None || !open;
    }
    // An open valve that is still regulating counts as a change too, since a status control would
    // fix it open.
    if (c.status == Fixed::Open) return !open || (is_valve(l.type) && fixed != Fixed::Open);
    return open || (is_valve(l.type) && fixed != Fixed::Closed);
}

namespace {
// The tolerance widens both tests, so a head within kHtol of the grade meets a Low and a High
// control alike.
bool level_met(const Control& c, const HydState& s) {
    return c.kind == Control::Low ? s.H[c.node] <= c.grade + kHtol : s.H[c.node] >= c.grade - kHtol;
}
}  // namespace

// Gives 0 for closed, 1 for open and 2 for a valve that is actively regulating. Status premises of
// rules are compared with these codes.
int link_status_code(const Network& net, const HydState& s, std::size_t k) {
    if (Hydraulics::closed(s, k)) return 0;
    if (is_valve(net.links[k].type) && s.stat[k] == Stat::Active && s.fixed[k] == Fixed::None) return 2;
    return 1;
}

// Files the index of each control under the lists that later calls walk; one control may be in
// several. The lists are appended to without being cleared, so this is to run once.
void Controls::sort_controls() {
    for (std::size_t i = 0; i < net_.controls.size(); ++i) {
        const Control& c = net_.controls[i];
        const bool level = c.kind == Control::Low || c.kind == Control::High;
        (c.kind == Control::Timer ? timers_ : untimed_).push_back(i);
        if (c.kind == Control::Clock) clocks_.push_back(i);
        if (level && net_.nodes[c.node].type == NodeType::Tank) tank_levels_.push_back(i);
        if (level && c.node < net_.njunctions) pressures_.push_back(i);
    }
    // The stable sort keeps timers of equal time in file order, which the merge in apply depends
    // on.
    std::stable_sort(timers_.begin(), timers_.end(),
                     [&](std::size_t a, std::size_t b) { return net_.controls[a].time < net_.controls[b].time; });
}

// Fires the controls due at time t in file order. Each sees the changes of those before it, so the
// last to fire on a link prevails.
bool Controls::apply(HydState& s, const TankState& tanks, long t) const {
    bool changed = false;
    // The timers due at t, taken in file order among the other controls.
    auto timer = std::lower_bound(timers_.begin(), timers_.end(), t,
                                  [&](std::size_t i, long x) { return net_.controls[i].time < x; });
    // The timers from timer up to due_end are exactly those whose time equals t.
    const auto due_end = std::upper_bound(timer, timers_.end(), t,
                                          [&](long x, std::size_t i) { return x < net_.controls[i].time; });
    for (std::size_t u = 0; timer != due_end || u < untimed_.size();) {
        // Merges two ascending index lists by taking the smaller head. Due timers 2 and 5 with
        // untimed 0 and 3 run as 0, 2, 3, 5.
        const std::size_t i = u == untimed_.size() || (timer != due_end && *timer < untimed_[u]) ? *timer++ : untimed_[u++];
        const Control& c = net_.controls[i];
        const bool tank = (c.kind == Control::Low || c.kind == Control::High) && net_.nodes[c.node].type == NodeType::Tank;
        // next_level rounds to whole seconds, so a step may stop up to half a second short of the
        // level; this margin lets the control fire anyway. With an outflow of 2 and a grade volume
        // of 500, a Low control fires from 502 down.
        const double within = tank ? std::abs(tanks.inflow[c.node]) : 0;  // one second of flow, ft3
        bool fire = false;
        switch (c.kind) {
            case Control::Low:
            case Control::High:
                if (c.node < net_.njunctions) break;  // tested inside the solve
                // A node that is neither junction nor tank has no volume to compare, so its head
                // is tested.
                if (!tank) fire = level_met(c, s);
                else if (c.kind == Control::Low) fire = tanks.volume[c.node] <= grade_volume_[i] + within;
                else fire = tanks.volume[c.node] >= grade_volume_[i] - within;
                break;
            case Control::Timer: fire = t == c.time; break;
            // The time of day wraps at 86400 seconds: with start_clock 21600 and t 7200 it is
            // 28800, or 08:00.
            case Control::Clock: fire = (t + net_.times.start_clock) % 86400 == c.time; break;
        }
        if (fire && set_link(net_, s, c.link, c.status, c.status == Fixed::None, c.setting)) changed = true;
    }
    return changed;
}

// Handles the junction levels that apply leaves out, judged by the heads now in s.
bool Controls::apply_pressure(HydState& s) const {
    bool changed = false;
    for (std::size_t i : pressures_) {
        const Control& c = net_.controls[i];
        if (level_met(c, s) && set_link(net_, s, c.link, c.status, c.status == Fixed::None, c.setting)) changed = true;
    }
    return changed;
}

// Estimates the seconds until the first tank reaches a control level, taking the present inflow as
// constant.
long Controls::next_level(const HydState& s, const TankState& tanks) const {
    long best = -1;
    for (std::size_t i : tank_levels_) {
        const Control& c = net_.controls[i];
        if (!would_change(c, s)) continue;  // firing would leave the link as it is
        const double h = s.H[c.node], q = tanks.inflow[c.node];
        // Only a tank moving towards its grade counts, which also rules out a zero q before the
        // division.
        if (!((c.kind == Control::Low && h > c.grade && q < 0) || (c.kind == Control::High && h < c.grade && q > 0))) continue;
        // Both differences share the sign of q, so the time is positive: from volume 500 to 400 at
        // an inflow of -2 takes 50 seconds.
        const double secs = (grade_volume_[i] - tanks.volume[c.node]) / q;
        // Written as a negation so that a NaN is skipped along with very long times.
        if (!(secs < 1e12)) continue;
        const long t = std::lround(secs);
        // A time that rounds to 0 is dropped; so near the level, the margin in apply already
        // counts it as reached.
        if (t > 0 && (best < 0 || t < best)) best = t;
    }
    return best;
}

// Gives the seconds to the next timer or clock control strictly after t.
long Controls::next_timer(long t) const {
    long best = -1;
    // Timers due at t itself belong to apply, so the search starts beyond them.
    auto later = std::upper_bound(timers_.begin(), timers_.end(), t,
                                  [&](long x, std::size_t i) { return x < net_.controls[i].time; });
    if (later != timers_.end()) best = net_.controls[*later].time - t;
    for (std::size_t i : clocks_) {
        const long now = (t + net_.times.start_clock) % 86400;
        // The second remainder brings a negative difference into the day: at 79200 (22:00), a
        // control for 21600 (06:00) is 28800 seconds away.
        long d = ((net_.controls[i].time - now) % 86400 + 86400) % 86400;
        // A clock control due right now comes round again only after a full day.
        if (d == 0) d = 86400;
        if (best < 0 || d < best) best = d;
    }
    return best;
}

namespace {
// A value against a rule's threshold. ABOVE and ">" hold from the threshold
// less the tolerance, BELOW and "<" up to the threshold plus it; ">=" and "<="
// need the value past the threshold by more than the tolerance.
bool compare(double x, RuleClause::Op op, double v, double tol) {
    switch (op) {
        case RuleClause::EQ: case RuleClause::IS: return std::abs(x - v) <= tol;
        case RuleClause::NE: case RuleClause::NOT: return std::abs(x - v) > tol;
        case RuleClause::LE: return x < v - tol;
        case RuleClause::GE: return x > v + tol;
        case RuleClause::LT: case RuleClause::BELOW: return x <= v + tol;
        case RuleClause::GT: case RuleClause::ABOVE: return x >= v - tol;
    }
    return false;
}

// A time (seconds) against a rule's time: exact.
bool compare_time(long x, RuleClause::Op op, long v) {
    // Unlike compare, LE and GE include the threshold and LT and GT exclude it. The ranges built
    // by plan_rules rest on the same reading.
    switch (op) {
        case RuleClause::EQ: case RuleClause::IS: return x == v;
        case RuleClause::NE: case RuleClause::NOT: return x != v;
        case RuleClause::LE: return x <= v;
        case RuleClause::GE: return x >= v;
        case RuleClause::LT: case RuleClause::BELOW: return x < v;
        case RuleClause::GT: case RuleClause::ABOVE: return x > v;
    }
    return false;
}

// A premise on the time from the start or of the day; v in whole seconds,
// never negative.
inline bool time_premise(RuleClause::Op op, long v, long now, long prev) {
    // A time step can jump over the exact second, so equality means that v lies after prev and up
    // to now: a step from 3600 to 7200 meets 5400.
    if (op == RuleClause::EQ || op == RuleClause::IS) {
        // Met when the time passed the value since the last evaluation.
        if (prev <= now) return prev < v && v <= now;
        // The clock passed midnight in this step. From 85800 to 600, both 86100 and 0 count as
        // passed.
        return v > prev || v <= now;
    }
    return compare_time(now, op, v);
}
}  // namespace

// A premise on a node or a link.
bool Controls::premise(const RuleClause& c, const HydState& s, const TankState& tanks) const {
    if (c.obj == RuleClause::LinkObj) {
        const std::size_t k = c.index;
        if (c.var == RuleClause::Status) {
            // Any operator other than NOT and NE is read as equality here.
            const bool eq = link_status_code(net_, s, k) == c.status;
            return (c.op == RuleClause::NOT || c.op == RuleClause::NE) ? !eq : eq;
        }
        // Flow is compared by magnitude, so its direction does not matter.
        if (c.var == RuleClause::Flow) return compare(std::abs(s.Q[k]), c.op, c.value, c.tol);
        return compare(s.setting[k], c.op, c.value, c.tol);
    }
    const std::size_t n = c.index;
    const Node& node = net_.nodes[n];
    switch (c.var) {
        case RuleClause::Demand: {
            // A junction's outflow; a tank's or reservoir's net inflow.
            double d = tanks.inflow[n];
            // With pda on, the demand actually served counts instead of the requested one; emitter
            // outflow is added either way.
            if (n < net_.njunctions) d = (net_.opt.pda ? s.served[n] : s.demand[n]) + s.emitted[n];
            return compare(d, c.op, c.value, c.tol);
        }
        case RuleClause::Head: case RuleClause::Grade: return compare(s.H[n], c.op, c.value, c.tol);
        case RuleClause::FillTime: case RuleClause::DrainTime: {
            if (node.type != NodeType::Tank) return false;
            const double q = tanks.inflow[n];
            double secs;
            if (c.var == RuleClause::FillTime) {
                // A tank that is not filling has no fill time, so the premise fails whatever its
                // operator.
                if (q <= 0) return false;
                // The present surface area stands for the whole remaining height: 10 ft to go,
                // area 50 and inflow 2 give 250 seconds.
                secs = (node.elev + node.max_level - s.H[n]) * tanks.area[n] / q;
            } else {
                if (q >= 0) return false;
                secs = (s.H[n] - node.elev - node.min_level) * tanks.area[n] / -q;
            }
            return compare(secs, c.op, c.value, c.tol);
        }
        default: return false;
    }
}

// Flattens the premises of all rules into one array and, for rules joined only by AND, folds time
// bounds into ranges. Stored premises point into net_.rules, which must therefore stay in place
// afterwards.
void Controls::plan_rules() {
    for (const Rule& r : net_.rules) {
        // The ranges start unbounded. A rule without premises is not all_and, so apply_rules finds
        // it false and takes its else actions.
        RulePlan plan{0, !r.premises.empty(), LONG_MIN, LONG_MAX, LONG_MIN, LONG_MAX};
        // The first premise has nothing before it to join, so its or_join is ignored.
        for (std::size_t i = 1; i < r.premises.size(); ++i)
            if (r.premises[i].or_join) plan.all_and = false;
        for (const RuleClause& c : r.premises) {
            const auto kind = c.obj != RuleClause::SystemObj ? Premise::State
                              : c.var == RuleClause::ClockTime ? Premise::ClockTime : Premise::Time;
            const long v = static_cast<long>(std::floor(c.value + 0.5));
            if (plan.all_and && kind != Premise::State) {
                long& lo = kind == Premise::Time ? plan.time_lo : plan.clock_lo;
                long& hi = kind == Premise::Time ? plan.time_hi : plan.clock_hi;
                switch (c.op) {
                    // The continue moves on to the next premise, so a folded bound is not stored
                    // as well.
                    case RuleClause::LE: hi = std::min(hi, v); continue;
                    case RuleClause::GE: lo = std::max(lo, v); continue;
                    // Times are whole seconds, so a strict bound becomes an inclusive one: below
                    // 3600 is at most 3599.
                    case RuleClause::LT: case RuleClause::BELOW: hi = std::min(hi, v - 1); continue;
                    case RuleClause::GT: case RuleClause::ABOVE: lo = std::max(lo, v + 1); continue;
                    // Equality and inequality do not fit a single range and stay as stored
                    // premises.
                    default: break;
                }
            }
            premises_.push_back({&c, v, kind, c.op, c.or_join});
        }
        // Only the end is kept; a rule's premises begin where the previous rule's stop.
        plan.end = premises_.size();
        plans_.push_back(plan);
    }
}

// Judges every rule against the same state first and applies the chosen actions after that, so no
// rule sees another's effect within a call. The scratch list picks_ belongs to the object, so
// calls on one object must not overlap.
bool Controls::apply_rules(HydState& s, const TankState& tanks, long t, long t_prev) const {
    // The winning action per link: the highest priority, the first rule on a tie.
    picks_.clear();
    const long clock = (t + net_.times.start_clock) % 86400, clock_prev = (t_prev + net_.times.start_clock) % 86400;
    auto holds = [&](const Premise& p) {
        if (p.kind == Premise::State) return premise(*p.clause, s, tanks);
        const bool of_day = p.kind == Premise::ClockTime;
        return time_premise(p.op, p.secs, of_day ? clock : t, of_day ? clock_prev : t_prev);
    };
    // This pointer runs through the premises of all rules in turn, so rules must be visited in the
    // order plan_rules stored them.
    const Premise* p = premises_.data();
    for (std::size_t ri = 0; ri < net_.rules.size(); ++ri) {
        const Rule& r = net_.rules[ri];
        const RulePlan& plan = plans_[ri];
        const Premise* end = premises_.data() + plan.end;
        bool result;
        if (plan.all_and) {
            result = plan.time_lo <= t && t <= plan.time_hi && plan.clock_lo <= clock && clock <= plan.clock_hi;
            for (; result && p < end; ++p) result = holds(*p);
            // The loop may stop early on a failed premise; the next rule still has to start at its
            // own first one.
            p = end;
        } else {
            // Each premise joined to what the ones before it gave, by AND or OR.
            result = p < end && holds(*p++);
            // Joins run strictly left to right, so A OR B AND C means (A OR B) AND C. A premise is
            // evaluated only when it can alter the result: after a true A, B is skipped and C
            // decides.
            for (; p < end; ++p)
                if (p->or_join ? !result : result) result = holds(*p);
        }
        for (const RuleAction& a : result ? r.then_actions : r.else_actions) {
            auto p = std::find_if(picks_.begin(), picks_.end(), [&](const Pick& x) { return x.link == a.link; });
            if (p == picks_.end()) picks_.push_back({a.link, &a, r.priority});
            else if (r.priority > p->priority) *p = {a.link, &a, r.priority};
        }
    }
    // At most one action per link remains, so the order in which the picks are applied does not
    // decide between rules.
    bool changed = false;
    for (const Pick& p : picks_)
        if (set_link(net_, s, p.link, p.action->status, p.action->is_setting, p.action->setting)) changed = true;
    return changed;
}

}  // namespace tk
