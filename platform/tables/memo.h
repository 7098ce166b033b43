// Memo files (".dbt", ".fpt", ".smt"): one small format class per kind behind one interface
// (header check, where a value lies, the fresh header of a rebuilt file), and the forms of the
// references that records hold.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/os/services.h"
#include "platform/tables/dbf_header.h"

namespace quentar::tables {

constexpr std::size_t kMemoHeaderSize = 512;

const char* memo_extension(MemoKind kind);  // ".dbt", ".fpt", ".smt"

// Where a value lies in the memo file.
struct ValueExtent {
  enum class Kind {
    Empty,        // nothing to copy: the reference becomes empty
    Sized,        // length bytes at offset
    UntilMarker,  // from offset up to the first 0x1A, that byte included, or to the end of file
  };
  Kind kind = Kind::Empty;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

class MemoFormat {
 public:
  static std::unique_ptr<MemoFormat> make(MemoKind kind);
  virtual ~MemoFormat() = default;

  virtual MemoKind kind() const = 0;
  // Takes the block size from the first 512 bytes of a memo file; false when it gives none.
  virtual bool read_header(std::span<const std::uint8_t, kMemoHeaderSize> header) = 0;
  std::uint32_t block_size() const { return block_size_; }
  // A fresh header: 512 bytes, zero but for next-free and the block size, padded with zeros
  // to a whole number of blocks.
  std::vector<std::uint8_t> fresh_header(std::uint32_t next_free) const;
  virtual void encode_next_free(std::span<std::uint8_t, 4> out, std::uint32_t next_free) const = 0;
  // Where the value at block lies in a memo file of file_size bytes. ref_length is the length
  // that the reference holds (".smt" only). A failed read is returned; a short one has code 0.
  os::IoStatus locate(os::File& file, std::uint64_t file_size, std::uint64_t block,
                      std::uint32_t ref_length, ValueExtent& out) const;
  // The bytes at a value's block that locating it reads (".fpt": its 8-byte value header), else 0.
  std::size_t head_size() const { return head_size_; }
  // locate() given those bytes: head holds head_size() bytes when they all lie within the file,
  // and is empty otherwise. A value that passes the end of the file is a failure with code 0.
  virtual os::IoStatus locate_with_head(std::span<const std::uint8_t> head,
                                        std::uint64_t file_size, std::uint64_t block,
                                        std::uint32_t ref_length, ValueExtent& out) const = 0;

 protected:
  virtual void encode_block_size(std::span<std::uint8_t> header) const = 0;
  std::uint32_t block_size_ = 0;
  std::uint16_t raw_block_size_ = 0;  // the header's field as read
  std::size_t head_size_ = 0;
};

// The forms in which a record refers to a memo value.
enum class RefForm {
  Ascii10,  // ten characters: leading blanks, then digits; all blanks is block 0
  Binary4,  // 32-bit little-endian block
  Smt10,    // 16-bit type, 32-bit length, 32-bit block, all little-endian
  VarTail,  // V field: its last 6 bytes are a 32-bit block and a 16-bit length
};

RefForm reference_form(const Field& field, MemoKind kind);

struct MemoRef {
  std::uint64_t block = 0;  // 0: no value
  std::uint32_t length = 0; // as the reference holds it (Smt10, VarTail)
};

// The reference held in field, or nullopt when the field holds no valid reference.
std::optional<MemoRef> parse_reference(RefForm form, std::span<const std::uint8_t> field);
// Points field at block in its own form; block 0 writes the empty reference.
void write_reference(RefForm form, std::span<std::uint8_t> field, std::uint32_t block);

}  // namespace quentar::tables
