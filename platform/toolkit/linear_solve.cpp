#include "linear_solve.hpp"

#include <suitesparse/cholmod.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace tk {

struct SparseSpd::Impl {
    cholmod_common c;
    cholmod_sparse* A = nullptr;  // in the analysed order
    cholmod_factor* L = nullptr;  // analysed in that order as it stands
    cholmod_dense* B = nullptr;   // right-hand side and solution, in the caller's order
    cholmod_dense* P = nullptr;   // the right-hand side in the analysed order
    cholmod_dense* X = nullptr;
    cholmod_dense* Y = nullptr;
    cholmod_dense* E = nullptr;
    std::vector<int> perm;  // analysed position k holds the caller's unknown perm[k]
    // A simplicial factor is refactorized here rather than by CHOLMOD, with
    // the row patterns found once: for row k, the columns i of the entries
    // L(k, i) in the order of elimination and where each is stored.
    bool own = false;
    struct RowEntry {
        int col, first, pos;  // i, where column i starts (its D(i)), where L(k, i) is
    };
    std::vector<int> row_start;
    std::vector<RowEntry> row_entries;
    std::vector<double> work;  // all zero between factorizations
    // How the solves take the columns, found once from the pattern: per
    // step forward (backward) one of the kinds below, the steps in column
    // order (reverse order).
    enum Step : unsigned char { kOneBelow, kTwoBelow, kSingle, kPair, kTriple };
    std::vector<unsigned char> forward_steps, backward_steps;
    void plan_solves();
    void prepare_refactor();
    void refactor();
    void solve_in_place(double* x) const;
    // A supernodal factor is computed here as well, over CHOLMOD's symbolic
    // analysis: LL' by supernodes into blocks laid out as L->px places them,
    // the small ones by plain loops, the large ones by BLAS.
    bool own_super = false;
    std::unique_ptr<double[]> sx;  // written block by block at each factorization
    std::vector<int> super_of, map, head, next, lpos;
    std::vector<double> cbuf, ebuf;  // an update; a supernode's rows below its columns
    // Subtrees of the supernodal tree factorized side by side before the
    // supernodes above them: each a range of supernodes (the order is a
    // postorder), largest first; top marks the supernodes above them.
    std::vector<std::pair<int, int>> subtrees;
    std::vector<char> top;
    std::size_t subtree_csize = 0;  // the largest update within a subtree
    std::vector<std::unique_ptr<int[]>> thread_map;  // written before read
    std::vector<std::unique_ptr<double[]>> thread_c;
    void prepare_super();
    void plan_subtrees();
    bool factor_supernode(int s, int* map, double* c, bool blas, bool link_top);
    bool factor_super();
    // The first column (in the analysed order) whose pivot a supernodal
    // factorization found not positive, n when none.
    std::atomic<int> super_minor{0};
    void note_minor(int col) {
        for (int was = super_minor.load(); col < was && !super_minor.compare_exchange_weak(was, col);) {}
    }
    void solve_super(double* x);
};

// The structure of L comes from one factorization by CHOLMOD (of the unit
// diagonal the pattern starts with: every structural entry is stored). The
// row patterns are then walked as its up-looking factorization walks them:
// for each entry of column k of the upper triangle, in row order, the path up
// the elimination tree to the first node already reached, each path put in
// front of the ones before; so the arithmetic below is CHOLMOD's own, in its
// order, and the factor is the same to the last bit.
void SparseSpd::Impl::prepare_refactor() {
    if (!cholmod_factorize(A, L, &c) || c.status != CHOLMOD_OK) return;
    if (L->is_super || L->is_ll || L->xtype != CHOLMOD_REAL || L->itype != CHOLMOD_INT) return;
    const int n = static_cast<int>(L->n);
    const auto* Lp = static_cast<const int*>(L->p);
    const auto* Li = static_cast<const int*>(L->i);
    const auto* Lnz = static_cast<const int*>(L->nz);
    const auto* Ap = static_cast<const int*>(A->p);
    const auto* Ai = static_cast<const int*>(A->i);
    std::vector<int> parent(n), flag(n, -1), count(n, 1), path(n), stack(n);
    for (int i = 0; i < n; ++i) parent[i] = Lnz[i] > 1 ? Li[Lp[i] + 1] : -1;
    row_start.assign(1, 0);
    for (int k = 0; k < n; ++k) {
        int top = n;
        flag[k] = k;
        for (int p = Ap[k]; p < Ap[k + 1] && Ai[p] <= k; ++p) {
            int len = 0;
            for (int i = Ai[p]; i < k && i >= 0 && flag[i] != k; i = parent[i]) {
                path[len++] = i;
                flag[i] = k;
            }
            while (len > 0) stack[--top] = path[--len];
        }
        for (int t = top; t < n; ++t) {
            const int i = stack[t], pos = Lp[i] + count[i]++;
            if (count[i] > Lnz[i] || Li[pos] != k) return;  // not the structure walked: leave it to CHOLMOD
            row_entries.push_back({i, Lp[i], pos});
        }
        row_start.push_back(static_cast<int>(row_entries.size()));
    }
    for (int i = 0; i < n; ++i)
        if (count[i] != Lnz[i] || Ap[i + 1] <= Ap[i] || Ai[Ap[i + 1] - 1] != i) return;
    work.assign(static_cast<std::size_t>(n), 0.0);
    plan_solves();
    own = true;
}

