// api.linkmode: the initial status of a link, a status word, a setting or
// both, kept in `status`; its update with undo and the STATUS lines.
#include <pybind11/pybind11.h>

#include <string>

#include "shared/attach_record.hpp"
#include "shared/db.hpp"
#include "shared/doc_text.hpp"
#include "shared/lines.hpp"
#include "shared/pyutil.hpp"
#include "shared/record.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace py = pybind11;
namespace at = nm::attach;
namespace ser = nm::series;
using nm::record::stored_text;

namespace {

// Turns `status` rows into model-file lines and back. Import builds the text of one insert
// statement and runs nothing itself, while export queries the table and returns Python strings.
// The three words below tie the parts together: the record description accepts them, import
// recognises them, and the module publishes them as attributes, so a new word has to be added in
// each of those places.
const char* const kOpen = "OPEN";
const char* const kClosed = "CLOSED";
const char* const kActive = "ACTIVE";

const at::Kind kStatus{"status", "status",
                       {{"link", at::Form::Id},
                        {"status", at::Form::OptWord, {kOpen, kClosed, kActive}},
                        {"setting", at::Form::OptFloat}}};

// The second token decides the column. `P1 closed` gives an insert with CLOSED as the status and a
// null setting; `P1 1.5` gives a null status and the setting 1.5. A line therefore fills one of
// the two columns and leaves the other null.
std::string netimport_status(py::object line) {
    auto tokens = nm::split_tokens(nm::require_str(line, "line"));
    std::string link = nm::token_at(tokens, 0, "status", "link"),
                word = nm::token_at(tokens, 1, "status", "status or setting");
    std::string upper = nm::record::upper(word);
    std::string head = "insert into status (link, status, setting) values (" + nm::sql_literal(link) + ", ";
    // The words are tried before the number, so token_float sees just what matched none of them.
    // The upper-case copy is what gets stored, which keeps the column within the spellings that
    // kStatus lists.
    for (const char* w : {kOpen, kClosed, kActive})
        if (upper == w) return head + nm::sql_literal(upper) + ", null);";
    return head + "null, " + nm::number_text(ser::token_float(word)) + ");";
}

py::list netexport_status(py::object name) {
    nm::PgResult r = nm::db::query(nm::require_str(name, "name"), "select * from status");
    // Columns are looked up by name because `select *` leaves their order to the table.
    int lc = PQfnumber(r.raw(), "link"), sc = PQfnumber(r.raw(), "status"), vc = PQfnumber(r.raw(), "setting");
    py::list out;
    for (int i = 0; i < r.rows(); ++i) {
        std::string link = stored_text(r.value(i, lc));
        std::string status = stored_text(r.value(i, sc)), setting = stored_text(r.value(i, vc));
        // The two tests are independent: a row with OPEN and 1.5 gives two lines, the status
        // first, and a row where both texts are empty gives none.
        if (!status.empty()) out.append(py::str(link + " " + status));
        if (!setting.empty()) out.append(py::str(link + " " + setting));
    }
    return out;
}

}  // namespace

PYBIND11_MODULE(linkmode, m) {
    m.doc() = "Initial status of links: status word and setting, with undo, and their model-file lines.";
    nm::ensure_database_module();
    ser::bind_public_names(m, "api.database");

    m.attr("LINK_STATUS_OPEN") = kOpen;
    m.attr("LINK_STATUS_CLOSED") = kClosed;
    m.attr("LINK_STATUS_ACTIVE") = kActive;

    at::bind_set_only(m, kStatus, "Status");
    m.def("netimport_status", &netimport_status, py::arg("line"), nm::doc::import_line("status").c_str());
    m.def("netexport_status", &netexport_status, py::arg("name"), nm::doc::export_lines("status").c_str());
    at::bind_owner_cascade(m, kStatus, nm::API_UPDATE);
}
