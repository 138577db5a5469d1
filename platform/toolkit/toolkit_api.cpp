// The C interface: computations kept by handle; no exception crosses it.
#include "toolkit.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "model_reader.hpp"
#include "simulation.hpp"

namespace {

struct Computation {
    std::vector<std::string> ids;
    std::vector<tk::Shares> steps;
};

std::mutex g_mutex;
std::unordered_map<std::uint64_t, std::unique_ptr<Computation>> g_computations;
std::uint64_t g_next = 1;

// Runs f on the computation of a handle under the lock; TK_ERR_HANDLE when
// there is none.
template <class F>
int32_t with(std::uint64_t handle, F f) {
    try {
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_computations.find(handle);
        if (it == g_computations.end()) return TK_ERR_HANDLE;
        return f(*it->second);
    } catch (...) {
        return TK_ERR_INTERNAL;
    }
}

int32_t compute(const char* path, Computation& c) {
    try {
        tk::Network net = tk::read_model(path);
        tk::RunResult run = tk::simulate(net, false);
        std::vector<std::string> ids;
        ids.reserve(net.nodes.size());
        for (auto& n : net.nodes) ids.push_back(std::move(n.id));
        c.steps.reserve(run.steps.size());
        for (auto& s : run.steps) c.steps.push_back(std::move(s.shares));
        c.ids = std::move(ids);
        return TK_OK;
    } catch (const tk::InputError&) {
        std::ifstream probe(path);
        return probe ? TK_ERR_INPUT : TK_ERR_FILE;
    } catch (const tk::SolveError&) {
        return TK_ERR_SOLVE;
    } catch (const std::bad_alloc&) {
        return TK_ERR_MEMORY;
    } catch (...) {
        return TK_ERR_INTERNAL;
    }
}

}  // namespace

extern "C" {

int32_t TK_ServiceArea_Start(const char* model_path, uint64_t* handle) {
    if (!handle) return TK_ERR_ARGUMENT;
    *handle = 0;
    try {
        auto c = std::make_unique<Computation>();
        int32_t rc = model_path ? compute(model_path, *c) : TK_ERR_ARGUMENT;
        if (rc != TK_OK) *c = Computation{};
        std::lock_guard<std::mutex> lock(g_mutex);
        const std::uint64_t h = g_next++;
        g_computations.emplace(h, std::move(c));
        *handle = h;
        return rc;
    } catch (const std::bad_alloc&) {
        return TK_ERR_MEMORY;
    } catch (...) {
        return TK_ERR_INTERNAL;
    }
}

int32_t TK_ServiceArea_GetNodeCount(uint64_t handle, size_t* count) {
    if (!count) return TK_ERR_ARGUMENT;
    *count = 0;
    return with(handle, [&](Computation& c) {
        *count = c.ids.size();
        return TK_OK;
    });
}

int32_t TK_ServiceArea_GetNodeId(uint64_t handle, size_t node, const char** id) {
    if (!id) return TK_ERR_ARGUMENT;
    *id = nullptr;
    return with(handle, [&](Computation& c) {
        if (node >= c.ids.size()) return TK_ERR_INDEX;
        *id = c.ids[node].c_str();
        return TK_OK;
    });
}

int32_t TK_ServiceArea_GetTimeCount(uint64_t handle, size_t* count) {
    if (!count) return TK_ERR_ARGUMENT;
    *count = 0;
    return with(handle, [&](Computation& c) {
        *count = c.steps.size();
        return TK_OK;
    });
}

int32_t TK_ServiceArea_GetSourceCount(uint64_t handle, size_t step, size_t* count) {
    if (!count) return TK_ERR_ARGUMENT;
    *count = 0;
    return with(handle, [&](Computation& c) {
        if (step >= c.steps.size()) return TK_ERR_INDEX;
        *count = c.steps[step].sources.size();
        return TK_OK;
    });
}

int32_t TK_ServiceArea_GetSources(uint64_t handle, size_t step, const size_t** sources) {
    if (!sources) return TK_ERR_ARGUMENT;
    *sources = nullptr;
    return with(handle, [&](Computation& c) {
        if (step >= c.steps.size()) return TK_ERR_INDEX;
        const auto& s = c.steps[step].sources;
        *sources = s.empty() ? nullptr : s.data();
        return TK_OK;
    });
}

int32_t TK_ServiceArea_GetConcentration(uint64_t handle, size_t step, size_t node, const double** concentrations) {
    if (!concentrations) return TK_ERR_ARGUMENT;
    *concentrations = nullptr;
    return with(handle, [&](Computation& c) {
        if (step >= c.steps.size() || node >= c.ids.size()) return TK_ERR_INDEX;
        const auto& s = c.steps[step];
        if (s.sources.empty()) return TK_OK;
        *concentrations = s.percent.data() + node * s.sources.size();
        return TK_OK;
    });
}

int32_t TK_ServiceArea_End(uint64_t handle) {
    std::unique_ptr<Computation> dead;
    int32_t rc = with(handle, [&](Computation&) {
        auto it = g_computations.find(handle);
        dead = std::move(it->second);
        g_computations.erase(it);
        return TK_OK;
    });
    return rc;
}

}  // extern "C"