// The numeric LDL' factorization by rows over the stored pattern: row k of L
// solves the rows above it against column k of A; D(k) is what remains. A
// zero pivot marks the matrix not positive definite at k (L->minor), as
// CHOLMOD does, and the columns from there on are skipped. Until a pivot is
// zero, every column a row solves against has a nonzero pivot: the rows up
// to there are taken without those tests.
void SparseSpd::Impl::refactor() {
    const int n = static_cast<int>(L->n);
    const auto* Lp = static_cast<const int*>(L->p);
    const auto* Li = static_cast<const int*>(L->i);
    auto* Lx = static_cast<double*>(L->x);
    const auto* Ap = static_cast<const int*>(A->p);
    const auto* Ai = static_cast<const int*>(A->i);
    const auto* Ax = static_cast<const double*>(A->x);
    const int* start = row_start.data();
    const RowEntry* entry = row_entries.data();
    double* W = work.data();
    int minor = n, k = 0;
    for (; k < n && minor == n; ++k) {
        const int diag = Ap[k + 1] - 1;  // A(k, k), the last of its column
        for (int p = Ap[k]; p < diag; ++p) W[Ai[p]] = Ax[p];
        double dk = Ax[diag] + 0.0;  // the factorization's shift of the diagonal, zero here
        for (int t = start[k]; t < start[k + 1]; ++t) {
            const RowEntry e = entry[t];
            const double y = W[e.col];
            W[e.col] = 0;
            for (int p = e.first + 1; p < e.pos; ++p) W[Li[p]] -= Lx[p] * y;
            const double lx = y / Lx[e.first];
            dk -= lx * y;
            Lx[e.pos] = lx;
        }
        if (dk == 0) dk = 0, minor = k;
        Lx[Lp[k]] = dk;
    }
    for (; k < n; ++k) {
        for (int p = Ap[k]; p < Ap[k + 1]; ++p) W[Ai[p]] = Ax[p];
        W[k] = 0;
        for (int t = start[k]; t < start[k + 1]; ++t) {
            const RowEntry e = entry[t];
            const double y = W[e.col];
            W[e.col] = 0;
            const double di = Lx[e.first];
            double lx = 0;
            if (e.col < minor && di != 0) {
                for (int p = e.first + 1; p < e.pos; ++p) W[Li[p]] -= Lx[p] * y;
                lx = y / di;
            }
            Lx[e.pos] = lx;
        }
        Lx[Lp[k]] = 0;
    }
    L->minor = static_cast<std::size_t>(minor);
}

// The steps of the solves below: forward, a column with one or two entries
// below its diagonal alone; one with more alone, or with the next one or
// two where each is the one below it with the same rows further down (a
// chain); backward the same chains from the other end.
void SparseSpd::Impl::plan_solves() {
    const int n = static_cast<int>(L->n);
    const auto* Lp = static_cast<const int*>(L->p);
    const auto* Li = static_cast<const int*>(L->i);
    const auto* Lnz = static_cast<const int*>(L->nz);
    forward_steps.clear();
    backward_steps.clear();
    for (int j = 0; j < n;) {
        const int p = Lp[j], lnz = Lnz[j];
        Step kind = kTriple;
        if (lnz == 2) kind = kOneBelow;
        else if (lnz == 3) kind = kTwoBelow;
        else if (lnz < 4 || lnz != Lnz[j + 1] + 1 || Li[p + 1] != j + 1) kind = kSingle;
        else if (lnz != Lnz[j + 2] + 2 || Li[p + 2] != j + 2) kind = kPair;
        forward_steps.push_back(kind);
        j += kind == kPair ? 2 : kind == kTriple ? 3 : 1;
    }
    for (int j = n - 1; j >= 0;) {
        const int lnz = Lnz[j];
        const bool single = j < 4 || lnz != Lnz[j - 1] - 1 || Li[Lp[j - 1] + 1] != j;
        Step kind = kTriple;
        if (single) kind = lnz == 2 ? kOneBelow : lnz == 3 ? kTwoBelow : kSingle;
        else if (lnz != Lnz[j - 2] - 2 || Li[Lp[j - 2] + 2] != j) kind = kPair;
        backward_steps.push_back(kind);
        j -= kind == kPair ? 2 : kind == kTriple ? 3 : 1;
    }
}

