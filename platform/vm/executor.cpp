#include "platform/vm/executor.h"

#include <algorithm>
#include <cassert>
#include <memory>
#include <stdexcept>

#include "platform/vm/error.h"

namespace quentar::vm {
namespace {

// The active calls. Slots are kept when a call ends, so a call made at a depth reached before
// costs no allocation.
class FrameStack {
 public:
  // A new innermost frame: current line 0, line reporting off, no locals.
  void push(const SymbolEntry* symbol) {
    if (top_ == end_) grow();
    Frame& frame = *top_++;
    frame.symbol = symbol;
    frame.line = 0;
    frame.line_reporting = false;
    frame.has_privates = false;
    frame.locals = {};
  }
  void pop_back() { --top_; }
  Frame& back() { return top_[-1]; }
  std::size_t size() const { return static_cast<std::size_t>(top_ - slots_.data()); }
  void clear() { top_ = slots_.data(); }
  std::span<const Frame> active() const { return {slots_.data(), size()}; }

 private:
  [[gnu::noinline]] void grow() {
    const std::size_t depth = size();
    slots_.resize(slots_.size() * 2 + 16);
    top_ = slots_.data() + depth;
    end_ = slots_.data() + slots_.size();
  }
  std::vector<Frame> slots_;
  Frame* top_ = nullptr;
  Frame* end_ = nullptr;
};

struct ExecutorState {
  FrameStack frames;
  std::vector<NameListEntry*> privates;  // memory variables of the active calls, oldest first
  std::uint16_t base_line = 0;
  bool quit = false;
  // Instructions are counted down to the next keyboard look: until_look is how many are left,
  // this one included, and looks_begun how many look intervals have begun.
  std::uint32_t until_look = 1;
  std::uint64_t looks_begun = 0;
  std::function<void()> poll;
  DebugHook* hook = nullptr;
  bool hook_wants_lines = false;  // hook != nullptr && hook->wants_lines(), kept in step
  TableUpcalls tables;
};

// The state, made on first use; the pointer beside it keeps the check on every call to one load.
constinit ExecutorState* state_made = nullptr;

ExecutorState& make_state() {
  static ExecutorState instance;
  state_made = &instance;
  return instance;
}

ExecutorState& state() { return state_made != nullptr ? *state_made : make_state(); }

const Frame* frame_at(std::size_t level) {
  const std::span<const Frame> frames = state().frames.active();
  return level < frames.size() ? &frames[frames.size() - 1 - level] : nullptr;
}

// Ends the memory variables created from position from on.
[[gnu::noinline]] void release_privates(ExecutorState& st, std::size_t from) {
  while (st.privates.size() > from) {
    NameListEntry* named = st.privates.back();
    st.privates.pop_back();
    delete named->memvar;
    named->memvar = nullptr;
  }
}

// Runs routine as a new call: its own frame with current line 0 and line reporting off; the
// caller's base line comes back when it returns.
[[gnu::always_inline]] inline Value invoke(ExecutorState& st, const SymbolEntry& entry,
                                           std::span<const Value> args) {
  Call call{args, Value()};
  st.frames.push(&entry);
  const std::uint16_t saved_base = st.base_line;
  if (entry.routine != nullptr) entry.routine(call);
  const Frame& ended = st.frames.back();
  if (ended.has_privates) release_privates(st, ended.privates_from);
  if (ended.line_reporting && st.hook != nullptr) st.hook->procedure_end(call.result);
  st.frames.pop_back();
  st.base_line = saved_base;
  return std::move(call.result);
}

// The evaluation stack of one body. Its slots stay in place while a call runs, so the arguments
// of a call are a span of it.
class Stack {
 public:
  Stack() : slots_(kInitialDepth), top_(slots_.data()), limit_(top_ + slots_.size()) {}
  Stack(const Stack&) = delete;
  Stack& operator=(const Stack&) = delete;

  Value& top() { return top_[-1]; }
  Value& at_depth(std::size_t depth) { return top_[-1 - static_cast<std::ptrdiff_t>(depth)]; }
  std::span<Value> top_span(std::size_t count) { return {top_ - count, count}; }

  // Slots above the top are always nil, so a push constructs in place and a drop makes nil.
  template <typename V>
  void push(V&& value) {
    if (top_ == limit_) grow();
    std::construct_at(top_++, std::forward<V>(value));
  }
  // The top value, moved out; its slot is left nil.
  Value pop() { return std::move(*--top_); }
  void drop(std::size_t count) {
    for (; count > 0; --count) {
      --top_;
      std::destroy_at(top_);
      std::construct_at(top_);
    }
  }

