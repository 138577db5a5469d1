// Outside C libraries loaded at run time by file path. The only place that
// knows how the platform loads a library and finds a symbol in it.
#pragma once
#include <filesystem>
#include <stdexcept>
#include <string>

namespace nm::native {

// A library that could not be loaded or lacks a symbol; the text says which and why.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Loads the library file (again: the platform counts the loads) and returns its
// handle. Libraries are never unloaded.
void* load_library(const std::filesystem::path& file);
// The address of an exported symbol of a loaded library.
void* find_symbol(void* library, const char* name, const std::filesystem::path& file);
// The same, or null when the library does not export it.
void* find_optional_symbol(void* library, const char* name);

// <working directory>/api/<file name>: where the outside libraries are kept.
std::filesystem::path library_path(const std::string& file_name);

// A function pointer of the given type from the library file in the "api" folder.
template <class F>
F function_of(void* library, const char* name, const std::filesystem::path& file) {
    return reinterpret_cast<F>(find_symbol(library, name, file));
}
// The same for a function a library may lack: null then.
template <class F>
F optional_function_of(void* library, const char* name) {
    return reinterpret_cast<F>(find_optional_symbol(library, name));
}

}  // namespace nm::native
