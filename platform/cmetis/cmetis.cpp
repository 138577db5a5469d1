// The 64-bit interface of cmetis.h over the installed METIS, whatever integer
// and real widths that METIS was built with: every array is copied into METIS's
// own types for the call and the results copied back.
#include "cmetis.h"

#include <metis.h>

#include <cstddef>
#include <limits>
#include <new>
#include <vector>

namespace {

// Our option entry -> METIS option code.
constexpr int kOptionMap[][2] = {
    {0, METIS_OPTION_PTYPE},   {1, METIS_OPTION_OBJTYPE}, {2, METIS_OPTION_CTYPE},   {3, METIS_OPTION_IPTYPE},
    {4, METIS_OPTION_RTYPE},   {5, METIS_OPTION_DBGLVL},  {6, METIS_OPTION_NITER},   {7, METIS_OPTION_NCUTS},
    {8, METIS_OPTION_SEED},    {9, METIS_OPTION_NO2HOP},  {10, METIS_OPTION_MINCONN}, {11, METIS_OPTION_UFACTOR},
    {12, METIS_OPTION_NUMBERING}, {13, METIS_OPTION_CONTIG},
};

// Rejects values that idx_t cannot hold instead of letting the cast change them. With a 32-bit
// idx_t, 2147483648 is refused; with a 64-bit one every value passes.
bool fits(int64_t v) {
    return v >= std::numeric_limits<idx_t>::min() && v <= std::numeric_limits<idx_t>::max();
}

// Copies n entries into METIS integers; false when one does not fit.
bool to_idx(const int64_t* from, int64_t n, std::vector<idx_t>& to) {
    // The vector is sized before the entries are checked, so after a false return it is only
    // partly filled and must not be used.
    to.resize(static_cast<std::size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
        if (!fits(from[i])) return false;
        to[static_cast<std::size_t>(i)] = static_cast<idx_t>(from[i]);
    }
    return true;
}

using Partitioner = int (*)(idx_t*, idx_t*, idx_t*, idx_t*, idx_t*, idx_t*, idx_t*, idx_t*, real_t*, real_t*, idx_t*,
                            idx_t*, idx_t*);

// Does the work of both entry points, which differ only in the METIS function passed as run. The
// outputs edgecut and part are written only on the paths that return METIS_OK, so a failed call
// leaves the caller's arrays as they were.
int partition(Partitioner run, int64_t* nvtxs, int64_t* ncon, int64_t* xadj, int64_t* adjncy, int64_t* vwgt,
              int64_t* vsize, int64_t* adjwgt, int64_t* nparts, double* tpwgts, double* ubvec, int64_t* options,
              int64_t* edgecut, int64_t* part) {
    // part is not tested here because an empty graph needs none; it is tested once n is known to
    // be above 0.
    if (!nvtxs || !ncon || !xadj || !nparts || !edgecut) return METIS_ERROR_INPUT;
    if (*nvtxs < 0 || *ncon < 1 || !fits(*nvtxs) || !fits(*ncon) || !fits(*nparts)) return METIS_ERROR_INPUT;
    try {
        int64_t n = *nvtxs, constraints = *ncon, parts = *nparts;
        std::vector<idx_t> x, adj, vw, vs, aw, p(static_cast<std::size_t>(n));
        // Row offsets number one more than the vertices, so xadj must have an entry even when n is
        // 0.
        if (!to_idx(xadj, n + 1, x)) return METIS_ERROR_INPUT;
        if (n == 0) {  // nothing to divide
            *edgecut = 0;
            return METIS_OK;
        }
        if (!part) return METIS_ERROR_INPUT;
        if (parts == 1) {  // METIS mishandles a single part: every vertex is in part 0
            for (int64_t i = 0; i < n; ++i) part[i] = 0;
            *edgecut = 0;
            return METIS_OK;
        }
        // The last offset is the length of adjncy and adjwgt. A triangle has xadj 0, 2, 4, 6, so
        // edges is 6: each undirected edge is stored once from either end.
        int64_t edges = xadj[n];
        if (edges < 0 || (edges > 0 && !adjncy) || !to_idx(adjncy, edges, adj)) return METIS_ERROR_INPUT;
        // An absent weight array leaves its vector empty, and METIS is later given null for it,
        // which it takes as equal weights.
        if (vwgt && !to_idx(vwgt, n * constraints, vw)) return METIS_ERROR_INPUT;
        if (vsize && !to_idx(vsize, n, vs)) return METIS_ERROR_INPUT;
        if (adjwgt && !to_idx(adjwgt, edges, aw)) return METIS_ERROR_INPUT;
        std::vector<real_t> tp, ub;
        // One target weight for each pair of part and constraint, converted to real_t, which may
        // be narrower than double.
        if (tpwgts) tp.assign(tpwgts, tpwgts + parts * constraints);
        if (ubvec) ub.assign(ubvec, ubvec + constraints);

        // METIS's defaults go in first, so that only entries the caller set to something other
        // than -1 replace them.
        idx_t opts[METIS_NOPTIONS];
        METIS_SetDefaultOptions(opts);
        if (options)
            for (const auto& m : kOptionMap)
                if (options[m[0]] != -1) {
                    if (!fits(options[m[0]])) return METIS_ERROR_INPUT;
                    opts[m[1]] = static_cast<idx_t>(options[m[0]]);
                }

        // METIS takes its scalars by pointer, so they need variables of its own integer type.
        idx_t cn = static_cast<idx_t>(n), cc = static_cast<idx_t>(constraints), cp = static_cast<idx_t>(parts), cut = 0;
        // An empty vector's data() is unspecified, so a graph without edges is passed with null
        // adjacency and edge weights.
        int rc = run(&cn, &cc, x.data(), adj.empty() ? nullptr : adj.data(), vwgt ? vw.data() : nullptr,
                     vsize ? vs.data() : nullptr, adjwgt && !aw.empty() ? aw.data() : nullptr, &cp,
                     tpwgts ? tp.data() : nullptr, ubvec ? ub.data() : nullptr, opts, &cut, p.data());
        if (rc != METIS_OK) return rc;
        *edgecut = cut;
        for (int64_t i = 0; i < n; ++i) part[i] = p[static_cast<std::size_t>(i)];
        return METIS_OK;
    } catch (const std::bad_alloc&) {
        // Vector allocations above can throw, and the callers are C functions, so exceptions end
        // here as return codes.
        return METIS_ERROR_MEMORY;
    } catch (...) {
        return METIS_ERROR;
    }
}

}  // namespace

