#include "hydraulics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "controls.hpp"
#include "laws.hpp"

namespace tk {
namespace {

constexpr double kBig = 1e12;          // weight that pins a head
constexpr double kTinyP = 1.0 / kClosedResistance;
constexpr double kNoFlow = std::numeric_limits<double>::quiet_NaN();  // a flow no other equals
constexpr double kIdleFlow = 1e-6;      // cfs: a link below it carries no flow to speak of
// The conductance of a link that carries its flow as it stands for a trial
// (not 0, which marks a valve that fixes a head).
constexpr double kNoConductance = std::numeric_limits<double>::min();
constexpr double kRoundOffShare = 1e-9;  // of a flow: what is left of it after a change that takes it all

std::string number_text(double v) {
    char b[32];
    std::snprintf(b, sizeof b, "%g", v);
    return b;
}

double curve_value(const std::vector<double>& x, const std::vector<double>& y, double v, double* slope) {
    std::size_t k = 1;
    while (k + 1 < x.size() && v > x[k]) ++k;
    double s = (y[k] - y[k - 1]) / (x[k] - x[k - 1]);
    if (slope) *slope = s;
    return y[k - 1] + s * (v - x[k - 1]);
}

}  // namespace

Hydraulics::Hydraulics(const Network& net)
    : net_(net), nj_(net.njunctions), controls_(std::make_unique<const Controls>(net)) {
    const std::size_t nl = net.links.size();
    std::vector<long> edge_of_link(nl, -1);
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    std::vector<std::size_t> edge_link;
    for (std::size_t k = 0; k < nl; ++k) {
        const Link& l = net.links[k];
        if (l.from < nj_ && l.to < nj_) {
            edge_of_link[k] = static_cast<long>(edges.size());
            edges.emplace_back(l.from, l.to);
        }
    }
    // Every junction must reach a reservoir or tank through links of any
    // status: union of the link ends, the fixed heads joined into one set.
    {
        std::vector<std::size_t> parent(net.nodes.size());
        for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = i < nj_ ? i : nj_;
        auto find = [&](std::size_t x) {
            while (parent[x] != x) x = parent[x] = parent[parent[x]];
            return x;
        };
        for (const Link& l : net.links) {
            std::size_t a = find(l.from), b = find(l.to);
            if (a == b) continue;
            if (a == nj_) parent[b] = a;       // the fixed-head set stays a root
            else if (b == nj_) parent[a] = b;
            else parent[std::max(a, b)] = std::min(a, b);
        }
        for (std::size_t i = 0; i < nj_; ++i)
            if (nj_ == parent.size() || find(i) != nj_)
                throw SolveError("junction " + net.nodes[i].id + " is not connected to any reservoir or tank");
    }
    A_ = std::make_unique<SparseSpd>(nj_, edges);
    for (std::size_t k = 0; k < nl; ++k)
        if (edge_of_link[k] >= 0) edge_of_link[k] = static_cast<long>(A_->edge_pos(static_cast<std::size_t>(edge_of_link[k])));
    junction_pos_.resize(nj_);
    for (std::size_t i = 0; i < nj_; ++i) junction_pos_[i] = {A_->diag_pos(i), A_->ordered_pos(i)};
    slots_.resize(nl);
    const_power_.assign(nl, 0);
    for (std::size_t k = 0; k < nl; ++k) {
        const Link& l = net.links[k];
        auto diag = [&](std::size_t i) { return i < nj_ ? static_cast<long>(A_->diag_pos(i)) : -1L; };
        auto row = [&](std::size_t i) { return i < nj_ ? A_->ordered_pos(i) : 0; };
        auto u32 = [](std::size_t v) { return static_cast<std::uint32_t>(v); };
        auto i32 = [](long v) { return static_cast<std::int32_t>(v); };
        slots_[k] = {u32(l.from), u32(l.to), i32(diag(l.from)), i32(diag(l.to)), i32(edge_of_link[k]),
                     u32(row(l.from)), u32(row(l.to)), false};
        const_power_[k] = l.type == LinkType::Pump && l.pump == PumpKind::ConstHP;
    }
    {
        std::vector<char> set(A_->value_count(), 0);
        for (std::size_t i = 0; i < nj_; ++i) set[A_->diag_pos(i)] = 1;
        for (Slots& e : slots_)
            if (e.edge >= 0 && !set[static_cast<std::size_t>(e.edge)]) e.edge_first = true, set[static_cast<std::size_t>(e.edge)] = 1;
        cleared_by_links_ = std::all_of(set.begin(), set.end(), [](char v) { return v != 0; });
    }
    r_.assign(nl, 0);
    m_.assign(nl, 0);
    n_.assign(nl, 1);
    for (std::size_t k = 0; k < nl; ++k) {
        const Link& l = net.links[k];
        if (l.diameter > 0) m_[k] = minor_coefficient(l.minor, l.diameter);
        if (l.type == LinkType::Pipe || l.type == LinkType::CVPipe) {
            r_[k] = pipe_resistance(l, net.opt.headloss, l.roughness);
            n_[k] = pipe_exponent(net.opt.headloss);
        }
    }
    p_.assign(nl, 0);
    y_.assign(nl, 0);
    pe_.assign(nj_, 0);
    ye_.assign(nj_, 0);
    pd_.assign(nj_, 0);
    yd_.assign(nj_, 0);
    pinned_.assign(nj_, 0);
    pin_head_.assign(nj_, 0);
    vflow_.assign(nl, 0);
    shut_.assign(nl, 0);
    pipe_.assign(nl, 0);
    pipe_q_.assign(nl, kNoFlow);
    pipe_todo_.assign(nl, 0);
    pipe_power_.assign(nl, 0);
    tcv_.assign(nl, 0);
    for (std::size_t k = 0; k < nl; ++k) {
        pipe_[k] = net.links[k].type == LinkType::Pipe || net.links[k].type == LinkType::CVPipe;
        tcv_[k] = net.links[k].type == LinkType::TCV;
        if (!pipe_[k] && !tcv_[k]) other_links_.push_back(k);
    }
    if (net.opt.headloss == HeadLoss::DW) {
        dw_.resize(nl);
        for (std::size_t k = 0; k < nl; ++k)
            if (pipe_[k])
                dw_[k] = dw_pipe(r_[k], m_[k], net.links[k].diameter, net.links[k].roughness, net.opt.viscosity);
    }
    d4_.assign(nl, 0);
    for (std::size_t k = 0; k < nl; ++k) d4_[k] = std::pow(net.links[k].diameter, 4);
    for (std::size_t i = 0; i < nj_; ++i)
        if (net.nodes[i].emitter > 0) emitters_.push_back(i);
    node_link_start_.assign(net.nodes.size() + 1, 0);
    for (const Link& l : net.links) {
        ++node_link_start_[l.from + 1];
        ++node_link_start_[l.to + 1];
    }
    for (std::size_t i = 0; i < net.nodes.size(); ++i) node_link_start_[i + 1] += node_link_start_[i];
    node_links_.resize(node_link_start_.back());
    {
        std::vector<std::size_t> fill(node_link_start_.begin(), node_link_start_.end() - 1);
        for (std::size_t k = 0; k < nl; ++k) {
            node_links_[fill[net.links[k].to]++] = 2 * k + 1;
            node_links_[fill[net.links[k].from]++] = 2 * k;
        }
    }
    for (std::size_t k = 0; k < nl; ++k) {
        const Link& l = net.links[k];
        if (net.nodes[l.from].type == NodeType::Tank || net.nodes[l.to].type == NodeType::Tank) tank_link_list_.push_back(k);
        if (l.type == LinkType::PRV || l.type == LinkType::PSV) pressure_valves_.push_back(k);
        if (l.type == LinkType::CVPipe || l.type == LinkType::Pump || l.type == LinkType::FCV) switching_links_.push_back(k);
    }
}

Hydraulics::~Hydraulics() = default;

void Hydraulics::init_state(HydState& s) const {
    const std::size_t nn = net_.nodes.size(), nl = net_.links.size();
    s.H.assign(nn, 0);
    for (std::size_t i = 0; i < nn; ++i) s.H[i] = net_.nodes[i].elev;
    s.Q.assign(nl, 0);
    s.demand.assign(nj_, 0);
    s.served.assign(nj_, 0);
    s.emitted.assign(nj_, 0);
    s.user_open.assign(nl, 1);
    s.setting.assign(nl, 0);
    s.fixed.assign(nl, Fixed::None);
    s.stat.assign(nl, Stat::Open);
    s.tank_closed.assign(nl, 0);
    s.tank_full.assign(nn, 0);
    s.tank_empty.assign(nn, 0);
    for (std::size_t k = 0; k < nl; ++k) {
        const Link& l = net_.links[k];
        s.user_open[k] = l.init_open;
        s.setting[k] = l.init_setting;
        s.fixed[k] = l.init_fixed;
        if (is_valve(l.type)) {
            if (l.init_fixed == Fixed::Closed) s.user_open[k] = 0;
            s.stat[k] = (l.init_fixed == Fixed::Open || l.type == LinkType::GPV || l.type == LinkType::PBV ||
                         l.type == LinkType::TCV) ? Stat::Open : Stat::Active;
            if (l.init_fixed == Fixed::None && (l.type == LinkType::PBV || l.type == LinkType::TCV)) s.stat[k] = Stat::Active;
        }
        // Initial flow: 1 ft/s through the link's section; a pump's design flow
        // (the point of a one-point curve, the middle point of three) at its speed.
        double q = kPi * l.diameter * l.diameter / 4.0;
        if (l.type == LinkType::Pump) {
            if (l.pump == PumpKind::Power) {
                const Curve& c = net_.curves[static_cast<std::size_t>(l.curve)];
                q = (c.x.size() == 3 ? c.x[1] : c.x[0]) / net_.opt.qcf * std::max(l.init_setting, 0.1);
            }
            else if (l.pump == PumpKind::Curve) q = 0.5 * (l.cq.front() + l.cq.back());
            else q = kPowerPumpDesignFlow;
        }
        s.Q[k] = s.user_open[k] ? q : 1e-6;
        if (l.type == LinkType::FCV && s.user_open[k] && l.init_fixed == Fixed::None) s.Q[k] = l.init_setting;
    }
    // Every emitter starts at 1 cfs.
    for (std::size_t i : emitters_) s.emitted[i] = 1.0;
}

Loss Hydraulics::tcv_loss(const HydState& s, std::size_t k, double q) const {
    if (s.stat[k] != Stat::Active || s.fixed[k] != Fixed::None) return open_valve_loss(m_[k], q);
    return open_valve_loss(minor_coefficient_d4(s.setting[k], d4_[k]), q);
}

bool Hydraulics::law_loss(const HydState& s, std::size_t k, double q, Loss& L) const {
    const Link& l = net_.links[k];
    if (l.type == LinkType::Pump) {
        L = pump_loss(l, s.setting[k], q);
        return true;
    }
    if (l.type == LinkType::GPV) {
        // Its loss curve whenever it is open.
        double slope;
        const double h = curve_value(l.cq, l.ch, std::abs(q), &slope);
        const Loss mn = open_valve_loss(m_[k], q);
        L = {(q < 0 ? -h : h) + mn.h, std::max(slope, kMinGradient) + mn.g};
        return true;
    }
    if (s.stat[k] != Stat::Active || s.fixed[k] != Fixed::None) {
        L = open_valve_loss(m_[k], q);
        return true;
    }
    if (l.type == LinkType::PBV) {
        // A fixed loss equal to the setting, whatever the flow.
        L = {s.setting[k] + kMinGradient * q, kMinGradient};
        return true;
    }
    return false;  // active PRV, PSV, FCV
}

// The linearisation of every element at the current flows.
void Hydraulics::coefficients(HydState& s) {
    const auto& links = net_.links;
    for (std::size_t i : pins_) pinned_[i] = 0;
    pins_.clear();
    ties_.clear();
    // Every link's closed flag; the closed links, the pipes and the TCVs at
    // once, a pipe whose flow has not changed keeping its coefficients. The
    // pipes to take anew are listed first and (H-W) their powers taken in a
    // loop of their own, so that nothing else is held across the calls.
    {
        const std::size_t nl = links.size();
        const double *Q = s.Q.data(), *r = r_.data(), *n = n_.data(), *m = m_.data();
        const char *pipe = pipe_.data(), *tcv = tcv_.data();
        double *P = p_.data(), *Y = y_.data();
        char* shut = shut_.data();
        double* pipe_q = pipe_q_.data();
        std::size_t* todo = pipe_todo_.data();
        std::size_t count = 0;
        for (std::size_t k = 0; k < nl; ++k) {
            shut[k] = closed(s, k);
            if (shut[k]) {
                P[k] = kTinyP;
                Y[k] = Q[k];
                pipe_q[k] = kNoFlow;
            } else if (pipe[k] && Q[k] != pipe_q[k]) {
                pipe_q[k] = Q[k];
                todo[count++] = k;
            } else if (tcv[k]) {
                const Loss L = tcv_loss(s, k, Q[k]);
                P[k] = 1.0 / L.g;
                Y[k] = P[k] * L.h;
            }
        }
        if (!dw_.empty()) {
            const DwPipe* dw = dw_.data();
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t k = todo[j];
                const Loss L = dw_pipe_loss(dw[k], Q[k]);
                P[k] = 1.0 / L.g;
                Y[k] = P[k] * L.h;
            }
        } else {
            double* power = pipe_power_.data();
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t k = todo[j];
                if (n[k] != 2.0) power[j] = std::pow(std::abs(Q[k]), n[k]);
            }
            for (std::size_t j = 0; j < count; ++j) {
                const std::size_t k = todo[j];
                const Loss L = power_law_loss(r[k], n[k], m[k], Q[k], power[j]);
                P[k] = 1.0 / L.g;
                Y[k] = P[k] * L.h;
            }
        }
    }
    // The other open links, in link order (a pressure valve pins its node
    // when no valve before it did).
    for (std::size_t k : other_links_) {
        if (shut_[k]) continue;
        const Link& l = links[k];
        const double q = s.Q[k];
        Loss L{0, 1};
        if (law_loss(s, k, q, L)) {
            p_[k] = 1.0 / L.g;
            y_[k] = p_[k] * L.h;
            continue;
        }
        if (l.type == LinkType::FCV) {
            p_[k] = kTinyP;
            y_[k] = q - s.setting[k];
            continue;
        }
        // An active PRV (PSV) fixes the head of its downstream (upstream) node;
        // its flow follows from continuity there.
        const std::size_t pin = l.type == LinkType::PRV ? l.to : l.from;
        if (pin >= nj_ || pinned_[pin]) {
            // A fixed head (or a second valve) already holds that node: the
            // valve is shut when that head is beyond its setting and wide
            // open otherwise.
            const double hset = net_.nodes[pin].elev + s.setting[k];
            const bool shut = pin >= nj_ && (l.type == LinkType::PRV ? s.H[pin] >= hset : s.H[pin] <= hset);
            if (shut) {
                p_[k] = kTinyP;
                y_[k] = q;
                continue;
            }
            L = open_valve_loss(m_[k], q);
            p_[k] = 1.0 / L.g;
            y_[k] = p_[k] * L.h;
            continue;
        }
        pinned_[pin] = 1;
        pins_.push_back(pin);
        pin_head_[pin] = net_.nodes[pin].elev + s.setting[k];
        p_[k] = 0;
        y_[k] = 0;
    }
    // What an active pressure valve has to make up (carry away): the
    // shortfall (excess) of its node at the current flows of the other links,
    // the closed ones with their leak.
    for (std::size_t k : pressure_valves_) {
        if (!pinning(k)) continue;
        const bool prv = links[k].type == LinkType::PRV;
        const std::size_t i = prv ? links[k].to : links[k].from;
        double x = -(net_.opt.pda && s.demand[i] > 0 ? s.served[i] : s.demand[i]) - s.emitted[i];
        for (std::size_t e = node_link_start_[i]; e < node_link_start_[i + 1]; ++e) {
            const std::size_t j = node_links_[e] / 2;
            if (pinning(j)) continue;
            if (node_links_[e] % 2) x += s.Q[j];
            else x -= s.Q[j];
        }
        vflow_[k] = prv ? -x : x;
    }
    // Emitters: outflow q = k (H - z)^e, as a link to the node's elevation
    // (both ways, unless the file allows no backflow).
    for (std::size_t i : emitters_) {
        if (!net_.opt.emitter_backflow && s.emitted[i] <= 0) {
            // An emitter that lets no water in is shut while it carries none.
            pe_[i] = kTinyP;
            ye_[i] = s.emitted[i];
            continue;
        }
        Loss L = emitter_loss(net_.nodes[i].emitter, net_.opt.emitter_exp, s.emitted[i]);
        pe_[i] = 1.0 / L.g;
        ye_[i] = pe_[i] * L.h;
    }
    // Pressure-driven demands, as a link to the node's elevation plus the
    // minimum pressure.
    if (net_.opt.pda) {
        const double dp = std::max(net_.opt.preq - net_.opt.pmin, 1e-6);
        for (std::size_t i = 0; i < nj_; ++i) {
            pd_[i] = 0;
            yd_[i] = 0;
            if (s.demand[i] <= 0) continue;
            const Loss L = demand_loss(s.demand[i], s.served[i], dp, net_.opt.pexp);
            pd_[i] = 1.0 / L.g;
            yd_[i] = pd_[i] * L.h;
        }
    }
}

