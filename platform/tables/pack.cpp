// The pack and the memo rebuild.
//
// The rebuild runs in two phases so that a failure loses no memo value. Phase 1 reads every
// record, copies each kept value into a temporary file and records the new references in order;
// it writes nothing to the table or the memo file. Phase 2 copies the temporary file over the
// memo file, then moves the records down with their new references, in ascending order, so that
// a kill at any moment leaves every kept record present at least once.
#include <algorithm>
#include <cstring>

#include "platform/tables/driver_errors.h"
#include "platform/tables/table.h"

namespace quentar::tables {
namespace {

constexpr std::size_t kStreamBytes = 1 << 20;
constexpr std::size_t kWindowBytes = 64 * 1024;
constexpr std::size_t kSpillBytes = 256 * 1024;
// A reference that the records keep as it is (empty, or a bad one left after "Default").
constexpr std::uint32_t kLeave = 0xFFFFFFFF;

std::size_t reference_limit = 4'000'000;

// A temporary file held while the pack works, closed and deleted on every path out; a file that
// cannot be deleted is left without a message.
class HeldTemp {
 public:
  HeldTemp() = default;
  HeldTemp(const HeldTemp&) = delete;
  HeldTemp& operator=(const HeldTemp&) = delete;
  ~HeldTemp() {
    if (temp_.file) {
      temp_.file->close();
      os::services().remove(temp_.path);
    }
  }
  bool create() { return static_cast<bool>(os::services().create_temp(temp_)) && temp_.file; }
  os::File& file() { return *temp_.file; }
  const std::string& path() const { return temp_.path; }

 private:
  os::TempFile temp_;
};

// Reads of a file through one window of kWindowBytes: memo values are read in small pieces,
// mostly in ascending order.
class WindowReader {
 public:
  WindowReader(os::File& file, std::uint64_t size) : file_(file), size_(size) {}

  os::IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) {
    got = 0;
    if (out.size() >= kWindowBytes) return file_.read_at(offset, out, got);
    const std::uint8_t* bytes = nullptr;
    const os::IoStatus status = view(offset, out.size(), bytes, got);
    if (got != 0) std::copy_n(bytes, got, out.begin());
    return status;
  }

  // Points bytes at up to n (at most kWindowBytes) bytes at offset in the window, loading it
  // there when it does not hold them all; got is how many there are (0 at or after the end).
  os::IoStatus view(std::uint64_t offset, std::size_t n, const std::uint8_t*& bytes,
                    std::size_t& got) {
    if (offset >= start_ && offset + n <= start_ + window_size_) {
      bytes = window_.data() + (offset - start_);
      got = n;
      return os::IoStatus::success();
    }
    return load_and_view(offset, n, bytes, got);
  }

 private:
  os::IoStatus load_and_view(std::uint64_t offset, std::size_t n, const std::uint8_t*& bytes,
                             std::size_t& got) {
    got = 0;
    if (offset >= size_) return os::IoStatus::success();
    window_size_ = static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, size_ - offset));
    window_.set_size(window_size_);
    std::size_t loaded = 0;
    const os::IoStatus status = file_.read_at(offset, window_.span(), loaded);
    // Fewer bytes than the size measured before means the file ends early: a read error.
    const bool whole = status && loaded == window_size_;
    if (!whole) window_size_ = 0;
    start_ = offset;
    if (!status) return status;
    if (!whole) return os::IoStatus::failure(0);
    bytes = window_.data();
    got = std::min(n, window_size_);
    return os::IoStatus::success();
  }

  os::File& file_;
  std::uint64_t size_;
  std::uint64_t start_ = 0;
  ByteBuffer window_;
  std::size_t window_size_ = 0;  // bytes of the window that hold the file's bytes from start_
};

}  // namespace

void Table::set_reference_limit(std::size_t limit) { reference_limit = limit; }

// The new references in record order, 4 bytes each: in memory up to the limit, the rest in a
// second temporary file.
class Table::ReferenceList {
 public:
  enum class Added { kOk, kNoSpillFile, kWriteFailed };

  // Room in memory for n references, as many as the limit allows.
  void reserve(std::size_t n) { memory_.reserve(std::min(n, reference_limit)); }

  Added add(std::uint32_t reference, os::IoStatus& status) {
    if (memory_.size() < reference_limit) {
      memory_.push_back(reference);
      return Added::kOk;
    }
    return spill(reference, status);
  }
  os::IoStatus finish() { return spill_ ? write_buffer() : os::IoStatus::success(); }

