// The fixture of the table engine's tests: files in memory behind the fault injector, a
// recording error handler with scripted answers, and the operations called as procedure code
// calls them.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/fault_injecting_services.h"
#include "platform/tables/tables.h"
#include "platform/vm/error.h"
#include "platform/vm/symbols.h"
#include "tests/tables/memory_services.h"
#include "tools/tablegen/table_builder.h"

namespace quentar::tables::testing {

using tablegen::FieldSpec;
using tablegen::MemoKind;
using tablegen::TableBuilder;
using Fault = os::FaultInjectingServices::Fault;
using FaultKind = os::FaultInjectingServices::Kind;
using FaultMode = os::FaultInjectingServices::Mode;

class TablesTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs an operation with these arguments; returns its result.
  vm::Value call(vm::Routine op, std::vector<vm::Value> args = {});
  void set(int setting, vm::Value value);
  // DBUSEAREA as the program calls it: current area, default driver, exclusive.
  bool use(const std::string& name, const std::string& alias = "vd");
  // Writes the table (and its memo file) as name + ".dbf" into the working folder.
  void put(const TableBuilder& table, const std::string& name = "k205");
  // The program's walk: mark every visible record up to bound, then pack. Returns the count of
  // records visited.
  int purge(const std::string& name, std::uint32_t bound);
  // Arms a fault counted from now.
  void arm(FaultKind kind, std::uint64_t nth, FaultMode mode = FaultMode::kError,
           os::OsCode code = 31);
  std::uint32_t recno();
  bool eof();

  MemoryServices files;
  os::FaultInjectingServices faults{files};
  std::vector<vm::Error> errors;
  std::deque<vm::Answer> answers;           // taken in order; then Default
  std::function<void(const vm::Error&)> on_error;  // runs before the answer is given
};

std::string le32(std::uint32_t value);
std::string repeat(char c, std::size_t n);

}  // namespace quentar::tables::testing
