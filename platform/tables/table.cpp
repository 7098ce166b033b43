/*
 * Opens a DBF table held exclusively, decodes its header, field descriptors and memo header, then
 * moves through records in record-number order and decodes field values. Table::open runs
 * open_file, read_layout and open_memo in that order, and start() must follow to take the record
 * count from the file size and go to the top. Moves write a changed record buffer first, read
 * records through cached/load_block (blocks of up to 64 KiB of consecutive records) and skip
 * records marked deleted while DELETED is on. Failures go through raise_driver_error; where the
 * answer can be "Retry" the step loops, otherwise the member returns false.
 */
#include "platform/tables/table.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <limits>

#include "platform/settings/settings.h"
#include "platform/tables/driver_errors.h"

namespace quentar::tables {
namespace {

// Bytes per cache block: with a record length of 100, one block holds 655 records.
constexpr std::size_t kCacheBytes = 64 * 1024;
// One below the maximum so that the end-of-table position count_ + 1 still fits in 32 bits.
constexpr std::uint32_t kMaxCount = std::numeric_limits<std::uint32_t>::max() - 1;

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Folders in a PATH list, separated by ";" or ",".
std::vector<std::string> path_folders(const std::string& list) {
  // Empty entries are dropped: "a;;b" gives "a" and "b".
  std::vector<std::string> folders;
  std::string current;
  for (char c : list) {
    if (c == ';' || c == ',') {
      if (!current.empty()) folders.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) folders.push_back(current);
  return folders;
}

// Where name is found: a name with a folder in that folder alone, else in the folder of
// DEFAULT (7) and then in each folder of PATH (6).
std::optional<std::string> search_file(const std::string& name) {
  os::Services& system = os::services();
  const auto slash = std::find_if(name.rbegin(), name.rend(), is_separator);
  if (slash != name.rend()) {
    // at is the index of the last separator: "data/k205.dbf" gives 4, so the folder is "data" and
    // the name "k205.dbf".
    const auto at = static_cast<std::size_t>(name.rend() - slash) - 1;
    // A separator at index 0 ("/x") would give an empty folder, so the separator itself is kept as
    // the folder.
    const std::string folder = at == 0 ? name.substr(0, 1) : name.substr(0, at);
    return system.find(folder, name.substr(at + 1));
  }
  // The DEFAULT folder is looked at before any PATH folder.
  if (auto found = system.find(settings::text(settings::kDefault), name)) return found;
  for (const std::string& folder : path_folders(settings::text(settings::kPath))) {
    if (auto found = system.find(folder, name)) return found;
  }
  return std::nullopt;
}

// name without its extension: "k205.dbf" gives "k205".
std::string without_extension(const std::string& name) {
  const auto dot = name.find_last_of('.');
  if (dot == std::string::npos) return name;
  const auto slash = std::find_if(name.rbegin(), name.rend(), is_separator);
  // rend() - slash is one past the separator's index, so a dot inside a folder ("a.b/c") leaves
  // the name whole, while "a/b.c" gives "a/b".
  if (slash != name.rend() && static_cast<std::size_t>(name.rend() - slash) > dot) return name;
  return name.substr(0, dot);
}

std::int32_t le32(const std::uint8_t* b) {
  // b[3] is widened to 32 bits before the shift so that a top byte of 0x80 or more does not
  // overflow int.
  return static_cast<std::int32_t>(b[0] | (b[1] << 8) | (b[2] << 16) |
                                   (static_cast<std::uint32_t>(b[3]) << 24));
}

// A little-endian 8-byte field as the number type it holds.
template <typename T>
T load_le64(const std::uint8_t* b) {
  std::uint64_t bits = 0;
  // Bytes are taken from the last down, so b[0] ends in the lowest eight bits.
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | b[i];
  return std::bit_cast<T>(bits);
}

// Julian day number of a Gregorian date.
std::int32_t julian_day(int year, int month, int day) {
  // a is 1 for January and February, counting them at the end of the year before. For 2000-01-01:
  // a = 1, y = 6799, m = 10, and the result is 1 + 306 + 2481635 + 1699 - 67 + 16 - 32045 =
  // 2451545.
  const int a = (14 - month) / 12;
  const int y = year + 4800 - a;
  const int m = month + 12 * a - 3;
  return day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 32045;
}

vm::Date parse_date(std::string_view text) {
  // Only exactly eight digits in YYYYMMDD order are read; blanks or any other text give an empty
  // vm::Date.
  if (text.size() != 8 || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return vm::Date{};
  }
  const auto number = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (text[i] - '0');
    return v;
  };
  const int year = number(0, 4), month = number(4, 2), day = number(6, 2);
  // A month outside 1..12 or a day outside 1..31 also gives the empty date.
  if (month < 1 || month > 12 || day < 1 || day > 31) return vm::Date{};
  return vm::Date{julian_day(year, month, day)};
}

vm::Value parse_number(std::string_view text, std::uint8_t decimals) {
  const auto first = text.find_first_not_of(' ');
  // An all-blank field reads as integer 0.
  if (first == std::string_view::npos) return vm::Value::integer(0);
  const auto last = text.find_last_not_of(' ');
  text = text.substr(first, last - first + 1);
  // Without decimals and without a point or exponent, "  42 " becomes integer 42, but only when
  // the whole trimmed text parses; otherwise it is read as a double.
  if (decimals == 0 && text.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t whole = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), whole);
    if (error == std::errc() && end == text.data() + text.size()) return vm::Value::integer(whole);
  }
  double value = 0;
  // On a failed parse from_chars leaves value unchanged, so unreadable text gives 0.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return vm::Value::number(value);
}

}  // namespace

