/*
 * Wraps the loading calls of Windows and of POSIX systems behind one set of functions, chosen at
 * compile time. A handle from load_library goes into the symbol lookups; a failed load or required
 * symbol becomes a LoadError with the system's reason, while an optional symbol comes back null.
 */
#include "native/loader.hpp"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace nm::native {

namespace {

std::string last_error() {
#if defined(_WIN32)
    DWORD code = GetLastError();
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
    // The system allocates this buffer, so it is copied before LocalFree; without a text the bare
    // code is reported.
    std::string out = text ? text : ("error " + std::to_string(code));
    if (text) LocalFree(text);
    return out;
#else
    const char* text = dlerror();
    return text ? text : "unknown error";
#endif
}

}  // namespace

void* load_library(const std::filesystem::path& file) {
#if defined(_WIN32)
    void* handle = reinterpret_cast<void*>(LoadLibraryW(file.wstring().c_str()));
#else
    void* handle = dlopen(file.string().c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
    if (!handle) throw LoadError("cannot load " + file.string() + ": " + last_error());
    return handle;
}

void* find_optional_symbol(void* library, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
    // Clears an older error, so that last_error in find_symbol reports this lookup.
    dlerror();
    return dlsym(library, name);
#endif
}

void* find_symbol(void* library, const char* name, const std::filesystem::path& file) {
    void* symbol = find_optional_symbol(library, name);
    if (!symbol) throw LoadError(std::string("no ") + name + " in " + file.string() + ": " + last_error());
    return symbol;
}

std::filesystem::path library_path(const std::string& file_name) {
    return std::filesystem::current_path() / "api" / file_name;
}

}  // namespace nm::native