  // The next reference in order. A failed read of the second file names it in failed_path.
  os::IoStatus next(std::uint32_t& reference) {
    if (read_index_ < memory_.size()) {
      reference = memory_[read_index_++];
      return os::IoStatus::success();
    }
    return next_spilled(reference);
  }
  std::string spill_path() const { return spill_ ? spill_->path() : std::string(); }

 private:
  // next() past the references in memory: from the second file.
  [[gnu::noinline]] os::IoStatus next_spilled(std::uint32_t& reference) {
    if (buffer_at_ + 4 > buffer_.size()) {
      if (!spill_ || read_offset_ >= written_) return os::IoStatus::failure(0);
      buffer_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kSpillBytes, written_ - read_offset_)));
      std::size_t got = 0;
      const os::IoStatus status = spill_->file().read_at(read_offset_, buffer_, got);
      if (!status) return status;
      if (got < buffer_.size()) return os::IoStatus::failure(0);
      read_offset_ += got;
      buffer_at_ = 0;
    }
    const std::uint8_t* b = buffer_.data() + buffer_at_;
    reference = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    buffer_at_ += 4;
    return os::IoStatus::success();
  }

  // add() past the limit: the reference goes to the second file, made on first use.
  Added spill(std::uint32_t reference, os::IoStatus& status) {
    if (!spill_) {
      spill_ = std::make_unique<HeldTemp>();
      if (!spill_->create()) return Added::kNoSpillFile;
      buffer_.reserve(kSpillBytes);
    }
    for (int i = 0; i < 4; ++i) buffer_.push_back(static_cast<std::uint8_t>(reference >> (8 * i)));
    if (buffer_.size() >= kSpillBytes && !(status = write_buffer())) return Added::kWriteFailed;
    return Added::kOk;
  }

  os::IoStatus write_buffer() {
    const os::IoStatus status = spill_->file().write_at(written_, buffer_);
    if (status) {
      written_ += buffer_.size();
      buffer_.clear();
      buffer_at_ = 0;
    }
    return status;
  }

  std::vector<std::uint32_t> memory_;
  std::size_t read_index_ = 0;
  std::unique_ptr<HeldTemp> spill_;
  std::vector<std::uint8_t> buffer_;
  std::size_t buffer_at_ = 0;
  std::uint64_t written_ = 0;
  std::uint64_t read_offset_ = 0;
};

class Table::Rebuild {
  // A memo field of the records and the form of its references.
  struct MemoField {
    std::uint32_t offset;
    std::uint32_t length;
    RefForm form;
  };

 public:
  enum class Outcome { kReady, kUnavailable, kFailed };

  explicit Rebuild(Table& table) : table_(table) {
    for (const Field& field : table.fields_) {
      if (field.memo) {
        const RefForm form = reference_form(field, table.memo_->kind());
        memo_fields_.push_back({field.offset, field.length, form});
      }
    }
  }

  // Phase 1: the temporary file with a fresh header and every kept value; the new references.
  Outcome collect() {
    if (!temp_.create()) return Outcome::kUnavailable;
    const os::IoStatus sized = table_.memo_file_->size(memo_size_);
    if (!sized) {
      table_.raise_io(subcode::kRead, table_.memo_name_, sized);
      return Outcome::kFailed;
    }
    reader_.emplace(*table_.memo_file_, memo_size_);
    out_.set_size(kStreamBytes + kWindowBytes);  // its pages are touched only as it fills
    const auto header = table_.memo_->fresh_header(0);
    if (!append(header)) return Outcome::kFailed;

    // At most one reference a memo field of every record.
    references_.reserve(std::size_t{table_.count_} * memo_fields_.size());
    const std::uint32_t length = table_.record_length_;
    const std::uint32_t per_read =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(kStreamBytes / length));
    ByteBuffer records;
    for (std::uint32_t first = 1; first <= table_.count_;) {
      const std::uint32_t n = std::min(per_read, table_.count_ - first + 1);
      if (!table_.read_records(first, n, records)) return Outcome::kFailed;
      for (std::uint32_t i = 0; i < n; ++i) {
        const std::uint8_t* record = records.data() + std::size_t{i} * length;
        if (marked_deleted(record[0])) continue;
        for (const MemoField& field : memo_fields_) {
          std::uint32_t reference = kLeave;
          if (!copy_value(field, record + field.offset, reference)) return Outcome::kFailed;
          os::IoStatus status;
          switch (references_.add(reference, status)) {
            case ReferenceList::Added::kOk: break;
            case ReferenceList::Added::kNoSpillFile: return Outcome::kUnavailable;
            case ReferenceList::Added::kWriteFailed: return failed_write(status);
          }
        }
      }
      first += n;
    }
    if (!flush_out()) return Outcome::kFailed;
    const os::IoStatus finished = references_.finish();
    if (!finished) return failed_write(finished);