Table::~Table() { discard(); }

std::unique_ptr<Table> Table::open(const std::string& driver, const std::string& name) {
  std::unique_ptr<Table> table(new Table());
  table->driver_ = driver;
  table->file_name_ = name;
  // bare_name_ is the base from which open_memo builds the memo file's name.
  table->bare_name_ = without_extension(name);
  if (!table->open_file(name, subcode::kOpenTable, table->file_) || !table->read_layout() ||
      !table->open_memo()) {
    // The files opened so far are released without writing anything.
    table->discard();
    return nullptr;
  }
  return table;
}

bool Table::open_file(const std::string& name, std::uint32_t code, std::unique_ptr<os::File>& out) {
  for (;;) {
    const auto path = search_file(name);
    // A file not found on any search path is reported as a failure with code 2, just like a failed
    // open.
    const os::IoStatus status =
        path ? os::services().open_exclusive(*path, out) : os::IoStatus::failure(2);
    if (status) return true;
    // A file that did not open is not kept for the next attempt.
    out.reset();
    const DriverError error{code, name, status.code, true, true};
    // Every answer other than Retry ends the open; Retry searches for the file again.
    if (raise_driver_error(driver_, error) != vm::Answer::Retry) return false;
  }
}

bool Table::read_layout() {
  for (;;) {  // "Retry" reads the header again
    // A failure that may be retried: os_code is the system's code when a read itself failed.
    std::optional<os::OsCode> retryable;
    bool fatal = false;

    HeaderBytes header{};
    std::size_t got = 0;
    os::IoStatus status = file_->read_at(0, header, got);
    if (!status || got < header.size() || !version_accepted(header[0])) {
      // A short read or a rejected version is retryable with code 0; a failed read carries the
      // system's code.
      retryable = status ? 0 : status.code;
    }

    std::vector<Field> fields;
    std::uint32_t length = 1;
    for (std::size_t slot_index = 0; !retryable && !fatal; ++slot_index) {
      std::array<std::uint8_t, kDescriptorSize> slot{};
      status = file_->read_at(kHeaderSize + slot_index * kDescriptorSize, slot, got);
      // The file ending before the end marker is retryable as well.
      if (!status || got == 0) {
        retryable = status ? 0 : status.code;
        break;
      }
      // The end marker is checked before the length, so a last slot cut short after its marker
      // byte still ends the list.
      if (slot[0] == kDescriptorEnd) break;
      if (got < slot.size()) {
        retryable = 0;
        break;
      }
      auto field = parse_descriptor(slot, header[0]);
      // An unreadable descriptor, or one more descriptor than a 16-bit header length can hold, is
      // fatal and is reported without a system code.
      if (!field || min_header_length(fields.size() + 1) > 0xFFFF) {
        fatal = true;
        break;
      }
      // Offsets start at 1, after the flag byte: fields of lengths 10 and 8 get offsets 1 and 11
      // and a record length of 19.
      field->offset = length;
      length += field->length;
      if (length > kMaxRecordLength) {
        fatal = true;
        break;
      }
      fields.push_back(std::move(*field));
    }
    // The header must declare a length large enough to hold every descriptor read.
    if (!retryable && !fatal && header_length(header) < min_header_length(fields.size())) {
      fatal = true;
    }

    if (!retryable && !fatal) {
      // Members change only here, on success, so a retried pass starts again from fresh locals.
      header_ = header;
      header_length_ = header_length(header);
      record_length_ = length;
      fields_ = std::move(fields);
      // blank_ is an all-space record that stands in as the current record at end of table.
      blank_.assign(record_length_, ' ');
      record_ = blank_.data();
      field_names_ = 0;
      // Builds the filter that lets read_field turn down most unknown names without searching.
      for (const Field& field : fields_) field_names_ |= name_bit(field.name);
      return true;
    }
    const DriverError error{subcode::kCorrupt, file_name_, retryable.value_or(0),
                            retryable.has_value(), true};
    if (raise_driver_error(driver_, error) != vm::Answer::Retry) return false;
  }
}

