// The table engine remembers the last alias text looked up and the current area's table; every
// open and close between two uses must be seen all the same.
#include "platform/operations.h"
#include "tests/tables/table_fixture.h"

namespace quentar::tables::testing {
namespace {

TableBuilder one_record(const char* name) {
  TableBuilder table(0x03, {{"NAME", 'C', 5, 0}});
  table.add(' ', {name});
  return table;
}

TEST_F(TablesTest, SelectionsByAliasAndTheCurrentTableFollowEveryOpenAndClose) {
  put(one_record("a"), "k205");
  put(one_record("b"), "k206");
  const auto select = [this](vm::Value area) { call(ops::dbselectarea, {std::move(area)}); };

  ASSERT_TRUE(use("k205"));
  select(vm::Value::string("vd"));
  EXPECT_EQ(tables::current_area(), 1);
  EXPECT_FALSE(eof());
  EXPECT_EQ(recno(), 1u);

  call(ops::dbclosearea);  // the area is empty now: at end of table, record 0
  EXPECT_TRUE(eof());
  EXPECT_EQ(recno(), 0u);
  select(vm::Value::string("vd"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, "Alias does not exist");

  select(vm::Value::integer(3));  // "vd" bound again, in another area
  ASSERT_TRUE(use("k206"));
  select(vm::Value::integer(1));
  select(vm::Value::string("vd"));
  EXPECT_EQ(tables::current_area(), 3);
  ASSERT_NE(tables::table_in(), nullptr);
  EXPECT_EQ(tables::table_in()->file_name(), "k206.dbf");
  select(vm::Value::string("VD"));  // another text for the same alias
  EXPECT_EQ(tables::current_area(), 3);
  EXPECT_EQ(tables::table_in(1), nullptr);
  EXPECT_EQ(errors.size(), 1u);
}

}  // namespace
}  // namespace quentar::tables::testing
