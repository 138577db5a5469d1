#include "linear_solve.hpp"

#include <omp.h>
#include <suitesparse/cholmod.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <stdexcept>

namespace tk {

struct SparseSpd::Impl {
    cholmod_common c;
    cholmod_sparse* A = nullptr;
    cholmod_factor* L = nullptr;
    cholmod_dense* B = nullptr;
    cholmod_dense* X = nullptr;
    cholmod_dense* Y = nullptr;
    cholmod_dense* E = nullptr;
};

SparseSpd::SparseSpd(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& edges)
    : n_(n), diag_(n), edge_(edges.size()), impl_(new Impl) {
    cholmod_start(&impl_->c);
    impl_->c.print = 0;
    impl_->c.error_handler = nullptr;
    impl_->c.supernodal = CHOLMOD_AUTO;
    // Upper triangle by columns: column j holds rows i <= j, sorted, once each.
    std::vector<std::size_t> start(n + 1, 0);
    for (auto [a, b] : edges) start[std::max(a, b) + 1]++;
    for (std::size_t j = 0; j < n; ++j) start[j + 1] += start[j] + 1;  // + the diagonal
    std::vector<std::size_t> rows(start[n]), fill(start.begin(), start.end() - 1);
    for (std::size_t j = 0; j < n; ++j) rows[fill[j]++] = j;
    for (auto [a, b] : edges) rows[fill[std::max(a, b)]++] = std::min(a, b);
    // Parallel links give one entry: each column's rows kept up to the end
    // of its unique run.
    std::size_t nnz = 0;
    std::vector<std::size_t> end(n);
    for (std::size_t j = 0; j < n; ++j) {
        auto b0 = rows.begin() + static_cast<long>(start[j]), b1 = rows.begin() + static_cast<long>(start[j + 1]);
        std::sort(b0, b1);
        end[j] = start[j] + static_cast<std::size_t>(std::unique(b0, b1) - b0);
        nnz += end[j] - start[j];
    }
    impl_->A = cholmod_allocate_sparse(n, n, nnz, 1, 1, 1, CHOLMOD_REAL, &impl_->c);
    if (!impl_->A) { release(impl_); throw std::bad_alloc(); }
    auto* p = static_cast<int*>(impl_->A->p);
    auto* ix = static_cast<int*>(impl_->A->i);
    std::size_t k = 0;
    for (std::size_t j = 0; j < n; ++j) {
        p[j] = static_cast<int>(k);
        for (std::size_t e = start[j]; e < end[j]; ++e) {
            const std::size_t r = rows[e];
            if (r == j) diag_[j] = k;
            ix[k++] = static_cast<int>(r);
        }
    }
    p[n] = static_cast<int>(k);
    for (std::size_t e = 0; e < edges.size(); ++e) {
        auto [a, b] = edges[e];
        std::size_t j = std::max(a, b), i = std::min(a, b);
        const int* b0 = ix + p[j];
        const int* b1 = ix + p[j + 1];
        edge_[e] = static_cast<std::size_t>(std::lower_bound(b0, b1, static_cast<int>(i)) - ix);
    }
    clear_values();
    for (std::size_t j = 0; j < n; ++j) values()[diag_[j]] = 1.0;
    impl_->L = cholmod_analyze(impl_->A, &impl_->c);
    impl_->B = cholmod_zeros(n, 1, CHOLMOD_REAL, &impl_->c);
    if (!impl_->L || !impl_->B) {
        release(impl_);
        throw std::bad_alloc();
    }
}

void SparseSpd::release(Impl* impl_) {
    cholmod_free_sparse(&impl_->A, &impl_->c);
    cholmod_free_factor(&impl_->L, &impl_->c);
    cholmod_free_dense(&impl_->B, &impl_->c);
    cholmod_free_dense(&impl_->X, &impl_->c);
    cholmod_free_dense(&impl_->Y, &impl_->c);
    cholmod_free_dense(&impl_->E, &impl_->c);
    cholmod_finish(&impl_->c);
    delete impl_;
}

SparseSpd::~SparseSpd() { release(impl_); }

double* SparseSpd::values() { return static_cast<double*>(impl_->A->x); }
void SparseSpd::clear_values() { std::memset(impl_->A->x, 0, sizeof(double) * impl_->A->nzmax); }
double* SparseSpd::rhs() { return static_cast<double*>(impl_->B->x); }

namespace {
// CHOLMOD's parallel loops may take as many threads as the machine's load
// leaves free, no more: on a busy machine waiting for descheduled threads
// costs more than the threads gain. The caller's own setting is restored.
struct DynamicThreads {
    int was = omp_get_dynamic();
    DynamicThreads() { omp_set_dynamic(1); }
    ~DynamicThreads() { omp_set_dynamic(was); }
};
}  // namespace

bool SparseSpd::solve() {
    if (n_ == 0) return true;
    DynamicThreads threads;
    if (!cholmod_factorize(impl_->A, impl_->L, &impl_->c)) return false;
    if (impl_->c.status == CHOLMOD_NOT_POSDEF || impl_->L->minor < n_) return false;
    if (!cholmod_solve2(CHOLMOD_A, impl_->L, impl_->B, nullptr, &impl_->X, nullptr, &impl_->Y, &impl_->E, &impl_->c))
        return false;
    std::memcpy(impl_->B->x, impl_->X->x, sizeof(double) * n_);
    for (std::size_t i = 0; i < n_; ++i)
        if (!std::isfinite(rhs()[i])) return false;
    return true;
}

}  // namespace tk
