// The hook under the executor: its call stack, the hand-over of line maps, the valid stop lines of
// QUENTAR's map, and how the screen shows values.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/console/console.h"
#include "platform/debugger/debugger.h"
#include "platform/debugger/stop_screen.h"
#include "platform/operations.h"
#include "platform/settings/settings.h"
#include "platform/vm/body_builder.h"
#include "platform/vm/executor.h"
#include "purge/quentar.h"
#include "tests/support/process.h"

namespace quentar::debugger {
namespace {

using vm::scope::kPublic;

// A test module: procedures whose bodies the tests build, and SNAP, which keeps the hook's stack.
constexpr std::size_t kOuter = 0, kInner = 1, kPlain = 2, kSnap = 3, kInitLinesB = 4, kLines = 5;
// kCount sizes both the bodies array and the symbol table, and each BodyBuilder gets it, so a
// pushed symbol index such as kInner or kSnap selects the matching test_table entry.
constexpr std::size_t kCount = 6;
// Each test fills these bodies before calling; run_body<I> reads bodies[I] at call time, so a
// symbol whose body was never built runs an empty OwnedBody.
vm::OwnedBody bodies[kCount];
// Declared ahead so run_body can hand the table to the executor, which resolves the symbol indexes
// pushed by a body against it.
extern vm::SymbolEntry test_table[kCount];
// One instantiation per index gives each table entry its own plain function pointer while sharing
// one body runner.
template <std::size_t I>
void run_body(vm::Call& call) {
  vm::execute(call, bodies[I].view(), test_table);
}
// One copy of the hook's call stack per SNAP call, in call order; SetUp clears it.
std::vector<std::vector<StackEntry>> snapshots;
// vm::procline(1) at each SNAP call, the line of the procedure one level above SNAP, whether or
// not that procedure announced a module.
std::vector<std::uint16_t> caller_lines;
void snap(vm::Call&) {
  snapshots.push_back(call_stack());
  caller_lines.push_back(vm::procline(1));
}
// Entries 4 and 5 run identical map bodies; only the name "(_INITLINES_B)" begins like
// "(_INITLINES", so the map test can show that the name alone decides whether a map is taken.
vm::SymbolEntry test_table[kCount] = {
    {"OUTER", kPublic, run_body<kOuter>, nullptr},
    {"INNER", kPublic, run_body<kInner>, nullptr},
    {"PLAIN", kPublic, run_body<kPlain>, nullptr},
    {"SNAP", kPublic, snap, nullptr},
    {"(_INITLINES_B)", 0, run_body<kInitLinesB>, nullptr},
    {"LINES", 0, run_body<kLines>, nullptr},
};

class HookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test starts from a fresh executor, no line maps or stack (run_ends), default settings
    // and an off-screen 25x80 console.
    vm::reset_executor_for_tests();
    run_ends();
    settings::reset_defaults(true);
    console::open_offscreen(25, 80);
    // Saved so TearDown can go back once the test has worked inside the temporary folder.
    saved_folder_ = std::filesystem::current_path();
    std::filesystem::current_path(folder_.path());  // no "init.cld" here
    // Arming runs after the switch into the empty folder, with no arguments and a NIL value, as
    // the hook's entry routine.
    vm::Call arm{{}, vm::Value()};
    ops::dbgentry(arm);
    // Announced lines are recorded from here on; TearDown switches recording off again.
    record_lines(true);
    snapshots.clear();
    caller_lines.clear();
  }
  void TearDown() override {
    // Ends the run so maps and stack do not leak into the next test.
    run_ends();
    record_lines(false);
    std::filesystem::current_path(saved_folder_);
  }

  testing::TempFolder folder_;
  std::filesystem::path saved_folder_;
};

TEST_F(HookTest, StackHoldsTheCallsThatAnnounceAModuleAndOffsetsCountFromTheCallersBaseLine) {
  // OUTER has one local, named "A" by local_name; the stack entry carries that name, checked
  // against outer_locals below.
  vm::BodyBuilder outer(kCount, 1);
  outer.module("T:OUTER").base_line(5).local_name(1, "A").push_integer(7).pop_local(1);
  outer.line(8).push_symbol(kInner).call(0);
  outer.line(9).push_symbol(kSnap).call(0);
  outer.end_proc();
  vm::BodyBuilder inner(kCount, 0);
  inner.module("lib/T:INNER").base_line(100).line(101).push_symbol(kSnap).call(0);
  inner.push_symbol(kPlain).call(0).line(102).end_proc();
  // Without module() the body stays off the hook's stack, so SNAP inside PLAIN still sees only
  // OUTER and INNER.
  vm::BodyBuilder plain(kCount, 0);  // announces no module: its lines never reach the hook
  plain.base_line(200).line(201).push_symbol(kSnap).call(0).end_proc();
  bodies[kOuter] = outer.finish();
  bodies[kInner] = inner.finish();
  bodies[kPlain] = plain.finish();

  // Base lines are announced too: OUTER gives 5, then 8; INNER gives 100, 101 and 102; PLAIN's 200
  // and 201 never appear; back in OUTER, 9.
  vm::call_symbol(test_table[kOuter], {});

  EXPECT_EQ(recorded_lines(), (std::vector<std::uint16_t>{5, 8, 100, 101, 102, 9}));
  ASSERT_EQ(snapshots.size(), 3u);
  const std::vector<std::pair<std::uint16_t, std::string>> outer_locals{{1, "A"}};
  // SNAP itself announces no module, so it never appears in its own snapshot.
  for (std::size_t i : {0, 1}) {  // inside INNER, and inside PLAIN called from INNER
    ASSERT_EQ(snapshots[i].size(), 2u) << i;
    EXPECT_EQ(snapshots[i][0].module, "T");
    EXPECT_EQ(snapshots[i][0].procedure, "OUTER");
    EXPECT_EQ(snapshots[i][0].line, 8);
    EXPECT_EQ(snapshots[i][0].locals, outer_locals);
    EXPECT_EQ(snapshots[i][1].module, "T");  // folder part dropped
    EXPECT_EQ(snapshots[i][1].procedure, "INNER");
    EXPECT_EQ(snapshots[i][1].line, 101);
  }
  EXPECT_EQ(caller_lines[1], 201);  // PLAIN still records its own line
  ASSERT_EQ(snapshots[2].size(), 1u);
  EXPECT_EQ(snapshots[2][0].line, 9);
  EXPECT_EQ(caller_lines[2], 9);  // 5 + 4, not 200 + 4
  EXPECT_TRUE(call_stack().empty());
}

