/*
 * Describes the two option layouts and rewrites an option update from one into the other. The
 * conversion walks the keys of the first operation, looks them up in the pair table, gives the
 * quality and demand model entries their own treatment and carries the other paired values over
 * under the new key. Keys without a partner yield no entry of their own, and a result with no keys
 * becomes an empty change set. The tables are built on first use and then shared by const
 * reference.
 */
#include "shared/settings_options.hpp"


#include "shared/db.hpp"
#include "shared/pyutil.hpp"
#include "shared/series.hpp"

namespace nm::options {

// Five of these keys have no partner in key_pairs and are lost on the way to version 3: HEADERROR,
// RQTOL, CHECKFREQ, MAXCHECK and DAMPLIMIT.
const kv::Settings& v2() {
    static const kv::Settings s{"option", "options",
                                {"UNITS", "PRESSURE", "HEADLOSS", "QUALITY", "UNBALANCED", "PATTERN",
                                 "DEMAND MODEL", "DEMAND MULTIPLIER", "EMITTER EXPONENT", "VISCOSITY",
                                 "DIFFUSIVITY", "SPECIFIC GRAVITY", "TRIALS", "ACCURACY", "HEADERROR",
                                 "FLOWCHANGE", "MINIMUM PRESSURE", "REQUIRED PRESSURE", "PRESSURE EXPONENT",
                                 "TOLERANCE", "HTOL", "QTOL", "RQTOL", "CHECKFREQ", "MAXCHECK", "DAMPLIMIT"},
                                {},
                                // The version-2 reader keeps the first token of a PATTERN line, the first two of
                                // a QUALITY line, and the rest of the line of every other key.
                                {{"PATTERN", {1, true}}, {"QUALITY", {2, true}}}};
    return s;
}

// Eight of these keys have no partner in key_pairs: TIME_WEIGHT, STEP_SIZING, the three LEAKAGE
// keys, QUALITY_NAME, QUALITY_UNITS and TRACE_NODE. Of these, TRACE_NODE still crosses, as the
// second word of the version-2 QUALITY value.
const kv::Settings& v3() {
    static const kv::Settings s{
        "option_v3", "options_v3",
        {"FLOW_UNITS", "PRESSURE_UNITS", "HEADLOSS_MODEL", "SPECIFIC_GRAVITY", "SPECIFIC_VISCOSITY",
         "MAXIMUM_TRIALS", "HEAD_TOLERANCE", "FLOW_TOLERANCE", "FLOW_CHANGE_LIMIT", "RELATIVE_ACCURACY",
         "TIME_WEIGHT", "STEP_SIZING", "IF_UNBALANCED", "DEMAND_MODEL", "DEMAND_PATTERN", "DEMAND_MULTIPLIER",
         "MINIMUM_PRESSURE", "SERVICE_PRESSURE", "PRESSURE_EXPONENT", "LEAKAGE_MODEL", "LEAKAGE_COEFF1",
         "LEAKAGE_COEFF2", "EMITTER_EXPONENT", "QUALITY_MODEL", "QUALITY_NAME", "QUALITY_UNITS", "TRACE_NODE",
         "SPECIFIC_DIFFUSIVITY", "QUALITY_TOLERANCE"},
        // The version-3 reader joins the tokens after the key with one blank each; the empty name and trace
        // node, which the writer leaves out, are what a new project holds.
        {0, true},
        {{"QUALITY_NAME", {0, true, true}}, {"TRACE_NODE", {0, true, true}}}};
    return s;
}

// One table serves both directions, so a key may stand in one pair only: counterpart stops at the
// first match. Spelling counts, since "DEMAND MODEL" has a blank and "DEMAND_MODEL" an underscore.
const std::vector<std::pair<const char*, const char*>>& key_pairs() {
    static const std::vector<std::pair<const char*, const char*>> pairs{
        {"UNITS", "FLOW_UNITS"},
        {"PRESSURE", "PRESSURE_UNITS"},
        {"HEADLOSS", "HEADLOSS_MODEL"},
        {"QUALITY", "QUALITY_MODEL"},
        {"UNBALANCED", "IF_UNBALANCED"},
        {"PATTERN", "DEMAND_PATTERN"},
        {"DEMAND MODEL", "DEMAND_MODEL"},
        {"DEMAND MULTIPLIER", "DEMAND_MULTIPLIER"},
        {"EMITTER EXPONENT", "EMITTER_EXPONENT"},
        {"VISCOSITY", "SPECIFIC_VISCOSITY"},
        {"DIFFUSIVITY", "SPECIFIC_DIFFUSIVITY"},
        {"SPECIFIC GRAVITY", "SPECIFIC_GRAVITY"},
        {"TRIALS", "MAXIMUM_TRIALS"},
        {"ACCURACY", "RELATIVE_ACCURACY"},
        {"FLOWCHANGE", "FLOW_CHANGE_LIMIT"},
        {"MINIMUM PRESSURE", "MINIMUM_PRESSURE"},
        {"REQUIRED PRESSURE", "SERVICE_PRESSURE"},
        {"PRESSURE EXPONENT", "PRESSURE_EXPONENT"},
        {"TOLERANCE", "QUALITY_TOLERANCE"},
        {"HTOL", "HEAD_TOLERANCE"},
        {"QTOL", "FLOW_TOLERANCE"},
    };
    return pairs;
}

namespace {

// The counterpart of `key` (first = version 2 when `to_v3`), or nullptr.
const char* counterpart(py::handle key, bool to_v3) {
    // A key that is not text has no partner, and testing this first keeps it from str_of. With
    // to_v3 set, "TRIALS" gives "MAXIMUM_TRIALS"; without it the same key is sought in the
    // version-3 column and gives nullptr. The returned pointer belongs to the static table.
    if (!PyUnicode_Check(key.ptr())) return nullptr;
    std::string k = str_of(key);
    for (const auto& [a, b] : key_pairs()) {
        if (to_v3 && k == a) return b;
        if (!to_v3 && k == b) return a;
    }
    return nullptr;
}

bool is_word(py::handle key, const char* word) {
    return PyUnicode_Check(key.ptr()) && str_of(key) == word;
}

// The host's text form of a value, for the two converted pairs.
py::str text_form(py::handle value) { return py::str(value); }

py::object finish(py::dict record, const char* type_word) {
    // Has to come before the two markers are added, since after them the record is never empty.
    if (py::len(record) == 0) return py::cast(ChangeSet());
    record["operation"] = API_UPDATE;
    record["type"] = type_word;
    return py::cast(ChangeSet(record));
}

}  // namespace

py::object generate_v3(py::handle cs) {
    py::object op = series::first_operation(cs);
    py::object type = series::item(op, "type");
    // Hands back the caller's own object with all its operations, whereas a conversion yields a
    // new change set made from the first operation alone.
    if (type.equal(py::str(v3().type_word))) return py::reinterpret_borrow<py::object>(cs);
    py::dict record;
    for (auto key : op) {
        if (is_word(key, "operation") || is_word(key, "type")) continue;
        const char* target = counterpart(key, true);
        // An update holding just unpaired keys, such as CHECKFREQ, passes here each time and ends
        // as an empty change set.
        if (!target) continue;
        py::object value = op[key];
        if (is_word(key, "QUALITY")) {
            // One version-2 value feeds up to two version-3 keys: "trace N1" gives QUALITY_MODEL
            // "TRACE" and TRACE_NODE "N1". The model is put in upper case, while the node keeps
            // its case because it is an id.
            py::list words = text_form(value).attr("split")();
            // A blank value names no model, so the key is skipped; words[0] below would raise on
            // an empty list.
            if (py::len(words) == 0) continue;
            py::object model = words[0].attr("upper")();
            record["QUALITY_MODEL"] = model;
            // A bare "TRACE" writes no TRACE_NODE, so the converted update does not mention the
            // node.
            if (model.equal(py::str(QUALITY_TRACE)) && py::len(words) > 1) record["TRACE_NODE"] = words[1];
        } else if (is_word(key, "DEMAND MODEL")) {
            // The comparison is exact: "DDA" becomes "FIXED", and "PDA" or another value becomes
            // "POWER".
            record[target] = value.equal(py::str(DEMAND_MODEL_DDA)) ? V3_DEMAND_MODEL_FIXED : V3_DEMAND_MODEL_POWER;
        } else if (py::isinstance<py::str>(value)) {
            // The version-3 reader keeps a value's words joined by one blank:
            // a version-2 value that holds tabs or runs of blanks between its
            // words is stored as that reader gives it back.
            std::string words;
            // The blank goes in front of a word once something is there already, so none leads or
            // trails.
            for (const std::string& w : kv::split(value.cast<std::string>())) words += (words.empty() ? "" : " ") + w;
            record[target] = py::str(words);
        } else {
            // A value that is not text, such as a number, is passed on as the same object.
            record[target] = value;
        }
    }
    return finish(record, v3().type_word);
}

py::object generate_v2(py::handle cs) {
    py::object op = series::first_operation(cs);
    py::object type = series::item(op, "type");
    if (type.equal(py::str(v2().type_word))) return py::reinterpret_borrow<py::object>(cs);
    py::dict record;
    for (auto key : op) {
        if (is_word(key, "operation") || is_word(key, "type")) continue;
        const char* target = counterpart(key, false);
        if (!target) continue;
        py::object value = op[key];
        if (is_word(key, "QUALITY_MODEL")) {
            py::object model = text_form(value).attr("upper")();
            // TRACE_NODE is read straight from the operation, so the order of its keys does not
            // matter: QUALITY_MODEL "Trace" with TRACE_NODE "N1" gives QUALITY "TRACE N1". An
            // update of TRACE_NODE alone converts to nothing, because that key has no partner.
            if (model.equal(py::str(QUALITY_TRACE)) && series::has_key(op, "TRACE_NODE"))
                record["QUALITY"] = py::str(std::string(QUALITY_TRACE) + " " +
                                            utf8_of(text_form(series::item(op, "TRACE_NODE")), "TRACE_NODE"));
            else
                record["QUALITY"] = model;
        } else if (is_word(key, "DEMAND_MODEL")) {
            // Mirrors generate_v3: "FIXED" becomes "DDA" and other values become "PDA", so both
            // known words survive a round trip.
            record[target] = value.equal(py::str(V3_DEMAND_MODEL_FIXED)) ? DEMAND_MODEL_DDA : DEMAND_MODEL_PDA;
        } else {
            // Text is carried over as it stands here; the joining of words by one blank is done on
            // the way to version 3 alone.
            record[target] = value;
        }
    }
    return finish(record, v2().type_word);
}

}  // namespace nm::options
