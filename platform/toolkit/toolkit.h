/*
 * The simulation library's service-area interface.
 *
 * TK_ServiceArea_Start reads a version-2 model file, runs its extended-period
 * hydraulic simulation and computes, for every reported step, which share of
 * the water at every node comes from every source. The other functions report
 * what it computed; TK_ServiceArea_End frees it. Every function returns 0 on
 * success and a nonzero error code otherwise; on an unknown or ended handle it
 * writes zero counts and null pointers. A file that cannot be read or a
 * network that cannot be solved makes Start return an error code while still
 * writing a handle: a computation with no node and no step, ended like any
 * other, whose TK_ServiceArea_GetError gives the reason: the section, line
 * and words of a line that cannot be read ('[TIMES] line 12: "Start
 * ClockTime 25:00": bad clock time'), the element or the time of a run that
 * cannot be solved ("junction J9 is not connected to any reservoir or
 * tank", "the hydraulic equations did not converge at 14:00:00 after 200
 * trials", the time from the start as h:mm:ss); the text is empty after a
 * successful Start. Warnings (a step left unbalanced as the file's
 * UNBALANCED allows, a negative pressure) are not errors.
 *
 * Fixed meaning of what is reported:
 * - Node index order: the junctions, then the reservoirs, then the tanks,
 *   each group in file order; ids as in the file (UTF-8).
 * - Step: the least of the HYDRAULIC, PATTERN and REPORT TIMESTEP of
 *   [TIMES]; a missing or zero HYDRAULIC or PATTERN TIMESTEP counts as 1 h,
 *   a missing REPORT TIMESTEP as 1 h and a zero one as the pattern step.
 * - Reported steps: 1 when DURATION is 0, else floor(DURATION / step) + 1,
 *   at t = k x step. The solver takes intermediate steps of its own (a tank
 *   filling or emptying, a control firing, a pattern boundary) that are not
 *   reported.
 * - Sources of a step: every reservoir, and every tank whose net flow into
 *   the network is positive at that step (it is draining), in node index
 *   order. A step may have no source.
 * - Share of source s at node n (the "concentration", percent 0-100): by
 *   instantaneous flow-weighted mixing; a source has 100 for itself and 0
 *   for the others; any other node (a filling tank included) gets
 *   sum q * share(upstream) / sum q over its inflowing links (pipes, pumps
 *   and valves, the direction from the sign of the flow, flows of 1e-6 or
 *   less in the file's flow units ignored); a node with no inflow has 0 for
 *   every source. Computed in topological order of the flow graph, iterated
 *   until no share changes by more than 1e-9 where the flows form a cycle.
 *
 * Texts and arrays written through the pointers belong to the library and
 * stay valid until TK_ServiceArea_End.
 */
#ifndef TOOLKIT_H
#define TOOLKIT_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define TK_EXPORT __declspec(dllexport)
#else
#define TK_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Error codes. */
#define TK_OK 0
#define TK_ERR_HANDLE 1       /* unknown or ended handle */
#define TK_ERR_INDEX 2        /* node or step index out of range */
#define TK_ERR_ARGUMENT 3     /* a null pointer where one is written or read */
#define TK_ERR_FILE 10        /* the model file cannot be opened or read */
#define TK_ERR_INPUT 11       /* the model file is malformed */
#define TK_ERR_SOLVE 20       /* the network cannot be solved */
#define TK_ERR_MEMORY 30      /* out of memory */
#define TK_ERR_INTERNAL 99    /* anything else */

TK_EXPORT int32_t TK_ServiceArea_Start(const char* model_path, uint64_t* handle);
TK_EXPORT int32_t TK_ServiceArea_GetNodeCount(uint64_t handle, size_t* count);
TK_EXPORT int32_t TK_ServiceArea_GetNodeId(uint64_t handle, size_t node, const char** id);
TK_EXPORT int32_t TK_ServiceArea_GetTimeCount(uint64_t handle, size_t* count);
TK_EXPORT int32_t TK_ServiceArea_GetSourceCount(uint64_t handle, size_t step, size_t* count);
TK_EXPORT int32_t TK_ServiceArea_GetSources(uint64_t handle, size_t step, const size_t** sources);
TK_EXPORT int32_t TK_ServiceArea_GetConcentration(uint64_t handle, size_t step, size_t node,
                                                  const double** concentrations);
/* Why Start failed (UTF-8, the file's own bytes in ids and words). */
TK_EXPORT int32_t TK_ServiceArea_GetError(uint64_t handle, const char** text);
TK_EXPORT int32_t TK_ServiceArea_End(uint64_t handle);

#ifdef __cplusplus
}
#endif

#endif
