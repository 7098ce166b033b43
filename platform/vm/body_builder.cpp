/*
 * Builds procedure bodies for the executor. Each emitting method appends one instruction, while
 * constants, label positions, jump fixups and pending call symbols are kept beside the code until
 * finish. Several methods look back at the last few instructions and fuse them into one combined
 * instruction, but only when no placed label points inside the span replaced. Jumps are emitted
 * with target 0 and patched from their labels in finish. finish then closes the body with an end
 * instruction when needed and folds line instructions into their followers.
 */
#include "platform/vm/body_builder.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace quentar::vm {
namespace {

// Every rule broken while building throws std::logic_error, so a malformed body never reaches the
// executor.
void check(bool condition, const char* what) {
  if (!condition) throw std::logic_error(std::string("procedure body: ") + what);
}

// Instructions that set lines or the line reporting themselves announce no line of their own.
bool can_announce_line(Op op) {
  return op != Op::kLine && op != Op::kBaseLine && op != Op::kModuleName;
}

// A line instruction followed by one that no jump reaches is folded into it: the follower
// announces the line first, so the announcements and their order stay as they were, at one
// dispatch less. Jump targets are renumbered.
void fold_lines(std::vector<Instruction>& code) {
  // One slot past the end, since a jump may target the position just after the last instruction.
  std::vector<bool> jumped_to(code.size() + 1, false);
  for (const Instruction& in : code) {
    if (is_jump(in.op)) jumped_to[static_cast<std::size_t>(in.a)] = true;
  }
  std::vector<std::int32_t> new_index(code.size() + 1);
  std::vector<Instruction> folded;
  folded.reserve(code.size());
  for (std::size_t i = 0; i < code.size(); ++i) {
    new_index[i] = static_cast<std::int32_t>(folded.size());
    const Instruction& in = code[i];
    // A follower that is itself a jump target stays apart, else jumps to it would announce a line
    // they did not announce before.
    if (in.op == Op::kLine && i + 1 < code.size() && !jumped_to[i + 1] &&
        can_announce_line(code[i + 1].op)) {
      code[i + 1].announces_line = true;
      // Fits in the byte because line() allows offsets up to 255 only.
      code[i + 1].line_offset = static_cast<std::uint8_t>(in.a);
      continue;
    }
    folded.push_back(in);
  }
  new_index[code.size()] = static_cast<std::int32_t>(folded.size());
  for (Instruction& in : folded) {
    // Every jump target, the end position included, is mapped through new_index.
    if (is_jump(in.op)) in.a = new_index[static_cast<std::size_t>(in.a)];
  }
  code = std::move(folded);
}

}  // namespace

BodyBuilder::BodyBuilder(std::size_t symbol_count, std::uint16_t locals)
    : symbol_count_(symbol_count) {
  body_.locals = locals;
}

BodyBuilder& BodyBuilder::emit(Op op, std::int32_t a, std::int32_t b) {
  body_.code.push_back(Instruction{op, false, 0, a, b, 0});
  return *this;
}

std::int32_t BodyBuilder::constant(Constant c) {
  body_.constants.push_back(c);
  // Each call adds a new slot and none is shared, so constants pushed one after another get
  // consecutive indexes, which constant_arguments relies on.
  return static_cast<std::int32_t>(body_.constants.size() - 1);
}

std::int32_t BodyBuilder::symbol(std::size_t position) const {
  check(position < symbol_count_, "symbol position outside the table");
  return static_cast<std::int32_t>(position);
}

BodyBuilder& BodyBuilder::module(std::string_view announced) {
  // The announced text is kept as a view, so like push_string's text it must outlive the body.
  return emit(Op::kModuleName, constant(announced));
}

BodyBuilder& BodyBuilder::base_line(std::uint16_t line) {
  base_line_ = line;
  has_base_line_ = true;
  return emit(Op::kBaseLine, line);
}

BodyBuilder& BodyBuilder::line(std::uint16_t absolute_line) {
  // Lines are stored as offsets from the last base_line: with base 100, line(130) emits 30, while
  // line(99) or line(356) throws.
  check(has_base_line_, "line before the base line");
  check(absolute_line >= base_line_ && absolute_line - base_line_ <= 255,
        "line offset outside 0..255");
  return emit(Op::kLine, absolute_line - base_line_);
}

BodyBuilder& BodyBuilder::local_name(std::uint16_t index, std::string_view name) {
  // Locals are numbered from 1; the executor reads slot index - 1.
  check(index >= 1 && index <= body_.locals, "local index outside the frame");
  return emit(Op::kLocalName, index, constant(name));
}