TEST_F(HookTest, MapsAreTakenOnlyFromAProcedureWhoseNameBeginsWithInitLines) {
  // The body returns an array holding one entry of path, first line and bitmap string, the shape
  // the hook hands to its line maps.
  auto map_body = [](const char* module) {
    vm::BodyBuilder b(kCount, 0);
    b.module(module).push_string("src/LIB.prg").push_integer(8).push_string("\x03").array(3).array(1);
    return b.return_value().finish();
  };
  bodies[kInitLinesB] = map_body("LIB");
  bodies[kLines] = map_body("LIB2");
  // LINES returns the same map, but its name lacks the prefix, so nothing is kept.
  vm::call_symbol(test_table[kLines], {});
  EXPECT_TRUE(line_maps().empty());
  vm::call_symbol(test_table[kInitLinesB], {});
  ASSERT_EQ(line_maps().size(), 1u);
  // The map's module comes from the returned path with its folder dropped, not from the module the
  // body announced.
  EXPECT_EQ(line_maps()[0].module, "LIB.prg");
  EXPECT_EQ(line_maps()[0].first_line, 8);
  EXPECT_TRUE(valid_stop_line("lib.PRG", 9));
  EXPECT_TRUE(call_stack().empty());
}

TEST_F(HookTest, QuentarsMapDecidesTheValidStopLines) {
  // The map comes from the purge module's own line-map procedure, called directly without running
  // MAIN.
  vm::call_symbol(purge::symbol_table()[purge::kInitLines], {});
  ASSERT_EQ(line_maps().size(), 1u);
  EXPECT_EQ(line_maps()[0].module, "QUENTAR");
  EXPECT_EQ(line_maps()[0].first_line, 0);
  EXPECT_EQ(line_maps()[0].bitmap, std::string("\x20\xBF\x5A\x5F\xFF\xED\xFE\xDB\x05", 9));
  EXPECT_TRUE(recorded_lines().empty());  // (_INITLINES) announces no line

  // Module names compare without case but as whole names, so "QUENTAR.PRG" and "" never match;
  // 65535 and 100 lie outside the marked lines.
  struct Case {
    const char* module;
    std::uint16_t line;
    bool valid;
  } cases[] = {
      {"QUENTAR", 40, true},  {"QUENTAR", 41, false}, {"QUENTAR", 66, true},
      {"QUENTAR", 67, false}, {"QUENTAR", 100, false}, {"quentar", 40, true},
      {"Quentar", 57, true},  {"QUENTAR", 5, true},   {"QUENTAR", 4, false},
      {"QUENTAR", 0, false},  {"QUENTAR", 65535, false}, {"QUENTAR.PRG", 40, false},
      {"", 40, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(valid_stop_line(c.module, c.line), c.valid) << c.module << " " << c.line;
  }
  // Ending the run drops every map, so a line that was valid before is refused.
  run_ends();
  EXPECT_TRUE(line_maps().empty());
  EXPECT_FALSE(valid_stop_line("QUENTAR", 40));
}

TEST_F(HookTest, ValuesAsTheScreenShowsThem) {
  // value_text renders logicals as .T./.F., puts strings in double quotes and shows arrays only by
  // their length.
  EXPECT_EQ(value_text(vm::Value()), "NIL");
  EXPECT_EQ(value_text(vm::Value::logical(true)), ".T.");
  EXPECT_EQ(value_text(vm::Value::integer(-12)), "-12");
  EXPECT_EQ(value_text(vm::Value::number(2.5)), "2.5");
  EXPECT_EQ(value_text(vm::Value::string("vd")), "\"vd\"");
  EXPECT_EQ(value_text(vm::Value::date(vm::Date{2460375})), "03/05/24");  // 5 March 2024
  // Date 0 prints as an empty date field with only its separators.
  EXPECT_EQ(value_text(vm::Value::date(vm::Date{0})), "  /  /  ");
  EXPECT_EQ(value_text(vm::Value::array({vm::Value(), vm::Value()})), "Array of 2");
}

}  // namespace
}  // namespace quentar::debugger
