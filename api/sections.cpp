// api.sections: the type words, the section header words and the two section
// lists, bound once at load and never changed.
#include <pybind11/pybind11.h>

#include "shared/sections.hpp"

namespace py = pybind11;
namespace sec = nm::sections;

namespace {

template <size_t N>
py::list word_list(const std::array<const char*, N>& words) {
    py::list out;
    for (const char* w : words) out.append(py::str(w));
    return out;
}

}  // namespace

PYBIND11_MODULE(sections, m) {
    m.doc() = "Type words, section header words and the model-file section lists.";
    for (const auto& w : sec::kTypeWords) m.attr(w.name) = py::str(w.value);
    for (const auto& w : sec::kHeaderWords) m.attr(w.name) = py::str(w.value);
    m.attr("section_name") = word_list(sec::kSectionName);
    m.attr("section_names_for_epanetv2") = word_list(sec::kSectionNamesV2);
}
