/*
 * Builds the sweep fixtures and judges the files a run leaves behind. sparse_table fills a
 * PurgeFixture with mostly deleted records up to a bound and a mixed tail after it. SweepTable
 * precomputes from it the table bytes before a run, after a clean run, and with every record below
 * the bound marked, plus the kept records: tail records that are not deleted. missing_kept,
 * beyond_marks and memo_value read raw DBF and memo bytes to check those kept records, while
 * engine_misses_kept reads the same table through the platform's table engine. records_of, masked
 * and field_offset turn the fixture's field list into byte positions for these checks.
 */
#include "tests/faults/sweep_tables.h"

#include <algorithm>
#include <set>
#include <unordered_map>

#include "platform/operations.h"
#include "platform/settings/settings.h"
#include "platform/tables/table.h"
#include "platform/vm/error.h"
#include "tests/support/process.h"

namespace quentar::faults {
namespace {

// Both '*' and 'D' count as deleted; ' ' and 'E' count as live.
bool deleted(char flag) { return flag == '*' || flag == 'D'; }

// Little-endian, unchecked: the caller must ensure at + width is within b, and width is at most 4.
// For example, bytes 0x41 0x01 at offset 8 give 0x0141.
std::uint32_t le(const std::string& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = width - 1; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

std::uint32_t be(const std::string& b, std::size_t at, int width) {
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = (v << 8) | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

// Cycles on j % 4: j = 6 gives 300 copies of 'g' followed by "6", j = 4 gives an empty text, so
// memos both short and long are present.
std::string memo_text(std::uint32_t j) {
  switch (j % 4) {
    case 1: return "note " + std::to_string(j);
    case 2: return std::string(300, static_cast<char>('a' + j % 26)) + std::to_string(j);
    case 3: return "a value of medium length for record " + std::to_string(j) + ", with text";
    default: return "";
  }
}

}  // namespace

// Records 1..bound are live when first, last or a multiple of live_every, except that record 2 is
// 'E' and record 3 is 'D' whatever their liveness. With bound 12 and live_every 5, live are 1, 5,
// 10 and 12 and the rest are '*'.
PurgeFixture sparse_table(std::uint32_t bound, std::uint32_t extra, MemoKind memo,
                          std::uint16_t block_size, std::uint32_t live_every) {
  PurgeFixture f;
  f.memo = memo;
  f.block_size = block_size;
  f.fields = {{"CODE", 'N', 6, 0}, {"NAME", 'C', 9, 0}};
  if (memo != MemoKind::None) f.fields.push_back({"NOTES", 'M', 10, 0});
  // The version byte is chosen by the memo kind alone.
  f.version = memo == MemoKind::Fpt ? 0xF5
              : memo == MemoKind::Dbt ? 0x83
              : memo == MemoKind::Smt ? 0xE5
                                      : 0x03;
  const auto add = [&](std::uint32_t n, char flag, std::string notes) {
    testing::FixtureRecord r{flag, {std::to_string(n), "r" + std::to_string(n)}};
    if (memo != MemoKind::None) r.values.push_back(std::move(notes));
    f.records.push_back(std::move(r));
  };
  for (std::uint32_t n = 1; n <= bound; ++n) {
    const bool live = n == 1 || n == bound || n % live_every == 0;
    const char flag = n == 2 ? 'E' : n == 3 ? 'D' : live ? ' ' : '*';
    // Dead records 10 and 20 still carry memo text, so the memo file holds some dead values.
    add(n, flag, live || n == 10 || n == 20 ? memo_text(n) : "");
  }
  static constexpr char kFlags[] = {'*', ' ', 'E', ' ', 'D', ' '};
  // Tail flags cycle by j % 6: ' ', 'E', ' ', 'D', ' ', '*' for j = 1 to 6.
  for (std::uint32_t j = 1; j <= extra; ++j) add(bound + j, kFlags[j % 6], memo_text(j));
  return f;
}

SweepTable::SweepTable(std::string name, std::uint32_t bound, PurgeFixture fixture)
    : name_(std::move(name)), bound_(bound), fixture_(std::move(fixture)) {
  for (std::size_t i = 0; i < fixture_.fields.size(); ++i) {
    if (tablegen::is_memo_type(fixture_.fields[i].type)) memo_fields_.push_back(i);
  }
  const tablegen::TableBuilder before = fixture_.before();
  dbf_before_ = before.dbf_bytes();
  memo_before_ = before.memo_bytes();
  const tablegen::TableBuilder after = fixture_.after(bound_);
  dbf_after_ = after.dbf_bytes();
  memo_after_ = after.memo_bytes();

  // Every record below the bound that is not already deleted becomes '*'. This is the only change
  // beyond_marks accepts.
  PurgeFixture marked = fixture_;
  for (std::size_t i = 0; i < marked.records.size() && i < bound_; ++i) {
    if (!deleted(marked.records[i].flag)) marked.records[i].flag = '*';
  }
  dbf_marked_ = marked.before().dbf_bytes();

  const std::vector<std::string> records = records_of(dbf_before_);
  // Kept records are those from index bound on that are not deleted. Their code comes from the
  // first value and their bytes from the before image, which is indexed like the fixture's
  // records.
  for (std::size_t i = bound_; i < fixture_.records.size(); ++i) {
    const testing::FixtureRecord& r = fixture_.records[i];
    if (deleted(r.flag)) continue;
    KeptRecord kept{static_cast<std::uint32_t>(std::stoul(r.values[0])), records[i], {}};
    for (std::size_t field : memo_fields_) kept.memo_texts.push_back(r.values[field]);
    kept_.push_back(std::move(kept));
  }
  if (fixture_.memo == MemoKind::Dbt) dbt_after();
}

// The builder ends a ".dbt" value with two 0x1A bytes; the rebuild copies it up to the first.
void SweepTable::dbt_after() {
  tablegen::TableBuilder after(fixture_.version, fixture_.fields);
  after.memo(MemoKind::Dbt, fixture_.block_size);
  const std::string header = dbf_after_.substr(0, fixture_.before().header_length());
  for (const KeptRecord& kept : kept_) {
    std::string record = kept.bytes;
    for (std::size_t m = 0; m < memo_fields_.size(); ++m) {
      std::string reference(10, ' ');
      if (!kept.memo_texts[m].empty()) {
        const std::string block =
            std::to_string(after.memo_file().add_raw(kept.memo_texts[m] + "\x1A"));
        reference.replace(10 - block.size(), block.size(), block);
      }
      record.replace(field_offset(memo_fields_[m]), 10, reference);
    }
    after.add_raw(record);
  }
  // Keeps dbf_after_'s own header and takes only the records from the rebuild; both images use the
  // same fields, so the header lengths agree.
  dbf_after_ = header + after.dbf_bytes().substr(header.size());
  memo_after_ = after.memo_bytes();
}

// Offset 1 skips the flag byte. With CODE 6, NAME 9 and NOTES 10, NOTES starts at 1 + 6 + 9 = 16.
std::size_t SweepTable::field_offset(std::size_t field) const {
  std::size_t offset = 1;
  for (std::size_t i = 0; i < field; ++i) offset += fixture_.fields[i].length;
  return offset;
}

std::string SweepTable::memo_name() const {
  return fixture_.memo == MemoKind::None
             ? std::string()
             : name_ + tablegen::TableBuilder::memo_extension(fixture_.memo);
}

void SweepTable::write(const std::filesystem::path& folder) const {
  testing::write_file(folder / dbf_name(), dbf_before_);
  if (!memo_before_.empty()) testing::write_file(folder / memo_name(), memo_before_);
}

// Kept records keep their original bytes, memo references included, after the after-image header,
// followed by one 0x1A byte.
std::string SweepTable::dbf_after_without_rebuild() const {
  const std::size_t header = fixture_.before().header_length();
  std::string out = dbf_after_.substr(0, header);
  for (const KeptRecord& kept : kept_) out += kept.bytes;
  return out + '\x1A';
}

// The header length is read from bytes 8–9 of dbf and the record length comes from the fixture.
// Trailing bytes shorter than one record, such as an end marker, are not returned.
std::vector<std::string> SweepTable::records_of(const std::string& dbf) const {
  std::vector<std::string> records;
  if (dbf.size() < 32) return records;
  const std::size_t header = le(dbf, 8, 2);
  const std::size_t length = fixture_.before().record_length();
  for (std::size_t at = header; at + length <= dbf.size(); at += length) {
    records.push_back(dbf.substr(at, length));
  }
  return records;
}

// Memo references are blanked to '#', so a record matches wherever its memo moved.
std::string SweepTable::masked(std::string record) const {
  for (std::size_t field : memo_fields_) {
    std::fill_n(record.begin() + static_cast<std::ptrdiff_t>(field_offset(field)),
                fixture_.fields[field].length, '#');
  }
  return record;
}

// Returns the first problem as text, or "" when every kept record is present. A record may appear
// in several live copies, and any one whose memos all read back correctly is enough.
std::string SweepTable::missing_kept(const std::string& dbf, const std::string& memo,
                                     bool memo_readable) const {
  if (dbf.size() < 32) return dbf_name() + " has lost its header";
  if (le(dbf, 8, 2) != le(dbf_before_, 8, 2)) return dbf_name() + " has another header length";
  std::unordered_map<std::string, std::vector<std::string>> live;  // masked bytes -> copies
  for (std::string& record : records_of(dbf)) {
    if (!deleted(record[0])) live[masked(record)].push_back(std::move(record));
  }
  for (const KeptRecord& kept : kept_) {
    const auto copies = live.find(masked(kept.bytes));
    if (copies == live.end()) return "record " + std::to_string(kept.code) + " is gone";
    // Without a readable memo file or memo fields, only the record's presence is checked.
    if (!memo_readable || memo_fields_.empty()) continue;
    const bool readable = std::any_of(copies->second.begin(), copies->second.end(),
                                      [&](const std::string& copy) {
      for (std::size_t m = 0; m < memo_fields_.size(); ++m) {
        const std::size_t field = memo_fields_[m];
        const auto reference =
            std::string_view(copy).substr(field_offset(field), fixture_.fields[field].length);
        // An unreadable reference yields nullopt, which never equals the expected text, so it
        // counts as lost.
        if (memo_value(fixture_.memo, memo, reference) != kept.memo_texts[m]) return false;
      }
      return true;
    });
    if (!readable) return "the memo value of record " + std::to_string(kept.code) + " is lost";
  }
  return "";
}

// Only a '*' written into the flag byte of a record below the bound may differ. With a 129-byte
// header and 26-byte records, byte 207 is record 3's flag; any header byte or tail byte that
// changes is reported.
std::string SweepTable::beyond_marks(const std::string& dbf) const {
  if (dbf.size() != dbf_before_.size()) return dbf_name() + " changed its size";
  const std::size_t header = le(dbf_before_, 8, 2);
  const std::size_t length = fixture_.before().record_length();
  for (std::size_t i = 0; i < dbf.size(); ++i) {
    if (dbf[i] == dbf_before_[i]) continue;
    const bool flag = i >= header && (i - header) % length == 0;
    const std::size_t index = flag ? (i - header) / length : 0;
    if (!flag || index >= bound_ || dbf[i] != '*') {
      return dbf_name() + " changed at byte " + std::to_string(i);
    }
  }
  return "";
}

// Gives "" for a blank or zero reference and nullopt when the reference or the file cannot be
// read. A memo file shorter than 512 bytes is always unreadable.
std::optional<std::string> memo_value(MemoKind kind, const std::string& memo,
                                      std::string_view reference) {
  if (memo.size() < 512) return std::nullopt;
  std::uint64_t block = 0;
  std::uint64_t length = 0;
  // Smt references are binary: the length in bytes 2–5 and the block in bytes 6–9, little-endian.
  if (kind == MemoKind::Smt) {
    const std::string ref(reference);
    length = le(ref, 2, 4);
    block = le(ref, 6, 4);
  } else {
    const auto digits = reference.find_first_not_of(' ');
    if (digits == std::string_view::npos) return "";
    // Others are decimal digits after leading blanks: "        12" gives block 12, while any other
    // character, trailing blanks included, refuses.
    for (char c : reference.substr(digits)) {
      if (c < '0' || c > '9') return std::nullopt;
      block = block * 10 + static_cast<std::uint64_t>(c - '0');
    }
  }
  if (block == 0) return "";
  // A Dbt header value of 0 in bytes 20–21 means 512. Fpt reads big-endian bytes 6–7 and Smt
  // little-endian bytes 4–5.
  const std::uint64_t dbt_block = le(memo, 20, 2) == 0 ? 512 : le(memo, 20, 2);
  const std::uint64_t block_size = kind == MemoKind::Dbt   ? dbt_block
                                   : kind == MemoKind::Fpt ? be(memo, 6, 2)
                                                           : le(memo, 4, 2);
  // For example, block 3 with 64-byte blocks starts at byte 192.
  std::uint64_t at = block * block_size;
  // An Fpt block opens with 8 bytes, the text length big-endian at +4, and the text follows.
  if (kind == MemoKind::Fpt) {
    if (at + 8 > memo.size()) return std::nullopt;
    length = be(memo, at + 4, 4);
    at += 8;
  } else if (kind == MemoKind::Dbt) {
    // A Dbt value runs to the first 0x1A byte after its start, and having none refuses.
    const auto end = memo.find('\x1A', at);
    if (at >= memo.size() || end == std::string::npos) return std::nullopt;
    length = end - at;
  }
  if (at + length > memo.size()) return std::nullopt;
  return memo.substr(at, length);
}

// Reads the table through the engine with the kDeleted setting on, collects the CODE of each
// record it visits, and reports the first engine error, or the first kept code not seen, or "".
// Errors go to a collecting handler that answers Default.
std::string engine_misses_kept(const SweepTable& table, const std::filesystem::path& folder) {
  std::vector<vm::Error> errors;
  settings::reset_defaults(false);
  std::vector<vm::Value> on{vm::Value::integer(settings::kDeleted), vm::Value::logical(true)};
  vm::Call set{std::span<vm::Value>(on), vm::Value()};
  ops::set(set);
  vm::install_error_handler([&](const vm::Error& error) {
    errors.push_back(error);
    return vm::Answer::Default;
  });
  std::set<std::uint32_t> seen;
  auto opened = tables::Table::open("DBFNTX", (folder / table.dbf_name()).string());
  // If start fails, the walk is skipped and the check below reports the missing kept records.
  if (opened && opened->start()) {
    while (!opened->eof()) {
      vm::Value code;
      if (opened->read_field("CODE", code)) {
        seen.insert(static_cast<std::uint32_t>(code.as_double()));
      }
      // A failed skip ends the walk, so records after it count as unseen.
      if (!opened->skip(1)) break;
    }
  }
  // discard runs while the collecting handler is still installed, so its errors are reported too.
  if (opened) opened->discard();
  vm::install_error_handler(nullptr);
  if (!opened) return "the engine does not open " + table.dbf_name();
  if (!errors.empty()) {
    return "the engine reports " + errors.front().description + " on " + errors.front().file_name;
  }
  for (const KeptRecord& kept : table.kept()) {
    if (!seen.contains(kept.code)) {
      return "the engine does not show record " + std::to_string(kept.code);
    }
  }
  return "";
}

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> found;
  std::error_code ignored;
  // Errors are ignored: an unreadable or missing folder gives an empty list. Only the top level is
  // listed.
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    found.push_back(entry.path());
  }
  return found;
}

}  // namespace quentar::faults