bool Table::open_memo() {
  const MemoKind kind = announced_memo_kind(header_);
  const bool memo_fields =
      std::any_of(fields_.begin(), fields_.end(), [](const Field& f) { return f.memo; });
  if (kind == MemoKind::None) {
    if (!memo_fields) return true;
    // Memo fields with no announced memo kind end the open; no retry is offered.
    raise_driver_error(driver_, {subcode::kNoMemoKind, bare_name_, 0, false, false});
    return false;
  }
  memo_name_ = bare_name_ + memo_extension(kind);
  if (!open_file(memo_name_, subcode::kOpenMemo, memo_file_)) return false;
  auto format = MemoFormat::make(kind);
  std::array<std::uint8_t, kMemoHeaderSize> header{};
  std::size_t got = 0;
  const os::IoStatus status = memo_file_->read_at(0, header, got);
  // The memo header must read in full and be accepted by the format for its kind.
  if (!status || got < header.size() || !format->read_header(header)) {
    raise_driver_error(driver_, {subcode::kCorrupt, memo_name_, status ? 0 : status.code, false,
                                 false});
    return false;
  }
  // memo_ is set only after the memo header is accepted.
  memo_ = std::move(format);
  return true;
}

bool Table::start() {
  std::uint64_t size = 0;
  const os::IoStatus status = file_->size(size);
  if (!status) {
    raise_driver_error(driver_, {subcode::kRead, file_name_, status.code, false, false});
    return false;
  }
  const std::uint64_t whole =
      size <= header_length_ ? 0 : (size - header_length_) / record_length_;
  count_ = static_cast<std::uint32_t>(std::min<std::uint64_t>(whole, kMaxCount));
  record_ = blank_.data();
  // The cache is emptied because any block read before start may no longer match the file.
  forget_block();
  return go_top();
}

std::uint8_t* Table::load_block(std::uint32_t recno) {
  const std::uint32_t per_block =
      std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kCacheBytes / record_length_));
  // Blocks are aligned to multiples of per_block: with 655 per block, record 700 falls in the
  // block starting at 656.
  const std::uint32_t first = (recno - 1) / per_block * per_block + 1;
  // The last block is shorter: with count_ 1000, the block at 656 holds 345 records. recno must
  // lie in 1..count_.
  const std::uint32_t records = std::min(per_block, count_ - first + 1);
  block_.set_size(std::size_t{records} * record_length_);
  // Emptied before the read so that a failed read never leaves a half-filled block marked valid.
  forget_block();
  std::size_t got = 0;
  const os::IoStatus status = file_->read_at(
      header_length_ + std::uint64_t{first - 1} * record_length_, block_.span(), got);
  if (!status || got < block_.size()) {
    raise_driver_error(driver_, {subcode::kRead, file_name_, status ? 0 : status.code, false,
                                 false});
    return nullptr;
  }
  block_first_ = first;
  block_records_ = records;
  return block_.data() + std::size_t{recno - first} * record_length_;
}