BodyBuilder& BodyBuilder::push_nil() { return emit(Op::kPushNil); }
BodyBuilder& BodyBuilder::push_logical(bool value) { return emit(Op::kPushLogical, value ? 1 : 0); }
BodyBuilder& BodyBuilder::push_integer(std::int64_t value) {
  return emit(Op::kPushConstant, constant(value));
}
BodyBuilder& BodyBuilder::push_string(std::string_view text) {
  return emit(Op::kPushConstant, constant(text));
}
// The symbol travels with its call instruction: pushing it evaluates nothing, so the call
// names it once its arguments are on the stack.
BodyBuilder& BodyBuilder::push_symbol(std::size_t position) {
  // Symbols pair with calls last in, first out: for f(g(1)), f and g are pushed, the first
  // function(1) closes g and the next closes f.
  open_calls_.push_back(symbol(position));
  return *this;
}
BodyBuilder& BodyBuilder::push_local(std::uint16_t index) {
  check(index >= 1 && index <= body_.locals, "local index outside the frame");
  return emit(Op::kPushLocal, index);
}
BodyBuilder& BodyBuilder::pop_local(std::uint16_t index) {
  check(index >= 1 && index <= body_.locals, "local index outside the frame");
  return emit(Op::kPopLocal, index);
}
BodyBuilder& BodyBuilder::push_memvar(std::size_t position) {
  return emit(Op::kPushMemvar, symbol(position));
}
BodyBuilder& BodyBuilder::pop_memvar(std::size_t position) {
  const std::int32_t variable = symbol(position);
  // Push, dup, increment and store back is the post-increment: the old value stays on the stack
  // and the variable gets one more, which kPushMemvarIncrement does in one step; the check of a
  // keeps two different variables from fusing.
  if (ends_with({Op::kPushMemvar, Op::kDup, Op::kIncrement}) && body_.code.end()[-3].a == variable) {
    body_.code.resize(body_.code.size() - 3);  // X++ as one instruction
    return emit(Op::kPushMemvarIncrement, variable);
  }
  return emit(Op::kPopMemvar, variable);
}
BodyBuilder& BodyBuilder::dup() { return emit(Op::kDup); }
BodyBuilder& BodyBuilder::pop() { return emit(Op::kPop); }
BodyBuilder& BodyBuilder::increment() { return emit(Op::kIncrement); }
BodyBuilder& BodyBuilder::plus() { return emit(Op::kPlus); }
BodyBuilder& BodyBuilder::less_equal() { return emit(Op::kLessEqual); }
BodyBuilder& BodyBuilder::function(std::int32_t arguments) { return emit_call(Op::kFunction, arguments); }
BodyBuilder& BodyBuilder::call(std::int32_t arguments) { return emit_call(Op::kDo, arguments); }

BodyBuilder& BodyBuilder::emit_call(Op op, std::int32_t arguments) {
  check(!open_calls_.empty(), "call without a symbol pushed");
  const std::int32_t callee = open_calls_.back();
  open_calls_.pop_back();
  // Example: constants 3 and 4 pushed as the two arguments of symbol 7 become one
  // kFunctionConstants with a = 2, b = 7, c = 3, and the executor passes constants 3..4 as the
  // argument span.
  if (const std::int32_t first = constant_arguments(arguments); first >= 0) {
    // The removed pushes are no jumps, so recorded fixups keep their indexes.
    body_.code.resize(body_.code.size() - static_cast<std::size_t>(arguments));
    emit(op == Op::kFunction ? Op::kFunctionConstants : Op::kDoConstants, arguments, callee);
    body_.code.back().c = first;
    return *this;
  }
  return emit(op, arguments, callee);
}

// When the last `arguments` instructions push consecutive constants and no label lies between
// them, the call can take its arguments from the constants themselves: the index of the first;
// else -1.
std::int32_t BodyBuilder::constant_arguments(std::int32_t arguments) const {
  const auto count = static_cast<std::size_t>(arguments);
  // No arguments, or fewer instructions than arguments: nothing to fuse.
  if (count == 0 || count > body_.code.size()) return -1;
  const std::size_t from = body_.code.size() - count;
  for (std::size_t i = from; i < body_.code.size(); ++i) {
    const Instruction& in = body_.code[i];
    // Each push must name the first constant plus its distance from it, so the arguments form a
    // contiguous run of the constant table in call order.
    if (in.op != Op::kPushConstant || in.a != body_.code[from].a + static_cast<std::int32_t>(i - from)) {
      return -1;
    }
  }
  // A label at from itself is allowed, since a jump there reaches the fused call; one further in
  // would point into removed code.
  for (std::int64_t target : label_targets_) {
    if (target > static_cast<std::int64_t>(from)) return -1;
  }
  return body_.code[from].a;
}
BodyBuilder& BodyBuilder::swap_alias(std::size_t position) {
  return emit(Op::kSwapAlias, symbol(position));
}
BodyBuilder& BodyBuilder::pop_area() { return emit(Op::kPopArea); }
BodyBuilder& BodyBuilder::end_proc() { return emit(Op::kEndProc); }

BodyBuilder::Label BodyBuilder::new_label() {
  label_targets_.push_back(-1);
  return Label{label_targets_.size() - 1};
}

BodyBuilder& BodyBuilder::place(Label label) {
  check(label_targets_.at(label.id) < 0, "label placed twice");
  // The target is the index the next emitted instruction will get.
  label_targets_[label.id] = static_cast<std::int64_t>(body_.code.size());
  return *this;
}

