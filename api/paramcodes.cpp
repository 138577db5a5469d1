// api.paramcodes: the simulation options in both model-file layouts, `options`
// (version-2 keys, type word "option") and `options_v3` (version-3 keys,
// "option_v3"): their schemas, reads and updates with undo, the words a
// setting may take, and the conversion of an option update between layouts.
#include <pybind11/pybind11.h>

#include "shared/db.hpp"
#include "shared/kvsettings.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/settings_options.hpp"

namespace py = pybind11;
namespace opt = nm::options;

namespace {

// Binds each option word as a module attribute. The version-2 words must come first: the version-3
// loops below read those attributes back from the module, and reading a name that is not bound yet
// raises an error while the module loads.
void bind_values(py::module_& m) {
    // Where an opt constant stands in place of a literal, the Python name and the C++ code that
    // uses the constant share one spelling, so a change of the word reaches both.
    nm::series::bind_words(m, {{"OPTION_UNITS_CFS", "CFS"},
                               {"OPTION_UNITS_GPM", "GPM"},
                               {"OPTION_UNITS_MGD", "MGD"},
                               {"OPTION_UNITS_IMGD", "IMGD"},
                               {"OPTION_UNITS_AFD", "AFD"},
                               {"OPTION_UNITS_LPS", "LPS"},
                               {"OPTION_UNITS_LPM", "LPM"},
                               {"OPTION_UNITS_MLD", "MLD"},
                               {"OPTION_UNITS_CMH", "CMH"},
                               {"OPTION_UNITS_CMD", "CMD"},
                               {"OPTION_PRESSURE_PSI", "PSI"},
                               {"OPTION_PRESSURE_KPA", "KPA"},
                               {"OPTION_PRESSURE_METERS", "METERS"},
                               {"OPTION_HEADLOSS_HW", "H-W"},
                               {"OPTION_HEADLOSS_DW", "D-W"},
                               {"OPTION_HEADLOSS_CM", "C-M"},
                               {"OPTION_UNBALANCED_STOP", "STOP"},
                               {"OPTION_UNBALANCED_CONTINUE", "CONTINUE"},
                               {"OPTION_DEMAND_MODEL_DDA", opt::DEMAND_MODEL_DDA},
                               {"OPTION_DEMAND_MODEL_PDA", opt::DEMAND_MODEL_PDA},
                               {"OPTION_QUALITY_NONE", "NONE"},
                               {"OPTION_QUALITY_CHEMICAL", "CHEMICAL"},
                               {"OPTION_QUALITY_AGE", "AGE"},
                               {"OPTION_QUALITY_TRACE", opt::QUALITY_TRACE}});
    // Version-3 words that equal a version-2 word are bound to that very value.
    struct Alias {
        // The attribute name to create on the module.
        const char* v3;
        // The attribute name to read; it must already be bound.
        const char* v2;
    };
    // Both names are built from one suffix: "GPM" makes OPTION_V3_FLOW_UNITS_GPM refer to the
    // value of OPTION_UNITS_GPM. A unit added here therefore needs its version-2 entry in the
    // table above.
    for (const char* u : {"CFS", "GPM", "MGD", "IMGD", "AFD", "LPS", "LPM", "MLD", "CMH", "CMD"})
        m.attr(("OPTION_V3_FLOW_UNITS_" + std::string(u)).c_str()) = m.attr(("OPTION_UNITS_" + std::string(u)).c_str());
    for (const char* p : {"PSI", "KPA", "METERS"})
        m.attr(("OPTION_V3_PRESSURE_UNITS_" + std::string(p)).c_str()) =
            m.attr(("OPTION_PRESSURE_" + std::string(p)).c_str());
    // These suffixes are parts of names, not the words themselves: "HW" leads to the value "H-W",
    // because a hyphen cannot stand in a Python attribute name. Copying the attribute keeps the
    // hyphenated spelling in one place.
    for (const char* h : {"HW", "DW", "CM"})
        m.attr(("OPTION_V3_HEADLOSS_MODEL_" + std::string(h)).c_str()) =
            m.attr(("OPTION_HEADLOSS_" + std::string(h)).c_str());
    // Step sizing has no version-2 attribute to copy, so its words are given as literals.
    nm::series::bind_words(m, {{"OPTION_V3_STEP_SIZING_FULL", "FULL"},
                               {"OPTION_V3_STEP_SIZING_RELAXATION", "RELAXATION"},
                               {"OPTION_V3_STEP_SIZING_LINESEARCH", "LINESEARCH"}});
    // Here the name changes in the middle as well, from UNBALANCED to IF_UNBALANCED, and the pairs
    // are spelled out in full.
    for (Alias a : {Alias{"OPTION_V3_IF_UNBALANCED_STOP", "OPTION_UNBALANCED_STOP"},
                    Alias{"OPTION_V3_IF_UNBALANCED_CONTINUE", "OPTION_UNBALANCED_CONTINUE"}})
        m.attr(a.v3) = m.attr(a.v2);
    // The leakage NONE and POWER are entries of their own, not aliases of the quality or demand
    // model words, although the text of NONE is the same.
    nm::series::bind_words(m, {{"OPTION_V3_DEMAND_MODEL_FIXED", opt::V3_DEMAND_MODEL_FIXED},
                               {"OPTION_V3_DEMAND_MODEL_CONSTRAINED", "CONSTRAINED"},
                               {"OPTION_V3_DEMAND_MODEL_POWER", opt::V3_DEMAND_MODEL_POWER},
                               {"OPTION_V3_DEMAND_MODEL_LOGISTIC", "LOGISTIC"},
                               {"OPTION_V3_LEAKAGE_MODEL_NONE", "NONE"},
                               {"OPTION_V3_LEAKAGE_MODEL_POWER", "POWER"},
                               {"OPTION_V3_LEAKAGE_MODEL_FAVAD", "FAVAD"}});
    // The last alias group: "TRACE" binds OPTION_V3_QUALITY_MODEL_TRACE to the value already held
    // by OPTION_QUALITY_TRACE.
    for (const char* q : {"NONE", "CHEMICAL", "AGE", "TRACE"})
        m.attr(("OPTION_V3_QUALITY_MODEL_" + std::string(q)).c_str()) =
            m.attr(("OPTION_QUALITY_" + std::string(q)).c_str());
    // The names drop the slash of the word, as in MGL for "MG/L", since an attribute name cannot
    // contain one.
    nm::series::bind_words(m, {{"OPTION_V3_QUALITY_UNITS_HRS", "HRS"},
                               {"OPTION_V3_QUALITY_UNITS_PCNT", "PCNT"},
                               {"OPTION_V3_QUALITY_UNITS_MGL", "MG/L"},
                               {"OPTION_V3_QUALITY_UNITS_UGL", "UG/L"}});
}

}  // namespace