// Solves for the junction heads, then updates every flow.
bool Hydraulics::update_flows(HydState& s, double relax, Balance& bal) {
    const auto& links = net_.links;
    // The right-hand side where the factorization takes it.
    double* F = A_->ordered_rhs();
    double* X = A_->values();
    if (!cleared_by_links_) A_->clear_values();
    const bool pda = net_.opt.pda;
    const std::size_t nl = slots_.size();
    const double* demand = s.demand.data();
    const JunctionPos* jp = junction_pos_.data();
    if (pda) {
        for (std::size_t i = 0; i < nj_; ++i) {
            X[jp[i].diag] = 0;
            F[jp[i].row] = demand[i] > 0 ? 0.0 : -demand[i];
        }
    } else {
        for (std::size_t i = 0; i < nj_; ++i) {
            X[jp[i].diag] = 0;
            F[jp[i].row] = -demand[i];
        }
    }
    const Slots* slots = slots_.data();
    const double *P = p_.data(), *Y = y_.data(), *H = s.H.data();
    double* Q = s.Q.data();
    for (std::size_t k = 0; k < nl; ++k) {
        const Slots& e = slots[k];
        const double p = P[k];
        double f = Q[k] - Y[k];
        if (p == 0 && pinning(k)) {
            // An active pressure valve: its far node is charged only with
            // what continuity asks of the valve, and nothing when it asks
            // for no flow.
            f = std::max(vflow_[k], 0.0);
        }
        if (e.da >= 0) {
            X[e.da] += p;
            F[e.ra] -= f;
            if (e.db < 0) F[e.ra] += p * H[e.b];
        }
        if (e.db >= 0) {
            X[e.db] += p;
            F[e.rb] += f;
            if (e.da < 0) F[e.rb] += p * H[e.a];
        }
        if (e.edge >= 0) X[e.edge] = (e.edge_first ? 0.0 : X[e.edge]) - p;
    }
    // Per junction its emitter, its pressure-driven demand, a valve's pin, in
    // that order.
    for (std::size_t i : emitters_) {
        X[jp[i].diag] += pe_[i];
        F[jp[i].row] += -(s.emitted[i] - ye_[i]) + pe_[i] * net_.nodes[i].elev;
    }
    if (net_.opt.pda)
        for (std::size_t i = 0; i < nj_; ++i)
            if (s.demand[i] > 0) {
                X[jp[i].diag] += pd_[i];
                F[jp[i].row] += -(s.served[i] - yd_[i]) + pd_[i] * (net_.nodes[i].elev + net_.opt.pmin);
            }
    for (auto [i, pin] : ties_) {
        X[jp[i].diag] += kTinyP;
        F[jp[i].row] += kTinyP * pin_head_[pin];
    }
    for (std::size_t i : pins_) {
        X[jp[i].diag] += kBig;
        F[jp[i].row] += kBig * pin_head_[i];
    }
    // (The junctions' heads are left undefined when it fails; the next
    // trial does not read them.)
    if (!A_->solve_ordered(s.H.data())) return false;

    bal = Balance{};
    double sum_dq = 0, sum_q = 0;
    const char* const_power = const_power_.data();
    for (std::size_t k = 0; k < nl; ++k) {
        double dq;
        if (P[k] == 0 && pinning(k)) dq = Q[k] - vflow_[k];
        else dq = Y[k] - P[k] * (H[slots[k].a] - H[slots[k].b]);
        dq *= relax;
        // A constant-power pump's flow never crosses zero, open or shut: it
        // is halved instead. A change that leaves it no more than round-off
        // of its flow is one that takes all of it, and halves it too.
        if (const_power[k] && Q[k] - dq < kRoundOffShare * Q[k]) dq = Q[k] / 2;
        Q[k] -= dq;
        sum_dq += std::abs(dq);
        sum_q += std::abs(Q[k]);
        bal.max_dq = std::max(bal.max_dq, std::abs(dq));
    }
    // Emitters and pressure-driven demands, junction by junction.
    const bool backflow = net_.opt.emitter_backflow;
    auto emitter_step = [&](std::size_t i) {
        const double dq = (ye_[i] - pe_[i] * (s.H[i] - net_.nodes[i].elev)) * relax;
        if (backflow) {
            s.emitted[i] -= dq;
            sum_dq += std::abs(dq);
        } else {
            const double q = std::max(0.0, s.emitted[i] - dq);
            sum_dq += std::abs(q - s.emitted[i]);
            s.emitted[i] = q;
        }
        sum_q += std::abs(s.emitted[i]);
    };
    if (!net_.opt.pda) {
        for (std::size_t i : emitters_) emitter_step(i);
    } else {
        for (std::size_t i = 0; i < nj_; ++i) {
            const Node& n = net_.nodes[i];
            if (n.emitter > 0) emitter_step(i);
            if (!(s.demand[i] > 0)) continue;
            // A Newton step on the delivered demand, by 40 % of the full
            // demand at the most.
            const double D = s.demand[i];
            double dq = (yd_[i] - pd_[i] * (s.H[i] - n.elev - net_.opt.pmin)) * relax;
            dq = std::clamp(dq, -0.4 * D, 0.4 * D);
            s.served[i] -= dq;
            sum_dq += std::abs(dq);
            sum_q += std::abs(s.served[i]);
        }
    }
    // Once the flows are nearly nothing, their changes are judged as they are.
    bal.relerr = sum_q > net_.opt.accuracy ? sum_dq / sum_q : sum_dq;
    if (net_.opt.headerror > 0) {
        // The head loss of the trial's flows (y / p) against the new heads,
        // over the links that follow a law.
        for (std::size_t k = 0; k < links.size(); ++k) {
            if (!(p_[k] > kTinyP) || shut_[k]) continue;
            const double err = std::abs(s.H[links[k].from] - s.H[links[k].to] - y_[k] / p_[k]);
            bal.max_herr = std::max(bal.max_herr, err);
        }
    }
    return true;
}

