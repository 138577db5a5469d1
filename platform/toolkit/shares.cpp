#include "shares.hpp"

#include <algorithm>
#include <cmath>

namespace tk {

std::vector<double> node_outflow(const Network& net, const HydState& s) {
    std::vector<double> out(net.nodes.size(), 0.0);
    for (std::size_t k = 0; k < net.links.size(); ++k) {
        if (Hydraulics::closed(s, k)) continue;
        out[net.links[k].from] += s.Q[k];
        out[net.links[k].to] -= s.Q[k];
    }
    return out;
}

Shares compute_shares(const Network& net, const HydState& s) {
    const std::size_t N = net.nodes.size();
    const double qcf = net.opt.qcf;
    Shares r;
    const std::vector<double> out = node_outflow(net, s);
    std::vector<char> done(N, 0);
    for (std::size_t n = net.njunctions; n < N; ++n) {
        const bool reservoir = net.nodes[n].type == NodeType::Reservoir;
        if (reservoir || out[n] * qcf > kTinyFlow) r.sources.push_back(n);
    }
    const std::size_t S = r.sources.size();
    r.percent.assign(N * S, 0.0);
    if (S == 0) return r;
    for (std::size_t j = 0; j < S; ++j) {
        r.percent[r.sources[j] * S + j] = 100.0;
        done[r.sources[j]] = 1;
    }
    // Directed flow edges (upstream, downstream, |q|) into nodes that are not sources.
    std::vector<std::size_t> in_count(N + 1, 0), out_count(N + 1, 0);
    struct Edge { std::size_t up, down; double q; };
    std::vector<Edge> edges;
    edges.reserve(net.links.size());
    for (std::size_t k = 0; k < net.links.size(); ++k) {
        if (Hydraulics::closed(s, k)) continue;
        const double q = s.Q[k];
        if (!(std::abs(q) * qcf > kTinyFlow)) continue;
        std::size_t up = net.links[k].from, down = net.links[k].to;
        if (q < 0) std::swap(up, down);
        if (done[down]) continue;  // a source's share is its own
        edges.push_back({up, down, std::abs(q)});
        in_count[down + 1]++;
        out_count[up + 1]++;
    }
    for (std::size_t n = 0; n < N; ++n) in_count[n + 1] += in_count[n], out_count[n + 1] += out_count[n];
    std::vector<std::size_t> in_up(edges.size()), out_down(edges.size());
    std::vector<double> in_q(edges.size()), total(N, 0.0);
    {
        std::vector<std::size_t> ip(in_count.begin(), in_count.end() - 1), op(out_count.begin(), out_count.end() - 1);
        for (const Edge& e : edges) {
            in_up[ip[e.down]] = e.up;
            in_q[ip[e.down]++] = e.q;
            out_down[op[e.up]++] = e.down;
            total[e.down] += e.q;
        }
    }
    auto mix = [&](std::size_t n, double* dst) {
        std::fill(dst, dst + S, 0.0);
        if (total[n] <= 0) return;
        for (std::size_t e = in_count[n]; e < in_count[n + 1]; ++e) {
            const double w = in_q[e] / total[n];
            const double* src = &r.percent[in_up[e] * S];
            for (std::size_t j = 0; j < S; ++j) dst[j] += w * src[j];
        }
    };
    // Topological order of the flow graph.
    std::vector<std::size_t> pending(N, 0), queue;
    queue.reserve(N);
    for (std::size_t n = 0; n < N; ++n) {
        if (done[n]) { queue.push_back(n); continue; }
        pending[n] = in_count[n + 1] - in_count[n];
        if (pending[n] == 0) { done[n] = 1; queue.push_back(n); }
    }
    for (std::size_t qi = 0; qi < queue.size(); ++qi) {
        const std::size_t u = queue[qi];
        for (std::size_t e = out_count[u]; e < out_count[u + 1]; ++e) {
            const std::size_t v = out_down[e];
            if (done[v]) continue;
            if (--pending[v] == 0) {
                mix(v, &r.percent[v * S]);
                done[v] = 1;
                queue.push_back(v);
            }
        }
    }
    // Nodes on or below directed cycles: Gauss-Seidel to a fixed point.
    std::vector<std::size_t> rest;
    for (std::size_t n = 0; n < N; ++n)
        if (!done[n]) rest.push_back(n);
    std::vector<double> tmp(S);
    for (int sweep = 0; !rest.empty() && sweep < 100000; ++sweep) {
        double change = 0;
        for (std::size_t n : rest) {
            mix(n, tmp.data());
            double* cur = &r.percent[n * S];
            for (std::size_t j = 0; j < S; ++j) {
                change = std::max(change, std::abs(tmp[j] - cur[j]));
                cur[j] = tmp[j];
            }
        }
        if (change <= 1e-9) break;
    }
    return r;
}

}  // namespace tk