PYBIND11_MODULE(paramcodes, m) {
    m.doc() = "Simulation options in both layouts: reads, updates with undo and the layout conversion.";
    nm::ensure_database_module();
    // Both layouts go through the same binder and differ only in the settings record handed to it.
    nm::kv::bind(m, opt::v2());
    nm::kv::bind(m, opt::v3());
    bind_values(m);

    // Lookup tables between the two key sets: map23 leads from a version-2 key to its version-3
    // key, map32 the other way. Both are derived from key_pairs, so a new pair needs adding only
    // there.
    py::dict map23, map32;
    for (const auto& [a, b] : opt::key_pairs()) map23[py::str(a)] = py::str(b);
    // The outer loop runs over the version-3 keys so that map32 follows the order of that layout,
    // because a Python dict keeps insertion order. A version-3 key without a pair gets no entry;
    // if several pairs share one, the last pair wins. The std::string makes the comparison one of
    // text, not of pointers.
    for (const char* key : opt::v3().keys)
        for (const auto& [a, b] : opt::key_pairs())
            if (std::string(b) == key) map32[py::str(b)] = py::str(a);
    m.attr("_key_map_23") = map23;
    m.attr("_key_map_32") = map32;

    // Neither conversion takes a project name: each works on the change set it is given and hands
    // back a change set for the caller to execute.
    m.def("generate_v3", [](py::object cs) { return opt::generate_v3(cs); }, py::arg("cs"),
          "Takes a change set whose first operation holds version-2 option keys; returns it converted into one "
          "version-3 option record (cs itself when already typed \"option_v3\", an empty change set when nothing "
          "converts).");
    m.def("generate_v2", [](py::object cs) { return opt::generate_v2(cs); }, py::arg("cs"),
          "Takes a change set whose first operation holds version-3 option keys; returns it converted into one "
          "version-2 option record (cs itself when already typed \"option\", an empty change set when nothing "
          "converts).");
}