// x := A \ x with the factor LDL': L y = x forward, then D L' x = y
// backward, each as CHOLMOD's simplicial solve does it for one right-hand
// side (chains of two or three columns of L taken together, with their
// sums in the same association), so that the solution is its own to the
// last bit.
void SparseSpd::Impl::solve_in_place(double* X) const {
    const int n = static_cast<int>(L->n);
    const auto* Lp = static_cast<const int*>(L->p);
    const auto* Li = static_cast<const int*>(L->i);
    const auto* Lnz = static_cast<const int*>(L->nz);
    const auto* Lx = static_cast<const double*>(L->x);
    const unsigned char* step = forward_steps.data();
    for (int j = 0; j < n; ++step) {
        int p = Lp[j];
        const unsigned char kind = *step;
        if (kind == kOneBelow) {  // the most common column of a network's factor: one entry below the diagonal
            X[Li[p + 1]] -= Lx[p + 1] * X[j];
            j++;
            continue;
        }
        if (kind == kTwoBelow) {  // and two
            const double y = X[j];
            X[Li[p + 1]] -= Lx[p + 1] * y;
            X[Li[p + 2]] -= Lx[p + 2] * y;
            j++;
            continue;
        }
        const int pend = p + Lnz[j];
        if (kind == kSingle) {
            const double y = X[j];
            for (p++; p < pend; p++) X[Li[p]] -= Lx[p] * y;
            j++;
        } else if (kind == kPair) {
            int q = Lp[j + 1];
            const double y0 = X[j];
            const double y1 = X[j + 1] - Lx[p + 1] * y0;
            X[j + 1] = y1;
            for (p += 2, q++; p < pend; p++, q++) X[Li[p]] -= Lx[p] * y0 + Lx[q] * y1;
            j += 2;
        } else {
            int q = Lp[j + 1], r = Lp[j + 2];
            const double y0 = X[j];
            const double y1 = X[j + 1] - Lx[p + 1] * y0;
            const double y2 = X[j + 2] - Lx[p + 2] * y0 - Lx[q + 1] * y1;
            X[j + 1] = y1;
            X[j + 2] = y2;
            for (p += 3, q += 2, r++; p < pend; p++, q++, r++) X[Li[p]] -= Lx[p] * y0 + Lx[q] * y1 + Lx[r] * y2;
            j += 3;
        }
    }
    step = backward_steps.data();
    for (int j = n - 1; j >= 0; ++step) {
        int p = Lp[j];
        const unsigned char kind = *step;
        if (kind == kOneBelow) {  // one entry below the diagonal
            X[j] = X[j] / Lx[p] - Lx[p + 1] * X[Li[p + 1]];
            j--;
            continue;
        }
        if (kind == kTwoBelow) {  // two
            X[j] = X[j] / Lx[p] - Lx[p + 1] * X[Li[p + 1]] - Lx[p + 2] * X[Li[p + 2]];
            j--;
            continue;
        }
        const int pend = p + Lnz[j];
        if (kind == kSingle) {
            double y = X[j];
            y /= Lx[p];
            for (p++; p < pend; p++) y -= Lx[p] * X[Li[p]];
            X[j] = y;
            j--;
        } else if (kind == kPair) {
            int q = Lp[j - 1];
            const double t = Lx[q + 1];
            double y0 = X[j] / Lx[p], y1 = X[j - 1] / Lx[q];
            for (p++, q += 2; p < pend; p++, q++) {
                const int i = Li[p];
                y0 -= Lx[p] * X[i];
                y1 -= Lx[q] * X[i];
            }
            y1 -= t * y0;
            X[j] = y0;
            X[j - 1] = y1;
            j -= 2;
        } else {
            int q = Lp[j - 1], r = Lp[j - 2];
            const double t0 = Lx[q + 1], t1 = Lx[r + 1], t2 = Lx[r + 2];
            double y0 = X[j] / Lx[p], y1 = X[j - 1] / Lx[q], y2 = X[j - 2] / Lx[r];
            for (p++, q += 2, r += 3; p < pend; p++, q++, r++) {
                const int i = Li[p];
                y0 -= Lx[p] * X[i];
                y1 -= Lx[q] * X[i];
                y2 -= Lx[r] * X[i];
            }
            y1 -= t0 * y0;
            y2 -= t2 * y0 + t1 * y1;
            X[j - 2] = y2;
            X[j - 1] = y1;
            X[j] = y0;
            j -= 3;
        }
    }
}

