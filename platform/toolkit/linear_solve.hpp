// The symmetric positive-definite system of the gradient method over
// CHOLMOD: the pattern and its fill-reducing ordering and symbolic analysis
// are made once per network, and the matrix is kept in that order; each
// iteration writes the values through the precomputed positions, factorizes
// numerically and solves in place.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tk {

class SparseSpd {
public:
    // n unknowns; edges: pairs of unknowns (i != j) coupled by an entry.
    // Afterwards diag_pos(i) and edge_pos(e) give the positions of the values.
    SparseSpd(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& edges);
    ~SparseSpd();
    SparseSpd(const SparseSpd&) = delete;
    SparseSpd& operator=(const SparseSpd&) = delete;

    std::size_t size() const { return n_; }
    std::size_t diag_pos(std::size_t i) const { return diag_[i]; }
    std::size_t edge_pos(std::size_t e) const { return edge_[e]; }
    double* values();  // zero them, then add into them
    std::size_t value_count() const;
    void clear_values();
    double* rhs();     // n values; solve() overwrites them with the solution
    // Factorizes and solves; false when the matrix is not positive definite
    // or the solution is not finite.
    bool solve();
    // The same with the right-hand side written where the factorization
    // takes it (unknown i at ordered_pos(i)), the solution into x (n values,
    // in the caller's order): nothing is copied on the way in.
    double* ordered_rhs();
    std::size_t ordered_pos(std::size_t i) const { return ordered_pos_[i]; }
    bool solve_ordered(double* x);
    // After a solve that failed: the unknown whose pivot was not positive,
    // or kNone (the solution was not finite).
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::size_t failed() const { return failed_; }

private:
    bool factorize();
    bool solve_factored(double* x);
    std::size_t n_;
    std::size_t failed_ = kNone;
    std::vector<std::size_t> diag_, edge_, ordered_pos_;
    struct Impl;
    static void release(Impl* impl);
    Impl* impl_;
};

}  // namespace tk
