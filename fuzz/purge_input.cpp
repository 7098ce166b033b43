/*
 * Decodes one fuzz input and runs the engine's pack on it, checking the engine's rules. Byte 0
 * holds the options: bit 0 means memo present, bit 1 means answer Quit, and bits 2 to 7 hold half
 * the bound. Byte 1 is the fault, and bytes 2 to 4 give the table length, low byte first. The
 * table bytes follow, then the memo bytes. run_purge_input places these files on a MemoryDisk
 * behind a fault-injecting layer, and purge opens, walks, marks, packs, closes and reopens the
 * table inside a Session. A Snapshot taken after marking and another after the close feed
 * compare_pack, and make_input builds the same layout in reverse.
 */
#include "fuzz/purge_input.h"

#include <algorithm>

#include "fuzz/memory_disk.h"
#include "platform/operations.h"
#include "platform/os/fault_injecting_services.h"
#include "platform/settings/settings.h"
#include "platform/tables/memo.h"
#include "platform/tables/table.h"
#include "platform/vm/error.h"
#include "platform/vm/executor.h"

namespace quentar::fuzz {
namespace {

using tables::Table;
using Faults = os::FaultInjectingServices;

constexpr std::size_t kPrefix = 5;  // options, fault, 3 bytes of length
// 8 MiB shared by the table, its memo and every temporary file.
constexpr std::size_t kDiskCapacity = 8 << 20;
// Few enough that small inputs reach the second temporary file of the memo rebuild.
constexpr std::size_t kReferencesInMemory = 16;
// Restored when a Session ends, so later code runs with the default limit.
constexpr std::size_t kReferencesByDefault = 4'000'000;
constexpr const char* kTableName = "t.dbf";
// The same memo bytes go under all three names, so whichever name the table looks for is present.
constexpr const char* kMemoNames[] = {"t.dbt", "t.fpt", "t.smt"};

// The engine's surroundings for one input: the services, the settings the purge relies on and
// an error handler that counts the errors and gives the input's answer.
class Session {
 public:
  // Installs global services, resets the executor and settings, and sets settings::kDeleted to
  // true through ops::set. The error handler captures this, so copying is deleted. The Session
  // must outlive every engine call made for the input.
  Session(os::Services& services, vm::Answer answer) {
    os::install_services(&services);
    vm::reset_executor_for_tests();
    settings::reset_defaults(false);
    std::vector<vm::Value> deleted_on{vm::Value::integer(settings::kDeleted),
                                      vm::Value::logical(true)};
    vm::Call set{std::span<vm::Value>(deleted_on), vm::Value()};
    ops::set(set);
    Table::set_reference_limit(kReferencesInMemory);
    vm::install_error_handler([this, answer](const vm::Error&) {
      ++errors_;
      return answer;
    });
  }
  // Undoes the constructor's installs so the next input starts from defaults.
  ~Session() {
    vm::install_error_handler(nullptr);
    Table::set_reference_limit(kReferencesByDefault);
    vm::reset_executor_for_tests();
    os::install_services(nullptr);
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  int errors() const { return errors_; }

 private:
  int errors_ = 0;
};

// A read-only file over bytes in memory, for locating memo values.
class BytesFile final : public os::File {
 public:
  // Keeps only a reference, so the string must outlive the file. Reads behave like
  // DiskFile::read_at. Every call that would change the file or its handle fails with code 5.
  explicit BytesFile(const std::string& bytes) : bytes_(bytes) {}
  os::IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out,
                       std::size_t& got) override {
    got = 0;
    if (offset >= bytes_.size()) return os::IoStatus::success();
    got = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), bytes_.size() - offset));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), got, out.begin());
    return os::IoStatus::success();
  }
  os::IoStatus write_at(std::uint64_t, std::span<const std::uint8_t>) override { return refused(); }
  os::IoStatus truncate(std::uint64_t) override { return refused(); }
  os::IoStatus size(std::uint64_t& out) override {
    out = bytes_.size();
    return os::IoStatus::success();
  }
  os::IoStatus flush() override { return refused(); }
  os::IoStatus close() override { return refused(); }

 private:
  static os::IoStatus refused() { return os::IoStatus::failure(5); }
  const std::string& bytes_;
};