bool Table::hide_deleted() {
  const std::uint64_t changes = settings::change_count();
  // DELETED is read again only when the settings' change count has moved.
  if (changes != deleted_read_at_) {
    deleted_hidden_ = settings::logical(settings::kDeleted);
    deleted_read_at_ = changes;
  }
  return deleted_hidden_;
}

void Table::set_eof() {
  // The end-of-table position is one past the last record.
  recno_ = count_ + 1;
  eof_ = true;
  record_ = blank_.data();
}

// Moves to the first visible record from `from` on in direction (+1 or -1). On kNone the
// position is unchanged; on kFailed (a read error, raised) the table is at end of table.
// DELETED is looked at only for a marked record, the only kind it can hide.
Table::Found Table::move_to_visible(std::uint32_t from, int direction) {
  // -1 becomes 0xFFFFFFFF, so r += step counts down by wraparound.
  const auto step = static_cast<std::uint32_t>(direction);
  // r - 1 < count_ holds for 1 <= r <= count_; r = 0 wraps to the largest number.
  for (std::uint32_t r = from; r - 1 < count_; r += step) {
    std::uint8_t* record = cached(r);
    if (record == nullptr) {
      set_eof();
      return Found::kFailed;
    }
    // A marked record is hidden only while DELETED is on; otherwise it is shown.
    if (marked_deleted(record[0]) && hide_deleted()) continue;
    record_ = record;
    recno_ = r;
    eof_ = false;
    return Found::kYes;
  }
  return Found::kNone;
}

bool Table::go_top() {
  // When the pending write fails, go_top stops before moving.
  if (!write_pending()) return false;
  bof_ = false;
  switch (move_to_visible(1, +1)) {
    case Found::kYes: return true;
    case Found::kFailed: return false;
    case Found::kNone: break;
  }
  // No visible record at all: the table is at both end and beginning.
  set_eof();
  bof_ = true;
  return true;
}

bool Table::skip(std::int64_t count) {
  // Only skip(1) on an unchanged record that is not at end takes the fast path.
  if (count != 1 || record_changed_ || eof_) return skip_written(count);
  return step_next();
}

bool Table::skip_written(std::int64_t count) {
  if (!write_pending()) return false;
  if (count != 1) {
    bof_ = false;
    return skip_by(count);
  }
  // skip(1) at end of table stays there and succeeds.
  if (eof_) {
    bof_ = false;
    return true;
  }
  return step_next();
}

// The common step, free of calls while the next visible record is in the cached block and the
// DELETED setting read last still holds.
bool Table::step_next() {
  bof_ = false;
  std::uint32_t next = recno_ + 1;
  const std::uint32_t at = next - block_first_;  // wraps past block_records_ when outside
  if (at >= block_records_) return step_from(next);
  const std::size_t length = record_length_;
  std::uint8_t* record = block_.data() + std::size_t{at} * length;
  const std::uint8_t* const end = block_.data() + std::size_t{block_records_} * length;
  while (marked_deleted(record[0])) {
    // A settings change since DELETED was last read sends the step through hide_deleted.
    if (deleted_read_at_ != settings::change_count()) return step_from(next);
    if (!deleted_hidden_) break;
    record += length;
    ++next;
    // Ran past the end of the cached block, so the next record has to be loaded.
    if (record == end) return step_from(next);
  }
  record_ = record;
  recno_ = next;
  return true;
}

bool Table::step_from(std::uint32_t from) {
  const Found found = move_to_visible(from, +1);
  if (found == Found::kNone) set_eof();
  return found != Found::kFailed;
}

bool Table::skip_by(std::int64_t count) {
  // skip(0) takes the current record again from the cache, loading its block when it is not held,
  // and does not move.
  if (count == 0) {
    if (eof_) return true;
    std::uint8_t* record = cached(recno_);
    if (record == nullptr) {
      set_eof();
      return false;
    }
    record_ = record;
    return true;
  }
  // Each forward step starts one past the current record; at end of table the loop stops.
  for (std::int64_t step = 0; step < count && !eof_; ++step) {
    const Found found = move_to_visible(recno_ + 1, +1);
    if (found == Found::kFailed) return false;
    if (found == Found::kNone) set_eof();
  }
  for (std::int64_t step = 0; step > count; --step) {
    // Stepping back from end of table starts at the last record. From record 1 the start is 0,
    // which move_to_visible treats as out of range.
    const std::uint32_t from = eof_ ? count_ : recno_ - 1;
    const Found found = move_to_visible(from, -1);
    if (found == Found::kFailed) return false;
    if (found == Found::kNone) {
      // Before the first visible record: stand on it, at the beginning of the table.
      const Found top = move_to_visible(1, +1);
      if (top == Found::kFailed) return false;
      if (top == Found::kNone) set_eof();
      bof_ = true;
      break;
    }
  }
  return true;
}

