// A scripted stand-in of the simulation library's service-area functions, for
// the tests only. At every start it reads the JSON script named by the
// environment variable FAKE_TOOLKIT_SCRIPT and answers from it; every call is
// appended as one line to the file named by FAKE_TOOLKIT_LOG, when set. It
// has no TK_ServiceArea_GetError, as a library of the same interface built
// elsewhere may not: a failed start is told by its code alone.
//
// Script keys (all optional):
//   "start":      the result of TK_ServiceArea_Start (0)
//   "handle":     the handle it writes (1)
//   "nodes":      node ids: text, null (the id pointer is left null) or
//                 {"hex": "ff41"} (raw bytes)
//   "node_count", "time_count": the counts written; null leaves the count
//                 unwritten; by default the lengths of "nodes" and "steps"
//   "steps":      [{"sources": [node index, ...] or null,
//                   "source_count": as the counts above, by default the length of "sources",
//                   "conc": [per node: [value per source] or null]}]
//                 a value is a number or the text "nan"
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using json = nlohmann::json;

namespace {

struct Step {
    std::optional<std::size_t> source_count;
    bool null_sources = false;
    std::vector<std::size_t> sources;
    std::vector<std::optional<std::vector<double>>> conc;
};

struct Script {
    std::int32_t start = 0;
    std::uint64_t handle = 1;
    std::vector<std::optional<std::string>> ids;
    std::optional<std::size_t> node_count, time_count;
    std::vector<Step> steps;
};

Script script;

void log(const std::string& line) {
    const char* file = std::getenv("FAKE_TOOLKIT_LOG");
    if (!file) return;
    std::ofstream out(file, std::ios::app);
    out << line << "\n";
}

// A count key: absent gives the default, null leaves the count unwritten.
std::optional<std::size_t> count_of(const json& j, const char* key, std::size_t fallback) {
    if (!j.contains(key)) return fallback;
    if (j[key].is_null()) return std::nullopt;
    return j[key].get<std::size_t>();
}

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Script read_script(const json& j) {
    Script s;
    s.start = j.value("start", 0);
    s.handle = j.value("handle", std::uint64_t{1});
    for (const json& id : j.value("nodes", json::array())) {
        if (id.is_null()) s.ids.emplace_back(std::nullopt);
        else if (id.is_object()) s.ids.emplace_back(from_hex(id["hex"].get<std::string>()));
        else s.ids.emplace_back(id.get<std::string>());
    }
    s.node_count = count_of(j, "node_count", s.ids.size());
    for (const json& js : j.value("steps", json::array())) {
        Step step;
        const json sources = js.value("sources", json::array());
        step.null_sources = sources.is_null();
        if (!step.null_sources) step.sources = sources.get<std::vector<std::size_t>>();
        step.source_count = count_of(js, "source_count", step.sources.size());
        for (const json& values : js.value("conc", json::array())) {
            if (values.is_null()) {
                step.conc.emplace_back(std::nullopt);
                continue;
            }
            std::vector<double> row;
            for (const json& v : values) row.push_back(v.is_string() ? std::nan("") : v.get<double>());
            step.conc.emplace_back(std::move(row));
        }
        s.steps.push_back(std::move(step));
    }
    s.time_count = count_of(j, "time_count", s.steps.size());
    return s;
}

}  // namespace

FAKE_EXPORT std::int32_t TK_ServiceArea_Start(const char* model, std::uint64_t* handle) {
    log(std::string("Start ") + (model ? model : "(null)"));
    const char* file = std::getenv("FAKE_TOOLKIT_SCRIPT");
    std::ifstream in(file ? file : "");
    if (!in) return 101;
    script = read_script(json::parse(in));
    *handle = script.handle;
    return script.start;
}

FAKE_EXPORT std::int32_t TK_ServiceArea_GetNodeCount(std::uint64_t handle, std::size_t* count) {
    log("GetNodeCount " + std::to_string(handle));
    if (script.node_count) *count = *script.node_count;
    return 0;
}

FAKE_EXPORT std::int32_t TK_ServiceArea_GetNodeId(std::uint64_t handle, std::size_t node, const char** id) {
    log("GetNodeId " + std::to_string(handle) + " " + std::to_string(node));
    if (node >= script.ids.size()) return 102;
    if (script.ids[node]) *id = script.ids[node]->c_str();
    return 0;
}

FAKE_EXPORT std::int32_t TK_ServiceArea_GetTimeCount(std::uint64_t handle, std::size_t* count) {
    log("GetTimeCount " + std::to_string(handle));
    if (script.time_count) *count = *script.time_count;
    return 0;
}

FAKE_EXPORT std::int32_t TK_ServiceArea_GetSourceCount(std::uint64_t handle, std::size_t step, std::size_t* count) {
    log("GetSourceCount " + std::to_string(handle) + " " + std::to_string(step));
    if (step >= script.steps.size()) return 103;
    if (script.steps[step].source_count) *count = *script.steps[step].source_count;
    return 0;
}

FAKE_EXPORT std::int32_t TK_ServiceArea_GetSources(std::uint64_t handle, std::size_t step, const std::size_t** sources) {
    log("GetSources " + std::to_string(handle) + " " + std::to_string(step));
    if (step >= script.steps.size()) return 103;
    if (!script.steps[step].null_sources) *sources = script.steps[step].sources.data();
    return 0;
}

FAKE_EXPORT std::int32_t TK_ServiceArea_GetConcentration(std::uint64_t handle, std::size_t step, std::size_t node,
                                                          const double** values) {
    log("GetConcentration " + std::to_string(handle) + " " + std::to_string(step) + " " + std::to_string(node));
    if (step >= script.steps.size() || node >= script.steps[step].conc.size()) return 104;
    if (script.steps[step].conc[node]) *values = script.steps[step].conc[node]->data();
    return 0;
}

FAKE_EXPORT std::int32_t TK_ServiceArea_End(std::uint64_t handle) {
    log("End " + std::to_string(handle));
    return 0;
}
