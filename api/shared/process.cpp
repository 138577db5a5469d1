/*
 * Starts a child program and waits for its end, with one run_program for Windows and one for POSIX
 * systems. Both copy the process's environment without the variables named in extra_env and then
 * append extra_env, so the caller's values take their place. POSIX passes the arguments as an
 * array, while Windows takes a single command line, so each argument is quoted for the child to
 * split again. `argv` must hold at least the program name.
 */
#include "shared/process.hpp"

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#else
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
extern char** environ;
#endif

namespace nm {

#ifdef _WIN32
namespace {
// Command-line quoting understood by the C runtime's argument parser.
std::wstring quote_arg(const std::wstring& arg) {
    // An empty argument has to be quoted, or it would vanish from the command line.
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) return arg;
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t slashes = 0;
        while (i < arg.size() && arg[i] == L'\\') { ++i; ++slashes; }
        if (i == arg.size()) { out.append(slashes * 2, L'\\'); break; }
        if (arg[i] == L'"') { out.append(slashes * 2 + 1, L'\\'); out.push_back(L'"'); }
        else { out.append(slashes, L'\\'); out.push_back(arg[i]); }
    }
    out.push_back(L'"');
    return out;
}
std::wstring widen(const std::string& s) {
    // The first call measures, the second fills. The length is given, so no terminator is counted.
    int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), (int)s.size(), nullptr, 0);
    std::wstring w(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.c_str(), (int)s.size(), w.data(), n);
    return w;
}
}  // namespace

int run_program(const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& extra_env) {
    std::wstring cmd;
    for (auto& a : argv) { if (!cmd.empty()) cmd += L' '; cmd += quote_arg(widen(a)); }
    // Environment block: the process's own, with the extra variables replaced.
    std::wstring block;
    LPWCH env = GetEnvironmentStringsW();
    for (LPWCH p = env; *p; p += wcslen(p) + 1) {
        std::wstring entry(p);
        bool replaced = false;
        // Windows variable names ignore case. Comparing the "=" too keeps PATH from matching
        // PATHEXT.
        for (auto& kv : extra_env)
            if (_wcsnicmp(entry.c_str(), (widen(kv.first) + L"=").c_str(), kv.first.size() + 1) == 0) replaced = true;
        if (!replaced) { block += entry; block.push_back(L'\0'); }
    }
    FreeEnvironmentStringsW(env);
    for (auto& kv : extra_env) { block += widen(kv.first) + L"=" + widen(kv.second); block.push_back(L'\0'); }
    // The block ends with an empty entry, that is, a second NUL after the last variable.
    block.push_back(L'\0');
    STARTUPINFOW si{}; si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // CreateProcessW may write into the command line, hence the mutable buffer. The flag is
    // required because the block holds wide characters.
    if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT, block.data(),
                        nullptr, &si, &pi))
        throw std::runtime_error("cannot start " + argv[0]);
    WaitForSingleObject(pi.hProcess, INFINITE);
    // Starts at 1 so that a failed query does not read as success.
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hProcess); CloseHandle(pi.hThread);
    return static_cast<int>(code);
}
#else
int run_program(const std::vector<std::string>& argv,
                const std::vector<std::pair<std::string, std::string>>& extra_env) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        bool replaced = false;
        // With the "=" included, a variable whose name merely begins with this one is kept.
        for (auto& kv : extra_env)
            if (std::strncmp(*e, (kv.first + "=").c_str(), kv.first.size() + 1) == 0) replaced = true;
        if (!replaced) env.emplace_back(*e);
    }
    for (auto& kv : extra_env) env.push_back(kv.first + "=" + kv.second);
    // Holds pointers into the strings of `env` and `argcopy`, so neither may change before the
    // spawn.
    std::vector<char*> envp, args;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argcopy(argv);
    for (auto& a : argcopy) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid;
    int rc = posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), envp.data());
    // posix_spawnp returns the error number itself instead of setting errno.
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    int status = 0;
    // A signal handled by this process can interrupt the wait; the child is still running then, so
    // the wait is repeated.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) throw std::runtime_error("lost track of " + argv[0]);
    }
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return -1;
}
#endif

}  // namespace nm
