/* Graph partitioning with a C interface of 64-bit integers and double reals.
   Every function returns 1 on success and another value on failure. */
#ifndef CMETIS_H
#define CMETIS_H

#include <stdint.h>

#if defined(_WIN32)
#define CMETIS_API __declspec(dllexport)
#else
#define CMETIS_API __attribute__((visibility("default")))
#endif

/* Number of entries of the options array. Entry 0 is the partitioning type
   (0 recursive bisection, 1 k-way), entry 13 the demand for contiguous parts
   (1 yes, 0 no); 1 objective, 2 coarsening, 3 initial partitioning, 4
   refinement, 5 debug level, 6 iterations, 7 cuts, 8 seed, 9 no 2-hop, 10
   minimum connectivity, 11 load imbalance factor, 12 numbering. An entry of -1
   keeps the partitioner's own default; the other entries are not read. */
#define CMETIS_NOPTIONS 40
#define CMETIS_OK 1

#ifdef __cplusplus
extern "C" {
#endif

/* Fills the CMETIS_NOPTIONS entries with -1, every option at its default. */
CMETIS_API int set_default_options(int64_t* options);

/* A graph in compressed sparse row form: nvtxs vertices, ncon balance
   constraints, xadj/adjncy the adjacency, vwgt (ncon per vertex), vsize and
   adjwgt the weights (each may be null), nparts parts, tpwgts/ubvec the target
   part weights and imbalance (may be null). *edgecut receives the edge cut and
   part[0..nvtxs-1] the part number of every vertex. */
CMETIS_API int part_graph_recursive(int64_t* nvtxs, int64_t* ncon, int64_t* xadj, int64_t* adjncy, int64_t* vwgt,
                                    int64_t* vsize, int64_t* adjwgt, int64_t* nparts, double* tpwgts, double* ubvec,
                                    int64_t* options, int64_t* edgecut, int64_t* part);
CMETIS_API int part_graph_kway(int64_t* nvtxs, int64_t* ncon, int64_t* xadj, int64_t* adjncy, int64_t* vwgt,
                               int64_t* vsize, int64_t* adjwgt, int64_t* nparts, double* tpwgts, double* ubvec,
                               int64_t* options, int64_t* edgecut, int64_t* part);

#ifdef __cplusplus
}
#endif

#endif
