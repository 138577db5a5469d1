#include "shares.hpp"

#include <algorithm>
#include <cmath>

namespace tk {
namespace {

// Every node's net outflow over the open links; with flows, also the flows
// that count (above the tiny flow), each from its upstream node.
void outflow_into(const Network& net, const HydState& s, std::vector<double>& out,
                  std::vector<SharesWorkspace::Flow>* flows = nullptr) {
    out.assign(net.nodes.size(), 0.0);
    if (flows) flows->clear();
    for (std::size_t k = 0; k < net.links.size(); ++k) {
        if (Hydraulics::closed(s, k)) continue;
        const double q = s.Q[k];
        const std::size_t from = net.links[k].from, to = net.links[k].to;
        out[from] += q;
        out[to] -= q;
        if (flows && std::abs(q) * net.opt.qcf > kTinyFlow)
            flows->push_back(q < 0 ? SharesWorkspace::Flow{to, from, -q} : SharesWorkspace::Flow{from, to, q});
    }
}

constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// The strongly connected components of the part of the directed flow graph
// (out_start, out_down) made of the nodes in roots, which no edge leaves:
// each one's nodes contiguous in ws.members from ws.comp_start[c]. Tarjan's
// algorithm without recursion, which yields every component after all the
// components it feeds, so that the reverse is a topological order.
void components(std::size_t N, const std::vector<std::size_t>& roots, SharesWorkspace& ws) {
    ws.index.assign(N, kNone);
    ws.low.resize(N);
    ws.on_stack.assign(N, 0);
    ws.frame.resize(N);  // per node on the walk: its next out-edge
    ws.stack.clear();
    ws.members.clear();
    ws.comp_start.assign(1, 0);
    std::vector<std::size_t>& walk = ws.order;  // the walk's path
    walk.clear();
    std::size_t next = 0;
    for (std::size_t root : roots) {
        if (ws.index[root] != kNone) continue;
        auto enter = [&](std::size_t v) {
            ws.index[v] = ws.low[v] = next++;
            ws.frame[v] = ws.out_start[v];
            ws.stack.push_back(v);
            ws.on_stack[v] = 1;
            walk.push_back(v);
        };
        enter(root);
        while (!walk.empty()) {
            const std::size_t v = walk.back();
            if (ws.frame[v] < ws.out_start[v + 1]) {
                const std::size_t w = ws.out_down[ws.frame[v]++];
                if (ws.index[w] == kNone) enter(w);
                else if (ws.on_stack[w]) ws.low[v] = std::min(ws.low[v], ws.index[w]);
                continue;
            }
            walk.pop_back();
            if (!walk.empty()) ws.low[walk.back()] = std::min(ws.low[walk.back()], ws.low[v]);
            if (ws.low[v] != ws.index[v]) continue;
            std::size_t w;
            do {
                w = ws.stack.back();
                ws.stack.pop_back();
                ws.on_stack[w] = 0;
                ws.members.push_back(w);
            } while (w != v);
            ws.comp_start.push_back(ws.members.size());
        }
    }
    ws.comp.assign(N, kNone);
    for (std::size_t c = 0; c + 1 < ws.comp_start.size(); ++c)
        for (std::size_t i = ws.comp_start[c]; i < ws.comp_start[c + 1]; ++i) ws.comp[ws.members[i]] = c;
}

bool self_fed(std::size_t n, const SharesWorkspace& ws) {
    for (std::size_t e = ws.in_start[n]; e < ws.in_start[n + 1]; ++e)
        if (ws.in_up[e] == n) return true;
    return false;
}

// The order in which the nodes of cycle component c are swept: depth first
// along the flow from the nodes that water enters from outside it (taken in
// node order), in reverse postorder, so that only the edges that close a
// cycle point against it and one sweep carries new shares all round. Empty
// for a circulation that nothing feeds: its shares stay 0.
void sweep_order(std::size_t c, SharesWorkspace& ws) {
    ws.order.clear();
    const std::size_t b = ws.comp_start[c], e = ws.comp_start[c + 1];
    std::sort(ws.members.begin() + static_cast<long>(b), ws.members.begin() + static_cast<long>(e));
    for (std::size_t i = b; i < e; ++i) ws.seen[ws.members[i]] = 0;
    for (std::size_t i = b; i < e; ++i) {
        const std::size_t root = ws.members[i];
        bool entry = false;
        for (std::size_t k = ws.in_start[root]; k < ws.in_start[root + 1] && !entry; ++k)
            entry = ws.comp[ws.in_up[k]] != c;
        if (!entry || ws.seen[root]) continue;
        ws.seen[root] = 1;
        ws.frame[root] = ws.out_start[root];
        ws.stack.assign(1, root);
        while (!ws.stack.empty()) {
            const std::size_t v = ws.stack.back();
            if (ws.frame[v] < ws.out_start[v + 1]) {
                const std::size_t w = ws.out_down[ws.frame[v]++];
                if (ws.comp[w] == c && !ws.seen[w]) {
                    ws.seen[w] = 1;
                    ws.frame[w] = ws.out_start[w];
                    ws.stack.push_back(w);
                }
                continue;
            }
            ws.order.push_back(v);
            ws.stack.pop_back();
        }
    }
    std::reverse(ws.order.begin(), ws.order.end());
}

}  // namespace

std::vector<double> node_outflow(const Network& net, const HydState& s) {
    std::vector<double> out;
    outflow_into(net, s, out);
    return out;
}

Shares compute_shares(const Network& net, const HydState& s) {
    SharesWorkspace ws;
    return compute_shares(net, s, ws);
}

Shares compute_shares(const Network& net, const HydState& s, SharesWorkspace& ws) {
    const std::size_t N = net.nodes.size();
    const double qcf = net.opt.qcf;
    Shares r;
    outflow_into(net, s, ws.out, &ws.flows);
    for (std::size_t n = net.njunctions; n < N; ++n) {
        const bool reservoir = net.nodes[n].type == NodeType::Reservoir;
        if (reservoir || ws.out[n] * qcf > kTinyFlow) r.sources.push_back(n);
    }
    const std::size_t S = r.sources.size();
    r.percent.assign(N * S, 0.0);
    if (S == 0) return r;
    ws.fixed.assign(N, 0);
    for (std::size_t j = 0; j < S; ++j) {
        r.percent[r.sources[j] * S + j] = 100.0;
        ws.fixed[r.sources[j]] = 1;
    }
    // Directed flow edges (upstream, downstream, |q|) into nodes that are not
    // sources, by downstream node (in_*) and by upstream node (out_*).
    ws.in_start.assign(N + 1, 0);
    ws.out_start.assign(N + 1, 0);
    auto each_edge = [&](auto&& f) {
        for (const SharesWorkspace::Flow& e : ws.flows)
            if (!ws.fixed[e.down]) f(e.up, e.down, e.q);  // a source's share is its own
    };
    each_edge([&](std::size_t up, std::size_t down, double) { ws.in_start[down + 1]++, ws.out_start[up + 1]++; });
    for (std::size_t n = 0; n < N; ++n) ws.in_start[n + 1] += ws.in_start[n], ws.out_start[n + 1] += ws.out_start[n];
    const std::size_t E = ws.in_start[N];
    ws.in_up.resize(E);
    ws.in_q.resize(E);
    ws.out_down.resize(E);
    ws.total.assign(N, 0.0);
    ws.fill.assign(ws.in_start.begin(), ws.in_start.end() - 1);
    ws.fill.insert(ws.fill.end(), ws.out_start.begin(), ws.out_start.end() - 1);
    each_edge([&](std::size_t up, std::size_t down, double q) {
        const std::size_t e = ws.fill[down]++;
        ws.in_up[e] = up;
        ws.in_q[e] = q;
        ws.out_down[ws.fill[N + up]++] = down;
        ws.total[down] += q;
    });
    auto mix = [&](std::size_t n, double* dst) {
        std::fill(dst, dst + S, 0.0);
        if (ws.total[n] <= 0) return;
        for (std::size_t e = ws.in_start[n]; e < ws.in_start[n + 1]; ++e) {
            const double w = ws.in_q[e] / ws.total[n];
            const double* src = &r.percent[ws.in_up[e] * S];
            for (std::size_t j = 0; j < S; ++j) dst[j] += w * src[j];
        }
    };
    // Topological order first: a node mixes its upstream shares once they
    // are all final. What is left lies on or below a directed cycle.
    ws.pending.resize(N);
    ws.queue.clear();
    for (std::size_t n = 0; n < N; ++n) {
        ws.pending[n] = ws.in_start[n + 1] - ws.in_start[n];
        if (ws.pending[n] == 0) ws.queue.push_back(n);  // a source, or no inflow: 0
    }
    for (std::size_t qi = 0; qi < ws.queue.size(); ++qi) {
        const std::size_t u = ws.queue[qi];
        for (std::size_t e = ws.out_start[u]; e < ws.out_start[u + 1]; ++e) {
            const std::size_t v = ws.out_down[e];
            if (--ws.pending[v] == 0) {
                mix(v, &r.percent[v * S]);
                ws.queue.push_back(v);
            }
        }
    }
    if (ws.queue.size() == N) return r;
    // The rest condensed into its strongly connected components, taken in
    // topological order: a node off every cycle mixes once; the nodes of a
    // cycle are iterated (Gauss-Seidel) until no share of theirs changes by
    // more than 1e-9.
    ws.rest.clear();
    for (std::size_t n = 0; n < N; ++n)
        if (ws.pending[n] != 0) ws.rest.push_back(n);
    components(N, ws.rest, ws);
    ws.seen.assign(N, 0);
    ws.tmp.resize(S);
    for (std::size_t c = ws.comp_start.size() - 1; c-- > 0;) {
        const std::size_t* m0 = ws.members.data() + ws.comp_start[c];
        const std::size_t size = ws.comp_start[c + 1] - ws.comp_start[c];
        if (size == 1 && !self_fed(*m0, ws)) {
            mix(*m0, &r.percent[*m0 * S]);
            continue;
        }
        sweep_order(c, ws);
        for (int sweep = 0; !ws.order.empty() && sweep < 100000; ++sweep) {
            double change = 0;
            for (std::size_t n : ws.order) {
                mix(n, ws.tmp.data());
                double* cur = &r.percent[n * S];
                for (std::size_t j = 0; j < S; ++j) {
                    change = std::max(change, std::abs(ws.tmp[j] - cur[j]));
                    cur[j] = ws.tmp[j];
                }
            }
            if (change <= 1e-9) break;
        }
    }
    return r;
}

}  // namespace tk