    std::uint8_t next_free[4];
    const std::uint64_t blocks = (temp_size() + block_size() - 1) / block_size();
    table_.memo_->encode_next_free(next_free, static_cast<std::uint32_t>(blocks));
    const os::IoStatus status = temp_.file().write_at(0, next_free);
    if (!status) return failed_write(status);
    return Outcome::kReady;
  }

  // Phase 2, first half: the temporary file over the memo file, which is cut to its size.
  bool replace_memo() {
    const std::uint64_t size = temp_size();
    ByteBuffer buffer;
    buffer.set_size(static_cast<std::size_t>(std::min<std::uint64_t>(kStreamBytes, size)));
    for (std::uint64_t at = 0; at < size;) {
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at));
      std::size_t got = 0;
      const os::IoStatus read = temp_.file().read_at(at, std::span(buffer.data(), n), got);
      if (!read || got < n) {
        table_.raise_io(subcode::kRead, temp_.path(), read);
        return false;
      }
      const os::IoStatus written =
          table_.memo_file_->write_at(at, std::span<const std::uint8_t>(buffer.data(), n));
      if (!written) return raise_write(written);
      at += n;
    }
    const os::IoStatus cut = table_.memo_file_->truncate(size);
    return cut || raise_write(cut);
  }

  // Phase 2, second half: points the memo fields of the next kept record at the new values.
  bool apply(std::uint8_t* record, bool& changed) {
    changed = false;
    for (const MemoField& field : memo_fields_) {
      std::uint32_t reference = kLeave;
      const os::IoStatus status = references_.next(reference);
      if (!status) return failed_spill_read(status);
      if (reference == kLeave) continue;
      write_reference(field.form, std::span(record + field.offset, field.length), reference);
      changed = true;
    }
    return true;
  }

 private:
  std::uint32_t block_size() const { return table_.memo_->block_size(); }
  std::uint64_t temp_size() const { return written_ + out_size_; }

  // Raise the failure of a memo read or of a write to the memo or temporary file; false.
  bool raise_read(os::IoStatus status) {
    table_.raise_io(subcode::kRead, table_.memo_name_, status);
    return false;
  }
  bool raise_write(os::IoStatus status) {
    table_.raise_io(subcode::kWrite, table_.memo_name_, status);
    return false;
  }
  [[gnu::noinline]] bool failed_spill_read(os::IoStatus status) {
    table_.raise_io(subcode::kRead, references_.spill_path(), status);
    return false;
  }
  Outcome failed_write(os::IoStatus status) {
    raise_write(status);
    return Outcome::kFailed;
  }

  bool flush_out() {
    if (out_size_ == 0) return true;
    const os::IoStatus status =
        temp_.file().write_at(written_, std::span<const std::uint8_t>(out_.data(), out_size_));
    if (!status) return raise_write(status);
    written_ += out_size_;
    out_size_ = 0;
    return true;
  }
  // Appends at most kWindowBytes; what is held reaches the file once it is kStreamBytes or more.
  bool append(std::span<const std::uint8_t> bytes) {
    std::memcpy(out_.data() + out_size_, bytes.data(), bytes.size());
    out_size_ += bytes.size();
    return out_size_ < kStreamBytes || flush_out();
  }
  bool append_zeros(std::size_t n) {
    std::memset(out_.data() + out_size_, 0, n);
    out_size_ += n;
    return out_size_ < kStreamBytes || flush_out();
  }

  // Copies the value that a kept record's field refers to; reference receives its new block,
  // 0 for the empty reference, or kLeave when the field stays as it is.
  bool copy_value(const MemoField& field, const std::uint8_t* bytes, std::uint32_t& reference) {
    const auto held = parse_reference(field.form, std::span(bytes, field.length));
    if (!held) {
      const vm::Answer answer = raise_driver_error(
          table_.driver_, {subcode::kCorrupt, table_.file_name_, 0, false, true});
      reference = kLeave;
      return answer == vm::Answer::Default;
    }
    if (held->block == 0) return true;

    // The bytes that locating the value reads, straight from the window.
    std::span<const std::uint8_t> head;
    if (const std::size_t head_size = table_.memo_->head_size(); head_size != 0) {
      const std::uint64_t offset = held->block * block_size();
      if (offset < memo_size_ && offset + head_size <= memo_size_) {
        const std::uint8_t* bytes = nullptr;
        std::size_t got = 0;
        const os::IoStatus status = reader_->view(offset, head_size, bytes, got);
        if (!status || got < head_size) return raise_read(status ? os::IoStatus::failure(0) : status);
        head = std::span(bytes, head_size);
      }
    }
    ValueExtent extent;
    const os::IoStatus located =
        table_.memo_->locate_with_head(head, memo_size_, held->block, held->length, extent);
    if (!located) return raise_read(located);
    if (extent.kind == ValueExtent::Kind::Empty) {
      reference = 0;
      return true;
    }
    const std::uint64_t start = (temp_size() + block_size() - 1) / block_size() * block_size();
    const std::uint64_t block = start / block_size();
    if (block >= kLeave) return raise_write(os::IoStatus::failure(0));
    if (!append_zeros(static_cast<std::size_t>(start - temp_size()))) return false;
    reference = static_cast<std::uint32_t>(block);
    return extent.kind == ValueExtent::Kind::Sized ? copy_sized(extent) : copy_to_marker(extent);
  }

  // Appends the value straight from the window, in pieces of at most kWindowBytes.
  bool copy_sized(const ValueExtent& extent) {
    for (std::uint64_t done = 0; done < extent.length;) {
      const auto n =
          static_cast<std::size_t>(std::min<std::uint64_t>(kWindowBytes, extent.length - done));
      const std::uint8_t* bytes = nullptr;
      std::size_t got = 0;
      const os::IoStatus status = reader_->view(extent.offset + done, n, bytes, got);
      if (!status || got < n) return raise_read(status ? os::IoStatus::failure(0) : status);
      if (!append(std::span(bytes, n))) return false;
      done += n;
    }
    return true;
  }

  // A ".dbt" value: up to the first 0x1A, that byte included, or to the end of the file.
  bool copy_to_marker(const ValueExtent& extent) {
    std::size_t piece = std::max<std::size_t>(block_size(), 512);
    std::vector<std::uint8_t> chunk;
    for (std::uint64_t at = extent.offset; at < memo_size_;) {
      chunk.resize(static_cast<std::size_t>(std::min<std::uint64_t>(piece, memo_size_ - at)));
      std::size_t got = 0;
      const os::IoStatus status = reader_->read_at(at, chunk, got);
      if (!status || got < chunk.size()) {
        return raise_read(status ? os::IoStatus::failure(0) : status);
      }
      const auto marker = std::find(chunk.begin(), chunk.end(), kEndOfFile);
      const auto n = static_cast<std::size_t>(marker - chunk.begin()) + (marker != chunk.end());
      if (!append(std::span(chunk.data(), n))) return false;
      if (marker != chunk.end()) break;
      at += got;
      piece = std::min<std::size_t>(piece * 2, kWindowBytes);
    }
    return true;
  }

  Table& table_;
  std::vector<MemoField> memo_fields_;
  HeldTemp temp_;
  std::uint64_t memo_size_ = 0;
  std::optional<WindowReader> reader_;
  // Bytes of the temporary file not yet written: below kStreamBytes before each append, which
  // adds at most kWindowBytes (a fresh header, a gap or a piece of a value).
  ByteBuffer out_;
  std::size_t out_size_ = 0;
  std::uint64_t written_ = 0;
  ReferenceList references_;
};

