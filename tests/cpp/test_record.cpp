// The element-record engine on a kind of its own: statements, records and line tokens.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include "shared/lines.hpp"
#include "shared/record.hpp"

namespace py = pybind11;
namespace rec = nm::record;

namespace {

// The expectations below show where the forms end up: the Coord values appear in as_dict but in
// none of the statements, and links in neither.
const rec::Kind kGauge{"gauge", "gauges", "_node",
                       {{"id", rec::Form::Text},
                        {"x", rec::Form::Coord},
                        {"y", rec::Form::Coord},
                        {"level", rec::Form::Float},
                        {"note", rec::Form::OptText},
                        {"links", rec::Form::Links}}};

const rec::Kind kDuct{"duct", "ducts", "_link", {{"id", rec::Form::Text}, {"width", rec::Form::Float}}};

}  // namespace

TEST(RecordEngine, StatementsAndRecordsOfAKind) {
    py::scoped_interpreter host;
    py::dict in;
    // The quote has to come out doubled in SQL, as 'G''1', and unchanged in as_dict.
    in["id"] = "G'1";
    // Input types are mixed on purpose: the int 1 becomes 1.0, the text "2.5" becomes 2.5, and the
    // missing note becomes null in SQL and None in as_dict.
    in["x"] = 1;
    in["y"] = "2.5";
    in["level"] = 10;
    in["links"] = py::list();
    rec::Record r = rec::make_record(kGauge, in);
    EXPECT_EQ(rec::registry_insert_sql(r), "insert into _node (id, type) values ('G''1', 'gauge');");
    EXPECT_EQ(rec::table_insert_sql(r), "insert into gauges (id, level, note) values ('G''1', 10.0, null);");
    // id only picks the row and is not set, in line with its readonly mark in the schema.
    EXPECT_EQ(rec::table_update_sql(r), "update gauges set level = 10.0, note = null where id = 'G''1';");
    EXPECT_EQ(rec::table_delete_sql(r), "delete from gauges where id = 'G''1';");
    EXPECT_EQ(rec::registry_delete_sql(r), "delete from _node where id = 'G''1';");
    EXPECT_EQ(py::repr(r.as_dict()).cast<std::string>(),
              "{'type': 'gauge', 'id': \"G'1\", 'x': 1.0, 'y': 2.5, 'level': 10.0, 'note': None}");
    EXPECT_DOUBLE_EQ(r.y(), 2.5);
    EXPECT_TRUE(kGauge.is_node());
    EXPECT_FALSE(kDuct.is_node());
    EXPECT_EQ(py::repr(rec::schema(kDuct)).cast<std::string>(),
              "{'id': {'type': 'str', 'optional': False, 'readonly': True}, "
              "'width': {'type': 'float', 'optional': False, 'readonly': False}}");

    in["note"] = py::none();
    in["level"] = py::none();
    EXPECT_THROW(rec::make_record(kGauge, in), py::error_already_set);
    in.attr("pop")("x");
    EXPECT_THROW(rec::make_record(kGauge, in), py::error_already_set);

    // Blanks and the tab separate tokens and the comment is dropped, leaving D1 and 4.
    auto t = rec::value_tokens(py::str("  D1\t 4 ;wide duct"));
    ASSERT_EQ(t.size(), 2u);
    EXPECT_EQ(rec::number_token_sql(nm::token_at(t, 1, "duct", "width")), "4.0");
    try {
        // With two tokens the last valid index is 1; the kind and field names passed in serve to
        // word the error.
        nm::token_at(t, 2, "duct", "note");
        FAIL() << "read past the line";
    } catch (py::index_error& e) {
        EXPECT_STREQ(e.what(), "a duct line has no note (list index out of range)");
    }
    // Values go in as finished SQL text, so the caller supplies the quotes round D1.
    EXPECT_EQ(rec::insert_sql("ducts", {"id", "width"}, {"'D1'", "4.0"}),
              "insert into ducts (id, width) values ('D1', 4.0);");
}
