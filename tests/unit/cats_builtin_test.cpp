// The built-in cats as a data table: it reads through the strict record reader and gives the
// very records the program had in code before (builtin_cats_reference.h), field by field.
#include <gtest/gtest.h>

#include <variant>

#include "builtin_cats_reference.h"
#include "cats/cat_skin_fields.h"
#include "cats/cats.h"

using namespace pimbrel;

TEST(BuiltinCats, TheTableReadsAndEqualsTheRecordsItReplaced) {
  auto read = cats::read_builtin_cats(cats::builtin_cats_table());
  ASSERT_TRUE(read.has_value()) << read.error();
  const auto want = builtin_reference::cats();
  ASSERT_EQ(read->size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    const cats::CatSkinConfig& got = (*read)[i];
    SCOPED_TRACE(want[i].id);
    EXPECT_EQ(got.id, cats::builtin_cat_ids[i]);
    for (const auto& field : cats::fields::table)
      std::visit([&](auto member) { EXPECT_TRUE(got.*member == want[i].*member) << field.key; }, field.member);
    EXPECT_EQ(got, want[i]);
  }
  EXPECT_EQ(cats::builtin_cats(), want) << "the copy the program hands out";
}

TEST(BuiltinCats, AFaultyTableIsRefusedWithItsPlace) {
  struct Case {
    const char* name;
    const char* table;
    const char* says;
  };
  const Case cases[] = {
      {"repeated_key", R"([{"id":"a","name":"A","furColor":"#fff","id":"b"}])", "duplicate field `id` at line 1 column"},
      {"missing_fur", "[\n  {\"id\":\"a\",\"name\":\"A\"}\n]", "missing field `furColor` at line 2"},
      {"wrong_type", R"([{"id":"a","name":"A","furColor":"#fff","tailFluffy":"yes"}])", "invalid type: string \"yes\", expected a boolean"},
      {"not_a_list", R"({"id":"a"})", "invalid type: expected a sequence"},
      {"trailing_text", R"([] x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = cats::read_builtin_cats(c.table);
    ASSERT_FALSE(read.has_value());
    EXPECT_NE(read.error().find(c.says), std::string::npos) << read.error();
  }
}