// A table's files as bytes: its records and the memo values they lead to.
struct Snapshot {
  std::string dbf;
  std::string memo;
};

// The header length is taken from bytes 8 and 9, low byte first. Records stop at count or at the
// last complete one. For example, header 66, length 20 and 130 bytes give records at 66, 86 and
// 106. The next would end at 146, past 130, so there are three.
std::vector<std::string> records_of(const std::string& dbf, std::uint32_t length,
                                    std::uint64_t count) {
  std::vector<std::string> records;
  if (dbf.size() < 10) return records;
  const std::size_t header = static_cast<std::uint8_t>(dbf[8]) |
                             static_cast<std::size_t>(static_cast<std::uint8_t>(dbf[9])) << 8;
  for (std::uint64_t i = 0; i < count && header + (i + 1) * length <= dbf.size(); ++i) {
    records.push_back(dbf.substr(header + i * length, length));
  }
  return records;
}

// The bytes of the memo value that field of record refers to, as the engine locates it: "" for
// none; nullopt when it cannot be told.
std::optional<std::string> memo_value(const Table& table, const tables::Field& field,
                                      const std::string& record, const std::string& memo) {
  const tables::MemoKind kind = table.memo_kind();
  const auto reference = tables::parse_reference(
      tables::reference_form(field, kind),
      std::span(reinterpret_cast<const std::uint8_t*>(record.data()) + field.offset, field.length));
  // An unparsable reference, a short or unreadable memo header, or a failed locate all give
  // nullopt. Two nullopts still compare equal in compare_pack.
  if (!reference) return std::nullopt;
  if (reference->block == 0) return "";
  auto format = tables::MemoFormat::make(kind);
  if (memo.size() < tables::kMemoHeaderSize ||
      !format->read_header(std::span<const std::uint8_t, tables::kMemoHeaderSize>(
          reinterpret_cast<const std::uint8_t*>(memo.data()), tables::kMemoHeaderSize))) {
    return std::nullopt;
  }
  BytesFile file(memo);
  tables::ValueExtent extent;
  if (!format->locate(file, memo.size(), reference->block, reference->length, extent)) {
    return std::nullopt;
  }
  switch (extent.kind) {
    case tables::ValueExtent::Kind::Empty: return "";
    case tables::ValueExtent::Kind::Sized: return memo.substr(extent.offset, extent.length);
    // The value includes the end byte. When no end byte follows, it runs to the end of the file.
    case tables::ValueExtent::Kind::UntilMarker: {
      const auto marker = memo.find('\x1A', extent.offset);
      return memo.substr(extent.offset, marker == std::string::npos ? std::string::npos
                                                                    : marker - extent.offset + 1);
    }
  }
  return std::nullopt;
}

