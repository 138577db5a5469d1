// Reads a version-2 model file into the network model, converting every
// value to internal units. Unknown sections, ";" comments and keys with
// empty values are tolerated; anything that cannot be understood where a
// value is required throws InputError, whose text names the section, the
// line and its words ('[TIMES] line 12: "Start ClockTime 25:00": bad clock
// time') or the element.
#pragma once

#include <stdexcept>
#include <string>

#include "network.hpp"

namespace tk {

struct InputError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Network read_model(const std::string& path);
Network read_model_text(const std::string& text);

// A time of [TIMES] or of a control: "24:00", "1:30:15", "0", "2.5" (hours),
// "2 HOURS", "90 MIN", "6 AM", "12 pm", "0 am" (hours 0 and 12 of a 12-hour
// clock are the same; 13 and above are refused). Returns seconds; throws
// InputError.
long parse_time(const std::string& value, const std::string& unit = "");

}  // namespace tk
