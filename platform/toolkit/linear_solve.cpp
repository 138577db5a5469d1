#include "linear_solve.hpp"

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
    // Upper triangle by columns: column j holds rows i <= j.
    std::vector<std::size_t> count(n + 1, 1);  // the diagonal
    for (auto [a, b] : edges) count[std::max(a, b)]++;
    std::vector<std::vector<std::size_t>> rows(n);
    for (std::size_t j = 0; j < n; ++j) rows[j].reserve(count[j]), rows[j].push_back(j);
    for (auto [a, b] : edges) rows[std::max(a, b)].push_back(std::min(a, b));
    std::size_t nnz = 0;
    for (auto& r : rows) {
        std::sort(r.begin(), r.end());
        r.erase(std::unique(r.begin(), r.end()), r.end());
        nnz += r.size();
    }
    impl_->A = cholmod_allocate_sparse(n, n, nnz, 1, 1, 1, CHOLMOD_REAL, &impl_->c);
    if (!impl_->A) { release(impl_); throw std::bad_alloc(); }
    auto* p = static_cast<int*>(impl_->A->p);
    auto* ix = static_cast<int*>(impl_->A->i);
    std::size_t k = 0;
    for (std::size_t j = 0; j < n; ++j) {
        p[j] = static_cast<int>(k);
        for (std::size_t r : rows[j]) {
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

bool SparseSpd::solve() {
    if (n_ == 0) return true;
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
