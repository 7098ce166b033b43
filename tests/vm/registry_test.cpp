/*
 * Checks how register_module enters a module's public symbols into one shared name list that
 * find_name searches, points each public entry's link at its name-list entry, and picks the
 * procedure that start_procedure reports. The registry is global, so the fixture resets it before
 * and after every test. Entries are compared by address against the test's own arrays, so each
 * array must stay alive while the registry is asked about it.
 */
#include <gtest/gtest.h>

#include "platform/vm/symbols.h"

namespace quentar::vm {
namespace {

using namespace scope;

void routine_a(Call&) {}
void routine_b(Call&) {}

class RegistryTest : public ::testing::Test {
 protected:
  // Resetting on both sides keeps a test from seeing names left by an earlier one and from leaving
  // its own behind.
  void SetUp() override { reset_registry_for_tests(); }
  void TearDown() override { reset_registry_for_tests(); }
};

TEST_F(RegistryTest, EntersPublicNamesAndLinksEntries) {
  // A non-null link stored beforehand lets the test tell which links register_module overwrote and
  // which it left alone.
  NameListEntry placeholder{};
  SymbolEntry table[] = {
      {"MAIN", kPublic | kStart | kDefinedHere, routine_a, &placeholder},
      {"DBSKIP", kPublic, routine_b, nullptr},
      {"HIDDEN", kStatic | kInit | kExit, routine_a, &placeholder},
  };
  // Only HIDDEN, a static entry, carries kInit and kExit, yet the record still reports static
  // initialisers.
  ModuleRecord* record = register_module(table, 3, "MOD", kCodeVersion, nullptr);
  EXPECT_EQ(record->symbols.data(), table);  // the module's own table, not a copy
  EXPECT_EQ(record->file_name, "MOD");
  EXPECT_TRUE(record->has_static_initialisers);
  ASSERT_NE(find_name("MAIN"), nullptr);
  EXPECT_EQ(table[0].link, find_name("MAIN"));
  EXPECT_EQ(find_name("MAIN")->module, record);
  EXPECT_EQ(find_name("DBSKIP")->module, nullptr);  // only referred to
  EXPECT_EQ(table[2].link, &placeholder);           // not public: left as stored
  EXPECT_EQ(find_name("HIDDEN"), nullptr);
  EXPECT_EQ(find_name("main"), nullptr);            // exact, case-sensitive
  EXPECT_EQ(start_procedure(), &table[0]);
}

// __DBGENTRY in A lacks kDefinedHere, so B's defining entry replaces it and becomes its module;
// OWNED is defined in both, and the first registration keeps it.
TEST_F(RegistryTest, LaterDefinitionTakesOverOnlyWhenTheEarlierDidNotDefine) {
  SymbolEntry first[] = {{"__DBGENTRY", kPublic, routine_a, nullptr},
                         {"OWNED", kPublic | kDefinedHere, routine_a, nullptr}};
  SymbolEntry second[] = {{"__DBGENTRY", kPublic | kDefinedHere, routine_b, nullptr},
                          {"OWNED", kPublic | kDefinedHere, routine_b, nullptr}};
  register_module(first, 2, "A", kCodeVersion, nullptr);
  ModuleRecord* b = register_module(second, 2, "B", kCodeVersion, nullptr);
  EXPECT_EQ(find_name("__DBGENTRY")->symbol, &second[0]);
  EXPECT_EQ(find_name("__DBGENTRY")->module, b);
  EXPECT_EQ(find_name("OWNED")->symbol, &first[1]);
  EXPECT_EQ(first[0].link, second[0].link);  // both lead to the one name-list entry
}

// Neither entry is kDefinedHere; the later one still wins because it has a routine and the earlier
// one has none.
TEST_F(RegistryTest, NameWithoutRoutineIsTakenOverByOneWithRoutine) {
  SymbolEntry first[] = {{"F", kPublic, nullptr, nullptr}};
  SymbolEntry second[] = {{"F", kPublic, routine_b, nullptr}};
  register_module(first, 1, "A", kCodeVersion, nullptr);
  register_module(second, 1, "B", kCodeVersion, nullptr);
  EXPECT_EQ(find_name("F")->symbol, &second[0]);
}

// A kStatic entry is passed over even with kStart. After close_start_choice, a later kStart entry
// no longer changes the choice, but a defined _APPMAIN still does.
TEST_F(RegistryTest, StartProcedureRules) {
  SymbolEntry first[] = {{"STATICSTART", kPublic | kStatic | kStart, routine_a, nullptr},
                         {"REAL", kPublic | kStart, routine_a, nullptr}};
  SymbolEntry late[] = {{"LATE", kPublic | kStart, routine_b, nullptr}};
  register_module(first, 2, "A", kCodeVersion, nullptr);
  EXPECT_EQ(start_procedure(), &first[1]);  // a static start entry never is one
  close_start_choice();
  register_module(late, 1, "B", kCodeVersion, nullptr);
  EXPECT_EQ(start_procedure(), &first[1]);

  SymbolEntry app_main[] = {{"_APPMAIN", kPublic | kDefinedHere, routine_b, nullptr}};
  register_module(app_main, 1, "C", kCodeVersion, nullptr);
  EXPECT_EQ(start_procedure(), &app_main[0]);
}

// A defined public MAIN alone is not taken as the start procedure; kStart is what marks one.
TEST_F(RegistryTest, NoStartProcedureWithoutStartFlag) {
  SymbolEntry table[] = {{"MAIN", kPublic | kDefinedHere, routine_a, nullptr}};
  register_module(table, 1, "A", kCodeVersion, nullptr);
  EXPECT_EQ(start_procedure(), nullptr);
}

}  // namespace
}  // namespace quentar::vm