 private:
  static constexpr std::size_t kInitialDepth = 32;
  void grow() {
    const std::size_t used = slots_.size();
    slots_.resize(used * 2);
    top_ = slots_.data() + used;
    limit_ = slots_.data() + slots_.size();
  }
  std::vector<Value> slots_;
  Value* top_;
  Value* limit_;
};

Error base_error(std::uint32_t subcode, std::uint32_t general_code, const char* description,
                 std::string operation) {
  Error error;
  error.subsystem = "BASE";
  error.subcode = subcode;
  error.general_code = general_code;
  error.description = description;
  error.operation = std::move(operation);
  return error;
}

Value read_missing_memvar(ExecutorState& st, const SymbolEntry& entry);

// The value of a memory variable name: a field of the current table first, then the variable.
inline Value read_memvar(const SymbolEntry& entry) {
  ExecutorState& st = state();
  {
    Value field;
    if (st.tables.read_field && st.tables.read_field(entry.name, field)) return field;
  }
  if (!st.quit && entry.link != nullptr && entry.link->memvar != nullptr) return entry.link->memvar->value;
  return read_missing_memvar(st, entry);
}

// read_memvar when neither a field nor a variable has the name: "Variable does not exist", and
// the whole look again on a Retry answer. Nil when a quit is pending.
[[gnu::noinline]] Value read_missing_memvar(ExecutorState& st, const SymbolEntry& entry) {
  if (st.quit) return Value();
  Error error = base_error(1003, general::kNoVariable, "Variable does not exist", entry.name);
  error.can_retry = true;
  if (raise(std::move(error)) != Answer::Retry) return Value();
  return read_memvar(entry);
}

// Creates the memory variable of named, private to the running call.
[[gnu::noinline]] void create_memvar(NameListEntry& named) {
  ExecutorState& st = state();
  named.memvar = new MemVar();
  Frame& creator = st.frames.back();
  if (!creator.has_privates) {
    creator.has_privates = true;
    creator.privates_from = st.privates.size();
  }
  st.privates.push_back(&named);
}

inline void assign_memvar(const SymbolEntry& entry, Value&& value) {
  NameListEntry* named = entry.link;
  if (named == nullptr) return;
  if (named->memvar == nullptr) create_memvar(*named);
  named->memvar->value = std::move(value);
}

// increment() of anything but an integer.
[[gnu::noinline]] Value increment_other(const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Double: return Value::number(v.as_double() + 1);
    case Value::Kind::Date: return Value::date(Date{v.as_date().julian + 1});
    case Value::Kind::String:
      if (v.as_string().size() == 1) {
        return Value::string(std::string(1, static_cast<char>(v.as_string()[0] + 1)));
      }
      break;
    default: break;
  }
  raise(base_error(1086, general::kArgument, "Argument error", "++"));
  return Value();
}

inline Value increment(const Value& v) {
  if (v.kind() == Value::Kind::Integer) return Value::integer(v.as_integer() + 1);
  return increment_other(v);
}

// a + b of two values that are not both strings (those are joined in place).
Value plus(const Value& a, const Value& b) {
  if (a.kind() == Value::Kind::Integer && b.kind() == Value::Kind::Integer) {
    return Value::integer(a.as_integer() + b.as_integer());
  }
  if (a.is_number() && b.is_number()) return Value::number(a.as_double() + b.as_double());
  raise(base_error(1081, general::kArgument, "Argument error", "+"));
  return Value();
}

// less_equal() of anything but two integers.
[[gnu::noinline]] Value less_equal_other(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number()) return Value::logical(a.as_double() <= b.as_double());
  raise(base_error(1076, general::kArgument, "Argument error", "<="));
  return Value();
}

inline Value less_equal(const Value& a, const Value& b) {
  if (a.kind() == Value::Kind::Integer && b.kind() == Value::Kind::Integer) {
    return Value::logical(a.as_integer() <= b.as_integer());
  }
  return less_equal_other(a, b);
}

bool is_true(const Value& v) { return v.is_logical() && v.as_logical(); }

Value constant_value(const Constant& c) {
  if (const auto* i = std::get_if<std::int64_t>(&c)) return Value::integer(*i);
  return Value::string(std::string(std::get<std::string_view>(c)));
}

// Replaces the top count values with one array of them.
void make_array(Stack& stack, std::size_t count) {
  const std::span<Value> elements = stack.top_span(count);
  Array items(std::make_move_iterator(elements.begin()), std::make_move_iterator(elements.end()));
  stack.drop(count);
  stack.push(Value::array(std::move(items)));
}

