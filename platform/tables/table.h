// An open DBF table held exclusively: its files, the record buffer of the current record, a
// block cache for reading, navigation in record-number order, marking and the pack.
//
// Every failure is raised as the driver's error object (vm::raise); a member that returns false
// has given up (after "Default" or "Quit") and left the files consistent.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/services.h"
#include "platform/tables/byte_buffer.h"
#include "platform/tables/dbf_header.h"
#include "platform/tables/memo.h"
#include "platform/vm/value.h"

namespace quentar::tables {

// A record counts as deleted when its flag byte is "*" or "D" (an encrypted deleted record).
constexpr bool marked_deleted(std::uint8_t flag) { return flag == '*' || flag == 'D'; }

class Table {
 public:
  // Searches for the file (DEFAULT, then PATH), opens it exclusively, checks the header and the
  // descriptors and opens the memo file. name is the file name as it will be reported
  // ("k205.dbf"); driver is the subsystem that errors carry. nullptr when the open gave up.
  static std::unique_ptr<Table> open(const std::string& driver, const std::string& name);
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Ends the open: the record count from the file size, then the top. false when it gave up.
  bool start();

  // Navigation writes a changed record first; with DELETED (11) on, it steps over records
  // marked deleted ("*" or "D").
  bool go_top();
  bool skip(std::int64_t count);
  bool eof() const { return eof_; }
  bool bof() const { return bof_; }
  std::uint32_t recno() const { return recno_; }
  std::uint32_t record_count() const { return count_; }
  // Puts "*" into the current record; the file gets it when the table moves or closes.
  void mark_deleted();

  // Removes every record marked deleted and rebuilds the memo file; leaves the table at its top.
  bool pack();

  // Writes what is pending, flushes when HARDCOMMIT (106) is on and closes the files, which are
  // released even when a step fails.
  void close();
  // Releases the files without writing anything (an open that gave up).
  void discard();

  // The value of the first field of that upper-case name in the current record.
  bool read_field(std::string_view name, vm::Value& out) const {
    return (field_names_ & name_bit(name)) != 0 && read_named_field(name, out);
  }

  const std::string& file_name() const { return file_name_; }
  const std::string& memo_file_name() const { return memo_name_; }
  MemoKind memo_kind() const { return memo_ ? memo_->kind() : MemoKind::None; }
  const std::vector<Field>& fields() const { return fields_; }
  std::uint32_t record_length() const { return record_length_; }

  // Memo references the pack keeps in memory before it moves them to a second temporary file.
  static void set_reference_limit(std::size_t limit);

 private:
  Table() = default;
  class Rebuild;
  class ReferenceList;

  // A bit that every name of that length and first character shares: names whose bit is
  // not in field_names_ are no field's name.
  static std::uint64_t name_bit(std::string_view name) {
    const unsigned first = name.empty() ? 0 : static_cast<unsigned char>(name.front());
    return std::uint64_t{1} << ((name.size() * 8 + first) & 63);
  }
  bool read_named_field(std::string_view name, vm::Value& out) const;
  // Whether DELETED (11) is on, read again only after a setting changed.
  bool hide_deleted();

  bool open_file(const std::string& name, std::uint32_t subcode, std::unique_ptr<os::File>& out);
  bool read_layout();
  bool open_memo();

  // The record recno in the cache, loading its block; nullptr after a raised read failure.
  std::uint8_t* cached(std::uint32_t recno) {
    // An empty cache has block_records_ 0; a recno below block_first_ wraps to a large offset.
    const std::uint32_t at = recno - block_first_;
    if (at < block_records_) return block_.data() + std::size_t{at} * record_length_;
    return load_block(recno);
  }
  std::uint8_t* load_block(std::uint32_t recno);
  void forget_block() {
    block_first_ = 0;
    block_records_ = 0;
  }
  enum class Found { kYes, kNone, kFailed };
  Found move_to_visible(std::uint32_t from, int direction);
  // skip() with a change to write, a count other than 1 or at end of table.
  [[gnu::noinline]] bool skip_written(std::int64_t count);
  // skip() for a count other than 1, after the pending write.
  bool skip_by(std::int64_t count);
  // skip(1) from the current record, after the pending write and not at end of table.
  bool step_next();
  // skip(1) from record from on, when the cached block does not hold the record it stops at.
  [[gnu::noinline]] bool step_from(std::uint32_t from);
  void set_eof();
  // Writes the record buffer when it was changed; false after a raised write failure.
  bool write_pending() { return !record_changed_ || write_record(); }
  bool write_record();
  bool write_header();

  bool read_records(std::uint32_t first, std::uint32_t n, ByteBuffer& out);
  // Raises a read or write failure naming file, with the system's code when it gave one.
  void raise_io(std::uint32_t subcode, const std::string& name, os::IoStatus status);
  bool pack_records(Rebuild* rebuild);
  bool rebuild_possible() const;

  std::string driver_;
  std::string file_name_;   // as reported: "k205.dbf"
  std::string memo_name_;   // "k205.fpt"
  std::string bare_name_;   // "k205"
  std::unique_ptr<os::File> file_;
  std::unique_ptr<os::File> memo_file_;
  std::unique_ptr<MemoFormat> memo_;

  HeaderBytes header_{};
  std::uint32_t header_length_ = 0;
  std::uint32_t record_length_ = 1;
  std::vector<Field> fields_;
  std::uint64_t field_names_ = 0;  // name_bit of every field's name

  std::uint32_t count_ = 0;
  std::uint32_t recno_ = 1;
  bool eof_ = true;
  bool bof_ = true;
  // The current record: its bytes in the cache, or blank_ at end of table. Every move sets it
  // anew, and a pending change is written before the cache is reloaded.
  std::uint8_t* record_ = nullptr;
  std::vector<std::uint8_t> blank_;
  bool record_changed_ = false;
  bool header_pending_ = false;
  std::uint64_t deleted_read_at_ = 0;  // settings::change_count() when DELETED was read; 0: never
  bool deleted_hidden_ = false;

  ByteBuffer block_;
  std::uint32_t block_first_ = 0;  // record number of the block's first record; 0 when empty
  std::uint32_t block_records_ = 0;  // 0 when empty
};

}  // namespace quentar::tables