extern "C" {

// Writes -1 to all entries, the mark that partition skips when it carries options over, so a
// caller need set only what should differ.
int set_default_options(int64_t* options) {
    if (!options) return METIS_ERROR_INPUT;
    for (int i = 0; i < CMETIS_NOPTIONS; ++i) options[i] = -1;
    return CMETIS_OK;
}

// Partitions by recursive bisection; argument checks, copying and return codes are those of
// partition.
int part_graph_recursive(int64_t* nvtxs, int64_t* ncon, int64_t* xadj, int64_t* adjncy, int64_t* vwgt,
                         int64_t* vsize, int64_t* adjwgt, int64_t* nparts, double* tpwgts, double* ubvec,
                         int64_t* options, int64_t* edgecut, int64_t* part) {
    return partition(METIS_PartGraphRecursive, nvtxs, ncon, xadj, adjncy, vwgt, vsize, adjwgt, nparts, tpwgts, ubvec,
                     options, edgecut, part);
}

// Partitions by the direct k-way method, under the same rules as part_graph_recursive.
int part_graph_kway(int64_t* nvtxs, int64_t* ncon, int64_t* xadj, int64_t* adjncy, int64_t* vwgt, int64_t* vsize,
                    int64_t* adjwgt, int64_t* nparts, double* tpwgts, double* ubvec, int64_t* options,
                    int64_t* edgecut, int64_t* part) {
    return partition(METIS_PartGraphKway, nvtxs, ncon, xadj, adjncy, vwgt, vsize, adjwgt, nparts, tpwgts, ubvec,
                     options, edgecut, part);
}

}  // extern "C"
