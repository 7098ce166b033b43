// Shared by the console tests: settings at their defaults, a fresh executor, and calls of the
// run-time operations with argument values.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console/console.h"
#include "platform/operations.h"
#include "platform/settings/settings.h"
#include "platform/vm/executor.h"

namespace quentar::console {

inline void PrintTo(const KeyEvent& e, std::ostream* out) {
  *out << "{key " << static_cast<int>(e.key) << ", ch " << static_cast<std::uint32_t>(e.ch) << ", alt " << e.alt << "}";
}
inline void PrintTo(const Position& p, std::ostream* out) { *out << "(" << p.row << ", " << p.col << ")"; }

}  // namespace quentar::console

namespace quentar::console::testing {

inline vm::Value call(void (*op)(vm::Call&), std::vector<vm::Value> args = {}) {
  vm::Call c{args, {}};
  op(c);
  return c.result;
}
inline vm::Value num(std::int64_t n) { return vm::Value::integer(n); }
inline vm::Value str(std::string s) { return vm::Value::string(std::move(s)); }
inline void set(int number, vm::Value value) { call(ops::set, {num(number), std::move(value)}); }

// The characters of row from col, count cells long.
inline std::string row_text(int row, int col, int count) {
  std::string text;
  for (int c = col; c < col + count; ++c) text += static_cast<char>(console::cell(row, c).ch);
  return text;
}

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::reset_executor_for_tests();
    settings::reset_defaults(true);
  }
  void TearDown() override {
    console::release();
    vm::reset_executor_for_tests();
  }
};

}  // namespace quentar::console::testing
