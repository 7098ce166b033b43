/*
 * Resets the executor, settings and table state before each test, routes file access through the
 * fault injector over the in-memory files, and installs an error handler that records every error,
 * runs on_error, then replies from the answers queue. The helpers reach the engine only through
 * operations, each run by call on a Call built over its argument vector.
 */
#include "tests/tables/table_fixture.h"

#include "platform/operations.h"
#include "platform/settings/settings.h"
#include "platform/vm/executor.h"

namespace quentar::tables::testing {

void TablesTest::SetUp() {
  vm::reset_executor_for_tests();
  os::install_services(&faults);
  settings::reset_defaults(false);
  set(settings::kDeleted, vm::Value::logical(true));
  tables::reset_for_tests();
  tables::register_drivers();
  tables::Table::set_reference_limit(4'000'000);
  vm::install_error_handler([this](const vm::Error& error) {
    errors.push_back(error);
    if (on_error) on_error(error);
    // An empty queue answers Default, so a test that queues nothing still gets a reply.
    if (answers.empty()) return vm::Answer::Default;
    const vm::Answer answer = answers.front();
    answers.pop_front();
    return answer;
  });
}

void TablesTest::TearDown() {
  tables::reset_for_tests();
  vm::install_error_handler(nullptr);
  os::install_services(nullptr);
  vm::reset_executor_for_tests();
}

vm::Value TablesTest::call(vm::Routine op, std::vector<vm::Value> args) {
  // The span points into args, which lives until op returns; the result starts nil and stays nil
  // unless op sets it.
  vm::Call c{std::span<vm::Value>(args), vm::Value()};
  op(c);
  return c.result;
}

void TablesTest::set(int setting, vm::Value value) {
  call(ops::set, {vm::Value::integer(setting), std::move(value)});
}

bool TablesTest::use(const std::string& name, const std::string& alias) {
  const vm::Value result =
      call(ops::dbusearea, {vm::Value::logical(false), vm::Value(), vm::Value::string(name),
                            vm::Value::string(alias), vm::Value::logical(false),
                            vm::Value::logical(false), vm::Value(), vm::Value()});
  return result.is_logical() && result.as_logical();
}

void TablesTest::put(const TableBuilder& table, const std::string& name) {
  files.put(name + ".dbf", table.dbf_bytes());
  const std::string memo = table.memo_bytes();
  if (!memo.empty()) {
    files.put(name + TableBuilder::memo_extension(table.memo_kind()), memo);
  }
}

// Opens the table in the area picked by "0" under the default alias "vd", and reselects "vd"
// before each skip and before the pack. Flags " *D E" with bound 4 visit records 1, 4 and 5, mark
// 1 and 4, and return 3.
int TablesTest::purge(const std::string& name, std::uint32_t bound) {
  call(ops::dbselectarea, {vm::Value::string("0")});
  use(name);
  call(ops::dbselectarea, {vm::Value::string("vd")});
  call(ops::dbgotop);
  int shown = 0;
  while (!eof()) {
    ++shown;
    if (recno() <= bound) call(ops::dbdelete);
    call(ops::dbselectarea, {vm::Value::string("vd")});
    call(ops::dbskip, {vm::Value::integer(1)});
  }
  call(ops::dbselectarea, {vm::Value::string("vd")});
  call(ops::dbpack);
  return shown;
}

void TablesTest::arm(FaultKind kind, std::uint64_t nth, FaultMode mode, os::OsCode code) {
  // Clearing the counts first makes nth count from this call.
  faults.reset_counts();
  faults.arm(Fault{kind, nth, mode, code});
}

std::uint32_t TablesTest::recno() {
  return static_cast<std::uint32_t>(call(ops::recno).as_integer());
}

bool TablesTest::eof() { return call(ops::eof).as_logical(); }

// Little-endian: 7 gives the bytes 07 00 00 00.
std::string le32(std::uint32_t value) {
  std::string out(4, '\0');
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (8 * i));
  return out;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

}  // namespace quentar::tables::testing