bool Hydraulics::floating_part(std::size_t i, std::vector<std::size_t>* valves) const {
    std::vector<char> seen(nj_, 0);
    std::vector<std::size_t> todo{i};
    seen[i] = 1;
    while (!todo.empty()) {
        const std::size_t j = todo.back();
        todo.pop_back();
        if (pinned_[j]) return false;
        for (std::size_t e = node_link_start_[j]; e < node_link_start_[j + 1]; ++e) {
            const std::size_t k = node_links_[e] / 2;
            if (pinning(k)) {
                if (valves && std::find(valves->begin(), valves->end(), k) == valves->end()) valves->push_back(k);
                continue;
            }
            const std::size_t o = node_links_[e] % 2 ? net_.links[k].from : net_.links[k].to;
            if (o >= nj_) return false;
            if (!seen[o]) seen[o] = 1, todo.push_back(o);
        }
    }
    return true;
}

bool Hydraulics::tie_cut_off_parts() {
    const std::size_t i = A_->failed();
    std::vector<std::size_t> valves;
    if (i == SparseSpd::kNone || !floating_part(i, &valves) || valves.empty()) return false;
    for (std::size_t k : valves) {
        const Link& l = net_.links[k];
        const bool prv = l.type == LinkType::PRV;
        const std::pair<std::size_t, std::size_t> tie{prv ? l.from : l.to, prv ? l.to : l.from};
        if (std::find(ties_.begin(), ties_.end(), tie) != ties_.end()) return false;  // held already
        ties_.push_back(tie);
    }
    return true;
}