// Announces the frame's current line to the hook when it takes lines; false when it did.
[[gnu::always_inline]] inline bool report_line(ExecutorState& st, const Frame& frame) {
  if (!st.hook_wants_lines || !frame.line_reporting) return false;
  st.hook->line(frame.line);
  return true;
}

// Sets the current line to base line + offset and announces it; false when the announcement left
// a quit pending, so the rest of the instruction does not run. (Only the hook can have asked for
// one since the last check.)
[[gnu::always_inline]] inline bool announce_line(ExecutorState& st, std::uint8_t offset) {
  Frame& frame = st.frames.back();
  frame.line = static_cast<std::uint16_t>(st.base_line + offset);
  return !report_line(st, frame) || !st.quit;
}

// The instruction about to run begins a look interval: the count starts again and the keyboard
// is looked at. True when it was.
[[gnu::noinline]] bool look_due(ExecutorState& st) {
  st.until_look = kPollInterval;
  ++st.looks_begun;
  if (!st.poll) return false;
  st.poll();
  return true;
}

// Refuses a body that could run past its last instruction.
void check_closed(std::span<const Instruction> code) {
  const bool closed = !code.empty() && (code.back().op == Op::kEndProc || code.back().op == Op::kReturn ||
                                        code.back().op == Op::kJump);
  const bool inside = std::all_of(code.begin(), code.end(), [&](const Instruction& in) {
    return !is_jump(in.op) || (in.a >= 0 && static_cast<std::size_t>(in.a) < code.size());
  });
  if (!closed || !inside) throw std::logic_error("procedure body: can run past its end");
}

std::string_view constant_text(const Body& body, std::int32_t index) {
  return std::get<std::string_view>(body.constants[static_cast<std::size_t>(index)]);
}

}  // namespace