namespace {

extern "C" {
void dsyrk_(const char* uplo, const char* trans, const int* n, const int* k, const double* alpha, const double* a,
            const int* lda, const double* beta, double* c, const int* ldc);
void dgemm_(const char* ta, const char* tb, const int* m, const int* n, const int* k, const double* alpha,
            const double* a, const int* lda, const double* b, const int* ldb, const double* beta, double* c,
            const int* ldc);
void dtrsm_(const char* side, const char* uplo, const char* ta, const char* diag, const int* m, const int* n,
            const double* alpha, const double* a, const int* lda, double* b, const int* ldb);
void dpotrf_(const char* uplo, const int* n, double* a, const int* lda, int* info);
}

// Below this many multiply-adds a block operation is done by the loops
// here: the library calls cost more than they save on the small supernodes
// that most of a network's columns fall in.
constexpr long kBlasFrom = 1L << 14;

// The dense loops are compiled twice where the compiler can, for the wider
// vectors of AVX2 and for any x86-64, the one the processor takes chosen at
// load time; both do the same arithmetic (no fused multiply-add), so the
// factor is the same to the bit on either.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(__clang__) && defined(__linux__)
#define WIDE_VECTORS __attribute__((target_clones("avx2", "default")))
#else
#define WIDE_VECTORS
#endif
// A factorization of this many multiply-adds or more has its subtrees
// factorized side by side, on as many as kThreads threads.
constexpr double kParallelFrom = 5e7;
constexpr int kThreads = 4;

// C (m x n, leading dimension m) = the lower trapezoid of X Y' where X is
// m x k and Y the first n rows of X (leading dimension ld).
WIDE_VECTORS void update_block(const double* X, int ld, int m, int n, int k, double* C, bool blas) {
    if (blas && static_cast<long>(m) * n * k >= kBlasFrom) {
        const double one = 1, zero = 0;
        dsyrk_("L", "N", &n, &k, &one, X, &ld, &zero, C, &m);
        const int rest = m - n;
        if (rest > 0) dgemm_("N", "T", &rest, &n, &k, &one, X + n, &ld, X, &ld, &zero, C + n, &m);
        return;
    }
    // Four columns of X at a time, each entry of C read and written once
    // for the four.
    for (int j = 0; j < n; ++j) {
        double* c = C + static_cast<std::ptrdiff_t>(j) * m;
        for (int i = j; i < m; ++i) c[i] = 0;
        int t = 0;
        for (; t + 4 <= k; t += 4) {
            const double* x0 = X + static_cast<std::ptrdiff_t>(t) * ld;
            const double *x1 = x0 + ld, *x2 = x1 + ld, *x3 = x2 + ld;
            const double y0 = x0[j], y1 = x1[j], y2 = x2[j], y3 = x3[j];
            for (int i = j; i < m; ++i) c[i] += x0[i] * y0 + x1[i] * y1 + x2[i] * y2 + x3[i] * y3;
        }
        for (; t < k; ++t) {
            const double* x = X + static_cast<std::ptrdiff_t>(t) * ld;
            const double y = x[j];
            for (int i = j; i < m; ++i) c[i] += x[i] * y;
        }
    }
}

// The nrow x ncol panel P (leading dimension nrow) of a supernode: its top
// ncol x ncol block factorized as L L', the rows below solved against L'.
// The column of the first pivot that is not positive, or -1.
WIDE_VECTORS int factor_panel(double* P, int nrow, int ncol, bool blas) {
    if (blas && static_cast<long>(nrow) * ncol * ncol >= kBlasFrom) {
        int info = 0;
        dpotrf_("L", &ncol, P, &nrow, &info);
        if (info != 0) return info > 0 ? info - 1 : 0;
        const int rest = nrow - ncol;
        const double one = 1;
        if (rest > 0) dtrsm_("R", "L", "T", "N", &rest, &ncol, &one, P, &nrow, P + ncol, &nrow);
        return -1;
    }
    // By columns, each from the finished ones to its left, four at a time.
    for (int c = 0; c < ncol; ++c) {
        double* pc = P + static_cast<std::ptrdiff_t>(c) * nrow;
        int j = 0;
        for (; j + 4 <= c; j += 4) {
            const double* p0 = P + static_cast<std::ptrdiff_t>(j) * nrow;
            const double *p1 = p0 + nrow, *p2 = p1 + nrow, *p3 = p2 + nrow;
            const double f0 = p0[c], f1 = p1[c], f2 = p2[c], f3 = p3[c];
            for (int i = c; i < nrow; ++i) pc[i] -= p0[i] * f0 + p1[i] * f1 + p2[i] * f2 + p3[i] * f3;
        }
        for (; j < c; ++j) {
            const double* pj = P + static_cast<std::ptrdiff_t>(j) * nrow;
            const double f = pj[c];
            for (int i = c; i < nrow; ++i) pc[i] -= pj[i] * f;
        }
        const double d = pc[c];
        if (!(d > 0) || !std::isfinite(d)) return c;
        const double lcc = std::sqrt(d);
        pc[c] = lcc;
        for (int i = c + 1; i < nrow; ++i) pc[i] /= lcc;
    }
    return -1;
}

}  // namespace

// Sets up the supernodal factorization over the analysis: the column of
// each supernode, the dense blocks, the work space for the largest update.
void SparseSpd::Impl::prepare_super() {
    const int n = static_cast<int>(L->n), ns = static_cast<int>(L->nsuper);
    const auto* super = static_cast<const int*>(L->super);
    super_of.assign(static_cast<std::size_t>(n), 0);
    for (int s = 0; s < ns; ++s)
        for (int j = super[s]; j < super[s + 1]; ++j) super_of[static_cast<std::size_t>(j)] = s;
    sx.reset(new double[L->xsize]);
    map.assign(static_cast<std::size_t>(n), 0);
    head.assign(static_cast<std::size_t>(ns), -1);
    next.assign(static_cast<std::size_t>(ns), -1);
    lpos.assign(static_cast<std::size_t>(ns), 0);
    cbuf.assign(std::max<std::size_t>(L->maxcsize, 1), 0.0);
    ebuf.assign(std::max<std::size_t>(L->maxesize, 1), 0.0);
    plan_subtrees();
    if (!subtrees.empty()) {
        const int threads = std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, kThreads);
        thread_map.clear();
        thread_c.clear();
        for (int t = 0; t < threads; ++t) {
            thread_map.emplace_back(new int[static_cast<std::size_t>(n)]);
            thread_c.emplace_back(new double[subtree_csize]);
        }
    }
    own_super = true;
}

