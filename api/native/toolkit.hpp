// The simulation library's service-area functions, reached at run time. Every
// function returns 0 on success and an error code otherwise. The handle is
// written by Start and passed by value after; node ids, source arrays and
// concentration arrays belong to the library.
#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "native/loader.hpp"

namespace nm::native::toolkit {

using Handle = std::uint64_t;

extern "C" {
using StartFn = std::int32_t (*)(const char* model_path, Handle* handle);
using NodeCountFn = std::int32_t (*)(Handle handle, std::size_t* count);
using NodeIdFn = std::int32_t (*)(Handle handle, std::size_t node, const char** id);
using TimeCountFn = std::int32_t (*)(Handle handle, std::size_t* count);
using SourceCountFn = std::int32_t (*)(Handle handle, std::size_t step, std::size_t* count);
using SourcesFn = std::int32_t (*)(Handle handle, std::size_t step, const std::size_t** sources);
using ConcentrationFn = std::int32_t (*)(Handle handle, std::size_t step, std::size_t node, const double** values);
using EndFn = std::int32_t (*)(Handle handle);
using ErrorFn = std::int32_t (*)(Handle handle, const char** text);
}

// The functions of one loaded library file: eight it must have, and the
// reason of a failed start, which a library may lack.
struct Functions {
    StartFn start;
    NodeCountFn node_count;
    NodeIdFn node_id;
    TimeCountFn time_count;
    SourceCountFn source_count;
    SourcesFn sources;
    ConcentrationFn concentration;
    EndFn end;
    ErrorFn error;  // null when the library has none
};

// Loads the library file (again, at every call) and finds its functions; a
// missing file or one of the eight missing raises LoadError.
inline Functions load(const std::filesystem::path& file) {
    void* lib = load_library(file);
    return {function_of<StartFn>(lib, "TK_ServiceArea_Start", file),
            function_of<NodeCountFn>(lib, "TK_ServiceArea_GetNodeCount", file),
            function_of<NodeIdFn>(lib, "TK_ServiceArea_GetNodeId", file),
            function_of<TimeCountFn>(lib, "TK_ServiceArea_GetTimeCount", file),
            function_of<SourceCountFn>(lib, "TK_ServiceArea_GetSourceCount", file),
            function_of<SourcesFn>(lib, "TK_ServiceArea_GetSources", file),
            function_of<ConcentrationFn>(lib, "TK_ServiceArea_GetConcentration", file),
            function_of<EndFn>(lib, "TK_ServiceArea_End", file),
            optional_function_of<ErrorFn>(lib, "TK_ServiceArea_GetError")};
}

}  // namespace nm::native::toolkit