void execute(Call& call, const Body& body, std::span<SymbolEntry> symbols) {
  check_closed(body.code);
  ExecutorState& st = state();
  // The arguments stay with the run-time: the locals start as nil whatever was passed.
  std::vector<Value> locals(body.locals);
  st.frames.back().locals = locals;
  std::vector<Value> constant_values;
  constant_values.reserve(body.constants.size());
  for (const Constant& c : body.constants) constant_values.push_back(constant_value(c));
  const Value* const constants = constant_values.data();
  Stack stack;

  const Instruction* const code = body.code.data();
  const Instruction* next = code;
  const Instruction* in = nullptr;

  // Threaded dispatch: every handler ends in a jump of its own to the next handler, so the
  // processor can predict each of them apart. The handlers are in the order of Op.
  static void* const kHandlers[] = {
      &&module_name, &&base_line, &&line,  &&local_name, &&push_nil,   &&push_logical,
      &&push_constant, &&push_local, &&pop_local, &&push_memvar, &&pop_memvar, &&dup,
      &&pop,         &&increment, &&plus,  &&less_equal, &&jump,       &&jump_false,
      &&jump_true,   &&array,     &&function, &&do_call,
      &&function_constants, &&do_constants, &&push_memvar_increment, &&function_jump_true,
      &&function_jump_false, &&less_equal_jump_false, &&function_less_equal_jump_false,
      &&swap_alias, &&pop_area,
      &&return_value, &&end_proc,
  };
  static_assert(std::size(kHandlers) == static_cast<std::size_t>(Op::kEndProc) + 1);

// After an instruction: stop when a quit is pending; else count the next instruction, look at the
// keyboard when one is due, and run it. The body is closed, so there always is a next one.
#define QUENTAR_NEXT_INSTRUCTION()                                  \
  do {                                                              \
    if (st.quit) goto finished;                                     \
    if (--st.until_look == 0 && look_due(st) && st.quit)            \
      goto quit_at_next;                                            \
    in = next++;                                                    \
    if (in->announces_line && !announce_line(st, in->line_offset))  \
      goto finished;                                                \
    goto* kHandlers[static_cast<std::size_t>(in->op)];              \
  } while (false)

  // The first instruction: as before any other, no quit check (a quit pending at the call is
  // acted on after it).
  if (--st.until_look == 0) look_due(st);
  in = next++;
  if (in->announces_line && (!announce_line(st, in->line_offset) || st.quit)) goto finished;
  goto* kHandlers[static_cast<std::size_t>(in->op)];

module_name:
  if (st.hook != nullptr) {
    st.frames.back().line_reporting = true;
    st.hook->module(constant_text(body, in->a));
  }
  QUENTAR_NEXT_INSTRUCTION();
base_line: {
  Frame& frame = st.frames.back();
  st.base_line = static_cast<std::uint16_t>(in->a);
  frame.line = st.base_line;
  report_line(st, frame);
  QUENTAR_NEXT_INSTRUCTION();
}
line:
  announce_line(st, static_cast<std::uint8_t>(in->a));
  QUENTAR_NEXT_INSTRUCTION();
local_name:
  if (st.frames.back().line_reporting && st.hook != nullptr) {
    st.hook->local_name(static_cast<std::uint16_t>(in->a), constant_text(body, in->b));
  }
  QUENTAR_NEXT_INSTRUCTION();
push_nil:
  stack.push(Value());
  QUENTAR_NEXT_INSTRUCTION();
push_logical:
  stack.push(Value::logical(in->a != 0));
  QUENTAR_NEXT_INSTRUCTION();
push_constant:
  stack.push(constants[static_cast<std::size_t>(in->a)]);
  QUENTAR_NEXT_INSTRUCTION();
push_local:
  stack.push(locals[static_cast<std::size_t>(in->a - 1)]);
  QUENTAR_NEXT_INSTRUCTION();
pop_local:
  locals[static_cast<std::size_t>(in->a - 1)] = stack.pop();
  QUENTAR_NEXT_INSTRUCTION();
push_memvar:
  stack.push(read_memvar(symbols[static_cast<std::size_t>(in->a)]));
  QUENTAR_NEXT_INSTRUCTION();
pop_memvar:
  assign_memvar(symbols[static_cast<std::size_t>(in->a)], stack.pop());
  QUENTAR_NEXT_INSTRUCTION();
dup:
  stack.push(Value(stack.top()));
  QUENTAR_NEXT_INSTRUCTION();
pop:
  stack.drop(1);
  QUENTAR_NEXT_INSTRUCTION();
increment:
  stack.top() = increment(stack.top());
  QUENTAR_NEXT_INSTRUCTION();
plus: {
  Value& a = stack.at_depth(1);
  const Value& b = stack.top();
  if (a.is_string() && b.is_string()) {
    a.mutable_string() += b.as_string();  // a's own copy of the text, from a kept buffer
  } else {
    a = plus(a, b);
  }
  stack.drop(1);
  QUENTAR_NEXT_INSTRUCTION();
}
less_equal:
  stack.at_depth(1) = less_equal(stack.at_depth(1), stack.top());
  stack.drop(1);
  QUENTAR_NEXT_INSTRUCTION();
jump:
  next = code + in->a;
  QUENTAR_NEXT_INSTRUCTION();
jump_false: {
  const Value& test = stack.top();
  if (!(test.is_logical() && test.as_logical())) next = code + in->a;
  stack.drop(1);
  QUENTAR_NEXT_INSTRUCTION();
}
jump_true: {
  const Value& test = stack.top();
  if (test.is_logical() && test.as_logical()) next = code + in->a;
  stack.drop(1);
  QUENTAR_NEXT_INSTRUCTION();
}
array:
  make_array(stack, static_cast<std::size_t>(in->a));
  QUENTAR_NEXT_INSTRUCTION();
function: {
  // The result takes the first argument's slot; the rest are dropped.
  const auto count = static_cast<std::size_t>(in->a);
  if (count == 0) {
    stack.push(invoke(st, symbols[static_cast<std::size_t>(in->b)], {}));
  } else {
    stack.at_depth(count - 1) = invoke(st, symbols[static_cast<std::size_t>(in->b)], stack.top_span(count));
    stack.drop(count - 1);
  }
  QUENTAR_NEXT_INSTRUCTION();
}
do_call: {
  const auto count = static_cast<std::size_t>(in->a);
  invoke(st, symbols[static_cast<std::size_t>(in->b)], stack.top_span(count));
  stack.drop(count);
  QUENTAR_NEXT_INSTRUCTION();
}
function_constants:
  stack.push(invoke(st, symbols[static_cast<std::size_t>(in->b)],
                    {constants + in->c, static_cast<std::size_t>(in->a)}));
  QUENTAR_NEXT_INSTRUCTION();
do_constants:
  invoke(st, symbols[static_cast<std::size_t>(in->b)], {constants + in->c, static_cast<std::size_t>(in->a)});
  QUENTAR_NEXT_INSTRUCTION();
push_memvar_increment: {
  const SymbolEntry& variable = symbols[static_cast<std::size_t>(in->a)];
  stack.push(read_memvar(variable));
  if (st.quit) goto finished;
  {
    Value raised = increment(stack.top());
    if (st.quit) goto finished;
    assign_memvar(variable, std::move(raised));
  }
  QUENTAR_NEXT_INSTRUCTION();
}
function_jump_true:
  if (is_true(invoke(st, symbols[static_cast<std::size_t>(in->b)], {}))) next = code + in->a;
  QUENTAR_NEXT_INSTRUCTION();
function_jump_false:
  if (!is_true(invoke(st, symbols[static_cast<std::size_t>(in->b)], {}))) next = code + in->a;
  QUENTAR_NEXT_INSTRUCTION();
less_equal_jump_false: {
  const bool holds = is_true(less_equal(stack.top(), constants[in->c]));
  stack.drop(1);
  if (!holds) next = code + in->a;
  QUENTAR_NEXT_INSTRUCTION();
}
function_less_equal_jump_false: {
  bool holds = false;
  {
    const Value result = invoke(st, symbols[static_cast<std::size_t>(in->b)], {});
    if (st.quit) goto finished;  // the comparison is an instruction of its own
    holds = is_true(less_equal(result, constants[in->c]));
  }
  if (!holds) next = code + in->a;
  QUENTAR_NEXT_INSTRUCTION();
}
swap_alias: {
  const SymbolEntry& alias = symbols[static_cast<std::size_t>(in->a)];
  stack.push(Value::integer(st.tables.current_area ? st.tables.current_area() : 0));
  if (st.tables.select_alias && alias.link != nullptr) st.tables.select_alias(*alias.link, alias.name);
  QUENTAR_NEXT_INSTRUCTION();
}
pop_area: {
  const auto area = static_cast<std::uint16_t>(stack.top().as_integer());
  stack.drop(1);
  if (st.tables.select_area) st.tables.select_area(area);
  QUENTAR_NEXT_INSTRUCTION();
}
return_value:
  call.result = stack.pop();
  goto finished;
end_proc:
  goto finished;
#undef QUENTAR_NEXT_INSTRUCTION

quit_at_next:  // the keyboard look asked for a quit: the next line is announced, nothing run
  in = next++;
  if (in->announces_line) announce_line(st, in->line_offset);
finished:
  st.frames.back().locals = {};
}

