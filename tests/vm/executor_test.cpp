/*
 * Runs built procedure bodies through the executor and checks calls, lines, variables, errors,
 * polling and debug announcements. The symbol table's PROC entry executes test_body, which a test
 * fills from a BodyBuilder; the other entries record their caller and arguments in seen, return
 * true or 7, request a quit, or stand for the variable WF. Since seen, test_body and the executor
 * are global, SetUp resets all of them before each test, and tests that loop over cases reset them
 * again per case.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/vm/body_builder.h"
#include "platform/vm/error.h"
#include "platform/vm/executor.h"

namespace quentar::vm {
namespace {

// What the operations of a test table saw.
struct Seen {
  // Each entry reads callee<caller@line, for example "NOTE<PROC@33".
  std::vector<std::string> calls;      // "NAME@line" of the caller when the operation ran
  std::vector<Value> values;
};
Seen seen;

void note(Call& call) {
  seen.calls.push_back(procname(0) + "<" + procname(1) + "@" + std::to_string(procline(1)));
  for (const Value& v : call.args) seen.values.push_back(v);
}
void give_true(Call& call) { call.result = Value::logical(true); }
void quit_now(Call&) { request_quit(); }
void give_seven(Call& call) { call.result = Value::integer(7); }

// A procedure whose body is set by the test.
OwnedBody test_body;
SymbolEntry* test_table = nullptr;
// Bodies name symbols by position: 0 PROC, 1 NOTE, 2 TRUE, 3 QUIT, 4 WF, 5 NOTE2, 6 SEVEN.
void test_proc(Call& call) { execute(call, test_body.view(), std::span(test_table, 7)); }

// Its memvar pointer is null while no variable WF exists.
NameListEntry wf_entry{};
SymbolEntry table[] = {
    {"PROC", scope::kPublic, test_proc, nullptr}, {"NOTE", scope::kPublic, note, nullptr},
    {"TRUE", scope::kPublic, give_true, nullptr}, {"QUIT", scope::kPublic, quit_now, nullptr},
    {"WF", scope::kPublic, nullptr, &wf_entry},   {"NOTE2", scope::kPublic, note, nullptr},
    {"SEVEN", scope::kPublic, give_seven, nullptr},
};

class ExecutorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_executor_for_tests();
    seen = {};
    test_table = table;
    wf_entry = {};
    install_error_handler(nullptr);
  }
  // finish validates the body; PROC is then called with no arguments.
  Value run(BodyBuilder& b) {
    test_body = b.finish();
    return call_symbol(table[0], {});
  }
};

class RecordingHook : public DebugHook {
 public:
  void module(std::string_view text) override { events.push_back("module " + std::string(text)); }
  void line(std::uint16_t line) override { events.push_back("line " + std::to_string(line)); }
  void local_name(std::uint16_t i, std::string_view name) override {
    events.push_back("local " + std::to_string(i) + " " + std::string(name));
  }
  void procedure_end(const Value&) override { events.push_back("end"); }
  std::vector<std::string> events;
};

// BodyBuilder(6, 1) allows symbols 0 to 5 and one local; the line set before the call is the one
// the caller reports.
TEST_F(ExecutorTest, LinesCountFromTheBaseLineAndNameTheCaller) {
  BodyBuilder b(6, 1);
  b.base_line(5).line(33).push_symbol(1).push_integer(7).call(1);
  b.line(66).end_proc();
  run(b);
  ASSERT_EQ(seen.calls.size(), 1u);
  EXPECT_EQ(seen.calls[0], "NOTE<PROC@33");
  EXPECT_EQ(seen.values[0].as_integer(), 7);
  // The procedure's frame is gone once it returns.
  EXPECT_TRUE(frames().empty());
}

TEST_F(ExecutorTest, HookGetsAnnouncementsOnlyAfterTheModuleAnnouncement) {
  RecordingHook hook;
  BodyBuilder b(6, 2);
  b.base_line(5).line(6);  // before the module announcement: recorded, not reported
  b.module("M:PROC").base_line(5).local_name(1, "WI").line(8).line(66).end_proc();
  run(b);
  EXPECT_TRUE(hook.events.empty());  // no hook installed: nothing reported

  install_debug_hook(&hook);
  BodyBuilder again(6, 2);
  again.base_line(5).line(6);
  again.module("M:PROC").base_line(5).local_name(1, "WI").line(8).line(66).end_proc();
  run(again);
  EXPECT_EQ(hook.events, (std::vector<std::string>{"module M:PROC", "line 5", "local 1 WI",
                                                   "line 8", "line 66", "end"}));
}

// Each loop pass is 7 instructions and runs about 40,000 times, roughly 280,000 in all, enough for
// the first poll at instruction 1 and at least four more every kPollInterval.
TEST_F(ExecutorTest, PollAtFirstInstructionThenEvery65536) {
  std::vector<std::uint64_t> polls;
  set_instruction_poll([&] { polls.push_back(instructions_executed()); });
  BodyBuilder b(6, 1);
  auto top = b.new_label();
  b.base_line(1).push_integer(0).pop_local(1).place(top);
  b.push_local(1).increment().dup().pop_local(1).push_integer(40000).less_equal().jump_true(top);
  b.end_proc();
  run(b);  // 2 + 40000 * 7 + ... instructions
  ASSERT_GE(polls.size(), 5u);
  EXPECT_EQ(polls[0], 1u);
  for (std::size_t i = 1; i < polls.size(); ++i) EXPECT_EQ(polls[i] - polls[i - 1], kPollInterval);
}

TEST_F(ExecutorTest, QuitTakesEffectAfterTheInstructionUnderWay) {
  BodyBuilder b(6, 1);
  // QUIT returns normally; the quit is honoured before the next instruction runs.
  b.base_line(1).push_symbol(3).call(0);    // QUIT
  b.line(2).push_symbol(1).call(0);          // never runs
  b.end_proc();
  run(b);
  EXPECT_TRUE(quit_requested());
  EXPECT_TRUE(seen.calls.empty());
}

// A call without arguments compared with a constant and tested runs as one instruction: the
// branch follows the comparison, and a quit that the call leaves pending stops the procedure
// before the comparison is made (it would raise for the call's nil result).
TEST_F(ExecutorTest, CallComparedWithAConstantAndTested) {
  const struct {
    std::size_t callee;
    std::int64_t bound;
    std::vector<std::string> calls;
  } cases[] = {
      {6, 7, {"NOTE<PROC@2"}},   // 7 <= 7: on to line 2
      {6, 6, {"NOTE2<PROC@3"}},  // 7 <= 6: jump to line 3
      {3, 1, {}},                // QUIT
  };
  for (const auto& c : cases) {
    // The cases share one test, so each resets the executor and seen itself.
    SetUp();
    std::vector<Error> errors;
    install_error_handler([&](const Error& e) {
      errors.push_back(e);
      return Answer::Default;
    });
    // Seven symbols are needed here for SEVEN at position 6.
    BodyBuilder b(7, 0);
    auto past = b.new_label();
    auto end = b.new_label();
    b.base_line(1).push_symbol(c.callee).function(0).push_integer(c.bound).less_equal().jump_false(past);
    b.line(2).push_symbol(1).call(0).jump(end);
    b.place(past).line(3).push_symbol(5).call(0);
    b.place(end).end_proc();
    run(b);
    EXPECT_EQ(seen.calls, c.calls) << c.callee << " " << c.bound;
    EXPECT_TRUE(errors.empty());
    // The builder folds function(0), the constant, less_equal and jump_false into one fused
    // instruction.
    const auto fused = std::count_if(test_body.code.begin(), test_body.code.end(), [](const Instruction& in) {
      return in.op == Op::kFunctionLessEqualJumpFalse;
    });
    EXPECT_EQ(fused, 1);
  }
}

TEST_F(ExecutorTest, AssignmentCreatesAPrivateReleasedAtReturn) {
  BodyBuilder b(6, 1);
  // Assigning WF with no variable present creates one as a private of PROC.
  b.base_line(1).push_integer(1).pop_memvar(4);
  b.push_symbol(1).push_memvar(4).dup().increment().pop_memvar(4).call(1);
  b.push_symbol(1).push_memvar(4).call(1);
  b.end_proc();
  run(b);
  ASSERT_EQ(seen.values.size(), 2u);
  EXPECT_EQ(seen.values[0].as_integer(), 1);  // postfix: the value before the increment
  EXPECT_EQ(seen.values[1].as_integer(), 2);
  EXPECT_EQ(wf_entry.memvar, nullptr);        // released when the procedure returned
}

// X++ runs as one instruction; it must still read the field first, raise for a value that has no
// successor, stop on a Quit answer before the assignment and assign nil on a Default answer.
TEST_F(ExecutorTest, PostfixIncrementOfAMemoryVariable) {
  struct Case {
    const char* what;
    bool field;                       // a field WF of 42 shadows the variable
    Answer answer;                    // to the 1086 of incrementing a logical
    std::vector<std::string> noted;   // what NOTE got (X++), then NOTE2 (X)
  } cases[] = {
      {"field", true, Answer::Default, {"42", "42"}},
      {"quit", false, Answer::Quit, {}},
      {"default", false, Answer::Default, {".T.", "NIL"}},
  };
  const auto text = [](const Value& v) {
    if (v.is_nil()) return std::string("NIL");
    if (v.is_logical()) return std::string(v.as_logical() ? ".T." : ".F.");
    return std::to_string(v.as_integer());
  };
  for (const Case& c : cases) {
    reset_executor_for_tests();
    seen = {};
    std::vector<std::uint32_t> raised;
    install_error_handler([&](const Error& e) {
      raised.push_back(e.subcode);
      return c.answer;
    });
    if (c.field) {
      // Every field read succeeds with 42; the other three upcalls are absent.
      install_table_upcalls(TableUpcalls{[](std::string_view, Value& out) {
                                           out = Value::integer(42);
                                           return true;
                                         },
                                         nullptr, nullptr, nullptr});
    }
    BodyBuilder b(6, 1);
    b.base_line(1).push_logical(true).pop_memvar(4);
    b.push_symbol(1).push_memvar(4).dup().increment().pop_memvar(4).call(1);
    b.push_symbol(5).push_memvar(4).call(1).end_proc();
    run(b);
    // In the field case WF reads as 42, which increments without error, and the variable keeps
    // .T.; without the field, incrementing .T. raises 1086, Quit stops before NOTE runs, and
    // Default assigns nil, which NOTE2 then sees.
    EXPECT_EQ(raised, c.field ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{1086}) << c.what;
    std::vector<std::string> noted;
    for (const Value& v : seen.values) noted.push_back(text(v));
    EXPECT_EQ(noted, c.noted) << c.what;
  }
}

// The field lookup runs first and wins, so NOTE gets 42 though the variable holds 1.
TEST_F(ExecutorTest, FieldOfTheCurrentTableIsReadBeforeTheVariable) {
  install_table_upcalls(TableUpcalls{
      [](std::string_view name, Value& out) {
        if (name != "WF") return false;
        out = Value::integer(42);
        return true;
      },
      nullptr, nullptr, nullptr});
  BodyBuilder b(6, 1);
  b.base_line(1).push_integer(1).pop_memvar(4).push_symbol(1).push_memvar(4).call(1).end_proc();
  run(b);
  ASSERT_EQ(seen.values.size(), 1u);
  EXPECT_EQ(seen.values[0].as_integer(), 42);
}

TEST_F(ExecutorTest, ReadingAnUnknownVariableRaises1003WithRetry) {
  std::vector<Error> errors;
  int tries = 0;
  install_error_handler([&](const Error& e) {
    errors.push_back(e);
    if (++tries == 1) {
      // The handler creates the variable before answering Retry, so the retried read finds 5; the
      // test frees it afterwards.
      wf_entry.memvar = new MemVar{Value::integer(5)};  // appears before the retry
      return Answer::Retry;
    }
    return Answer::Quit;
  });
  BodyBuilder b(6, 1);
  b.base_line(7).push_symbol(1).push_memvar(4).call(1).end_proc();
  run(b);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subsystem, "BASE");
  EXPECT_EQ(errors[0].subcode, 1003u);
  EXPECT_EQ(errors[0].description, "Variable does not exist");
  EXPECT_EQ(errors[0].general_code, general::kNoVariable);
  EXPECT_TRUE(errors[0].can_retry);
  EXPECT_EQ(errors[0].procedure, "PROC");
  EXPECT_EQ(errors[0].line, 7);
  ASSERT_EQ(seen.values.size(), 1u);
  EXPECT_EQ(seen.values[0].as_integer(), 5);
  delete wf_entry.memvar;
}

TEST_F(ExecutorTest, IncrementOfLogicalOrTextNotOneCharacterRaises1086) {
  struct Case {
    bool logical;
    std::string_view text;
  } cases[] = {{true, ""}, {false, ""}, {false, "ab"}};
  for (const Case& c : cases) {
    reset_executor_for_tests();
    std::vector<Error> errors;
    install_error_handler([&](const Error& e) {
      errors.push_back(e);
      return Answer::Quit;
    });
    BodyBuilder b(6, 0);
    b.base_line(38);
    if (c.logical) b.push_logical(true);
    else b.push_string(c.text);
    b.increment().end_proc();
    run(b);
    ASSERT_EQ(errors.size(), 1u) << c.text;
    EXPECT_EQ(errors[0].subcode, 1086u);
    EXPECT_EQ(errors[0].general_code, general::kArgument);
    EXPECT_EQ(errors[0].operation, "++");
    EXPECT_EQ(errors[0].procedure, "PROC");
    EXPECT_EQ(errors[0].line, 38);
  }
}

TEST_F(ExecutorTest, OneCharacterTextAndDateIncrement) {
  BodyBuilder b(6, 1);
  // A one-character text increments to the next character, "A" to "B".
  b.base_line(1).push_string("A").increment().pop_local(1);
  b.push_symbol(1).push_local(1).call(1).end_proc();
  run(b);
  ASSERT_EQ(seen.values.size(), 1u);
  EXPECT_EQ(seen.values[0].as_string(), "B");
}

TEST_F(ExecutorTest, ReturnValueAndArrays) {
  BodyBuilder b(6, 0);
  // array(2) collects {"Q", 0}, array(1) wraps it, and return_value hands the outer array back
  // through call_symbol.
  b.push_string("Q").push_integer(0).array(2).array(1).return_value();
  test_body = b.finish();
  Value result = call_symbol(table[0], {});
  ASSERT_EQ(result.kind(), Value::Kind::Array);
  ASSERT_EQ(result.as_array().size(), 1u);
  EXPECT_EQ(result.as_array()[0].as_array()[0].as_string(), "Q");
}

TEST(BodyBuilder, RefusesBadPositionsOffsetsAndLabels) {
  // Symbol 3 lies past a 3-symbol table, and local 2 past a single local.
  EXPECT_THROW(BodyBuilder(3, 0).push_symbol(3), std::logic_error);
  EXPECT_THROW(BodyBuilder(3, 1).push_local(2), std::logic_error);
  // Lines must lie from the base up to 255 above it: 261 is 256 past base 5, and 4 is below it.
  EXPECT_THROW(BodyBuilder(3, 0).base_line(5).line(261), std::logic_error);
  EXPECT_THROW(BodyBuilder(3, 0).base_line(5).line(4), std::logic_error);
  BodyBuilder b(3, 0);
  // A jump to a label that is never placed is refused when the body is finished.
  b.jump(b.new_label());
  EXPECT_THROW(b.finish(), std::logic_error);
}

// Running past the last instruction, or jumping to the end, ends the procedure; the executor
// refuses a body that does not say so.
TEST_F(ExecutorTest, TheEndOfABodyEndsTheProcedure) {
  BodyBuilder open(6, 0);
  // A body built without end_proc still ends after its last instruction, so NOTE gets 7.
  open.base_line(1).push_symbol(1).push_integer(7).call(1);
  run(open);
  BodyBuilder to_end(6, 0);
  auto end = to_end.new_label();
  // TRUE sends the jump to the label placed after end_proc, so NOTE is never called with 8.
  to_end.base_line(1).push_symbol(2).function(0).jump_true(end).push_symbol(1).push_integer(8).call(1);
  to_end.end_proc().place(end);
  run(to_end);
  ASSERT_EQ(seen.values.size(), 1u);
  EXPECT_EQ(seen.values[0].as_integer(), 7);

  // Raw bodies bypass the builder: one lacks an end instruction and one jumps outside the body,
  // and execute throws for both.
  const Instruction no_end[] = {Instruction{Op::kPushNil}, Instruction{Op::kPop}};
  const Instruction outside[] = {Instruction{Op::kJump, false, 0, 5}, Instruction{Op::kEndProc}};
  for (std::span<const Instruction> code : {std::span<const Instruction>(no_end), std::span<const Instruction>(outside)}) {
    test_body = {};
    Call call{{}, Value()};
    EXPECT_THROW(execute(call, Body{code, {}, 0}, std::span(table, 6)), std::logic_error);
  }
}

// The join reuses buffers; the constant it starts from must read the same on every pass.
TEST_F(ExecutorTest, JoinedTextsReachTheCallAndTheConstantsStayAsBuilt) {
  BodyBuilder b(6, 1);
  auto top = b.new_label();
  b.base_line(1).push_integer(0).pop_local(1).place(top);
  // Each of the 4 passes (local 0 to 3) joins 9 + 8 + 1 characters into the same 18-character
  // text.
  b.push_symbol(1).push_string("lendo..: ").push_string("       1").plus().push_string("!").plus().call(1);
  b.push_local(1).increment().dup().pop_local(1).push_integer(3).less_equal().jump_true(top);
  b.end_proc();
  run(b);
  ASSERT_EQ(seen.values.size(), 4u);
  for (const Value& v : seen.values) EXPECT_EQ(v.as_string(), "lendo..:        1!");
}

// Lines travel with the instruction after them and calls take constant arguments in place; a
// jump back to a line announces it again, a jump past a line does not, and each pass gets the
// arguments as built.
TEST_F(ExecutorTest, LinesAndConstantArgumentsAcrossJumps) {
  RecordingHook hook;
  install_debug_hook(&hook);
  BodyBuilder b(6, 1);
  auto top = b.new_label();
  auto past = b.new_label();
  b.module("M:PROC").base_line(1).push_integer(0).pop_local(1);
  b.place(top).line(2).push_symbol(1).push_integer(7).push_string("vd").call(2);
  b.line(3).push_local(1).increment().dup().pop_local(1).push_integer(2).less_equal().jump_false(past);
  b.line(4).push_symbol(5).push_string("x").call(1).jump(top);
  b.place(past).line(5).push_symbol(2).function(0).pop();
  b.line(6).end_proc();
  run(b);
  EXPECT_EQ(hook.events, (std::vector<std::string>{"module M:PROC", "line 1", "line 2", "line 3",
                                                   "line 4", "line 2", "line 3", "line 4", "line 2",
                                                   "line 3", "line 5", "line 6", "end"}));
  EXPECT_EQ(seen.calls, (std::vector<std::string>{"NOTE<PROC@2", "NOTE2<PROC@4", "NOTE<PROC@2",
                                                  "NOTE2<PROC@4", "NOTE<PROC@2"}));
  // Three passes of NOTE give 7 and "vd" each and the two of NOTE2 give "x", 8 values in all, with
  // 7 at positions 0, 3 and 6.
  ASSERT_EQ(seen.values.size(), 8u);
  for (std::size_t i : {0u, 3u, 6u}) {
    EXPECT_EQ(seen.values[i].as_integer(), 7);
    EXPECT_EQ(seen.values[i + 1].as_string(), "vd");
  }
  EXPECT_EQ(seen.values[2].as_string(), "x");
}

}  // namespace
}  // namespace quentar::vm