// One supernode of the left-looking factorization: it gathers its columns
// of A, takes the updates of the supernodes below it that reach its columns
// (each kept in the list of the next supernode it reaches; with link_top
// false, not in those of the supernodes above the subtrees), and is then
// factorized as a dense panel. False when a pivot is not positive.
bool SparseSpd::Impl::factor_supernode(int s, int* Map, double* C, bool blas, bool link_top) {
    const auto* super = static_cast<const int*>(L->super);
    const auto* pi = static_cast<const int*>(L->pi);
    const auto* px = static_cast<const int*>(L->px);
    const auto* Ls = static_cast<const int*>(L->s);
    const auto* Ap = static_cast<const int*>(A->p);
    const auto* Ai = static_cast<const int*>(A->i);
    const auto* Ax = static_cast<const double*>(A->x);
    double* X = sx.get();
    int* Head = head.data();
    int* Next = next.data();
    int* Lpos = lpos.data();
    auto link = [&](int d, int row) {
        const int to = super_of[static_cast<std::size_t>(row)];
        if (!link_top && top[static_cast<std::size_t>(to)]) return;
        Next[d] = Head[to];
        Head[to] = d;
    };
    const int k1 = super[s], k2 = super[s + 1], nscol = k2 - k1;
    const int psi = pi[s], nsrow = pi[s + 1] - psi;
    double* Xs = X + px[s];
    for (int t = 0; t < nsrow; ++t) Map[Ls[psi + t]] = t;
    std::fill(Xs, Xs + static_cast<std::ptrdiff_t>(nsrow) * nscol, 0.0);
    for (int j = k1; j < k2; ++j) {
        double* col = Xs + static_cast<std::ptrdiff_t>(j - k1) * nsrow;
        for (int p = Ap[j]; p < Ap[j + 1]; ++p) col[Map[Ai[p]]] += Ax[p];
    }
    for (int d = Head[s]; d >= 0;) {
        const int dnext = Next[d];
        const int pdi = pi[d], pdend = pi[d + 1], ndrow = pdend - pdi;
        const int ndcol = super[d + 1] - super[d];
        const int pdi1 = pdi + Lpos[d];
        int pdi2 = pdi1;
        while (pdi2 < pdend && Ls[pdi2] < k2) ++pdi2;
        const int ndrow1 = pdi2 - pdi1, ndrow2 = pdend - pdi1;
        update_block(X + px[d] + Lpos[d], ndrow, ndrow2, ndrow1, ndcol, C, blas);
        for (int j = 0; j < ndrow1; ++j) {
            double* col = Xs + static_cast<std::ptrdiff_t>(Ls[pdi1 + j] - k1) * nsrow;
            const double* c = C + static_cast<std::ptrdiff_t>(j) * ndrow2;
            for (int i = j; i < ndrow2; ++i) col[Map[Ls[pdi1 + i]]] -= c[i];
        }
        Lpos[d] = pdi2 - pdi;
        if (Lpos[d] < ndrow) link(d, Ls[pdi2]);
        d = dnext;
    }
    Head[s] = -1;
    if (const int c = factor_panel(Xs, nsrow, nscol, blas); c >= 0) {
        note_minor(k1 + c);
        return false;
    }
    Lpos[s] = nscol;
    if (nsrow > nscol) link(s, Ls[psi + nscol]);
    return true;
}

// The subtrees: the tree is cut below its heaviest supernodes (by the
// multiply-adds each one's factorization takes) until every subtree left
// holds at most a sixteenth of the work. The cut depends on the matrix
// alone, so that the factor is the same whatever threads run it.
void SparseSpd::Impl::plan_subtrees() {
    const int ns = static_cast<int>(L->nsuper);
    const auto* super = static_cast<const int*>(L->super);
    const auto* pi = static_cast<const int*>(L->pi);
    const auto* Ls = static_cast<const int*>(L->s);
    std::vector<double> work(static_cast<std::size_t>(ns), 0.0);
    std::vector<int> parent(static_cast<std::size_t>(ns), -1), first(static_cast<std::size_t>(ns));
    double total = 0;
    for (int s = 0; s < ns; ++s) {
        const int nscol = super[s + 1] - super[s], nsrow = pi[s + 1] - pi[s];
        work[s] += static_cast<double>(nscol) * nscol * nsrow;
        if (nsrow > nscol) parent[s] = super_of[static_cast<std::size_t>(Ls[pi[s] + nscol])];
        for (int p = pi[s] + nscol; p < pi[s + 1];) {  // its updates, charged to the supernodes they reach
            const int t = super_of[static_cast<std::size_t>(Ls[p])];
            int q = p;
            while (q < pi[s + 1] && Ls[q] < super[t + 1]) ++q;
            work[t] += static_cast<double>(pi[s + 1] - p) * (q - p) * nscol;
            p = q;
        }
        total += work[s];
    }
    subtrees.clear();
    top.assign(static_cast<std::size_t>(ns), 0);
    if (total < kParallelFrom) return;
    std::vector<double> below(work);  // a supernode's subtree
    for (int s = 0; s < ns; ++s) first[s] = s;
    for (int s = 0; s < ns; ++s)
        if (parent[s] >= 0) {
            below[parent[s]] += below[s];
            first[parent[s]] = std::min(first[parent[s]], first[s]);
        }
    std::vector<std::vector<int>> children(static_cast<std::size_t>(ns));
    std::vector<int> cut;
    for (int s = 0; s < ns; ++s) (parent[s] >= 0 ? children[parent[s]] : cut).push_back(s);
    for (;;) {
        auto heaviest = std::max_element(cut.begin(), cut.end(), [&](int a, int b) { return below[a] < below[b]; });
        if (heaviest == cut.end() || below[*heaviest] <= total / 16) break;
        const int s = *heaviest;
        cut.erase(heaviest);
        top[s] = 1;
        cut.insert(cut.end(), children[s].begin(), children[s].end());
    }
    std::sort(cut.begin(), cut.end(), [&](int a, int b) { return below[a] != below[b] ? below[a] > below[b] : a < b; });
    subtree_csize = 1;
    for (int s : cut) {
        subtrees.emplace_back(first[s], s);
        for (int d = first[s]; d <= s; ++d) {
            const std::size_t rows = static_cast<std::size_t>(pi[d + 1] - pi[d] - (super[d + 1] - super[d]));
            subtree_csize = std::max(subtree_csize, rows * rows);
        }
    }
    if (subtrees.size() < 2) {
        subtrees.clear();
        top.assign(static_cast<std::size_t>(ns), 0);
    }
}