void Table::raise_io(std::uint32_t code, const std::string& name, os::IoStatus status) {
  raise_driver_error(driver_, {code, name, status ? 0 : status.code, false, false});
}

bool Table::read_records(std::uint32_t first, std::uint32_t n, ByteBuffer& out) {
  out.set_size(std::size_t{n} * record_length_);
  std::size_t got = 0;
  const os::IoStatus status =
      file_->read_at(header_length_ + std::uint64_t{first - 1} * record_length_, out.span(), got);
  if (!status || got < out.size()) {
    raise_io(subcode::kRead, file_name_, status ? os::IoStatus::failure(0) : status);
    return false;
  }
  return true;
}

bool Table::rebuild_possible() const {
  // A 4-byte reference into a ".smt" file holds no length, so its value cannot be measured:
  // such a table is packed without the rebuild, which keeps every value.
  if (memo_->kind() != MemoKind::Smt) return true;
  return std::none_of(fields_.begin(), fields_.end(), [&](const Field& f) {
    return f.memo && reference_form(f, MemoKind::Smt) == RefForm::Binary4;
  });
}

bool Table::pack() {
  if (!write_pending()) return false;
  forget_block();
  std::unique_ptr<Rebuild> rebuild;
  if (memo_ && rebuild_possible()) {
    rebuild = std::make_unique<Rebuild>(*this);
    switch (rebuild->collect()) {
      case Rebuild::Outcome::kReady: break;
      case Rebuild::Outcome::kUnavailable: rebuild.reset(); break;
      case Rebuild::Outcome::kFailed:  // both files are as they were
        set_eof();
        return false;
    }
    if (rebuild && !rebuild->replace_memo()) {
      set_eof();
      return false;
    }
  }
  const bool packed = pack_records(rebuild.get());
  rebuild.reset();
  forget_block();
  if (!packed) {
    set_eof();
    return false;
  }
  return go_top();
}

