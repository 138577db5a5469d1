// The simulation library against the reference results of the real model
// files: hydraulics at every reported step, and the sources, shares and
// assignments judged as the reference's own notes judge agreement.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model_reader.hpp"
#include "simulation.hpp"
#include "toolkit.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const fs::path kData = TOOLKIT_DATA_DIR;

// A missing file leaves the stream in a failed state, so json::parse throws and the test fails
// there rather than comparing against nothing.
json load_reference(const std::string& name) {
    std::ifstream in(kData / "reference" / (name + ".json"));
    return json::parse(in);
}

// What the library reports through its C interface, step by step.
struct Reported {
    std::vector<std::string> ids;
    std::vector<std::vector<std::size_t>> sources;
    // The innermost vector runs parallel to sources of the same step: shares[k][i][j] is the share
    // at node i of the source node sources[k][j]. It is empty where the interface gave no array.
    std::vector<std::vector<std::vector<double>>> shares;  // step, node, source
};

// Copies every array into its own containers before the handle is ended, so the result doesn't
// depend on the handle. The checks are EXPECT because ASSERT can't be used in a function that
// returns a value; after a failed call the loop therefore goes on with the zero or null set
// beforehand.
Reported run_interface(const fs::path& model) {
    Reported r;
    uint64_t h = 0;
    EXPECT_EQ(TK_ServiceArea_Start(model.string().c_str(), &h), 0);
    size_t n = 0, t = 0;
    EXPECT_EQ(TK_ServiceArea_GetNodeCount(h, &n), 0);
    for (size_t i = 0; i < n; ++i) {
        const char* id = nullptr;
        EXPECT_EQ(TK_ServiceArea_GetNodeId(h, i, &id), 0);
        // A std::string must not be built from a null pointer, so a null id is kept as an empty
        // one.
        r.ids.emplace_back(id ? id : "");
    }
    EXPECT_EQ(TK_ServiceArea_GetTimeCount(h, &t), 0);
    for (size_t k = 0; k < t; ++k) {
        size_t s = 0;
        const size_t* src = nullptr;
        EXPECT_EQ(TK_ServiceArea_GetSourceCount(h, k, &s), 0);
        EXPECT_EQ(TK_ServiceArea_GetSources(h, k, &src), 0);
        r.sources.emplace_back(src, src + s);
        std::vector<std::vector<double>> step;
        for (size_t i = 0; i < n; ++i) {
            const double* c = nullptr;
            EXPECT_EQ(TK_ServiceArea_GetConcentration(h, k, i, &c), 0);
            step.emplace_back(c, c + (c ? s : 0));
        }
        r.shares.push_back(std::move(step));
    }
    EXPECT_EQ(TK_ServiceArea_End(h), 0);
    return r;
}

// The parameter is a model's base name, which picks both its .inp and its reference .json.
class Reference : public ::testing::TestWithParam<const char*> {};

