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
// They also keep the last instant's directed flow graph and the order in
// which its nodes were mixed: an instant whose flows count on the same links
// in the same directions, with the same sources, mixes along them again with
// only the flows read anew; one where a few links of a graph without a cycle
// start or stop counting, the new edges running down that order, has only
// those edges put into or taken out of the graph; any other change to a
// graph without a cycle has the edges built again and put in order from the
// in-edges alone, unless they close a cycle.
struct SharesWorkspace {
    struct Block { std::size_t begin, end; bool cycle; };  // a run of plan: mixed once, or swept to a fixed point
    std::vector<double> out, total, in_q, tmp;
    std::vector<std::size_t> in_start, out_start, in_up, out_down, fill;
    std::vector<std::size_t> pending, queue, rest;
    std::vector<std::size_t> index, low, stack, frame, members, comp_start, comp, order;
    std::vector<char> fixed, on_stack, seen;
    std::vector<std::size_t> ends;          // per link: from, to
    std::vector<std::size_t> fixed_head_links;  // fixed_head_links(net)
    std::vector<char> dir;                  // per link: 0 no flow that counts, 1 from -> to, 2 to -> from
    std::vector<std::size_t> in_link;       // per in-edge: its link
    std::vector<std::size_t> sources, plan;  // the graph's sources; its nodes in mixing order
    std::vector<Block> blocks;
    std::vector<std::size_t> rank;          // per node: its place in plan, none for a node not mixed (when rank_valid)
    std::vector<std::size_t> turned;        // links whose dir the instant changed ...
    std::vector<char> turned_from;          // ... and what it was
    bool graph_valid = false;
    bool acyclic = false;                   // the graph has no cycle (plan is one topological order)
    bool rank_valid = false;
};

Shares compute_shares(const Network& net, const HydState& s, SharesWorkspace& ws);
Shares compute_shares(const Network& net, const HydState& s);

// Net flow from a tank into the network (cfs), closed links counted as zero.
std::vector<double> node_outflow(const Network& net, const HydState& s);

}  // namespace tk
