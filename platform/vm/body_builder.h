// Builds a procedure body instruction by instruction, one group per source line, checking jump
// targets, symbol positions, local indexes and line offsets as it goes.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "platform/vm/executor.h"

namespace quentar::vm {

// A body and the storage its spans point into.
struct OwnedBody {
  std::vector<Instruction> code;
  std::vector<Constant> constants;
  std::uint16_t locals = 0;
  Body view() const { return Body{code, constants, locals}; }
};

class BodyBuilder {
 public:
  struct Label {
    std::size_t id;
  };

  // symbol_count: the size of the table the body runs against; locals: the procedure's locals.
  BodyBuilder(std::size_t symbol_count, std::uint16_t locals);

  BodyBuilder& module(std::string_view announced);
  BodyBuilder& base_line(std::uint16_t line);
  BodyBuilder& line(std::uint16_t absolute_line);  // emits the offset from the base line
  BodyBuilder& local_name(std::uint16_t index, std::string_view name);

  BodyBuilder& push_nil();
  BodyBuilder& push_logical(bool value);
  BodyBuilder& push_integer(std::int64_t value);
  BodyBuilder& push_string(std::string_view text);  // text must outlive the body
  // The function that the next function() or call() still open calls; its arguments follow.
  BodyBuilder& push_symbol(std::size_t position);
  BodyBuilder& push_local(std::uint16_t index);
  BodyBuilder& pop_local(std::uint16_t index);
  BodyBuilder& push_memvar(std::size_t position);
  BodyBuilder& pop_memvar(std::size_t position);
  BodyBuilder& dup();
  BodyBuilder& pop();
  BodyBuilder& increment();
  BodyBuilder& plus();
  BodyBuilder& less_equal();
  BodyBuilder& function(std::int32_t arguments);
  BodyBuilder& call(std::int32_t arguments);  // a call whose result is dropped
  BodyBuilder& swap_alias(std::size_t position);
  BodyBuilder& pop_area();
  BodyBuilder& end_proc();

  Label new_label();
  BodyBuilder& place(Label label);
  BodyBuilder& jump(Label label);
  BodyBuilder& jump_false(Label label);
  BodyBuilder& jump_true(Label label);
  BodyBuilder& array(std::int32_t elements);
  BodyBuilder& return_value();

  // The finished body; every label used must have been placed.
  OwnedBody finish();

 private:
  BodyBuilder& emit(Op op, std::int32_t a = 0, std::int32_t b = 0);
  BodyBuilder& emit_call(Op op, std::int32_t arguments);
  std::int32_t constant(Constant c);
  std::int32_t constant_arguments(std::int32_t arguments) const;
  bool ends_with(std::initializer_list<Op> ops) const;
  BodyBuilder& fuse_jump(Op op, std::size_t replaced, Label label);
  std::int32_t symbol(std::size_t position) const;

  std::size_t symbol_count_;
  OwnedBody body_;
  std::uint16_t base_line_ = 0;
  bool has_base_line_ = false;
  std::vector<std::int64_t> label_targets_;             // -1 while unplaced
  std::vector<std::pair<std::size_t, std::size_t>> fixups_;  // instruction, label
  std::vector<std::int32_t> open_calls_;  // symbols pushed whose call is still to come
};

}  // namespace quentar::vm
