// The gradient method's linear system on grids of every kind of factor: a
// small one that is factorized column by column, a larger one by supernodes
// (dense blocks, the largest by BLAS) and a large one whose subtrees are
// factorized side by side before the supernodes above them. Each is
// solved to its residual, a singular one (a junction joined by nothing) is
// refused, naming that junction, and the system is solved again after a
// refusal.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "linear_solve.hpp"

namespace {

struct Grid {
    std::size_t n;
    std::vector<std::pair<std::size_t, std::size_t>> edges;
    std::vector<double> weight;
};

// A side x side grid with a doubled edge at the corner (two pipes between the
// same junctions) and varied conductances.
Grid grid(std::size_t side) {
    Grid g{side * side, {}, {}};
    for (std::size_t i = 0; i < side; ++i)
        for (std::size_t j = 0; j < side; ++j) {
            const std::size_t k = i * side + j;
            if (j + 1 < side) g.edges.emplace_back(k, k + 1);
            if (i + 1 < side) g.edges.emplace_back(k + side, k);
        }
    g.edges.emplace_back(1, 0);
    for (std::size_t e = 0; e < g.edges.size(); ++e) g.weight.push_back(0.5 + static_cast<double>(e * 7 % 13) / 4.0);
    return g;
}

// Writes the values: the conductances, fixed heads at two corners (a
// diagonal term); with `cut`, the junction in the middle joined by nothing.
void fill(tk::SparseSpd& A, const Grid& g, bool cut) {
    A.clear_values();
    double* X = A.values();
    for (std::size_t e = 0; e < g.edges.size(); ++e) {
        const bool off = cut && (g.edges[e].first == g.n / 2 || g.edges[e].second == g.n / 2);
        const double p = off ? 0.0 : g.weight[e];
        X[A.diag_pos(g.edges[e].first)] += p;
        X[A.diag_pos(g.edges[e].second)] += p;
        X[A.edge_pos(e)] -= p;
    }
    X[A.diag_pos(0)] += 3.0;
    X[A.diag_pos(g.n - 1)] += 0.25;
    double* b = A.rhs();
    for (std::size_t i = 0; i < g.n; ++i) b[i] = std::sin(static_cast<double>(i)) + (i == 0 ? 600.0 : 0.0);
}

// The largest |A x - b| over the largest |b|.
double residual(const Grid& g, const std::vector<double>& x) {
    std::vector<double> ax(g.n, 0.0), b(g.n);
    for (std::size_t e = 0; e < g.edges.size(); ++e) {
        const auto [u, v] = g.edges[e];
        const double p = g.weight[e];
        ax[u] += p * (x[u] - x[v]);
        ax[v] += p * (x[v] - x[u]);
    }
    ax[0] += 3.0 * x[0];
    ax[g.n - 1] += 0.25 * x[g.n - 1];
    double worst = 0, scale = 0;
    for (std::size_t i = 0; i < g.n; ++i) {
        b[i] = std::sin(static_cast<double>(i)) + (i == 0 ? 600.0 : 0.0);
        worst = std::max(worst, std::abs(ax[i] - b[i]));
        scale = std::max(scale, std::abs(b[i]));
    }
    return worst / scale;
}

TEST(ToolkitLinearSolve, GridsSolveRefuseAndSolveAgain) {
    for (std::size_t side : {8u, 80u, 200u}) {
        SCOPED_TRACE("grid " + std::to_string(side));
        const Grid g = grid(side);
        tk::SparseSpd A(g.n, g.edges);
        for (int round = 0; round < 2; ++round) {
            fill(A, g, false);
            ASSERT_TRUE(A.solve());
            const std::vector<double> x(A.rhs(), A.rhs() + g.n);
            EXPECT_LT(residual(g, x), 1e-12);
            EXPECT_EQ(A.failed(), tk::SparseSpd::kNone);
            fill(A, g, true);  // a zero pivot, at the junction joined by nothing
            EXPECT_FALSE(A.solve());
            EXPECT_EQ(A.failed(), g.n / 2);
        }
    }
}

TEST(ToolkitLinearSolve, RightHandSideInTheFactorizationsOrderGivesTheSameSolution) {
    for (std::size_t side : {8u, 80u, 200u}) {
        SCOPED_TRACE("grid " + std::to_string(side));
        const Grid g = grid(side);
        tk::SparseSpd A(g.n, g.edges);
        fill(A, g, false);
        ASSERT_TRUE(A.solve());
        const std::vector<double> want(A.rhs(), A.rhs() + g.n);
        fill(A, g, false);
        for (std::size_t i = 0; i < g.n; ++i) A.ordered_rhs()[A.ordered_pos(i)] = A.rhs()[i];
        std::vector<double> got(g.n, 0.0);
        ASSERT_TRUE(A.solve_ordered(got.data()));
        EXPECT_EQ(got, want);
        fill(A, g, true);  // a zero pivot
        EXPECT_FALSE(A.solve_ordered(got.data()));
    }
}

}  // namespace