// The rule of the pack: the kept records, in order, with every byte but their memo references
// as they were, each reference leading to the same value. "" when it holds.
std::string compare_pack(const Table& table, const Snapshot& before, const Snapshot& after,
                         std::uint64_t count_before, std::uint64_t kept) {
  const std::uint32_t length = table.record_length();
  std::vector<std::string> old_records = records_of(before.dbf, length, count_before);
  // before was taken after the walk's marking, so this drops both the records marked by the input
  // and the ones marked by the walk.
  std::erase_if(old_records, [](const std::string& r) { return tables::marked_deleted(r[0]); });
  const std::vector<std::string> new_records = records_of(after.dbf, length, kept);
  if (old_records.size() != kept || new_records.size() != kept) return "records are missing";
  for (std::size_t i = 0; i < kept; ++i) {
    // Each memo field is compared through its value and then zeroed on both sides. What is left of
    // the record must then match byte for byte.
    std::string old_masked = old_records[i];
    std::string new_masked = new_records[i];
    for (const tables::Field& field : table.fields()) {
      if (!field.memo) continue;
      const auto old_value = memo_value(table, field, old_records[i], before.memo);
      const auto new_value = memo_value(table, field, new_records[i], after.memo);
      // A ".dbt" value without its end byte runs on into whatever follows its copy.
      const bool open_ended = table.memo_kind() == tables::MemoKind::Dbt && old_value &&
                              !old_value->empty() && old_value->back() != '\x1A';
      // Here the copy only has to begin with the old value, and further bytes are allowed.
      const bool same = open_ended ? new_value && new_value->starts_with(*old_value)
                                   : old_value == new_value;
      if (!same) {
        return "the memo value of field " + field.name + " in kept record " +
               std::to_string(i + 1) + " changed";
      }
      std::fill_n(old_masked.begin() + field.offset, field.length, '\0');
      std::fill_n(new_masked.begin() + field.offset, field.length, '\0');
    }
    if (old_masked != new_masked) return "kept record " + std::to_string(i + 1) + " changed";
  }
  return "";
}

// A file missing from the disk, or a table without a memo name, gives an empty string.
Snapshot snapshot(const MemoryDisk& disk, const Table& table) {
  const std::string* dbf = disk.get(kTableName);
  const std::string& memo_name = table.memo_file_name();
  const std::string* memo = memo_name.empty() ? nullptr : disk.get(memo_name);
  return {dbf ? *dbf : std::string(), memo ? *memo : std::string()};
}

// Reads every field through the engine to exercise decoding, and the values are dropped.
void read_fields(const Table& table) {
  for (const tables::Field& field : table.fields()) {
    vm::Value value;
    table.read_field(field.name, value);
  }
}

void read_all(Table& table) {
  // At most record_count + 1 steps, so a skip that never reaches eof cannot loop forever.
  for (std::uint64_t step = 0; !table.eof() && step <= table.record_count(); ++step) {
    read_fields(table);
    if (!table.skip(1)) break;
  }
}

// Byte 0 means no fault. Bits 5 to 7 give the kind, and bits 0 to 3 give nth as 1 to 16. Bit 4
// asks for a short read or write, but only for those two kinds. For example, 0x35 gives kind 1,
// nth 6 and bit 4 set.
std::optional<Faults::Fault> fault_of(std::uint8_t byte) {
  if (byte == 0) return std::nullopt;
  Faults::Fault fault;
  fault.kind = static_cast<Faults::Kind>(byte >> 5);
  fault.nth = (byte & 0x0F) + 1u;
  fault.code = 29;
  if ((byte & 0x10) != 0 && fault.kind == Faults::Kind::kRead) {
    fault.mode = Faults::Mode::kShortRead;
  }
  if ((byte & 0x10) != 0 && fault.kind == Faults::Kind::kWrite) {
    fault.mode = Faults::Mode::kShortWrite;
  }
  return fault;
}