BodyBuilder& BodyBuilder::jump(Label label) {
  // Target left at 0 until finish patches it from the label.
  fixups_.emplace_back(body_.code.size(), label.id);
  return emit(Op::kJump);
}

BodyBuilder& BodyBuilder::jump_false(Label label) {
  // Only calls with no arguments fuse, since the fused instruction invokes with an empty argument
  // list.
  if (ends_with({Op::kFunction}) && body_.code.back().a == 0) return fuse_jump(Op::kFunctionJumpFalse, 1, label);
  // Tried before the two-instruction pattern, which matches this one's last two; there the left
  // operand stays pushed by earlier code and is compared with constant C.
  if (ends_with({Op::kFunction, Op::kPushConstant, Op::kLessEqual}) && body_.code.end()[-3].a == 0) {
    return fuse_jump(Op::kFunctionLessEqualJumpFalse, 3, label);
  }
  if (ends_with({Op::kPushConstant, Op::kLessEqual})) return fuse_jump(Op::kLessEqualJumpFalse, 2, label);
  fixups_.emplace_back(body_.code.size(), label.id);
  return emit(Op::kJumpFalse);
}

BodyBuilder& BodyBuilder::jump_true(Label label) {
  if (ends_with({Op::kFunction}) && body_.code.back().a == 0) return fuse_jump(Op::kFunctionJumpTrue, 1, label);
  fixups_.emplace_back(body_.code.size(), label.id);
  return emit(Op::kJumpTrue);
}

// True when the code ends with these instructions and no label lies between them.
bool BodyBuilder::ends_with(std::initializer_list<Op> ops) const {
  if (ops.size() > body_.code.size()) return false;
  const std::size_t from = body_.code.size() - ops.size();
  if (!std::equal(ops.begin(), ops.end(), body_.code.begin() + static_cast<std::ptrdiff_t>(from),
                  [](Op op, const Instruction& in) { return in.op == op; })) {
    return false;
  }
  // A target equal to from is allowed; one beyond it marks a jump into the span or just after it,
  // which fusing would lose.
  return std::none_of(label_targets_.begin(), label_targets_.end(),
                      [&](std::int64_t target) { return target > static_cast<std::int64_t>(from); });
}

// Replaces the last `replaced` instructions and the jump that follows them with op: the symbol
// of a no-argument call goes to B, the constant pushed to C, the jump target to A.
BodyBuilder& BodyBuilder::fuse_jump(Op op, std::size_t replaced, Label label) {
  const auto from = body_.code.end() - static_cast<std::ptrdiff_t>(replaced);
  const auto call = std::find_if(from, body_.code.end(), [](const Instruction& in) { return in.op == Op::kFunction; });
  const auto pushed = std::find_if(from, body_.code.end(), [](const Instruction& in) { return in.op == Op::kPushConstant; });
  // Absent parts stay 0. Example: [Function a=0 b=7, PushConstant 2, LessEqual] gives one
  // instruction with B = 7 and C = 2.
  const std::int32_t callee = call != body_.code.end() ? call->b : 0;
  const std::int32_t constant = pushed != body_.code.end() ? pushed->a : 0;
  body_.code.resize(body_.code.size() - replaced);
  // The fixup names the fused instruction's index, taken after the resize.
  fixups_.emplace_back(body_.code.size(), label.id);
  emit(op, 0, callee);
  body_.code.back().c = constant;
  return *this;
}

BodyBuilder& BodyBuilder::array(std::int32_t elements) { return emit(Op::kArray, elements); }
BodyBuilder& BodyBuilder::return_value() { return emit(Op::kReturn); }

OwnedBody BodyBuilder::finish() {
  check(open_calls_.empty(), "symbol pushed without its call");
  for (auto [instruction, label] : fixups_) {
    // at() also throws for a label id this builder never handed out.
    check(label_targets_.at(label) >= 0, "jump to a label never placed");
    body_.code[instruction].a = static_cast<std::int32_t>(label_targets_[label]);
  }
  // Running past the last instruction ends the procedure: an end instruction says so, for the
  // executor runs no body that could.
  const bool jumped_to_end = std::any_of(body_.code.begin(), body_.code.end(), [&](const Instruction& in) {
    // A label placed after the last instruction gives its jumps target code.size(); the end
    // instruction appended below is what they land on.
    return is_jump(in.op) && static_cast<std::size_t>(in.a) == body_.code.size();
  });
  // An empty body gets an end instruction as well.
  const Op last = body_.code.empty() ? Op::kLine : body_.code.back().op;
  // The ops accepted as last match those the executor's closing check accepts.
  if (jumped_to_end || (last != Op::kEndProc && last != Op::kReturn && last != Op::kJump)) end_proc();
  // Folding runs after patching so it renumbers real targets; the last instruction is never a
  // line, so nothing folds past the end.
  fold_lines(body_.code);
  // Moves the body out, leaving the builder without it.
  return std::move(body_);
}

}  // namespace quentar::vm
