// Source shares of one solved instant: the sources (every reservoir, and
// every tank that feeds the network) and, for every node, the percent of its
// water that comes from each source by flow-weighted mixing along the flows.
#pragma once

#include <vector>

#include "hydraulics.hpp"
#include "network.hpp"

namespace tk {

constexpr double kTinyFlow = 1e-6;  // in the file's flow units

struct Shares {
    std::vector<std::size_t> sources;  // node indices, in node order
    std::vector<double> percent;       // node-major: percent[n * sources.size() + s]
};

// The working vectors of compute_shares, kept by a caller that computes the
// shares of many instants of one network so that none is allocated again.
struct SharesWorkspace {
    struct Flow { std::size_t up, down; double q; };
    std::vector<Flow> flows;
    std::vector<double> out, total, in_q, tmp;
    std::vector<std::size_t> in_start, out_start, in_up, out_down, fill;
    std::vector<std::size_t> pending, queue, rest;
    std::vector<std::size_t> index, low, stack, frame, members, comp_start, comp, order;
    std::vector<char> fixed, on_stack, seen;
};

Shares compute_shares(const Network& net, const HydState& s, SharesWorkspace& ws);
Shares compute_shares(const Network& net, const HydState& s);

// Net flow from a tank into the network (cfs), closed links counted as zero.
std::vector<double> node_outflow(const Network& net, const HydState& s);

}  // namespace tk
