// A stand-in of the CMetis library for the tests only: it accepts every
// request and numbers every vertex with the part count itself, one past the
// last part, as a faulty partitioner would.
#include <cstdint>

#if defined(_WIN32)
#define FAKE_API __declspec(dllexport)
#else
#define FAKE_API __attribute__((visibility("default")))
#endif

namespace {
int numbered_past_the_end(int64_t* nvtxs, int64_t* nparts, int64_t* part) {
    for (int64_t v = 0; v < *nvtxs; ++v) part[v] = *nparts;
    return 1;
}
}  // namespace

extern "C" {
FAKE_API int set_default_options(int64_t* options) {
    for (int i = 0; i < 40; ++i) options[i] = -1;
    return 1;
}
FAKE_API int part_graph_recursive(int64_t* nvtxs, int64_t*, int64_t*, int64_t*, int64_t*, int64_t*, int64_t*,
                                  int64_t* nparts, double*, double*, int64_t*, int64_t*, int64_t* part) {
    return numbered_past_the_end(nvtxs, nparts, part);
}
FAKE_API int part_graph_kway(int64_t* nvtxs, int64_t*, int64_t*, int64_t*, int64_t*, int64_t*, int64_t*,
                             int64_t* nparts, double*, double*, int64_t*, int64_t*, int64_t* part) {
    return numbered_past_the_end(nvtxs, nparts, part);
}
}
