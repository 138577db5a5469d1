// The shared vocabulary: the type words that name every record and change
// kind, the model-file section header words, and the two ordered header lists
// that export and import walk. Fixed at compile time; `api.sections` binds the
// same values for the host.
#pragma once
#include <array>
#include <string_view>

namespace nm::sections {

// Pairs a constant's identifier with its text. Both fields point at string literals, so a copy
// costs two pointers and nothing is owned or freed. series::Word has the same two fields but is a
// separate type: a sections::Word does not convert to it on its own.
struct Word {
    const char* name;   // the constant's identifier in api.sections
    const char* value;  // the word itself
};

// Type words, in registry order.
inline constexpr const char* TYPE_TITLE = "title";
// Type words are lower case and header words upper case. The TYPE_ prefix lets both sets share
// this namespace: TYPE_STATUS is "status", STATUS is "STATUS".
inline constexpr const char* TYPE_JUNCTION = "junction";
inline constexpr const char* TYPE_RESERVOIR = "reservoir";
inline constexpr const char* TYPE_TANK = "tank";
inline constexpr const char* TYPE_PIPE = "pipe";
inline constexpr const char* TYPE_PUMP = "pump";
inline constexpr const char* TYPE_VALVE = "valve";
inline constexpr const char* TYPE_TAG = "tag";
inline constexpr const char* TYPE_DEMAND = "demand";
inline constexpr const char* TYPE_STATUS = "status";
inline constexpr const char* TYPE_PATTERN = "pattern";
inline constexpr const char* TYPE_CURVE = "curve";
inline constexpr const char* TYPE_CONTROL = "control";
inline constexpr const char* TYPE_RULE = "rule";
inline constexpr const char* TYPE_ENERGY = "energy";
// Finer than the file's sections: pump_energy has a type word but no header word of its own, and
// the same holds for pipe_reaction and tank_reaction below.
inline constexpr const char* TYPE_PUMP_ENERGY = "pump_energy";
inline constexpr const char* TYPE_EMITTER = "emitter";
inline constexpr const char* TYPE_QUALITY = "quality";
inline constexpr const char* TYPE_SOURCE = "source";
inline constexpr const char* TYPE_REACTION = "reaction";
inline constexpr const char* TYPE_PIPE_REACTION = "pipe_reaction";
inline constexpr const char* TYPE_TANK_REACTION = "tank_reaction";
inline constexpr const char* TYPE_MIXING = "mixing";
inline constexpr const char* TYPE_TIME = "time";
inline constexpr const char* TYPE_REPORT = "report";
// options::v2() spells this word again as its own literal, and options::v3() does so for
// "option_v3". generate_v2 and generate_v3 compare an operation's "type" with those literals, so a
// change here must be made there too.
inline constexpr const char* TYPE_OPTION = "option";
inline constexpr const char* TYPE_OPTION_V3 = "option_v3";
inline constexpr const char* TYPE_COORDINATE = "coordinate";
inline constexpr const char* TYPE_VERTEX = "vertex";
inline constexpr const char* TYPE_LABEL = "label";
inline constexpr const char* TYPE_BACKDROP = "backdrop";
inline constexpr const char* TYPE_END = "end";
// From here to virtual_district, region is the one type word whose upper-case form is also a
// header word; the others have no entry in kHeaderWords.
inline constexpr const char* TYPE_SCADA_DEVICE = "scada_device";
inline constexpr const char* TYPE_SCADA_DEVICE_DATA = "scada_device_data";
inline constexpr const char* TYPE_SCADA_ELEMENT = "scada_element";
inline constexpr const char* TYPE_REGION = "region";
inline constexpr const char* TYPE_DISTRICT_METERING_AREA = "district_metering_area";
inline constexpr const char* TYPE_SERVICE_AREA = "service_area";
inline constexpr const char* TYPE_VIRTUAL_DISTRICT = "virtual_district";

// #id turns the argument into text before it is expanded, while the plain id yields the constant's
// value: NM_TYPE_WORD(TYPE_TANK) becomes Word{"TYPE_TANK", "tank"}. The identifier is typed once,
// so name and value cannot drift apart.
#define NM_TYPE_WORD(id) Word{#id, id}
// The size is written by hand. More than 39 entries fail to compile, but fewer are accepted and
// the tail is filled with Words whose pointers are null, so list and count must change together.
inline constexpr std::array<Word, 39> kTypeWords = {
    NM_TYPE_WORD(TYPE_TITLE),         NM_TYPE_WORD(TYPE_JUNCTION),
    NM_TYPE_WORD(TYPE_RESERVOIR),     NM_TYPE_WORD(TYPE_TANK),
    NM_TYPE_WORD(TYPE_PIPE),          NM_TYPE_WORD(TYPE_PUMP),
    NM_TYPE_WORD(TYPE_VALVE),         NM_TYPE_WORD(TYPE_TAG),
    NM_TYPE_WORD(TYPE_DEMAND),        NM_TYPE_WORD(TYPE_STATUS),
    NM_TYPE_WORD(TYPE_PATTERN),       NM_TYPE_WORD(TYPE_CURVE),
    NM_TYPE_WORD(TYPE_CONTROL),       NM_TYPE_WORD(TYPE_RULE),
    NM_TYPE_WORD(TYPE_ENERGY),        NM_TYPE_WORD(TYPE_PUMP_ENERGY),
    NM_TYPE_WORD(TYPE_EMITTER),       NM_TYPE_WORD(TYPE_QUALITY),
    NM_TYPE_WORD(TYPE_SOURCE),        NM_TYPE_WORD(TYPE_REACTION),
    NM_TYPE_WORD(TYPE_PIPE_REACTION), NM_TYPE_WORD(TYPE_TANK_REACTION),
    NM_TYPE_WORD(TYPE_MIXING),        NM_TYPE_WORD(TYPE_TIME),
    NM_TYPE_WORD(TYPE_REPORT),        NM_TYPE_WORD(TYPE_OPTION),
    NM_TYPE_WORD(TYPE_OPTION_V3),     NM_TYPE_WORD(TYPE_COORDINATE),
    NM_TYPE_WORD(TYPE_VERTEX),        NM_TYPE_WORD(TYPE_LABEL),
    NM_TYPE_WORD(TYPE_BACKDROP),      NM_TYPE_WORD(TYPE_END),
    NM_TYPE_WORD(TYPE_SCADA_DEVICE),  NM_TYPE_WORD(TYPE_SCADA_DEVICE_DATA),
    NM_TYPE_WORD(TYPE_SCADA_ELEMENT), NM_TYPE_WORD(TYPE_REGION),
    NM_TYPE_WORD(TYPE_DISTRICT_METERING_AREA), NM_TYPE_WORD(TYPE_SERVICE_AREA),
    NM_TYPE_WORD(TYPE_VIRTUAL_DISTRICT),
};
#undef NM_TYPE_WORD

// Section header words, in file order. Each constant holds its own name, but
// for REGION_NODES, whose section is headed "DATA_NODE_OF_REGION".
inline constexpr const char* TITLE = "TITLE";
// These are pointers, so == between two of them compares addresses, not letters. Wrap one side in
// a std::string_view, as kSectionNamesV2 does, before testing for a header.
inline constexpr const char* JUNCTIONS = "JUNCTIONS";
inline constexpr const char* RESERVOIRS = "RESERVOIRS";
inline constexpr const char* TANKS = "TANKS";
inline constexpr const char* PIPES = "PIPES";
inline constexpr const char* PUMPS = "PUMPS";
inline constexpr const char* VALVES = "VALVES";
inline constexpr const char* TAGS = "TAGS";
inline constexpr const char* DEMANDS = "DEMANDS";
inline constexpr const char* STATUS = "STATUS";
inline constexpr const char* PATTERNS = "PATTERNS";
inline constexpr const char* CURVES = "CURVES";
inline constexpr const char* CONTROLS = "CONTROLS";
inline constexpr const char* RULES = "RULES";
inline constexpr const char* ENERGY = "ENERGY";
inline constexpr const char* EMITTERS = "EMITTERS";
inline constexpr const char* QUALITY = "QUALITY";
inline constexpr const char* SOURCES = "SOURCES";
inline constexpr const char* REACTIONS = "REACTIONS";
inline constexpr const char* MIXING = "MIXING";
inline constexpr const char* TIMES = "TIMES";
inline constexpr const char* REPORT = "REPORT";
inline constexpr const char* OPTIONS = "OPTIONS";
inline constexpr const char* COORDINATES = "COORDINATES";
inline constexpr const char* VERTICES = "VERTICES";
// REGION, BOUND and REGION_NODES stand together in the order and are the three that
// kSectionNamesV2 leaves out. That filter names the constants, so a changed value here stays
// excluded without another edit.
inline constexpr const char* REGION = "REGION";
inline constexpr const char* BOUND = "BOUND";
inline constexpr const char* REGION_NODES = "DATA_NODE_OF_REGION";
inline constexpr const char* LABELS = "LABELS";
inline constexpr const char* BACKDROP = "BACKDROP";
// Closes the order: index 30 in kSectionName, index 27 in kSectionNamesV2.
inline constexpr const char* END = "END";

// Same scheme as the type words. For REGION_NODES the two halves differ: Word{"REGION_NODES",
// "DATA_NODE_OF_REGION"}.
#define NM_HEADER_WORD(id) Word{#id, id}
// File order is set here: both section lists below are computed from this table, so moving an
// entry moves the section in each of them.
inline constexpr std::array<Word, 31> kHeaderWords = {
    NM_HEADER_WORD(TITLE),       NM_HEADER_WORD(JUNCTIONS), NM_HEADER_WORD(RESERVOIRS),
    NM_HEADER_WORD(TANKS),       NM_HEADER_WORD(PIPES),     NM_HEADER_WORD(PUMPS),
    NM_HEADER_WORD(VALVES),      NM_HEADER_WORD(TAGS),      NM_HEADER_WORD(DEMANDS),
    NM_HEADER_WORD(STATUS),      NM_HEADER_WORD(PATTERNS),  NM_HEADER_WORD(CURVES),
    NM_HEADER_WORD(CONTROLS),    NM_HEADER_WORD(RULES),     NM_HEADER_WORD(ENERGY),
    NM_HEADER_WORD(EMITTERS),    NM_HEADER_WORD(QUALITY),   NM_HEADER_WORD(SOURCES),
    NM_HEADER_WORD(REACTIONS),   NM_HEADER_WORD(MIXING),    NM_HEADER_WORD(TIMES),
    NM_HEADER_WORD(REPORT),      NM_HEADER_WORD(OPTIONS),   NM_HEADER_WORD(COORDINATES),
    NM_HEADER_WORD(VERTICES),    NM_HEADER_WORD(REGION),    NM_HEADER_WORD(BOUND),
    NM_HEADER_WORD(REGION_NODES), NM_HEADER_WORD(LABELS),   NM_HEADER_WORD(BACKDROP),
    NM_HEADER_WORD(END),
};
#undef NM_HEADER_WORD

// The model file's sections in file order (every header word).
inline constexpr std::array<const char*, 31> kSectionName = [] {
    std::array<const char*, 31> out{};
    // Takes the value, not the name, so slot 27 holds "DATA_NODE_OF_REGION". The loop is bounded
    // by the output's size; were that larger than kHeaderWords, the read past its end would fail
    // in constant evaluation and stop the build.
    for (size_t i = 0; i < out.size(); ++i) out[i] = kHeaderWords[i].value;
    return out;
}();

// A version-2 file: the same order without the three region sections.
inline constexpr std::array<const char*, 28> kSectionNamesV2 = [] {
    std::array<const char*, 28> out{};
    // Counts the words kept, apart from the loop's own position, so later sections close the gap:
    // LABELS moves from index 28 to 25.
    size_t n = 0;
    for (const char* w : kSectionName) {
        std::string_view v(w);
        // The string_view makes != compare characters. Keeping more than 28 words would write past
        // the array, which constant evaluation rejects; keeping fewer would leave null pointers at
        // the tail.
        if (v != REGION && v != BOUND && v != REGION_NODES) out[n++] = w;
    }
    return out;
}();

}  // namespace nm::sections
