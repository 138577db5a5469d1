// Tanks: storage nodes with levels, a diameter, a minimum volume and an
// optional volume curve and overflow word (table tanks, registry _node, a map
// position and the links that end at them).
#include "shared/doc_text.hpp"
#include "shared/import_rows.hpp"
#include "shared/record.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace rec = nm::record;

namespace {

const rec::Kind kTank{"tank", "tanks", "_node",
                      {{"id", rec::Form::Id},
                       {"x", rec::Form::Coord},
                       {"y", rec::Form::Coord},
                       {"elevation", rec::Form::Float},
                       {"init_level", rec::Form::Float},
                       {"min_level", rec::Form::Float},
                       {"max_level", rec::Form::Float},
                       {"diameter", rec::Form::Float},
                       {"min_vol", rec::Form::Float},
                       {"vol_curve", rec::Form::OptId},
                       {"overflow", rec::Form::OptWord},
                       {"links", rec::Form::Links}}};

const std::vector<const char*> kColumns{"id",       "elevation", "init_level", "min_level", "max_level",
                                        "diameter", "min_vol",   "vol_curve",  "overflow"};

// id elevation init min max diameter [min_vol [curve|* [overflow]]]
std::string netimport_tank(py::object line) { return nm::import::line_sql(line, &nm::import::tank_rows); }

// The nine columns, each followed by a blank, then ";"; a missing curve before
// an overflow word is written "*" so the word stays ninth.
std::string tank_line(py::dict row) {
    std::string out;
    std::string curve = rec::stored_text(nm::series::item(row, "vol_curve"));
    std::string overflow = rec::stored_text(nm::series::item(row, "overflow"));
    if (curve.empty() && !overflow.empty()) curve = "*";
    for (size_t i = 0; i < 7; ++i) out += rec::stored_text(nm::series::item(row, kColumns[i])) + " ";
    return out + curve + " " + overflow + " ;";
}

}  // namespace

PYBIND11_MODULE(storenodes, m) {
    m.doc() = "Tank records: schema, reads, changes with undo, TANKS lines and the volume-curve cascade.";
    rec::bind_neighbours(m, kTank);
    m.attr("OVERFLOW_YES") = "YES";
    m.attr("OVERFLOW_NO") = "NO";
    rec::bind_reads(m, kTank);
    rec::bind_changes(m, kTank, "Tank");
    m.def("netimport_tank", &netimport_tank, py::arg("line"), nm::doc::import_line("tank").c_str());
    rec::bind_export(m, kTank, tank_line);
    rec::bind_unset(m, kTank, "unset_tank_by_curve", "curve", "vol_curve");
}