// Open, walk, pack, close and open again (the fault disarmed by then); a broken rule of the
// engine, or nullopt. Where no error was raised, a fault that struck must have changed nothing.
std::optional<std::string> purge(const MemoryDisk& disk, Faults& faulty, std::uint8_t options,
                                 std::uint32_t bound) {
  // Bit 1 of the options chooses the answer the error handler returns.
  const Session session(faulty, (options & 2) != 0 ? vm::Answer::Quit : vm::Answer::Default);
  std::unique_ptr<Table> table = Table::open("DBFNTX", kTableName);
  // A table the engine refuses to open, or fails to start, breaks no rule.
  if (!table) return std::nullopt;
  if (!table->start()) {
    table->discard();
    return std::nullopt;
  }
  std::uint64_t visible = 0;
  std::uint64_t marked = 0;
  for (std::uint64_t step = 0; !table->eof() && step <= table->record_count(); ++step) {
    read_fields(*table);
    ++visible;
    // bound is even, from 0 to 126, and marks every record whose number is not above it.
    if (table->recno() <= bound) {
      table->mark_deleted();
      ++marked;
    }
    if (!table->skip(1)) break;
  }
  const Snapshot before = snapshot(disk, *table);
  const std::uint64_t count_before = table->record_count();
  const bool packed = table->pack();
  // The records the walk saw but did not mark.
  const std::uint64_t kept = visible - marked;
  if (packed && session.errors() == 0 && table->record_count() != kept) {
    return "the pack left " + std::to_string(table->record_count()) + " records, not " +
           std::to_string(kept);
  }
  if (packed) read_all(*table);
  table->close();
  // Once any error has been raised, no further rule is checked for this input.
  if (session.errors() != 0) return std::nullopt;
  if (const std::string differs = compare_pack(*table, before, snapshot(disk, *table), count_before,
                                               kept);
      !differs.empty()) {
    return differs;
  }
  // A record length of 1 makes the end-of-file byte a record of its own at the next open.
  if (table->record_length() == 1) return std::nullopt;
  // The reopen reads the disk as the pack left it, with no fault striking.
  faulty.disarm();
  std::unique_ptr<Table> again = Table::open("DBFNTX", kTableName);
  if (!again) return "the packed table does not open again";
  std::optional<std::string> broken;
  if (!again->start() || session.errors() != 0) {
    broken = "the packed table does not open again";
  } else if (again->record_count() != kept) {
    broken = "the packed table opens with " + std::to_string(again->record_count()) +
             " records, not " + std::to_string(kept);
  } else {
    read_all(*again);
  }
  again->close();
  return broken;
}

}  // namespace

// The reverse of run_purge_input's decoding. Halving the bound into bits 2 to 7 means only even
// bounds up to 126 come back unchanged.
std::vector<std::uint8_t> make_input(InputOptions options, std::string_view dbf,
                                     std::string_view memo) {
  std::vector<std::uint8_t> input;
  input.push_back(static_cast<std::uint8_t>((options.memo_present ? 1 : 0) |
                                            (options.answer_quit ? 2 : 0) |
                                            ((options.bound / 2) << 2)));
  input.push_back(options.fault);
  for (int i = 0; i < 3; ++i) input.push_back(static_cast<std::uint8_t>(dbf.size() >> (8 * i)));
  input.insert(input.end(), dbf.begin(), dbf.end());
  input.insert(input.end(), memo.begin(), memo.end());
  return input;
}

std::optional<std::string> run_purge_input(std::span<const std::uint8_t> input) {
  if (input.size() < kPrefix) return std::nullopt;
  const std::uint8_t options = input[0];
  // A length larger than what follows makes all the rest table bytes, leaving the memo empty.
  const std::size_t length = std::min<std::size_t>(input[2] | (input[3] << 8) | (input[4] << 16),
                                                   input.size() - kPrefix);
  const auto dbf_end = input.begin() + static_cast<std::ptrdiff_t>(kPrefix + length);
  MemoryDisk disk(kDiskCapacity);
  disk.put(kTableName, std::string(input.begin() + kPrefix, dbf_end));
  // Without bit 0 no memo file exists, so a table that names one meets a missing file.
  if ((options & 1) != 0) {
    for (const char* name : kMemoNames) disk.put(name, std::string(dbf_end, input.end()));
  }
  Faults faulty(disk);
  if (const auto fault = fault_of(input[1])) faulty.arm(*fault);

  std::optional<std::string> broken = purge(disk, faulty, options, (options >> 2) * 2u);
  // Checked after purge's Session has ended. Every handle must be closed and no temp- file may
  // remain, and only the first broken rule is reported.
  if (!broken && disk.held() != 0) broken = "a file is still held";
  for (const std::string& name : disk.names()) {
    if (!broken && name.starts_with("temp-")) broken = "a temporary file is left";
  }
  return broken;
}

}  // namespace quentar::fuzz