// Left-looking by supernodes: the subtrees side by side (each thread with
// its own row map and update, by plain loops alone: the serial BLAS build is
// not safe to call from several threads at once), then the supernodes above
// them in order, the updates they take from the subtrees listed afresh in
// supernode order. False when the matrix is not positive definite.
bool SparseSpd::Impl::factor_super() {
    const int ns = static_cast<int>(L->nsuper);
    const auto* pi = static_cast<const int*>(L->pi);
    const auto* Ls = static_cast<const int*>(L->s);
    int* Head = head.data();
    int* Next = next.data();
    int* Lpos = lpos.data();
    std::fill(head.begin(), head.end(), -1);
    if (!subtrees.empty()) {
        // Threads of their own, started for the subtrees and joined after
        // them: none is left waiting (spinning) for work between
        // factorizations. Each takes the next subtree, the largest first.
        std::atomic<std::size_t> taken{0};
        std::atomic<bool> ok{true};
        auto work = [&](std::size_t t) {
            for (std::size_t k; ok && (k = taken++) < subtrees.size();)
                for (int s = subtrees[k].first; s <= subtrees[k].second && ok; ++s)
                    if (!factor_supernode(s, thread_map[t].get(), thread_c[t].get(), false, false)) ok = false;
        };
        std::vector<std::thread> helpers;
        const std::size_t threads = std::min(thread_map.size(), subtrees.size());
        for (std::size_t t = 1; t < threads; ++t) {
            try {
                helpers.emplace_back(work, t);
            } catch (const std::system_error&) {
                break;  // no more threads to be had: the ones started take the rest
            }
        }
        work(0);
        for (std::thread& h : helpers) h.join();
        if (!ok) return false;
        for (int d = 0; d < ns; ++d) {
            if (top[static_cast<std::size_t>(d)] || Lpos[d] >= pi[d + 1] - pi[d]) continue;
            const int to = super_of[static_cast<std::size_t>(Ls[pi[d] + Lpos[d]])];
            Next[d] = Head[to];
            Head[to] = d;
        }
    }
    for (int s = 0; s < ns; ++s) {
        if (!subtrees.empty() && !top[static_cast<std::size_t>(s)]) continue;
        if (!factor_supernode(s, map.data(), cbuf.data(), true, true)) return false;
    }
    return true;
}

// x := A \ x with the supernodal factor: L y = x forward, L' x = y backward.
// Each supernode's rows below its columns are gathered (scattered) once,
// their products with the block's columns taken over a dense vector.
void SparseSpd::Impl::solve_super(double* x) {
    const int ns = static_cast<int>(L->nsuper);
    const auto* super = static_cast<const int*>(L->super);
    const auto* pi = static_cast<const int*>(L->pi);
    const auto* px = static_cast<const int*>(L->px);
    const auto* Ls = static_cast<const int*>(L->s);
    const double* X = sx.get();
    double* e = ebuf.data();
    for (int s = 0; s < ns; ++s) {
        const int k1 = super[s], nscol = super[s + 1] - k1, psi = pi[s], nsrow = pi[s + 1] - psi;
        const int below = nsrow - nscol;
        const int* rows = Ls + psi + nscol;
        const double* Xs = X + px[s];
        double* xs = x + k1;
        std::fill(e, e + below, 0.0);
        for (int j = 0; j < nscol; ++j) {
            const double* col = Xs + static_cast<std::ptrdiff_t>(j) * nsrow;
            const double y = xs[j] / col[j];
            xs[j] = y;
            for (int i = j + 1; i < nscol; ++i) xs[i] -= col[i] * y;
            const double* low = col + nscol;
            for (int i = 0; i < below; ++i) e[i] += low[i] * y;
        }
        for (int i = 0; i < below; ++i) x[rows[i]] -= e[i];
    }
    for (int s = ns - 1; s >= 0; --s) {
        const int k1 = super[s], nscol = super[s + 1] - k1, psi = pi[s], nsrow = pi[s + 1] - psi;
        const int below = nsrow - nscol;
        const int* rows = Ls + psi + nscol;
        const double* Xs = X + px[s];
        double* xs = x + k1;
        for (int i = 0; i < below; ++i) e[i] = x[rows[i]];
        for (int j = nscol - 1; j >= 0; --j) {
            const double* col = Xs + static_cast<std::ptrdiff_t>(j) * nsrow;
            const double* low = col + nscol;
            double y = xs[j];
            for (int i = 0; i < below; ++i) y -= low[i] * e[i];
            for (int i = j + 1; i < nscol; ++i) y -= col[i] * xs[i];
            xs[j] = y / col[j];
        }
    }
}