// Moves the kept records down in ascending order; a kept record that keeps its number and whose
// references did not change is not written. Then the end-of-file byte, the cut and the header.
//
// The kept records of each batch are moved to the front of the batch's own buffer, a run of
// consecutive ones at a time, and written from there where they go in the file. That place is
// never after the place they were read from, so every kept record stays in the file at least
// once at every moment.
bool Table::pack_records(Rebuild* rebuild) {
  const std::size_t length = record_length_;
  // Batches of up to kStreamBytes, no larger than the table.
  const std::uint32_t per_batch = std::max<std::uint32_t>(
      1, std::min(count_, static_cast<std::uint32_t>(kStreamBytes / length)));
  ByteBuffer batch;
  std::uint32_t kept = 0;
  bool removed = false;  // a removed record was met: every kept record from there on moves
  for (std::uint32_t first = 1; first <= count_;) {
    const std::uint32_t n = std::min(per_batch, count_ - first + 1);
    if (!read_records(first, n, batch)) return false;
    std::uint8_t* const base = batch.data();
    const std::uint8_t* const end = base + n * length;
    const std::uint64_t base_offset = header_length_ + std::uint64_t{kept} * length;
    const std::uint8_t* written = base;  // the front up to here is written or stays in place
    // Writes the front from written up to `to` where it goes in the file.
    const auto write_front = [&](const std::uint8_t* to) {
      if (to == written) return true;
      const auto from = static_cast<std::size_t>(written - base);
      const os::IoStatus status = file_->write_at(
          base_offset + from, std::span<const std::uint8_t>(written, static_cast<std::size_t>(to - written)));
      if (!status) raise_io(subcode::kWrite, file_name_, status);
      written = to;
      return static_cast<bool>(status);
    };

    std::uint8_t* record = base;
    // Up to the first removed record the kept records keep their places: the changed ones are
    // written, the others left as they are.
    for (; !removed && record != end; record += length) {
      if (marked_deleted(record[0])) {
        removed = true;
        break;
      }
      ++kept;
      bool changed = false;
      if (rebuild != nullptr && !rebuild->apply(record, changed)) return false;
      if (!changed) {
        if (!write_front(record)) return false;
        written = record + length;
      }
    }
    std::uint8_t* front = record;  // where the next kept record goes
    while (record != end) {
      if (marked_deleted(record[0])) {
        record += length;
        continue;
      }
      std::uint8_t* const run = record;
      do {
        ++kept;
        bool changed = false;
        if (rebuild != nullptr && !rebuild->apply(record, changed)) return false;
        record += length;
      } while (record != end && !marked_deleted(record[0]));
      const auto bytes = static_cast<std::size_t>(record - run);
      if (front != run) std::memmove(front, run, bytes);
      front += bytes;
    }
    if (!write_front(front)) return false;
    first += n;
  }
  if (kept == count_) return true;

  const std::uint64_t end = header_length_ + std::uint64_t{kept} * length;
  const std::uint8_t eof_byte[1] = {kEndOfFile};
  os::IoStatus status = file_->write_at(end, eof_byte);
  if (status) status = file_->truncate(end + 1);
  if (!status) {
    raise_io(subcode::kWrite, file_name_, status);
    return false;
  }
  count_ = kept;
  const os::LocalDateTime now = os::services().now();
  header_ = rewritten_header(header_, Today{now.year, now.month, now.day}, kept, length,
                             memo_kind());
  header_pending_ = true;
  return write_header();
}

}  // namespace quentar::tables
