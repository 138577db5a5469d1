// The simulation options, kept twice: under the version-2 keys in `options`
// (type word "option") and under the version-3 keys in `options_v3` ("option_v3"),
// with the conversion of an option update from one layout into the other.
#pragma once
#include <pybind11/pybind11.h>

#include <utility>
#include <vector>

#include "shared/kvsettings.hpp"

namespace py = pybind11;

namespace nm::options {

const kv::Settings& v2();  // options, 26 keys
const kv::Settings& v3();  // options_v3, 29 keys

// The 21 (version-2 key, version-3 key) pairs, in version-2 schema order.
const std::vector<std::pair<const char*, const char*>>& key_pairs();

// Words the conversion looks at.
inline constexpr const char* QUALITY_TRACE = "TRACE";
inline constexpr const char* DEMAND_MODEL_DDA = "DDA";
inline constexpr const char* DEMAND_MODEL_PDA = "PDA";
inline constexpr const char* V3_DEMAND_MODEL_FIXED = "FIXED";
inline constexpr const char* V3_DEMAND_MODEL_POWER = "POWER";

// The first operation of `cs` as a version-3 option update: `cs` itself when
// it is typed "option_v3" already, an empty change set when nothing converts,
// else a new change set of the one converted record. Reads no database.
py::object generate_v3(py::handle cs);
// The mirror: version-3 operation in, version-2 record out; `cs` itself when typed "option".
py::object generate_v2(py::handle cs);

}  // namespace nm::options
