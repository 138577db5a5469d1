#include "shares.hpp"

#include <algorithm>
#include <cmath>

namespace tk {
namespace {

// Every link's end nodes (from, to), in one array for the sweeps over the
// links at every instant.
void link_ends(const Network& net, std::vector<std::size_t>& ends) {
    ends.resize(2 * net.links.size());
    for (std::size_t k = 0; k < net.links.size(); ++k) ends[2 * k] = net.links[k].from, ends[2 * k + 1] = net.links[k].to;
}

// Every node's net outflow over the open links; with links, that of the
// reservoirs and tanks over those links alone (theirs, in link order), the
// junctions' left at 0.
void outflow_into(const Network& net, const HydState& s, const std::vector<std::size_t>& ends,
                  std::vector<double>& out, const std::vector<std::size_t>* links = nullptr) {
    const std::size_t N = net.nodes.size(), L = net.links.size();
    if (out.size() != N || !links) out.assign(N, 0.0);
    else std::fill(out.begin() + static_cast<long>(net.njunctions), out.end(), 0.0);
    double* o = out.data();
    const double* Q = s.Q.data();
    const std::size_t* end = ends.data();
    const std::size_t first = links ? net.njunctions : 0;  // the first node summed
    auto add = [&](std::size_t k) {
        if (Hydraulics::closed(s, k)) return;
        if (end[2 * k] >= first) o[end[2 * k]] += Q[k];
        if (end[2 * k + 1] >= first) o[end[2 * k + 1]] -= Q[k];
    };
    if (links) {
        for (std::size_t k : *links) add(k);
    } else {
        for (std::size_t k = 0; k < L; ++k) add(k);
    }
}

// Which links carry a flow that counts (above the tiny flow) and which way
// (ws.dir: 0 none, 1 from -> to, 2 to -> from), the links where that differs
// from what ws.dir held before (ws.turned, with what it held) and whether any
// does (returned; also when ws.dir held nothing, with ws.turned left empty).
bool turn_links(const Network& net, const HydState& s, SharesWorkspace& ws) {
    const std::size_t L = net.links.size();
    ws.turned.clear();
    ws.turned_from.clear();
    if (ws.dir.size() != L) {
        ws.dir.assign(L, 0);
        for (std::size_t k = 0; k < L; ++k)
            if (!Hydraulics::closed(s, k) && std::abs(s.Q[k]) * net.opt.qcf > kTinyFlow) ws.dir[k] = s.Q[k] < 0 ? 2 : 1;
        return true;
    }
    bool changed = false;
    char* d = ws.dir.data();
    const double* Q = s.Q.data();
    const double qcf = net.opt.qcf;
    for (std::size_t k = 0; k < L; ++k) {
        char now = 0;
        if (!Hydraulics::closed(s, k) && std::abs(Q[k]) * qcf > kTinyFlow) now = Q[k] < 0 ? 2 : 1;
        if (d[k] != now) {
            ws.turned.push_back(k), ws.turned_from.push_back(d[k]);
            d[k] = now, changed = true;
        }
    }
    return changed;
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

// The edges (upstream, downstream) of the directed flow graph of ws.dir
// into nodes that are not ws.sources (a source's share is its own): by
// downstream node (in_*, each with its link, in link order) and, with Out,
// by upstream node (out_*).
template <bool Out>
void build_edges(const Network& net, SharesWorkspace& ws) {
    const std::size_t N = net.nodes.size(), L = net.links.size();
    ws.fixed.assign(N, 0);
    for (std::size_t n : ws.sources) ws.fixed[n] = 1;
    ws.in_start.assign(N + 1, 0);
    if (Out) ws.out_start.assign(N + 1, 0);
    const char *dir = ws.dir.data(), *fixed = ws.fixed.data();
    const std::size_t* ends = ws.ends.data();
    std::size_t *in_start = ws.in_start.data(), *out_start = ws.out_start.data();
    auto each_edge = [&](auto&& f) {
        for (std::size_t k = 0; k < L; ++k) {
            if (!dir[k]) continue;
            const bool forward = dir[k] == 1;
            const std::size_t up = ends[2 * k + !forward], down = ends[2 * k + forward];
            if (!fixed[down]) f(k, up, down);
        }
    };
    each_edge([&](std::size_t, std::size_t up, std::size_t down) {
        in_start[down + 1]++;
        if (Out) out_start[up + 1]++;
    });
    for (std::size_t n = 0; n < N; ++n) {
        in_start[n + 1] += in_start[n];
        if (Out) out_start[n + 1] += out_start[n];
    }
    const std::size_t E = in_start[N];
    ws.in_up.resize(E);
    ws.in_link.resize(E);
    ws.fill.assign(ws.in_start.begin(), ws.in_start.end() - 1);
    if (Out) {
        ws.out_down.resize(E);
        ws.fill.insert(ws.fill.end(), ws.out_start.begin(), ws.out_start.end() - 1);
    }
    std::size_t *fill = ws.fill.data(), *in_up = ws.in_up.data(), *in_link = ws.in_link.data(), *out_down = ws.out_down.data();
    each_edge([&](std::size_t k, std::size_t up, std::size_t down) {
        const std::size_t e = fill[down]++;
        in_up[e] = up;
        in_link[e] = k;
        if (Out) out_down[fill[N + up]++] = down;
    });
}

// The order in which the nodes of a graph without a cycle mix, from its
// in-edges alone: every node with an inflow after all its upstream nodes
// (depth first up the in-edges, each node placed once its upstream nodes
// are), as one block. Any such order mixes to the same shares as the one
// build_graph finds. False when the in-edges close a cycle.
bool order_acyclic(std::size_t N, SharesWorkspace& ws) {
    ws.seen.assign(N, 0);  // 1 on the walk, 2 placed
    ws.frame.resize(N);
    ws.stack.resize(N);
    ws.plan.resize(N);
    ws.blocks.clear();
    char* seen = ws.seen.data();
    std::size_t *frame = ws.frame.data(), *stack = ws.stack.data(), *plan = ws.plan.data(), placed = 0;
    const std::size_t *in_start = ws.in_start.data(), *in_up = ws.in_up.data();
    for (std::size_t root = 0; root < N; ++root) {
        if (seen[root]) continue;
        seen[root] = 1;
        frame[root] = in_start[root];
        std::size_t depth = 0;
        stack[depth++] = root;
        while (depth > 0) {
            const std::size_t v = stack[depth - 1];
            if (frame[v] < in_start[v + 1]) {
                const std::size_t u = in_up[frame[v]++];
                if (seen[u] == 1) return ws.plan.clear(), false;
                if (seen[u] == 0) {
                    seen[u] = 1;
                    frame[u] = in_start[u];
                    stack[depth++] = u;
                }
                continue;
            }
            --depth;
            seen[v] = 2;
            if (in_start[v + 1] > in_start[v]) plan[placed++] = v;
        }
    }
    ws.plan.resize(placed);
    if (placed > 0) ws.blocks.push_back({0, placed, false});
    return true;
}

// The directed flow graph of ws.dir (build_edges) and the order in which its
// nodes mix (ws.plan, ws.blocks). Topological order first: a node mixes its
// upstream shares once they are all final. The rest, on or below a directed
// cycle, condensed into its strongly connected components taken in
// topological order: a node off every cycle mixes once; the nodes of a cycle
// are swept in their sweep order.
void build_graph(const Network& net, SharesWorkspace& ws) {
    const std::size_t N = net.nodes.size();
    build_edges<true>(net, ws);
    ws.plan.clear();
    ws.blocks.clear();
    auto mix_once = [&](std::size_t n) {
        if (ws.blocks.empty() || ws.blocks.back().cycle) ws.blocks.push_back({ws.plan.size(), ws.plan.size(), false});
        ws.plan.push_back(n);
        ws.blocks.back().end = ws.plan.size();
    };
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
                mix_once(v);
                ws.queue.push_back(v);
            }
        }
    }
    if (ws.queue.size() == N) return;
    ws.rest.clear();
    for (std::size_t n = 0; n < N; ++n)
        if (ws.pending[n] != 0) ws.rest.push_back(n);
    components(N, ws.rest, ws);
    ws.seen.assign(N, 0);
    for (std::size_t c = ws.comp_start.size() - 1; c-- > 0;) {
        const std::size_t m0 = ws.members[ws.comp_start[c]];
        if (ws.comp_start[c + 1] - ws.comp_start[c] == 1 && !self_fed(m0, ws)) {
            mix_once(m0);
            continue;
        }
        sweep_order(c, ws);
        if (ws.order.empty()) continue;  // a circulation that nothing feeds
        ws.blocks.push_back({ws.plan.size(), ws.plan.size() + ws.order.size(), true});
        ws.plan.insert(ws.plan.end(), ws.order.begin(), ws.order.end());
    }
}