void Table::mark_deleted() {
  if (eof_) return;
  // The mark goes into the record buffer, which points into the cache; write_pending puts it into
  // the file on the next move or close.
  record_[0] = '*';
  record_changed_ = true;
}

bool Table::write_record() {
  // Record recno begins at header_length_ + (recno - 1) * record_length_.
  const os::IoStatus status =
      file_->write_at(header_length_ + std::uint64_t{recno_ - 1} * record_length_,
                      std::span<const std::uint8_t>(record_, record_length_));
  if (!status) {
    raise_driver_error(driver_, {subcode::kWrite, file_name_, status.code, false, false});
    return false;
  }
  record_changed_ = false;
  return true;
}

bool Table::write_header() {
  const os::IoStatus status = file_->write_at(0, header_);
  if (!status) {
    raise_driver_error(driver_, {subcode::kWrite, file_name_, status.code, false, false});
    return false;
  }
  header_pending_ = false;
  return true;
}

void Table::close() {
  if (!file_) return;
  // After the first failure the rest is only released: its box has been shown.
  bool ok = write_pending() && (!header_pending_ || write_header());
  const auto step = [&](os::IoStatus status, const std::string& name) {
    // Only the first failure is raised; later steps still run, but quietly.
    if (ok && !status) {
      raise_driver_error(driver_, {subcode::kWrite, name, status.code, false, false});
      ok = false;
    }
  };
  if (settings::logical(settings::kHardCommit)) {
    // Flushing is done only while nothing has failed yet.
    if (ok) step(file_->flush(), file_name_);
    if (ok && memo_file_) step(memo_file_->flush(), memo_name_);
  }
  // The closes are attempted even after a failure, so the files are always released.
  step(file_->close(), file_name_);
  if (memo_file_) step(memo_file_->close(), memo_name_);
  file_.reset();
  memo_file_.reset();
  record_changed_ = false;
  header_pending_ = false;
}

void Table::discard() {
  // The close status is ignored here.
  if (file_) file_->close();
  if (memo_file_) memo_file_->close();
  file_.reset();
  memo_file_.reset();
}

bool Table::read_named_field(std::string_view name, vm::Value& out) const {
  // Searches linearly and takes the first field with that name.
  const auto field = std::find_if(fields_.begin(), fields_.end(),
                                  [&](const Field& f) { return f.name == name; });
  if (field == fields_.end()) return false;
  const std::uint8_t* bytes = record_ + field->offset;
  const std::string_view text(reinterpret_cast<const char*>(bytes), field->length);
  if (field->memo) {
    // Memo fields read as an empty string; the memo file is not read here.
    out = vm::Value::string("");
    return true;
  }
  switch (field->type) {
    case 'N': case 'F': out = parse_number(text, field->decimals); break;
    case 'D': out = vm::Value::date(parse_date(text)); break;
    case 'L': {
      const char c = text[0];
      out = vm::Value::logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
      break;
    }
    case 'I': case '+': out = vm::Value::integer(le32(bytes)); break;
    case 'B': case 'O': out = vm::Value::number(load_le64<double>(bytes)); break;
    // Currency is stored as an integer in ten-thousandths: 123456 reads as 12.3456.
    case 'Y': out = vm::Value::number(static_cast<double>(load_le64<std::int64_t>(bytes)) / 10000.0); break;
    // Only the first four bytes are read, as the day number of the date.
    case 'T': case '@': out = vm::Value::date(vm::Date{le32(bytes)}); break;
    // Any other type gives the raw bytes, spaces included.
    default: out = vm::Value::string(std::string(text)); break;
  }
  return true;
}

}  // namespace quentar::tables
