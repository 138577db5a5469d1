// Server connection settings, read once from the environment (a .env file merged in first).
#include <pybind11/pybind11.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "shared/pyutil.hpp"

namespace py = pybind11;
namespace fs = std::filesystem;

namespace {

// Loads the server settings into module attributes and builds the libpq connection text from them.
// While the module loads, the nearest .env file is merged into os.environ, and only then are the
// five variables read. The values also become the default arguments of get_pgconn_string, fixed
// from then on, while the other two functions read the module attributes at each call.
std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The nearest .env: in the working directory or the first parent that has one.
fs::path find_env_file() {
    std::error_code ec;
    // The error-code form does not throw. An unreadable working directory ends in an empty path,
    // which merge_env_file takes as "no file".
    fs::path dir = fs::current_path(ec);
    if (ec) return {};
    while (true) {
        fs::path candidate = dir / ".env";
        if (fs::is_regular_file(candidate, ec)) return candidate;
        // The root directory is its own parent, and this test ends the loop there. From /a/b the
        // places tried are /a/b, /a and /.
        if (!dir.has_parent_path() || dir.parent_path() == dir) return {};
        dir = dir.parent_path();
    }
}

// key=value lines; blank lines and "#" comments are skipped, an "export " prefix
// is allowed, and a value in matching single or double quotes loses its quotes.
void merge_env_file(py::object environ) {
    fs::path file = find_env_file();
    if (file.empty()) return;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        // 7 is the length of "export ", so "export A=1" is read as "A=1".
        if (line.rfind("export ", 0) == 0) line = trim(line.substr(7));
        // Splits at the first equals sign, so a value may contain more of them: "A=b=c" gives the
        // key A and the value b=c.
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key.empty()) continue;
        // The size test keeps a lone quote character from counting as both ends of a pair. Quotes
        // go after the trimming, so spaces inside them survive.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        // setdefault leaves a variable that is already set alone, so the real environment wins
        // over the file, and the first of two lines with the same key wins over the second.
        environ.attr("setdefault")(key, value);
    }
}

// A connection text value: quoted when empty or holding white space, a quote or a backslash.
std::string conn_value(py::handle v) {
    // Going through str() lets a port be given as a number or as text.
    std::string s = py::str(v).cast<std::string>();
    // An empty value must appear as '' or the text after it could be read as the value.
    bool quote = s.empty();
    for (char c : s)
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v' || c == '\'' || c == '\\')
            quote = true;
    if (!quote) return s;
    std::string out = "'";
    for (char c : s) {
        // Quotes and backslashes get a backslash in front, as libpq expects inside quotes: it's
        // becomes 'it\'s'.
        if (c == '\'' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "'";
}

}  // namespace

PYBIND11_MODULE(dbsettings, m) {
    m.doc() = "Connection settings of the PostgreSQL server.";
    py::object environ = py::module_::import("os").attr("environ");
    merge_env_file(environ);
    py::object get = environ.attr("get");
    // get returns None for a variable that is not set, so loading succeeds even without any
    // settings.
    py::object name = get("DB_NAME"), host = get("DB_HOST"), port = get("DB_PORT"), user = get("DB_USER"),
               password = get("DB_PASSWORD");
    m.attr("pg_name") = name;
    m.attr("pg_host") = host;
    m.attr("pg_port") = port;
    m.attr("pg_user") = user;
    m.attr("pg_password") = password;

    m.def(
        "get_pgconn_string",
        [](py::object db_name, py::object db_host, py::object db_port, py::object db_user, py::object db_password) {
            return "dbname=" + conn_value(db_name) + " host=" + conn_value(db_host) + " port=" +
                   conn_value(db_port) + " user=" + conn_value(db_user) + " password=" + conn_value(db_password);
        },
        py::arg("db_name") = name, py::arg("db_host") = host, py::arg("db_port") = port, py::arg("db_user") = user,
        py::arg("db_password") = password, "The connection text for the client library.");

    // The lambda holds the module itself, not the values, so assigning a new pg_host to the module
    // shows up here but not in the defaults of get_pgconn_string.
    m.def(
        "get_pg_config",
        [m]() {
            py::dict d;
            d["name"] = m.attr("pg_name");
            d["host"] = m.attr("pg_host");
            d["port"] = m.attr("pg_port");
            d["user"] = m.attr("pg_user");
            return d;
        },
        "The settings without the password.");
    // The password has its own function so that the mapping above can be passed around without it.
    m.def("get_pg_password", [m]() { return m.attr("pg_password"); }, "The password, or None.");
}