// The graph brought to ws.dir where only the links of ws.turned changed, the
// graph has no cycle, the sources are the same and every new edge runs from
// a node earlier in the plan (or not mixed) to one mixed later: the plan
// stays a topological order, and mixing along it gives what mixing along a
// plan built afresh gives (a node off every cycle mixes its upstream shares,
// all final, the same whatever order). False when that does not hold: the
// graph is then built afresh.
bool update_graph(const Network& net, SharesWorkspace& ws) {
    // Each edge moves the in-edges after it: for more, building afresh costs less.
    constexpr std::size_t kMostTurned = 4;
    if (!ws.acyclic || ws.turned.size() > kMostTurned) return false;
    const std::size_t N = net.nodes.size();
    if (!ws.rank_valid) {
        ws.rank.assign(N, kNone);
        for (std::size_t i = 0; i < ws.plan.size(); ++i) ws.rank[ws.plan[i]] = i;
        ws.rank_valid = true;
    }
    auto edge_of = [&](std::size_t k, char d, std::size_t& up, std::size_t& down) {
        if (!d) return false;
        up = ws.ends[2 * k + (d != 1)], down = ws.ends[2 * k + (d == 1)];
        return !ws.fixed[down];
    };
    // The new edges first, so that nothing is changed when one does not fit.
    for (std::size_t t = 0; t < ws.turned.size(); ++t) {
        std::size_t up, down;
        if (!edge_of(ws.turned[t], ws.dir[ws.turned[t]], up, down)) continue;
        if (ws.rank[down] == kNone || (ws.rank[up] != kNone && ws.rank[up] >= ws.rank[down])) return false;
    }
    for (std::size_t t = 0; t < ws.turned.size(); ++t) {
        const std::size_t k = ws.turned[t];
        std::size_t up, down;
        if (edge_of(k, ws.turned_from[t], up, down)) {
            // Taken out of its node's in-edges.
            const auto b = ws.in_link.begin() + static_cast<long>(ws.in_start[down]);
            const auto e = ws.in_link.begin() + static_cast<long>(ws.in_start[down + 1]);
            const auto at = std::find(b, e, k);
            if (at == e) return false;
            const long i = at - ws.in_link.begin();
            ws.in_link.erase(at);
            ws.in_up.erase(ws.in_up.begin() + i);
            for (std::size_t n = down + 1; n <= N; ++n) --ws.in_start[n];
        }
        if (edge_of(k, ws.dir[k], up, down)) {
            // Put into its node's in-edges, in link order.
            const auto b = ws.in_link.begin() + static_cast<long>(ws.in_start[down]);
            const auto e = ws.in_link.begin() + static_cast<long>(ws.in_start[down + 1]);
            const long i = std::lower_bound(b, e, k) - ws.in_link.begin();
            ws.in_link.insert(ws.in_link.begin() + i, k);
            ws.in_up.insert(ws.in_up.begin() + i, up);
            for (std::size_t n = down + 1; n <= N; ++n) ++ws.in_start[n];
        }
    }
    return true;
}

}  // namespace

