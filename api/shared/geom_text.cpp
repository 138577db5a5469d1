/*
 * Turns host points and plain rings into the text of a polygon or line, and polygon text back into
 * numbers. Writing builds up from single coordinates to comma-joined points to the wrapped shape,
 * with an optional memo that saves rewriting points met before. Reading strips the wrapper, splits
 * on commas and blanks, and converts each token through the same strict number conversion.
 */
#include "shared/geom_text.hpp"

#include <algorithm>
#include <cctype>

#include "shared/pyutil.hpp"
#include "shared/series.hpp"
#include "shared/sqltext.hpp"

namespace nm::geom {

std::string coord_text(py::handle value) {
    PyObject* p = value.ptr();
    if (PyUnicode_Check(p)) return value.cast<std::string>();
    if (PyFloat_Check(p)) return number_text(PyFloat_AsDouble(p));
    if (PyLong_Check(p)) {
        // Makes a plain int of a subclass first, so that True is written as 1 and not as its own
        // text.
        PyObject* exact = PyNumber_Long(p);
        if (!exact) throw py::error_already_set();
        return py::str(py::reinterpret_steal<py::object>(exact)).cast<std::string>();
    }
    return number_text(series::float_of(value, "coordinate"));
}

std::string points_text(py::handle boundary, PointTexts* memo) {
    std::string text;
    for (py::handle point : boundary) {
        // Only a tuple of scalars may be remembered by its object, since a list could change
        // between two uses. A tuple that is too short is left to the checks below.
        bool fixed = memo && tuple_of_scalars(point.ptr()) && PyTuple_GET_SIZE(point.ptr()) >= 2;
        if (fixed) {
            if (const std::string* known = memo->find(point.ptr())) {
                text += *known;
                text += ',';
                continue;
            }
        }
        // A text is a sequence too: without this test "12" would pass as the point 1 2.
        if (!PySequence_Check(point.ptr()) || PyUnicode_Check(point.ptr()))
            throw_type_error("a point is a pair of coordinates");
        py::sequence pair = py::reinterpret_borrow<py::sequence>(point);
        if (py::len(pair) < 2) throw py::index_error("a point needs an x and a y");
        size_t start = text.size();
        text += coord_text(pair[0]);
        text += ' ';
        text += coord_text(pair[1]);
        // Kept without the comma, which both ways through the loop add themselves.
        if (fixed) memo->keep(point.ptr(), text.substr(start));
        text += ',';
    }
    // Drops the comma after the last point; with no points the text stays empty and the polygon
    // becomes "polygon(())".
    if (!text.empty()) text.pop_back();
    return text;
}

std::string to_postgis_polygon(py::handle boundary, PointTexts* memo) {
    return "polygon((" + points_text(boundary, memo) + "))";
}
std::string to_postgis_linestring(py::handle boundary) { return "linestring(" + points_text(boundary) + ")"; }

std::string to_postgis_polygon(const Ring& ring) {
    std::string text;
    for (const Point& p : ring) text += number_text(p.x) + " " + number_text(p.y) + ",";
    if (!text.empty()) text.pop_back();
    return "polygon((" + text + "))";
}

namespace {

// float() of the token: surrounding white space is allowed, a non-finite value is refused.
double token_number(const std::string& token) { return series::float_of(py::str(token), "coordinate"); }

// Keeps empty pieces: "a,,b" gives three, and an empty text gives one empty piece. An empty
// polygon therefore fails the token count below instead of giving an empty ring.
std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t at = text.find(sep, start);
        out.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) return out;
        start = at + 1;
    }
}

}  // namespace

Ring from_postgis_polygon(std::string_view text) {
    std::string s(text);
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    std::string_view rest(s);
    constexpr std::string_view prefix = "polygon((", suffix = "))";
    if (rest.substr(0, prefix.size()) == prefix) rest.remove_prefix(prefix.size());
    if (rest.size() >= suffix.size() && rest.substr(rest.size() - suffix.size()) == suffix)
        rest.remove_suffix(suffix.size());
    Ring ring;
    for (const std::string& piece : split(rest, ',')) {
        // Splits at every single blank, so a blank after a comma or a doubled one yields an empty
        // token, which is refused as a number. Tokens past the second, such as a height, are
        // ignored.
        std::vector<std::string> tokens = split(piece, ' ');
        if (tokens.size() < 2) throw_value_error("not a point: '" + piece + "'");
        ring.push_back({token_number(tokens[0]), token_number(tokens[1])});
    }
    return ring;
}

py::list ring_list(const Ring& ring) {
    py::list out;
    for (const Point& p : ring) out.append(py::make_tuple(p.x, p.y));
    return out;
}

}  // namespace nm::geom