Hydraulics::Tie Hydraulics::weak_tie(std::size_t i) const {
    constexpr double kLost = 1e-10;  // a conductance below this share of its neighbours' ties nothing
    // The largest conductance of the links that tie junction j in the
    // matrix, and its link (none for a fixed head).
    struct Largest {
        double p = 0;
        std::size_t k = kNoLink;
    };
    auto largest = [&](std::size_t j) {
        Largest m;
        if (j >= nj_) return m;
        for (std::size_t e = node_link_start_[j]; e < node_link_start_[j + 1]; ++e) {
            const std::size_t k = node_links_[e] / 2;
            if (!pinning(k) && p_[k] > m.p) m = {p_[k], k};
        }
        return m;
    };
    std::vector<char> seen(nj_, 0);
    std::vector<std::size_t> todo{i};
    seen[i] = 1;
    Tie weakest;
    double weakest_share = kLost;
    while (!todo.empty()) {
        const std::size_t j = todo.back();
        todo.pop_back();
        if (pinned_[j]) return {};
        const Largest pj = largest(j);
        for (std::size_t e = node_link_start_[j]; e < node_link_start_[j + 1]; ++e) {
            const std::size_t k = node_links_[e] / 2;
            if (pinning(k)) continue;
            const std::size_t o = node_links_[e] % 2 ? net_.links[k].from : net_.links[k].to;
            const Largest po = largest(o);
            const Largest& big = po.p > pj.p ? po : pj;
            const double share = p_[k] / big.p;
            if (share < kLost) {
                if (!shut_[k] && share < weakest_share) weakest = {k, big.k}, weakest_share = share;
                continue;
            }
            if (o >= nj_) return {};
            if (!seen[o]) seen[o] = 1, todo.push_back(o);
        }
    }
    return weakest;
}

