/*
 * Builds dBase-style table files and their memo files as bytes for tests and tools. TableBuilder
 * collects records through add or add_raw into one string and builds the header only when
 * dbf_bytes or write runs, so the date, a forced record count and patched header bytes can be set
 * after the records. Memo values go to an optional MemoBuilder as each record is added, so memo()
 * must come before add. Records added before that call store their memo values as text. The memo's
 * next-free block is written only when its bytes are taken.
 */
#include "tools/tablegen/table_builder.h"

#include <fstream>
#include <stdexcept>

namespace quentar::tablegen {
namespace {

// Writes the low width bytes of value, low byte first, at position at; bytes must already be long
// enough.
void put_le(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Same as put_le but most significant byte first; used for the .fpt fields.
void put_be(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
  for (int i = 0; i < width; ++i) {
    bytes[at + i] = static_cast<char>((value >> (8 * (width - 1 - i))) & 0xFF);
  }
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // The check comes after the write, so a failed open and a failed write both throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

bool is_memo_type(char type) { return type == 'M' || type == 'P' || type == 'W' || type == 'G'; }

MemoBuilder::MemoBuilder(MemoKind kind, std::uint16_t block_size)
    : kind_(kind), block_size_(block_size) {
  const std::size_t b = block_size == 0 ? 512 : block_size;
  // A block size of 0 means 512. The header area is 512 bytes rounded up to whole blocks: 512 with
  // 64-byte blocks, one block of 1000 with 1000-byte blocks.
  data_.assign((512 + b - 1) / b * b, '\0');
  if (kind == MemoKind::Dbt) put_le(data_, 20, block_size, 2);
  if (kind == MemoKind::Fpt) put_be(data_, 6, block_size, 2);
  if (kind == MemoKind::Smt) put_le(data_, 4, block_size, 2);
}

std::uint32_t MemoBuilder::add_raw(const std::string& bytes) {
  const std::size_t b = block_size_ == 0 ? 512 : block_size_;
  // Pads to a block boundary so that each value starts its own block, and returns that block's
  // index. With 64-byte blocks and a 512-byte header, the first value is at block 8; 28 bytes
  // there end at 540, which pads to 576, so the next value is at block 9.
  data_.resize((data_.size() + b - 1) / b * b, '\0');
  const auto block = static_cast<std::uint32_t>(data_.size() / b);
  data_ += bytes;
  return block;
}

std::uint32_t MemoBuilder::add(const std::string& text) {
  switch (kind_) {
    case MemoKind::Dbt: return add_raw(text + dbt_end_);
    // An .fpt value has an 8-byte big-endian header: a type word of 1, then the text length.
    case MemoKind::Fpt: {
      std::string header(8, '\0');
      put_be(header, 0, 1, 4);
      put_be(header, 4, text.size(), 4);
      return add_raw(header + text);
    }
    default: return add_raw(text);
  }
}

std::string MemoBuilder::bytes() const {
  std::string file = data_;
  const std::size_t b = block_size_ == 0 ? 512 : block_size_;
  // The partial last block counts as used: 603 bytes in 64-byte blocks give 10. Only the copy is
  // stamped, so bytes() can be called again after more values are added.
  const std::uint64_t next_free = (file.size() + b - 1) / b;
  if (kind_ == MemoKind::Fpt) put_be(file, 0, next_free, 4);
  else put_le(file, 0, next_free, 4);
  return file;
}

TableBuilder::TableBuilder(std::uint8_t version, std::vector<FieldSpec> fields)
    : version_(version), fields_(std::move(fields)) {}

TableBuilder& TableBuilder::memo(MemoKind kind, std::uint16_t block_size) {
  memo_.emplace(kind, block_size);
  return *this;
}

std::uint16_t TableBuilder::record_length() const {
  std::uint32_t length = 1;
  for (const FieldSpec& f : fields_) length += f.length;
  return static_cast<std::uint16_t>(length);
}

std::uint16_t TableBuilder::header_length() const {
  // A 32-byte file header, 32 bytes for each field descriptor and one terminator byte: five fields
  // make 193.
  return static_cast<std::uint16_t>(32 + 32 * fields_.size() + 1);
}

std::string TableBuilder::header_bytes(std::uint32_t count) const {
  std::string header(header_length(), '\0');
  header[0] = static_cast<char>(version_);
  header[1] = static_cast<char>(year_ - 1900);
  header[2] = static_cast<char>(month_);
  header[3] = static_cast<char>(day_);
  put_le(header, 4, count, 4);
  put_le(header, 8, header_length(), 2);
  put_le(header, 10, record_length(), 2);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FieldSpec& f = fields_[i];
    const std::size_t at = 32 + 32 * i;
    for (std::size_t c = 0; c < f.name.size() && c < 11; ++c) header[at + c] = f.name[c];
    header[at + 11] = f.type;
    // A character field longer than 255 bytes spreads its length over the length and decimals
    // bytes, low byte first: 300 gives 44 and 1.
    if (f.type == 'C' && f.length > 255) {
      header[at + 16] = static_cast<char>(f.length & 0xFF);
      header[at + 17] = static_cast<char>(f.length >> 8);
    } else {
      header[at + 16] = static_cast<char>(f.length);
      header[at + 17] = static_cast<char>(f.decimals);
    }
  }
  header[header.size() - 1] = '\x0D';
  // Patches are applied last, so they can overwrite any computed byte, the terminator included.
  for (auto [offset, value] : header_patches_) header[offset] = static_cast<char>(value);
  return header;
}

std::string TableBuilder::record_bytes(char flag, const std::vector<std::string>& values) {
  std::string record(1, flag);
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    const FieldSpec& f = fields_[i];
    const std::string value = i < values.size() ? values[i] : "";
    std::string cell;
    // Only with a memo builder set does a memo value go to the memo file; without one it is stored
    // like text.
    if (is_memo_type(f.type) && memo_) {
      if (value.empty()) {
        // An empty memo adds nothing to the memo file and leaves zeros for .smt or 4-byte binary
        // pointers, spaces for digit pointers.
        cell = memo_->kind() == MemoKind::Smt || f.length == 4 ? std::string(f.length, '\0')
                                                               : std::string(f.length, ' ');
      } else {
        const std::uint32_t block = memo_->add(value);
        if (memo_->kind() == MemoKind::Smt) {
          cell.assign(10, '\0');
          put_le(cell, 0, 1, 2);
          put_le(cell, 2, value.size(), 4);
          put_le(cell, 6, block, 4);
        } else if (f.length == 4) {
          cell.assign(4, '\0');
          put_le(cell, 0, block, 4);
        } else {
          // Otherwise the pointer is right-aligned digits: block 9 in a 10-wide field is nine
          // spaces, then 9.
          const std::string digits = std::to_string(block);
          cell = std::string(f.length - digits.size(), ' ') + digits;
        }
      }
    } else if (f.type == 'N' || f.type == 'F') {
      cell = value.size() < f.length ? std::string(f.length - value.size(), ' ') + value : value;
    } else {
      cell = value;
    }
    // Pads on the right with spaces or cuts from the right, so every cell is exactly the field's
    // length; a number that is too long keeps its left part.
    cell.resize(f.length, ' ');
    record += cell;
  }
  return record;
}

TableBuilder& TableBuilder::add(char flag, const std::vector<std::string>& values) {
  records_ += record_bytes(flag, values);
  ++added_;
  return *this;
}

// Appended as given and not checked against record_length, but still counted in the header's
// record count.
TableBuilder& TableBuilder::add_raw(const std::string& record) {
  records_ += record;
  ++added_;
  return *this;
}

TableBuilder& TableBuilder::tail(std::string bytes) {
  tail_ = std::move(bytes);
  return *this;
}

TableBuilder& TableBuilder::date(int year, int month, int day) {
  year_ = year;
  month_ = month;
  day_ = day;
  return *this;
}

TableBuilder& TableBuilder::header_count(std::uint32_t count) {
  header_count_ = count;
  return *this;
}

TableBuilder& TableBuilder::header_byte(std::size_t offset, std::uint8_t value) {
  header_patches_.emplace_back(offset, value);
  return *this;
}

std::string TableBuilder::dbf_bytes() const {
  // A count set with header_count replaces the number of records added, so the header can disagree
  // with the records that follow it.
  return header_bytes(header_count_.value_or(added_)) + records_ + tail_;
}

std::string TableBuilder::memo_bytes() const { return memo_ ? memo_->bytes() : std::string(); }

std::string TableBuilder::memo_extension(MemoKind kind) {
  switch (kind) {
    case MemoKind::Dbt: return ".dbt";
    case MemoKind::Fpt: return ".fpt";
    case MemoKind::Smt: return ".smt";
    case MemoKind::None: break;
  }
  return "";
}

void TableBuilder::write(const std::filesystem::path& folder, const std::string& name) const {
  write_bytes(folder / (name + ".dbf"), dbf_bytes());
  // A memo file is written whenever memo() was called, even when no value went into it.
  if (memo_) write_bytes(folder / (name + memo_extension(memo_->kind())), memo_bytes());
}

}  // namespace quentar::tablegen
