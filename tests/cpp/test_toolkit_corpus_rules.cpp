// Real networks of the corpus beside the checkout, each the smallest that
// shows one rule of the solver, against figures of their reference results:
// patterns cut to the words a line holds, speed patterns before every
// solution, a reopened pump going on from its flow, emitters both ways,
// reservoirs written as tanks, ACCURACY held to its range, a dead end
// beyond an active valve, a part cut off behind pipes of next to no
// conductance, and a constant-power pump that a trial leaves no flow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "model_reader.hpp"
#include "simulation.hpp"

namespace fs = std::filesystem;

namespace {

const fs::path kCorpus = fs::path(TOOLKIT_DATA_DIR) / "corpus";

struct Figure {
    const char* network;
    long t;              // seconds
    char what;           // 'Q' a link's flow, 'S' its status, 'H' a node's head, 'D' its demand
    const char* id;
    double want, tol;    // the reference's figure, file units
    const char* why;
};

class CorpusRule : public ::testing::TestWithParam<Figure> {};

TEST_P(CorpusRule, MeetsTheReference) {
    const Figure& f = GetParam();
    const fs::path file = kCorpus / (std::string(f.network) + ".inp");
    if (!fs::exists(file)) GTEST_SKIP() << "no corpus beside the checkout";
    const tk::Network net = tk::read_model(file.string());
    const tk::RunResult run = tk::simulate(net, true);
    const auto step = std::find_if(run.steps.begin(), run.steps.end(), [&](const tk::StepResult& s) { return s.t == f.t; });
    ASSERT_NE(step, run.steps.end()) << f.t;
    double got;
    if (f.what == 'Q' || f.what == 'S') {
        const auto l = std::find_if(net.links.begin(), net.links.end(), [&](const tk::Link& x) { return x.id == f.id; });
        ASSERT_NE(l, net.links.end()) << f.id;
        const std::size_t k = static_cast<std::size_t>(l - net.links.begin());
        got = f.what == 'Q' ? step->flow[k] : step->status[k];
    } else {
        const auto n = std::find_if(net.nodes.begin(), net.nodes.end(), [&](const tk::Node& x) { return x.id == f.id; });
        ASSERT_NE(n, net.nodes.end()) << f.id;
        const std::size_t i = static_cast<std::size_t>(n - net.nodes.begin());
        got = f.what == 'H' ? step->head[i] : step->demand[i];
    }
    EXPECT_NEAR(got, f.want, f.tol) << f.network << " " << f.what << " " << f.id << " at " << f.t << ": " << f.why;
}

INSTANTIATE_TEST_SUITE_P(
    Networks, CorpusRule,
    ::testing::Values(
        // 168 factors on a line of which 39 count: at 40.5 h J1 takes the factor of hour 1.
        Figure{"2_Walski", 145800, 'D', "J1", 0.7504344, 1e-6, "a pattern line holds its id and 39 factors"},
        Figure{"2_Walski", 145800, 'Q', "PU4", 0, 0, "the pumps run on the 39-hour patterns"},
        // Pumps closed by [STATUS] that their speed patterns open.
        Figure{"5_Saldarriaga", 0, 'Q', "PU10", 34.01701, 1e-3, "a speed pattern opens a pump [STATUS] closed"},
        Figure{"5_Saldarriaga", 32400, 'Q', "PU1", 100.6385, 1e-3, "a speed pattern acts at every solution"},
        Figure{"2fcvs", 0, 'Q', "29", 11.74994, 1e-4, "a pump reopened by a status check goes on from its flow"},
        Figure{"NET1negemit", 0, 'D', "23", -99.78228, 1e-4, "an emitter below its elevation takes water in"},
        Figure{"NET1negemit", 0, 'Q', "110p", -1014.356, 1e-2, "an emitter below its elevation takes water in"},
        Figure{"BAK", 0, 'H', "99", 58, 0, "a [TANKS] line of two words is a reservoir"},
        Figure{"JEP5-13", 0, 'H', "102", 250, 0, "a [TANKS] line of two words is a reservoir"},
        Figure{"Elhay-ZeroFlow", 0, 'Q', "1", 40, 1e-4, "ACCURACY 1e-8 is solved at 1e-5"},
        Figure{"ky15", 0, 'S', "~@RV-18", 0, 0, "a PSV before a dead end it cuts off is shut"},
        Figure{"ky15", 0, 'H', "O-RV-18", -343801.9, 1.0, "the dead end is fed by the shut valve's leak"},
        // Junctions 5 to 8 hang on pipes of 0.0001 in; pipe 114 between 6 and
        // 7 runs down to no flow, and their pivot is lost to round-off.
        Figure{"Anytown", 51180, 'Q', "110", 720.0011, 1e-2, "a part cut off goes on: an idle pipe keeps its flow for the trial"},
        Figure{"Anytown", 86400, 'Q', "116", -600, 1e-2, "a part cut off goes on: an idle pipe keeps its flow for the trial"},
        Figure{"ky11", 0, 'Q', "~@Pump-5", 1359.976, 1e-2, "a constant-power pump left round-off of its flow halves it"},
        Figure{"ky11", 0, 'S', "~@RV-12", 2, 0, "a constant-power pump left round-off of its flow halves it"}),
    [](const ::testing::TestParamInfo<Figure>& p) {
        std::string name = std::string(p.param.network) + "_" + p.param.what + "_" + p.param.id;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return name + "_" + std::to_string(p.index);
    });

}  // namespace