std::string Hydraulics::out_of_range_value(const HydState& s, std::size_t k, unsigned sides, double* orders) const {
    const Link& l = net_.links[k];
    const Options& o = net_.opt;
    const bool si = o.si;
    const double lu = si ? 0.3048 : 1.0, du = si ? 304.8 : 12.0;  // file length and diameter units per ft
    const double pu = (si ? 0.3048 : 0.4333) * o.spgrav;         // file pressure units per ft
    // Each value scored by the orders of magnitude by which it raises the
    // link's resistance above that of a common one (1000 ft, 1 ft, C 100,
    // K 1, 100 hp), or lowers it below; a setting by those by which it
    // passes a common one (1 cfs, 100 ft of head). Only a value no network
    // holds is named, twelve orders out or more (a 12 mm service pipe is
    // nearly seven orders above a 1 ft main, a dummy pipe of a large
    // diameter as far below); the furthest out is named.
    constexpr double kNoNetwork = 12;
    std::string field;
    double value = 0, best = kNoNetwork;
    auto weigh = [&](const std::string& f, double v, double raises, double lowers) {
        const double out = std::max((sides & kRaises) ? raises : 0.0, (sides & kLowers) ? lowers : 0.0);
        if (out >= best) field = f, value = v, best = out;
    };
    auto lg = [](double v) { return v > 0 ? std::log10(v) : 0.0; };
    // A curve's value furthest from 1 by orders of magnitude.
    auto curve = [&](const std::string& f, int c) {
        if (c < 0) return;
        const Curve& cv = net_.curves[static_cast<std::size_t>(c)];
        for (const auto* xs : {&cv.x, &cv.y})
            for (double v : *xs) weigh(f + " " + cv.id, v, std::abs(lg(std::abs(v))), 0);
    };
    std::string kind = "valve";
    if (l.type == LinkType::Pipe || l.type == LinkType::CVPipe) {
        kind = "pipe";
        const HeadLoss f = o.headloss;
        const double up_l = lg(l.length / 1000);
        weigh("length", l.length * lu, up_l, -up_l);
        const double up_d = (f == HeadLoss::HW ? 4.871 : f == HeadLoss::DW ? 5.0 : 5.33) * -lg(l.diameter);
        weigh("diameter", l.diameter * du, up_d, -up_d);
        if (f == HeadLoss::HW) {
            const double up = 1.852 * -lg(l.roughness / 100);
            weigh("roughness", l.roughness, up, -up);
        } else if (f == HeadLoss::CM) {
            const double up = 2 * lg(l.roughness / 0.011);
            weigh("roughness", l.roughness, up, -up);
        } else {
            // (A smooth pipe is no fault.)
            weigh("roughness", l.roughness * (si ? 304.8 : 1000.0), lg(l.roughness / 0.0005), 0);
        }
        weigh("minor loss", l.minor, lg(l.minor), 0);
    } else if (l.type == LinkType::Pump) {
        kind = "pump";
        if (l.pump == PumpKind::ConstHP) {
            const double hp = l.power / 8.814, up = lg(hp / 100);
            weigh("power", si ? hp * 0.7457 * 0.7457 : hp, up, -up);
        } else curve("head curve", l.curve);
        weigh("speed", s.setting[k], std::abs(lg(s.setting[k])), 0);
    } else {
        const double up_d = 4 * -lg(l.diameter);
        weigh("diameter", l.diameter * du, up_d, -up_d);
        weigh("minor loss", l.minor, lg(l.minor), 0);
        const double v = s.setting[k];
        switch (l.type) {
            case LinkType::TCV: weigh("setting", v, lg(v), 0); break;
            case LinkType::FCV: weigh("setting", v * o.qcf, lg(std::abs(v)), 0); break;
            case LinkType::GPV: curve("head-loss curve", l.curve); break;
            default: weigh("setting", v * pu, lg(std::abs(v) / 100), 0);  // PRV, PSV, PBV
        }
    }
    if (field.empty()) return {};
    if (orders) *orders = best;
    return "the " + field + " of " + kind + " " + l.id + " is out of range (" + number_text(value) + ")";
}