std::vector<double> node_outflow(const Network& net, const HydState& s) {
    std::vector<std::size_t> ends;
    link_ends(net, ends);
    std::vector<double> out;
    outflow_into(net, s, ends, out);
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
    if (ws.ends.size() != 2 * net.links.size()) {
        link_ends(net, ws.ends);
        ws.fixed_head_links = fixed_head_links(net);
    }
    outflow_into(net, s, ws.ends, ws.out, &ws.fixed_head_links);
    const bool changed = turn_links(net, s, ws);
    for (std::size_t n = net.njunctions; n < N; ++n) {
        const bool reservoir = net.nodes[n].type == NodeType::Reservoir;
        if (reservoir || ws.out[n] * qcf > kTinyFlow) r.sources.push_back(n);
    }
    const std::size_t S = r.sources.size();
    r.percent.assign(N * S, 0.0);
    if (S == 0) {
        ws.graph_valid = false;  // ws.dir has moved on without it
        return r;
    }
    // The graph and its order kept, or brought up to the links that turned;
    // after a graph without a cycle, its edges built again and put in order
    // from the in-edges alone while no cycle shows; else built afresh.
    const bool same_sources = r.sources == ws.sources;
    if (!ws.graph_valid || changed || !same_sources) {
        bool done = ws.graph_valid && ws.acyclic && same_sources && !ws.turned.empty() && update_graph(net, ws);
        if (!done) {
            ws.sources = r.sources;
            ws.rank_valid = false;
            if (ws.graph_valid && ws.acyclic) {
                build_edges<false>(net, ws);
                done = order_acyclic(N, ws);
            }
        }
        if (!done) {
            build_graph(net, ws);
            ws.acyclic = std::none_of(ws.blocks.begin(), ws.blocks.end(), [](const SharesWorkspace::Block& b) { return b.cycle; });
        }
        ws.graph_valid = true;
    }
    for (std::size_t j = 0; j < S; ++j) r.percent[r.sources[j] * S + j] = 100.0;
    // This instant's flows along the graph's edges into the nodes fed by
    // more than one (a node fed by one link takes its upstream node's shares
    // as they are: its weight is q / q, 1 to the bit, and 0 + 1 x c is c).
    ws.in_q.resize(ws.in_start[N]);
    ws.total.resize(N);
    for (std::size_t n = 0; n < N; ++n) {
        double total = 0;
        if (ws.in_start[n + 1] - ws.in_start[n] > 1) {
            for (std::size_t e = ws.in_start[n]; e < ws.in_start[n + 1]; ++e) {
                const double q = std::abs(s.Q[ws.in_link[e]]);
                ws.in_q[e] = q;
                total += q;
            }
        }
        ws.total[n] = total;
    }
    // Into dst, which holds zeros; nothing into a node without inflow.
    auto mix = [&](std::size_t n, double* dst) {
        if (ws.in_start[n + 1] - ws.in_start[n] == 1) {
            const double* src = &r.percent[ws.in_up[ws.in_start[n]] * S];
            std::copy(src, src + S, dst);
            return;
        }
        if (ws.total[n] <= 0) return;
        for (std::size_t e = ws.in_start[n]; e < ws.in_start[n + 1]; ++e) {
            const double w = ws.in_q[e] / ws.total[n];
            const double* src = &r.percent[ws.in_up[e] * S];
            for (std::size_t j = 0; j < S; ++j) dst[j] += w * src[j];
        }
    };
    // In the graph's mixing order: a node off every cycle mixes its upstream
    // shares once; the nodes of a cycle are iterated (Gauss-Seidel) until no
    // share of theirs changes by more than 1e-9.
    ws.tmp.resize(S);
    for (const SharesWorkspace::Block& b : ws.blocks) {
        if (!b.cycle) {
            for (std::size_t i = b.begin; i < b.end; ++i) mix(ws.plan[i], &r.percent[ws.plan[i] * S]);
            continue;
        }
        for (int sweep = 0; sweep < 100000; ++sweep) {
            double change = 0;
            for (std::size_t i = b.begin; i < b.end; ++i) {
                const std::size_t n = ws.plan[i];
                std::fill(ws.tmp.begin(), ws.tmp.end(), 0.0);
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
