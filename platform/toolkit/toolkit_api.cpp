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

// ids and the percent rows of each step share one node index order. A computation that failed has
// no ids and no steps, so its counts are 0 and every node or step index gives TK_ERR_INDEX.
struct Computation {
    std::vector<std::string> ids;
    std::vector<tk::Shares> steps;
    std::string error;  // why Start failed; empty after a successful one
};

std::mutex g_mutex;
// The getters hand out pointers into these objects. Nothing changes an entry once Start has stored
// it, so the pointers hold until End takes the entry out.
std::unordered_map<std::uint64_t, std::unique_ptr<Computation>> g_computations;
// Starts at 1 because Start writes 0 before it has a handle, so 0 must name no computation.
std::uint64_t g_next = 1;

// Runs f on the computation of a handle under the lock; TK_ERR_HANDLE when
// there is none.
template <class F>
int32_t with(std::uint64_t handle, F f) {
    try {
        // Held until f returns, so End cannot free a computation while a getter reads it. f must
        // not call with or lock g_mutex itself, as std::mutex is not recursive.
        std::lock_guard<std::mutex> lock(g_mutex);
        auto it = g_computations.find(handle);
        if (it == g_computations.end()) return TK_ERR_HANDLE;
        return f(*it->second);
    } catch (...) {
        return TK_ERR_INTERNAL;
    }
}

// Runs the file into the computation; on failure leaves it empty but for
// the reason.
int32_t compute(const char* path, Computation& c) {
    // why holds its own copy of the message before c is reset; the reset also drops steps already
    // moved in when a later line threw.
    auto failed = [&](int32_t code, std::string why) {
        c = Computation{};
        c.error = std::move(why);
        return code;
    };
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
    } catch (const tk::InputError& e) {
        // An InputError can mean a file that does not open as well as a malformed one; opening it
        // again tells which code to return.
        std::ifstream probe(path);
        return failed(probe ? TK_ERR_INPUT : TK_ERR_FILE, e.what());
    } catch (const tk::SolveError& e) {
        return failed(TK_ERR_SOLVE, e.what());
    } catch (const std::bad_alloc&) {
        return failed(TK_ERR_MEMORY, "out of memory");
    } catch (const std::exception& e) {
        return failed(TK_ERR_INTERNAL, e.what());
    } catch (...) {
        return failed(TK_ERR_INTERNAL, "an unexpected failure");
    }
}

}  // namespace

extern "C" {

int32_t TK_ServiceArea_Start(const char* model_path, uint64_t* handle) {
    if (!handle) return TK_ERR_ARGUMENT;
    *handle = 0;
    try {
        auto c = std::make_unique<Computation>();
        // This code stays when model_path is null: the caller still gets a handle, and GetError on
        // it gives the reason.
        int32_t rc = TK_ERR_ARGUMENT;
        if (model_path) rc = compute(model_path, *c);
        else c->error = "no model file named";
        // Taken only after compute, so a long simulation does not hold up calls on other handles.
        std::lock_guard<std::mutex> lock(g_mutex);
        const std::uint64_t h = g_next++;
        g_computations.emplace(h, std::move(c));
        *handle = h;
        return rc;
    } catch (const std::bad_alloc&) {
        // *handle is still 0 here, since it is set only after emplace has succeeded, so no error
        // text can be asked for.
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
        // percent holds a row per node with a value per source: with 3 sources, node 2 starts at 2
        // * 3 = 6. In a step without sources the pointer stays null and the call still succeeds.
        const auto& s = c.steps[step];
        if (s.sources.empty()) return TK_OK;
        *concentrations = s.percent.data() + node * s.sources.size();
        return TK_OK;
    });
}

int32_t TK_ServiceArea_GetError(uint64_t handle, const char** text) {
    if (!text) return TK_ERR_ARGUMENT;
    *text = nullptr;
    return with(handle, [&](Computation& c) {
        *text = c.error.c_str();
        return TK_OK;
    });
}

int32_t TK_ServiceArea_End(uint64_t handle) {
    // Declared outside the lambda so that the computation is destroyed after with has released the
    // lock; freeing a long run then delays no other call.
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