bool Hydraulics::hold_idle_links(const HydState& s) {
    const std::size_t i = A_->failed();
    if (i == SparseSpd::kNone) return false;
    bool any = false;
    for (std::size_t e = node_link_start_[i]; e < node_link_start_[i + 1]; ++e) {
        const std::size_t k = node_links_[e] / 2;
        if (shut_[k] || pinning(k) || p_[k] == kNoConductance || !(std::abs(s.Q[k]) < kIdleFlow)) continue;
        p_[k] = kNoConductance;
        y_[k] = 0;
        pipe_q_[k] = kNoFlow;  // taken anew next trial
        any = true;
    }
    return any;
}

std::string Hydraulics::unsolvable(const HydState& s) const {
    const std::string head = "the network's equations could not be solved: ";
    const std::size_t i = A_->failed();
    if (i != SparseSpd::kNone && floating_part(i, nullptr))
        return head + "junction " + net_.nodes[i].id + " lies in a part of the network that no fixed head reaches";
    // A value that is not finite or beyond any network's (1e15 cfs or ft),
    // in this order: a demand, an emitter, a link's value that ties a part of
    // the network by next to nothing, a link's value where flows or heads run
    // beyond range, a flow, a head; in the file's units.
    const double qcf = net_.opt.qcf, lcf = net_.opt.si ? 0.3048 : 1.0;
    auto beyond = [](double v) { return !(std::abs(v) <= 1e15); };
    for (std::size_t j = 0; j < nj_; ++j)
        if (beyond(s.demand[j]))
            return head + "the demand of junction " + net_.nodes[j].id + " is out of range (" +
                   number_text(s.demand[j] * qcf) + ")";
    for (std::size_t j : emitters_)
        if (beyond(s.emitted[j]))
            return head + "the emitter flow of junction " + net_.nodes[j].id + " is out of range (" +
                   number_text(s.emitted[j] * qcf) + ")";
    // A link tied by next to nothing: its own value that raises its
    // resistance, else the value of the link it is lost beside that lowers
    // that one's.
    const Tie tie = i != SparseSpd::kNone ? weak_tie(i) : Tie{};
    if (tie.weak != kNoLink) {
        std::string why = out_of_range_value(s, tie.weak, kRaises);
        if (why.empty() && tie.strong != kNoLink) why = out_of_range_value(s, tie.strong, kLowers);
        if (!why.empty()) return head + why;
    }
    // Flows or heads beyond range: of the links that carry such a flow or
    // meet such a head, the one whose value is furthest out of range either
    // way; else the largest flow, the largest head (a value that is not
    // finite before any other).
    auto head_beyond = [&](std::size_t n) { return n < nj_ && beyond(s.H[n]); };
    double furthest = -1;
    std::string why;
    for (std::size_t k = 0; k < net_.links.size(); ++k) {
        const Link& l = net_.links[k];
        if (!beyond(s.Q[k]) && !head_beyond(l.from) && !head_beyond(l.to)) continue;
        double orders = 0;
        std::string w = out_of_range_value(s, k, kRaises | kLowers, &orders);
        if (!w.empty() && orders > furthest) why = std::move(w), furthest = orders;
    }
    if (!why.empty()) return head + why;
    auto largest_beyond = [&](const std::vector<double>& v, std::size_t n) {
        std::size_t at = kNoLink;
        double m = 0;
        for (std::size_t j = 0; j < n; ++j) {
            const double a = std::isfinite(v[j]) ? std::abs(v[j]) : std::numeric_limits<double>::infinity();
            if (beyond(v[j]) && (at == kNoLink || a > m)) at = j, m = a;
        }
        return at;
    };
    if (const std::size_t k = largest_beyond(s.Q, net_.links.size()); k != kNoLink)
        return head + "the flow of link " + net_.links[k].id + " is out of range (" + number_text(s.Q[k] * qcf) + ")";
    if (const std::size_t j = largest_beyond(s.H, nj_); j != kNoLink)
        return head + "the head of junction " + net_.nodes[j].id + " is out of range (" + number_text(s.H[j] * lcf) + ")";
    if (tie.weak != kNoLink)
        return head + "junction " + net_.nodes[i].id + " is tied to the rest of the network by next to nothing through link " +
               net_.links[tie.weak].id;
    if (i != SparseSpd::kNone) return head + "the equation of junction " + net_.nodes[i].id + " has no positive pivot";
    return head + "the heads they give are not finite";
}