TEST_P(Reference, SourcesSharesAndAssignmentsAgree) {
    const std::string name = GetParam();
    const json ref = load_reference(name);
    const Reported got = run_interface(kData / "networks" / (name + ".inp"));

    // Everything below pairs nodes by position, so a different order ends the test here.
    ASSERT_EQ(got.ids, ref["nodes"].get<std::vector<std::string>>());
    ASSERT_EQ(got.sources.size(), ref["time_count"].get<size_t>());
    std::map<std::string, size_t> index;
    std::vector<size_t> tanks;
    for (size_t i = 0; i < got.ids.size(); ++i) {
        index[got.ids[i]] = i;
        if (ref["node_types"][i] == "TANK") tanks.push_back(i);
    }
    // Tank source-or-not decisions at every step; reservoirs then tanks, in node order.
    size_t decisions = 0, decided_alike = 0;
    for (size_t k = 0; k < got.sources.size(); ++k) {
        const auto& src = got.sources[k];
        // Strictly ascending node indices also rule out a source listed twice.
        for (size_t j = 1; j < src.size(); ++j) EXPECT_LT(src[j - 1], src[j]) << "step " << k;
        std::vector<size_t> want;
        for (const auto& id : ref["step_sources"][k]) want.push_back(index.at(id.get<std::string>()));
        for (size_t tank : tanks) {
            bool a = std::find(src.begin(), src.end(), tank) != src.end();
            bool b = std::find(want.begin(), want.end(), tank) != want.end();
            decisions++;
            // A tank that is a source in neither result counts as alike too.
            decided_alike += a == b;
        }
    }
    // With 50 decisions 49.5 are needed, so one difference fails; with 200, two may differ.
    EXPECT_GE(decided_alike, 0.99 * decisions);

    const size_t every = ref["step_every"].get<size_t>();
    size_t assignments = 0, assigned_alike = 0, shares = 0, shares_met = 0;
    for (const auto& rs : ref["steps"]) {
        // Turns a time into a step index: t 7200 with a hydraulic step of 3600 is step 2.
        const size_t k = rs["t"].get<size_t>() / ref["hydraulic_step"].get<size_t>();
        ASSERT_EQ(k % every, 0u);
        std::vector<size_t> ref_src;
        // Kept in the reference's own order, because its assignments and share keys are positions
        // in this list. That order may differ from src, so sources are compared as node indices.
        for (const auto& id : rs["sources"]) ref_src.push_back(index.at(id.get<std::string>()));
        const auto& src = got.sources[k];
        for (size_t n = 0; n < got.ids.size(); ++n) {
            const auto& c = got.shares[k][n];
            if (!rs["assigned"].empty()) {
                // The largest share wins, and the first of equal ones.
                size_t best = 0;
                for (size_t s = 1; s < c.size(); ++s)
                    if (c[s] > c[best]) best = s;
                assignments++;
                // A step without sources counts as a difference, and the test for it must come
                // first to keep src[best] in range.
                assigned_alike += !src.empty() && src[best] == ref_src[rs["assigned"][n].get<size_t>()];
            }
            // Only the sources the reference lists for a node are compared; the key is a position
            // written as text.
            for (const auto& [pos, value] : rs["shares"][n].items()) {
                const size_t node = ref_src[std::stoul(pos)];
                auto it = std::find(src.begin(), src.end(), node);
                // A source missing from src has a share of 0, so a reference share of 0.3 is still
                // met and one of 0.8 is not.
                const double mine = it == src.end() ? 0.0 : c[static_cast<size_t>(it - src.begin())];
                shares++;
                shares_met += std::abs(mine - value.get<double>()) <= 0.5;
            }
        }
    }
    EXPECT_GE(assigned_alike, 0.99 * assignments);
    EXPECT_GE(shares_met, 0.99 * shares);
}

TEST_P(Reference, HeadsAndFlowsAgreeAtEveryStep) {
    const std::string name = GetParam();
    const json ref = load_reference(name);
    const tk::Network net = tk::read_model((kData / "networks" / (name + ".inp")).string());
    const tk::RunResult run = tk::simulate(net, true);
    ASSERT_EQ(run.steps.size(), ref["time_count"].get<size_t>());
    ASSERT_EQ(net.links.size(), ref["links"].size());
    for (size_t i = 0; i < net.links.size(); ++i) ASSERT_EQ(net.links[i].id, ref["links"][i]);
    const size_t every = ref["step_every"].get<size_t>();
    for (size_t j = 0; j < ref["steps"].size(); ++j) {
        const json& rs = ref["steps"][j];
        // With every = 4, the reference's entry 3 is step 12; the check of t confirms the pairing.
        const tk::StepResult& st = run.steps[j * every];
        ASSERT_EQ(st.t, rs["t"].get<long>());
        for (size_t n = 0; n < st.head.size(); ++n)
            EXPECT_NEAR(st.head[n], rs["head"][n].get<double>(), 0.05) << "t " << st.t << " node " << net.nodes[n].id;
        for (size_t k = 0; k < st.flow.size(); ++k) {
            const double want = rs["flow"][k].get<double>();
            // One percent of the flow, but at least 0.05: a flow of 2 may differ by 0.05, one of
            // 500 by 5.
            EXPECT_NEAR(st.flow[k], want, std::max(0.05, 0.01 * std::abs(want))) << "t " << st.t << " link " << net.links[k].id;
            EXPECT_EQ(static_cast<int>(st.open[k]), rs["status"][k].get<int>()) << "t " << st.t << " link " << net.links[k].id;
        }
    }
}

TEST_P(Reference, DampingChangesTheIterationsNotTheAnswer) {
    const std::string name = GetParam();
    const tk::Network plain = tk::read_model((kData / "networks" / (name + ".inp")).string());
    // A copy, so the two runs differ in damplimit alone.
    tk::Network damped = plain;
    damped.opt.damplimit = 0.1;
    const tk::RunResult a = tk::simulate(plain, true), b = tk::simulate(damped, true);
    ASSERT_EQ(a.steps.size(), b.steps.size());
    for (size_t k = 0; k < a.steps.size(); ++k)
        for (size_t n = 0; n < a.steps[k].head.size(); ++n) EXPECT_NEAR(a.steps[k].head[n], b.steps[k].head[n], 0.05);
}

// A name added here needs both its model under networks and its results under reference.
INSTANTIATE_TEST_SUITE_P(Networks, Reference, ::testing::Values("Net1", "Net3"));

}  // namespace