bool is_jump(Op op) {
  switch (op) {
    case Op::kJump:
    case Op::kJumpFalse:
    case Op::kJumpTrue:
    case Op::kFunctionJumpTrue:
    case Op::kFunctionJumpFalse:
    case Op::kLessEqualJumpFalse:
    case Op::kFunctionLessEqualJumpFalse: return true;
    default: return false;
  }
}

Value call_symbol(SymbolEntry& entry, std::span<const Value> args) { return invoke(state(), entry, args); }

OperationFrame::OperationFrame(const char* name) : entry_{name, 0, nullptr, nullptr} {
  state().frames.push(&entry_);
}
OperationFrame::~OperationFrame() { state().frames.pop_back(); }

std::span<const Frame> frames() { return state().frames.active(); }

std::string procname(std::size_t level) {
  const Frame* frame = frame_at(level);
  return frame != nullptr ? frame->name() : "";
}

std::uint16_t procline(std::size_t level) {
  const Frame* frame = frame_at(level);
  return frame != nullptr ? frame->line : 0;
}

std::string procmodule(std::size_t level) {
  const Frame* frame = frame_at(level);
  if (frame == nullptr || frame->symbol->link == nullptr) return "";
  const ModuleRecord* module = frame->symbol->link->module;
  return module != nullptr ? module->file_name : "";
}

void request_quit() { state().quit = true; }
bool quit_requested() { return state().quit; }

void set_instruction_poll(std::function<void()> poll) { state().poll = std::move(poll); }

void install_debug_hook(DebugHook* hook) {
  ExecutorState& st = state();
  st.hook = hook;
  st.hook_wants_lines = hook != nullptr && hook->wants_lines();
}

void DebugHook::set_wants_lines(bool on) {
  wants_lines_ = on;
  ExecutorState& st = state();
  if (st.hook == this) st.hook_wants_lines = on;
}
DebugHook* debug_hook() { return state().hook; }

std::span<const Value> current_locals() {
  const std::span<const Frame> frames = state().frames.active();
  for (auto it = frames.rbegin(); it != frames.rend(); ++it) {
    if (!it->locals.empty()) return it->locals;
  }
  return {};
}

void install_table_upcalls(TableUpcalls upcalls) { state().tables = std::move(upcalls); }

std::uint64_t instructions_executed() {
  const ExecutorState& st = state();
  return st.looks_begun * kPollInterval + 1 - st.until_look;
}

void reset_executor_for_tests() {
  ExecutorState& st = state();
  st.frames.clear();
  st.privates.clear();
  st.base_line = 0;
  st.quit = false;
  st.until_look = 1;
  st.looks_begun = 0;
  st.poll = nullptr;
  st.hook = nullptr;
  st.hook_wants_lines = false;
  st.tables = {};
}

}  // namespace quentar::vm