bool Hydraulics::converged(const Balance& b) const {
    const Options& o = net_.opt;
    if (!(b.relerr <= o.accuracy)) return false;
    if (o.headerror > 0 && b.max_herr > o.headerror) return false;
    if (o.flowchange > 0 && b.max_dq > o.flowchange) return false;
    return true;
}

// Pressure-reducing and pressure-sustaining valves.
bool Hydraulics::valve_status(HydState& s) {
    bool changed = false;
    for (std::size_t k : pressure_valves_) {
        const Link& l = net_.links[k];
        if (s.fixed[k] != Fixed::None || !s.user_open[k]) continue;
        const double ha = s.H[l.from], hb = s.H[l.to], q = s.Q[k];
        const Stat old = s.stat[k];
        Stat st = old;
        const std::size_t pin = l.type == LinkType::PRV ? l.to : l.from;
        if (pin >= nj_) {
            // The node it would hold has a fixed head: open or shut by that head.
            const double hset = net_.nodes[pin].elev + s.setting[k];
            const bool shut = ha < hb - kHtol || (l.type == LinkType::PRV ? hb >= hset : ha <= hset);
            st = shut ? Stat::Closed : Stat::Open;
        } else if (l.type == LinkType::PRV) {
            const double hset = net_.nodes[l.to].elev + s.setting[k];
            switch (old) {
                case Stat::Active:
                    if (q < -kQtol) st = Stat::Closed;
                    else if (ha - m_[k] * q * q < hset - kHtol) st = Stat::Open;
                    break;
                case Stat::Open:
                    if (q < -kQtol) st = Stat::Closed;
                    else if (hb >= hset + kHtol) st = Stat::Active;
                    break;
                default:
                    if (ha >= hset + kHtol && hb < hset - kHtol) st = Stat::Active;
                    else if (ha < hset - kHtol && ha > hb + kHtol) st = Stat::Open;
                    else st = Stat::Closed;
            }
        } else {
            const double hset = net_.nodes[l.from].elev + s.setting[k];
            switch (old) {
                case Stat::Active:
                    if (q < -kQtol) st = Stat::Closed;
                    else if (hb + m_[k] * q * q > hset + kHtol) st = Stat::Open;
                    break;
                case Stat::Open:
                    if (q < -kQtol) st = Stat::Closed;
                    else if (ha < hset - kHtol) st = Stat::Active;
                    break;
                default:
                    if (hb > hset + kHtol && ha > hb + kHtol) st = Stat::Open;
                    else if (ha >= hset + kHtol && ha > hb + kHtol) st = Stat::Active;
                    else st = Stat::Closed;
            }
        }
        if (st != old) {
            s.stat[k] = st;  // its flow goes on from where it is
            changed = true;
        }
    }
    return changed;
}