namespace {

// The pattern of the n x n matrix with a diagonal and an entry per edge,
// unknown i placed at position at[i]: one triangle by columns (rows <= column
// for the upper, >= for the lower), rows sorted, parallel edges given one
// entry; unit diagonal. diag and edge receive the positions of the values.
cholmod_sparse* build_pattern(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& edges,
                              const std::vector<std::size_t>& at, bool lower, std::vector<std::size_t>& diag,
                              std::vector<std::size_t>& edge, cholmod_common* c) {
    auto place = [&](std::pair<std::size_t, std::size_t> e) {
        const std::size_t a = at[e.first], b = at[e.second];
        return lower ? std::pair{std::max(a, b), std::min(a, b)} : std::pair{std::min(a, b), std::max(a, b)};
    };  // (row, column)
    std::vector<std::size_t> start(n + 1, 0);
    for (const auto& e : edges) start[place(e).second + 1]++;
    for (std::size_t j = 0; j < n; ++j) start[j + 1] += start[j] + 1;  // + the diagonal
    std::vector<std::size_t> rows(start[n]), fill(start.begin(), start.end() - 1);
    for (std::size_t j = 0; j < n; ++j) rows[fill[j]++] = j;
    for (const auto& e : edges) {
        const auto [r, j] = place(e);
        rows[fill[j]++] = r;
    }
    // Parallel edges give one entry: each column's rows kept up to the end
    // of its unique run.
    std::size_t nnz = 0;
    std::vector<std::size_t> end(n);
    for (std::size_t j = 0; j < n; ++j) {
        auto b0 = rows.begin() + static_cast<long>(start[j]), b1 = rows.begin() + static_cast<long>(start[j + 1]);
        std::sort(b0, b1);
        end[j] = start[j] + static_cast<std::size_t>(std::unique(b0, b1) - b0);
        nnz += end[j] - start[j];
    }
    cholmod_sparse* A = cholmod_allocate_sparse(n, n, nnz, 1, 1, lower ? -1 : 1, CHOLMOD_REAL, c);
    if (!A) return nullptr;
    auto* p = static_cast<int*>(A->p);
    auto* ix = static_cast<int*>(A->i);
    auto* x = static_cast<double*>(A->x);
    std::vector<std::size_t> diag_at(n);
    std::size_t k = 0;
    for (std::size_t j = 0; j < n; ++j) {
        p[j] = static_cast<int>(k);
        for (std::size_t e = start[j]; e < end[j]; ++e) {
            const std::size_t r = rows[e];
            if (r == j) diag_at[j] = k;
            x[k] = r == j ? 1.0 : 0.0;
            ix[k++] = static_cast<int>(r);
        }
    }
    p[n] = static_cast<int>(k);
    for (std::size_t i = 0; i < n; ++i) diag[i] = diag_at[at[i]];
    for (std::size_t e = 0; e < edges.size(); ++e) {
        const auto [r, j] = place(edges[e]);
        const int* b0 = ix + p[j];
        const int* b1 = ix + p[j + 1];
        edge[e] = static_cast<std::size_t>(std::lower_bound(b0, b1, static_cast<int>(r)) - ix);
    }
    return A;
}

}  // namespace

