// The procedure executor: runs procedure bodies of code version 10 against a symbol table, keeps
// the call frames (current line, base line, locals), counts instructions for the keyboard looks
// and acts on a quit request after the instruction under way.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/vm/symbols.h"
#include "platform/vm/value.h"

namespace quentar::vm {

// The instruction set. Operand A (and B) in the Instruction; S: the evaluation stack. The
// executor's dispatch table follows this order.
enum class Op : std::uint8_t {
  // op               operands                   effect
  kModuleName,     // A: constant (text)          announce "module:procedure" to the debugger hook
  kBaseLine,       // A: line                     base line := A; current line := A
  kLine,           // A: offset 0..255            current line := base line + A
  kLocalName,      // A: local index, B: constant announce local A's name
  kPushNil,        //                             S: -> nil
  kPushLogical,    // A: 0 or 1                   S: -> logical
  kPushConstant,   // A: constant                 S: -> integer or string
  kPushLocal,      // A: local index (1-based)    S: -> local
  kPopLocal,       // A: local index              S: v ->          local := v
  kPushMemvar,     // A: symbol position          S: -> field of that name, else memory variable
  kPopMemvar,      // A: symbol position          S: v ->          memory variable := v
  kDup,            //                             S: v -> v v
  kPop,            //                             S: v ->
  kIncrement,      //                             S: v -> v+1      (operation "++")
  kPlus,           //                             S: a b -> a+b    (text joined)
  kLessEqual,      //                             S: a b -> a<=b
  kJump,           // A: target index             continue at A
  kJumpFalse,      // A: target index             S: v ->          continue at A when v is false
  kJumpTrue,       // A: target index             S: v ->          continue at A when v is true
  kArray,          // A: element count            S: e1..eA -> array
  kFunction,       // A: argument count, B: symbol position   S: a1..aA -> result of symbol B
  kDo,             // A: argument count, B: symbol position   S: a1..aA ->   (result dropped)
  kFunctionConstants,  // as kFunction, the arguments constants C..C+A-1   S: -> result
  kDoConstants,        // as kDo, the arguments constants C..C+A-1
  kPushMemvarIncrement,  // A: symbol position   as kPushMemvar, kDup, kIncrement, kPopMemvar A
  kFunctionJumpTrue,     // A: target, B: symbol  as kFunction with no arguments, then kJumpTrue A
  kFunctionJumpFalse,    // A: target, B: symbol  as kFunction with no arguments, then kJumpFalse A
  kLessEqualJumpFalse,   // A: target, C: constant   as kPushConstant C, kLessEqual, kJumpFalse A
  kFunctionLessEqualJumpFalse,  // A: target, B: symbol, C: constant
                                //   as kFunction B with no arguments, then kLessEqualJumpFalse A C
  kSwapAlias,      // A: symbol position          S: -> saved area; select the area of alias A
  kPopArea,        //                             S: saved area -> select it again
  kReturn,         //                             S: v ->          return v from the procedure
  kEndProc,        //                             return nil from the procedure
};

struct Instruction {
  Op op;
  // When set, the instruction first announces its line, as a kLine with A = line_offset would.
  bool announces_line = false;
  std::uint8_t line_offset = 0;
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::int32_t c = 0;
};

// Whether op may continue at the instruction operand A names.
bool is_jump(Op op);

using Constant = std::variant<std::int64_t, std::string_view>;

struct Body {
  std::span<const Instruction> code;
  std::span<const Constant> constants;
  std::uint16_t locals = 0;
};

// Runs body as the procedure of the running call against symbols (the table in use). The body
// must end in kEndProc, kReturn or kJump, and its jumps must stay inside it (std::logic_error
// otherwise); a BodyBuilder's bodies do.
void execute(Call& call, const Body& body, std::span<SymbolEntry> symbols);

// Calls the routine of entry as the run-time does (start call, static initialisers): a new frame,
// the arguments given, the result returned.
Value call_symbol(SymbolEntry& entry, std::span<const Value> args);

// One active call.
struct Frame {
  const SymbolEntry* symbol = nullptr;  // the called entry (an OperationFrame's own one)
  const char* name() const { return symbol->name; }  // the procedure's or operation's name
  std::uint16_t line = 0;        // current line, 0 when the call starts
  bool line_reporting = false;
  bool has_privates = false;     // this call created memory variables
  std::span<Value> locals;       // a procedure's locals while its body runs
  std::size_t privates_from = 0;  // where they start among those of every call, if it did
};

// A frame for a run-time operation that the run-time itself calls (the close of every area at
// shut-down), so that errors it raises name it: line 0, no module.
class OperationFrame {
 public:
  explicit OperationFrame(const char* name);
  ~OperationFrame();
  OperationFrame(const OperationFrame&) = delete;
  OperationFrame& operator=(const OperationFrame&) = delete;

 private:
  SymbolEntry entry_;  // a name only: no routine, no name-list entry, so no module
};

// Active calls, innermost last.
std::span<const Frame> frames();
// Procedure name and current line of call level (0 the innermost); "" and 0 beyond the outermost.
std::string procname(std::size_t level = 0);
std::uint16_t procline(std::size_t level = 0);
// Module file name of a call level's procedure; "" for a run-time operation.
std::string procmodule(std::size_t level = 0);

// Quit request: acted on after the instruction under way; every active body then returns.
void request_quit();
bool quit_requested();

// The keyboard look, installed by the console layer: called at the first instruction executed and
// then after every 65,536.
void set_instruction_poll(std::function<void()> poll);
constexpr std::uint32_t kPollInterval = 65536;

// The debugger hook, installed by the debugger layer. Announcements reach it only for calls whose
// line reporting is on (switched on by the module announcement while a hook is installed).
class DebugHook {
 public:
  virtual ~DebugHook() = default;
  virtual void module(std::string_view announced) = 0;
  virtual void line(std::uint16_t line) = 0;
  virtual void local_name(std::uint16_t index, std::string_view name) = 0;
  virtual void procedure_end(const Value& result) = 0;

  // Line announcements reach line() only while the hook wants them; the current line of every
  // call is in its frame (frames()) either way.
  bool wants_lines() const { return wants_lines_; }

 protected:
  void set_wants_lines(bool on);

 private:
  bool wants_lines_ = true;
};
void install_debug_hook(DebugHook* hook);
DebugHook* debug_hook();
// Locals of the innermost procedure frame (for the debugger's screen).
std::span<const Value> current_locals();

// Services of the table engine that procedure code needs, installed by the tables layer. Plain
// functions: a field is read for every memory-variable read.
struct TableUpcalls {
  // Reads the field of that (upper-case) name in the current area's record into out; false when
  // the current area has no such field. May raise errors of its own.
  bool (*read_field)(std::string_view name, Value& out) = nullptr;
  std::uint16_t (*current_area)() = nullptr;
  // Selects the area bound to alias entry; raises "Alias does not exist" when none is.
  void (*select_alias)(NameListEntry& alias, std::string_view alias_name) = nullptr;
  void (*select_area)(std::uint16_t area) = nullptr;
};
void install_table_upcalls(TableUpcalls upcalls);

// Instructions executed so far (for tests and benchmarks).
std::uint64_t instructions_executed();

// Test builds only: clears frames, quit request, hooks and counters.
void reset_executor_for_tests();

}  // namespace quentar::vm