// Links whose tank is full (empty) are shut in the filling (draining)
// direction, judged at every check; a link shut by its own status (a
// control, a check valve, a pump that cannot deliver its head) is not. A
// pump is shut while it discharges into a full tank or draws from an empty
// one. Another link is shut when the heads would drive water into a full
// tank, or out of an empty one, by more than the head tolerance, or its flow
// runs that way by more than the flow tolerance; once shut, it opens again
// only when the heads drive water the other way by more than the head
// tolerance (within it, it stays as it is). Either way the link's flow goes
// on from where it is: the closed-link law takes it from there, and a
// reopened link goes on from what that law left.
bool Hydraulics::tank_status(HydState& s) {
    bool changed = false;
    for (std::size_t k : tank_link_list_) {
        const Link& l = net_.links[k];
        char want = 0;
        const bool own_closed = !s.user_open[k] || s.stat[k] == Stat::Closed || s.stat[k] == Stat::XHead;
        auto judge = [&](std::size_t t, std::size_t o, double q_in) {
            if (net_.nodes[t].type != NodeType::Tank) return;
            const bool shut = s.tank_closed[k];
            // A full tank that overflows takes what comes (it spills it).
            if (s.tank_full[t] && !net_.nodes[t].overflow) {
                if (l.type == LinkType::Pump) want |= l.to == t;
                else if (shut) want |= !(s.H[o] < s.H[t] - kHtol);
                else want |= s.H[o] > s.H[t] + kHtol || q_in > kQtol;
            }
            if (s.tank_empty[t]) {
                if (l.type == LinkType::Pump) want |= l.from == t;
                else if (shut) want |= !(s.H[o] > s.H[t] + kHtol);
                else want |= s.H[t] > s.H[o] + kHtol || q_in < -kQtol;
            }
        };
        if (!own_closed) {
            judge(l.to, l.from, s.Q[k]);
            judge(l.from, l.to, -s.Q[k]);
        }
        if (want != s.tank_closed[k]) {
            s.tank_closed[k] = want;
            changed = true;
        }
    }
    return changed;
}

// Check valves, pumps, flow-control valves and tank links.
bool Hydraulics::link_status(HydState& s) {
    bool changed = false;
    for (std::size_t k : switching_links_) {
        const Link& l = net_.links[k];
        if (!s.user_open[k]) continue;
        const double dh = s.H[l.from] - s.H[l.to], q = s.Q[k];
        const Stat old = s.stat[k];
        Stat st = old;
        if (l.type == LinkType::CVPipe) {
            if (std::abs(dh) > kHtol) {
                if (dh < -kHtol) st = Stat::Closed;
                else if (q < -kQtol) st = Stat::Closed;
                else st = Stat::Open;
            } else if (q < -kQtol) st = Stat::Closed;
        } else if (l.type == LinkType::Pump) {
            if (s.setting[k] <= 0) continue;
            // A shut pump is opened again and judged afresh: a pump cannot
            // lift above its shut-off head (a reverse flow below it is left to
            // its law, which goes on through no flow), and a constant-power
            // pump whose flow has fallen to nothing is shut.
            if (l.pump == PumpKind::ConstHP) st = q < kTinyPumpFlow ? Stat::XHead : Stat::Open;
            else st = -dh > pump_shutoff(l, s.setting[k]) + kHtol ? Stat::XHead : Stat::Open;
        } else if (l.type == LinkType::FCV && s.fixed[k] == Fixed::None) {
            if (dh < -kHtol || q < -kQtol) st = Stat::XFlow;
            else if (old == Stat::XFlow && q >= s.setting[k]) st = Stat::Active;
        }
        if (st != old) {
            // The link goes on from its flow: a shut one's is what the heads
            // drive through the closed-link law, and the next trial is
            // linearised there.
            s.stat[k] = st;
            changed = true;
        }
    }
    if (tank_status(s)) changed = true;
    return changed;
}

SolveResult Hydraulics::solve(HydState& s) {
    const Options& o = net_.opt;
    SolveResult res;
    double relax = 1.0;
    int nextcheck = o.checkfreq;  // the periodic status check, counted from the last change
    int extra = -1;               // trials left once the limit is reached (UNBALANCED CONTINUE)
    for (int trial = 1;; ++trial) {
        coefficients(s);
        Balance bal;
        while (!update_flows(s, relax, bal))
            if (!tie_cut_off_parts() && !hold_idle_links(s)) throw SolveError(unsolvable(s));
        res.trials = trial;
        res.relerr = bal.relerr;
        if (extra >= 0) {
            // Statuses held: only the flows are brought closer.
            if (converged(bal) || extra-- == 0) break;
            continue;
        }
        // Damping below DAMPLIMIT, and the pressure valves checked where it
        // allows.
        bool valve_changed = false;
        relax = 1.0;
        if (o.damplimit <= 0 || bal.relerr <= o.damplimit) {
            if (o.damplimit > 0) relax = 0.6;
            valve_changed = valve_status(s);
        }
        if (converged(bal)) {
            bool changed = valve_changed;
            if (link_status(s)) changed = true;
            if (controls_->apply_pressure(s)) changed = true;
            if (!changed) { res.converged = true; break; }
            nextcheck = trial + o.checkfreq;
        } else if (trial <= o.maxcheck && trial == nextcheck) {
            link_status(s);
            nextcheck += o.checkfreq;
        }
        if (trial >= o.trials) {
            if (o.unbalanced_extra < 0) throw SolveError("the hydraulic equations did not converge",
                                                          " after " + std::to_string(o.trials) + (o.trials == 1 ? " trial" : " trials"));
            if (o.unbalanced_extra == 0) break;
            extra = o.unbalanced_extra;
        }
    }
    return res;
}

}  // namespace tk
