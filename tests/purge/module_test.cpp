// The module's symbol table, its registration and its line map.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/vm/executor.h"
#include "platform/vm/symbols.h"
#include "purge/quentar.h"

namespace quentar::purge {
namespace {

using namespace vm::scope;

// The table must hold exactly kSymbolCount entries in this order; the check covers each entry's
// name, its scope flags as given here, and whether it has a routine. WF and VD are the two entries
// expected to have no routine.
TEST(ModuleSymbolTable, EntriesInTheirPositionsWithTheirNamesAndFlags) {
  struct Expected {
    const char* name;
    std::uint16_t flags;
    bool has_routine;
  } expected[kSymbolCount] = {
      {"MAIN", 0x0205, true},          {"SET", 0x0001, true},        {"__SETCENTURY", 0x0001, true},
      {"SCROLL", 0x0001, true},        {"SETPOS", 0x0001, true},     {"DEVPOS", 0x0001, true},
      {"DEVOUT", 0x0001, true},        {"DBSELECTAREA", 0x0001, true}, {"DBUSEAREA", 0x0001, true},
      {"WF", 0x0001, false},           {"DBGOTOP", 0x0001, true},    {"EOF", 0x0001, true},
      {"STR", 0x0001, true},           {"RECNO", 0x0001, true},      {"DBDELETE", 0x0001, true},
      {"DBSKIP", 0x0001, true},        {"__DBPACK", 0x0001, true},   {"VD", 0x0001, false},
      {"DBCLOSEAREA", 0x0001, true},   {"__DBGENTRY", 0x0001, true}, {"(_INITLINES)", 0x001A, true},
  };
  const auto table = symbol_table();
  ASSERT_EQ(table.size(), kSymbolCount);
  for (std::size_t i = 0; i < kSymbolCount; ++i) {
    EXPECT_STREQ(table[i].name, expected[i].name) << i;
    EXPECT_EQ(table[i].scope, expected[i].flags) << i;
    // Only whether the routine pointer is null is checked, not which routine it is.
    EXPECT_EQ(table[i].routine != nullptr, expected[i].has_routine) << i;
  }
}

// QUENTAR must have registered itself before the test runs: it must be first in the module list,
// it must have no namespaces or globals, and each public entry must be linked to what a lookup by
// its name returns.
TEST(ModuleRegistration, RegisteredFirstWithItsOwnTableAndLinks) {
  // The registration routine ran before main(): QUENTAR is the first module.
  ASSERT_NE(module_record(), nullptr);
  ASSERT_FALSE(vm::modules().empty());
  EXPECT_EQ(&vm::modules().front(), module_record());
  EXPECT_EQ(module_record()->file_name, "QUENTAR");
  EXPECT_EQ(module_record()->namespaces, nullptr);
  EXPECT_EQ(module_record()->globals, nullptr);
  EXPECT_EQ(symbols_in_use().data(), symbol_table().data());  // never a copy
  // Every entry before kInitLines must link to the same record that a global lookup by its name
  // finds.
  for (std::size_t i = 0; i < kInitLines; ++i) {
    EXPECT_EQ(symbol_table()[i].link, vm::find_name(symbol_table()[i].name)) << i;
  }
  // The init-lines entry is not public, so it has no name record to link to; the shared
  // placeholder stands in for it, and that placeholder belongs to this module.
  EXPECT_EQ(symbol_table()[kInitLines].link, &placeholder());
  EXPECT_EQ(placeholder().module, module_record());
  EXPECT_EQ(vm::find_name("MAIN")->module, module_record());
  EXPECT_EQ(vm::find_name("(_INITLINES)"), nullptr);  // not public: cannot be found by name
  // Execution starts at the MAIN entry of this table.
  EXPECT_EQ(vm::start_procedure(), &symbol_table()[kMain]);
}

TEST(LineMap, OneElementForQuentarMarkingExactlyTheStatementLines) {
  // Calling the init-lines routine with no arguments returns the line map, an array holding one
  // entry per module.
  const vm::Value map = vm::call_symbol(symbol_table()[kInitLines], {});
  ASSERT_EQ(map.kind(), vm::Value::Kind::Array);
  ASSERT_EQ(map.as_array().size(), 1u);
  const vm::Array& entry = map.as_array()[0].as_array();
  ASSERT_EQ(entry.size(), 3u);
  EXPECT_EQ(entry[0].as_string(), "QUENTAR");
  // The second item of the entry must be the integer zero.
  EXPECT_EQ(entry[1].as_integer(), 0);
  EXPECT_EQ(entry[2].as_string(), std::string("\x20\xBF\x5A\x5F\xFF\xED\xFE\xDB\x05", 9));

  std::vector<int> marked;
  const std::string& bits = entry[2].as_string();
  for (int line = 0; line < 72; ++line) {
    if ((static_cast<unsigned char>(bits[line / 8]) >> (line % 8)) & 1) marked.push_back(line);
  }
  const std::vector<int> statement_lines = {5,  8,  9,  10, 11, 12, 13, 15, 17, 19, 20, 22,
                                            24, 25, 26, 27, 28, 30, 32, 33, 34, 35, 36, 37,
                                            38, 39, 40, 42, 43, 45, 46, 47, 49, 50, 51, 52,
                                            53, 54, 55, 56, 57, 59, 60, 62, 63, 64, 66};
  // Both lists are in ascending order, so this one comparison catches a missing mark, an extra
  // mark and a shifted mark.
  EXPECT_EQ(marked, statement_lines);
}

}  // namespace
}  // namespace quentar::purge
