// The row form of the model-file lines that fill the element tables: what a
// JUNCTIONS, RESERVOIRS, TANKS, PIPES, PUMPS, VALVES, DEMANDS, COORDINATES,
// VERTICES, PATTERNS or CURVES line stores, as rows of typed values. One parser serves both uses:
// the line readers of the element modules write the rows as their SQL text,
// the import loads them in bulk.
#pragma once
#include <pybind11/pybind11.h>

#include <string>
#include <string_view>
#include <vector>

namespace nm::import {

// A table the rows go to, with every column a row of it may carry, in order.
struct Table {
    const char* name;
    std::vector<const char*> columns;
    int index;  // position in bulk_tables()
};
// Every table that rows go to.
const std::vector<const Table*>& bulk_tables();

struct Value {
    enum Kind { Text, Number, Null, Point } kind;
    std::string text;  // the text; a number's number text; a point's well-known text
};

// One row; its values stand for the table's first columns (the rest stay null).
struct Row {
    const Table* table;
    std::vector<Value> values;
};
using Rows = std::vector<Row>;

// The rows of one data line. Each raises what the line reader raises for a
// malformed line (the host's IndexError or ValueError).
void junction_rows(std::string_view line, bool demand_outside, Rows& out);
void reservoir_rows(std::string_view line, Rows& out);
void tank_rows(std::string_view line, Rows& out);
void pipe_rows(std::string_view line, Rows& out);
void pump_rows(std::string_view line, Rows& out);
void valve_rows(std::string_view line, Rows& out);
void demand_rows(std::string_view line, Rows& out);
void coord_rows(std::string_view line, Rows& out);
void vertex_rows(std::string_view line, Rows& out);
// A PATTERNS data line: every factor (fixed), or every other token from the
// second (variable: value and time pairs).
void pattern_rows(std::string_view line, bool fixed, Rows& out);
void curve_rows(std::string_view line, Rows& out);
// The registry rows of a pattern and of a curve of `type`.
void pattern_registry_row(const std::string& id, Rows& out);
void curve_registry_row(const std::string& id, const std::string& type, Rows& out);

// What a line reader returns: the SQL text of the rows of `line` (text, else
// the host's TypeError naming "line").
std::string line_sql(pybind11::handle line, void (*rows)(std::string_view, Rows&));

// The rows as SQL: one insert statement per row, in order, with the columns it carries.
std::string rows_sql(const Rows& rows);
// A row as one line of COPY text (every column of its table; a line feed at the end).
void append_copy_line(const Row& row, std::string& out);

}  // namespace nm::import