// The fill-reducing ordering is found on the matrix as the caller numbers it;
// the matrix is then built in that order (a simplicial one analysed again as
// it stands), so that a factorization copies nothing: the values are written
// straight into the analysed positions (in the triangle the factorization
// reads in place: the upper for a simplicial factor, the lower for a
// supernodal one) and only the right-hand side and the solution are permuted.
SparseSpd::SparseSpd(std::size_t n, const std::vector<std::pair<std::size_t, std::size_t>>& edges)
    : n_(n), diag_(n), edge_(edges.size()), impl_(new Impl) {
    cholmod_common* c = &impl_->c;
    cholmod_start(c);
    c->print = 0;
    c->error_handler = nullptr;
    c->supernodal = CHOLMOD_AUTO;
    std::vector<std::size_t> at(n);
    for (std::size_t i = 0; i < n; ++i) at[i] = i;
    cholmod_sparse* given = build_pattern(n, edges, at, false, diag_, edge_, c);
    cholmod_factor* ordered = given ? cholmod_analyze(given, c) : nullptr;
    cholmod_free_sparse(&given, c);
    if (!ordered) { release(impl_); throw std::bad_alloc(); }
    const bool lower = ordered->is_super;
    impl_->perm.assign(static_cast<const int*>(ordered->Perm), static_cast<const int*>(ordered->Perm) + n);
    for (std::size_t k = 0; k < n; ++k) at[static_cast<std::size_t>(impl_->perm[k])] = k;
    ordered_pos_ = at;
    impl_->A = build_pattern(n, edges, at, lower, diag_, edge_, c);
    if (!impl_->A) { cholmod_free_factor(&ordered, c); release(impl_); throw std::bad_alloc(); }
    if (ordered->is_super) {
        // Our own factorization reads only the supernodes of the analysis,
        // which are those of the matrix in the analysed order: no second one.
        impl_->L = ordered;
    } else {
        cholmod_free_factor(&ordered, c);
        c->nmethods = 1;
        c->method[0].ordering = CHOLMOD_NATURAL;
        c->postorder = 0;  // the order is postordered already; keep it exactly
        impl_->L = cholmod_analyze(impl_->A, c);
    }
    impl_->B = cholmod_zeros(n, 1, CHOLMOD_REAL, c);
    impl_->P = cholmod_zeros(n, 1, CHOLMOD_REAL, c);
    if (!impl_->L || !impl_->B || !impl_->P) {
        release(impl_);
        throw std::bad_alloc();
    }
    if (n > 0 && !impl_->L->is_super) impl_->prepare_refactor();
    if (n > 0 && impl_->L->is_super) impl_->prepare_super();
}

void SparseSpd::release(Impl* impl_) {
    cholmod_free_sparse(&impl_->A, &impl_->c);
    cholmod_free_factor(&impl_->L, &impl_->c);
    cholmod_free_dense(&impl_->B, &impl_->c);
    cholmod_free_dense(&impl_->P, &impl_->c);
    cholmod_free_dense(&impl_->X, &impl_->c);
    cholmod_free_dense(&impl_->Y, &impl_->c);
    cholmod_free_dense(&impl_->E, &impl_->c);
    cholmod_finish(&impl_->c);
    delete impl_;
}

SparseSpd::~SparseSpd() { release(impl_); }

double* SparseSpd::values() { return static_cast<double*>(impl_->A->x); }
std::size_t SparseSpd::value_count() const { return impl_->A->nzmax; }
void SparseSpd::clear_values() { std::memset(impl_->A->x, 0, sizeof(double) * impl_->A->nzmax); }
double* SparseSpd::rhs() { return static_cast<double*>(impl_->B->x); }


bool SparseSpd::solve() {
    if (n_ == 0) return true;
    if (!factorize()) return false;
    double* b = rhs();
    auto* pb = static_cast<double*>(impl_->P->x);
    const int* perm = impl_->perm.data();
    for (std::size_t k = 0; k < n_; ++k) pb[k] = b[perm[k]];
    return solve_factored(b);
}

double* SparseSpd::ordered_rhs() { return static_cast<double*>(impl_->P->x); }

bool SparseSpd::solve_ordered(double* out) {
    if (n_ == 0) return true;
    if (!factorize()) return false;
    return solve_factored(out);
}

// The numeric factorization; false when the matrix is not positive definite
// (failed_ then names the unknown of the pivot found wanting).
bool SparseSpd::factorize() {
    failed_ = kNone;
    std::size_t minor;
    if (impl_->own_super) {
        impl_->super_minor = static_cast<int>(n_);
        if (impl_->factor_super()) return true;
        minor = static_cast<std::size_t>(impl_->super_minor.load());
    } else {
        bool done = true;
        if (impl_->own) impl_->refactor();
        else done = cholmod_factorize(impl_->A, impl_->L, &impl_->c) && impl_->c.status != CHOLMOD_NOT_POSDEF;
        minor = impl_->L->minor;
        if (done && minor >= n_) return true;
    }
    if (minor < n_) failed_ = static_cast<std::size_t>(impl_->perm[minor]);
    return false;
}

// The factored system solved for the right-hand side in the analysed order,
// the solution put into b in the caller's order; false when it is not finite.
bool SparseSpd::solve_factored(double* b) {
    auto* pb = static_cast<double*>(impl_->P->x);
    const int* perm = impl_->perm.data();
    const double* x = pb;
    if (impl_->own_super) {
        impl_->solve_super(pb);
    } else if (impl_->own) {
        impl_->solve_in_place(pb);
    } else {
        if (!cholmod_solve2(CHOLMOD_A, impl_->L, impl_->P, nullptr, &impl_->X, nullptr, &impl_->Y, &impl_->E,
                            &impl_->c))
            return false;
        x = static_cast<const double*>(impl_->X->x);
    }
    bool finite = true;
    for (std::size_t k = 0; k < n_; ++k) {
        b[perm[k]] = x[k];
        finite &= std::isfinite(x[k]);
    }
    return finite;
}

}  // namespace tk
