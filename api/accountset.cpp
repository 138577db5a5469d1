// api.accountset: the users of a project, read from `users` (filled by
// administration outside the model); never the password in what is listed.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/pyutil.hpp"
#include "shared/result_rows.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;

namespace {

// str() of a stored value: None gives "None".
std::string text_form(py::handle value) { return nm::text_form(value, "value"); }

// Reads a project's users from the database and hands them to Python as dicts; no function here
// writes to the table. A lookup of one user picks two columns and renames them, while the listing
// copies each row under its column names and drops the password. The User class stands apart from
// both readers: it is built from a mapping with column names, keeps the password as an attribute,
// and leaves it out of its two dict forms.
py::dict get_user_schema(py::object name) {
    nm::require_str(name, "name");
    py::dict s;
    s["id"] = nm::series::descriptor("str", false, true);
    s["name"] = nm::series::descriptor("str");
    s["password"] = nm::series::descriptor("str");
    return s;
}

py::dict get_user(py::object name, py::object user_name) {
    std::string project = nm::require_str(name, "name");
    std::string user = nm::require_str(user_name, "user_name");
    py::object row = nm::db::try_read(project, "select * from users where username = " + nm::sql_literal(user));
    py::dict out;
    // No matching row is not an error: the caller gets an empty dict and tells a missing user by
    // that.
    if (row.is_none()) return out;
    // The keys change here: column user_id becomes "id" and username becomes "name". Both are
    // passed on as text, so a null column would read "None" and not None.
    out["id"] = text_form(nm::series::item(row, "user_id"));
    out["name"] = text_form(nm::series::item(row, "username"));
    return out;
}

py::list get_all_users(py::object name) {
    py::list rows = nm::db::read_all(nm::require_str(name, "name"), "select * from users");
    py::list out;
    for (auto row : rows) {
        py::dict user;
        // The row is copied key by key into a new dict, so the other columns keep their own names:
        // a listing has "user_id" where get_user has "id".
        for (auto kv : py::reinterpret_borrow<py::dict>(row))
            if (nm::str_of(kv.first) != "password") user[kv.first] = kv.second;
        out.append(user);
    }
    return out;
}

struct User {
    std::string type = "user";
    std::string id;
    std::string name;
    std::string password;

    py::dict as_dict() const {
        // Starts from the id form, so the keys come in the order type, id, name.
        py::dict d = as_id_dict();
        d["name"] = name;
        return d;
    }
    py::dict as_id_dict() const {
        py::dict d;
        d["type"] = type;
        d["id"] = id;
        return d;
    }
};

// Expects the column names user_id, username and password, not the "id" and "name" keys that
// get_user returns.
User make_user(py::object input) {
    py::dict in = nm::require_dict(input, "input");
    User u;
    u.id = text_form(nm::series::item(in, "user_id"));
    u.name = text_form(nm::series::item(in, "username"));
    u.password = text_form(nm::series::item(in, "password"));
    return u;
}

}  // namespace

PYBIND11_MODULE(accountset, m) {
    m.doc() = "Users of a project, read only.";
    nm::results::bind_reader_names(m);

    py::class_<User>(m, "User")
        .def(py::init(&make_user), py::arg("input"))
        .def_readwrite("type", &User::type)
        .def_readwrite("id", &User::id)
        .def_readwrite("name", &User::name)
        .def_readwrite("password", &User::password)
        .def("as_dict", &User::as_dict)
        .def("as_id_dict", &User::as_id_dict);

    m.def("get_user_schema", &get_user_schema, py::arg("name"), nm::doc::schema("user").c_str());
    m.def("get_user", &get_user, py::arg("name"), py::arg("user_name"),
          "Takes the project name and a user name (user_name); returns the user's record, or an empty mapping when "
          "there is no such user.");
    m.def("get_all_users", &get_all_users, py::arg("name"),
          "Takes the project name; returns the record of every user of the project as a list of mappings.");
}
