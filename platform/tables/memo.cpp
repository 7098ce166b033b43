/*
 * Reads and writes the memo files of three kinds, each behind a small MemoFormat class.
 * read_header takes the block size from the 512-byte header. That size is what fresh_header,
 * locate and locate_with_head multiply and divide by. locate reads a value's own header from the
 * file when the format's head_size_ is not 0, then hands those bytes to locate_with_head, so a
 * caller that already holds them can call locate_with_head alone. The reference functions turn a
 * record's memo field into a block number (and, for two forms, a length) and back, in a form
 * chosen from the field's type, its length and the memo kind.
 */
#include "platform/tables/memo.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace quentar::tables {
namespace {

// Each reader builds its value from single bytes. A byte shifted by 24 is cast to uint32 first,
// because the int it is promoted to cannot hold 0x80 << 24.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return (b[at] << 8) | b[at + 1];
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return (static_cast<std::uint32_t>(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}
// Writes the low `bytes` bytes of v, for example v 0x0102 over 2 bytes: put_le gives 02 01 and
// put_be gives 01 02.
void put_le(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_be(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// The type and length that start every ".fpt" value.
constexpr std::size_t kValueHeadSize = 8;

// ".dbt": values run up to a 0x1A; block size at bytes 20-21, 0 meaning 512.
class DbtFormat final : public MemoFormat {
 public:
  MemoKind kind() const override { return MemoKind::Dbt; }
  bool read_header(std::span<const std::uint8_t, kMemoHeaderSize> header) override {
    // raw_block_size_ keeps the field as read, so encode_block_size writes back 0 while
    // block_size_ works with 512.
    raw_block_size_ = static_cast<std::uint16_t>(le16(header, 20));
    block_size_ = raw_block_size_ == 0 ? 512 : raw_block_size_;
    return true;
  }
  void encode_next_free(std::span<std::uint8_t, 4> out, std::uint32_t next_free) const override {
    put_le(out, 0, next_free, 4);
  }
  os::IoStatus locate_with_head(std::span<const std::uint8_t>, std::uint64_t file_size,
                                std::uint64_t block, std::uint32_t,
                                ValueExtent& out) const override {
    // The value starts at block times the block size, for example block 3 at 512 is offset 1536.
    // Its length is left 0 because the copy finds its end by the 0x1A marker.
    const std::uint64_t offset = block * block_size_;
    out = offset >= file_size ? ValueExtent{}
                              : ValueExtent{ValueExtent::Kind::UntilMarker, offset, 0};
    return os::IoStatus::success();
  }

 protected:
  void encode_block_size(std::span<std::uint8_t> header) const override {
    put_le(header, 20, raw_block_size_, 2);
  }
};

// ".fpt": each value starts with an 8-byte header (type, length), big-endian throughout.
class FptFormat final : public MemoFormat {
 public:
  // A non-zero head size makes locate read each value's 8-byte header before calling
  // locate_with_head.
  FptFormat() { head_size_ = kValueHeadSize; }
  MemoKind kind() const override { return MemoKind::Fpt; }
  bool read_header(std::span<const std::uint8_t, kMemoHeaderSize> header) override {
    raw_block_size_ = static_cast<std::uint16_t>(be16(header, 6));
    block_size_ = raw_block_size_;
    // A block size of 0 would put every block at offset 0, so such a header is refused.
    return block_size_ != 0;
  }
  void encode_next_free(std::span<std::uint8_t, 4> out, std::uint32_t next_free) const override {
    put_be(out, 0, next_free, 4);
  }
  os::IoStatus locate_with_head(std::span<const std::uint8_t> head, std::uint64_t file_size,
                                std::uint64_t block, std::uint32_t,
                                ValueExtent& out) const override {
    const std::uint64_t offset = block * block_size_;
    out = ValueExtent{};
    // The value header lies within the file or the value is empty.
    if (offset >= file_size || head.size() < kValueHeadSize) return os::IoStatus::success();
    // The stored length excludes the 8-byte value header, so a stored 100 gives 108 bytes to copy,
    // header included.
    const std::uint64_t length = std::uint64_t{be32(head, 4)} + kValueHeadSize;
    if (offset + length > file_size) return os::IoStatus::failure(0);
    out = ValueExtent{ValueExtent::Kind::Sized, offset, length};
    return os::IoStatus::success();
  }

 protected:
  void encode_block_size(std::span<std::uint8_t> header) const override {
    put_be(header, 6, raw_block_size_, 2);
  }
};

// ".smt": the reference holds the value's length; block size at bytes 4-5.
class SmtFormat final : public MemoFormat {
 public:
  MemoKind kind() const override { return MemoKind::Smt; }
  bool read_header(std::span<const std::uint8_t, kMemoHeaderSize> header) override {
    raw_block_size_ = static_cast<std::uint16_t>(le16(header, 4));
    block_size_ = raw_block_size_;
    return block_size_ != 0;
  }
  void encode_next_free(std::span<std::uint8_t, 4> out, std::uint32_t next_free) const override {
    put_le(out, 0, next_free, 4);
  }
  os::IoStatus locate_with_head(std::span<const std::uint8_t>, std::uint64_t file_size,
                                std::uint64_t block, std::uint32_t ref_length,
                                ValueExtent& out) const override {
    const std::uint64_t offset = block * block_size_;
    out = ValueExtent{};
    // A reference length of 0 is an empty value, whatever its block.
    if (ref_length == 0 || offset >= file_size) return os::IoStatus::success();
    if (offset + ref_length > file_size) return os::IoStatus::failure(0);
    out = ValueExtent{ValueExtent::Kind::Sized, offset, ref_length};
    return os::IoStatus::success();
  }

 protected:
  void encode_block_size(std::span<std::uint8_t> header) const override {
    put_le(header, 4, raw_block_size_, 2);
  }
};

// The decimal digits of a 32-bit number, and the two digits of every number below 100.
constexpr std::size_t kMaxDigits = 10;
// pairs[2i] and pairs[2i+1] are the tens and units characters of i, for example i 7 gives "07".
// This lets write_reference emit two digits at a time.
constexpr auto kDigitPairs = [] {
  std::array<std::uint8_t, 200> pairs{};
  for (std::size_t i = 0; i < 100; ++i) {
    pairs[2 * i] = static_cast<std::uint8_t>('0' + i / 10);
    pairs[2 * i + 1] = static_cast<std::uint8_t>('0' + i % 10);
  }
  return pairs;
}();

// A ten-character reference (the form of every M, P, W and G field of ten bytes), read eight
// bytes at a time: the blanks before the first other byte are counted, and the bytes from there
// on are checked to be digits at once. A byte c is a digit when neither c, c + 0x46 nor c - 0x30
// has its high bit set; carries and borrows between bytes start only at a byte that is no digit,
// and the lowest such byte is always seen.
constexpr std::size_t kTenCharacters = 10;

// For example "      1234": head ^ kBlanks is zero in bytes 0 to 5, and byte 6 is '1' ^ ' ', so
// blanks is 6. Bytes 0 to 5 are replaced by '0' for the test, the bytes of tail above byte 1 are
// filled with '0' as well, and the loop below reads 1234.
std::optional<MemoRef> parse_ten_characters(const std::uint8_t* field) {
  constexpr std::uint64_t kBlanks = 0x2020202020202020;
  constexpr std::uint64_t kZeros = 0x3030303030303030;
  constexpr std::uint64_t kAboveNine = 0x4646464646464646;
  constexpr std::uint64_t kHighBits = 0x8080808080808080;
  std::uint64_t head = 0;  // bytes 0 to 7, byte 0 lowest
  std::memcpy(&head, field, 8);
  const std::uint64_t tail = field[8] | (std::uint64_t{field[9]} << 8);  // bytes 8 and 9
  const auto not_digits = [](std::uint64_t bytes) {
    return ((bytes | (bytes + kAboveNine) | (bytes - kZeros)) & kHighBits) != 0;
  };

  std::size_t blanks = 0;
  if (const std::uint64_t other = head ^ kBlanks; other != 0) {
    blanks = static_cast<std::size_t>(std::countr_zero(other)) / 8;
    // Bytes from the first non-blank on; the blanks before it are checked as zeros.
    const std::uint64_t from_first = ~std::uint64_t{0} << (8 * blanks);
    if (not_digits((head & from_first) | (kZeros & ~from_first)) || not_digits(tail | (kZeros << 16))) {
      return std::nullopt;
    }
  } else {
    // All of bytes 0 to 7 are blank. Ten blanks are block 0. Otherwise the first non-blank is byte
    // 8 or 9, for example "         5" gives blanks 9 and tests only byte 9.
    const std::uint64_t other_tail = tail ^ 0x2020;
    if (other_tail == 0) return MemoRef{0, 0};
    blanks = 8 + static_cast<std::size_t>(std::countr_zero(other_tail)) / 8;
    const std::uint64_t from_first = 0xFFFF & (~std::uint64_t{0} << (8 * (blanks - 8)));
    if (not_digits((tail & from_first) | (kZeros & ~from_first))) return std::nullopt;
  }
  std::uint64_t block = 0;
  // Runs only after every byte from blanks on has passed as a digit; ten digits fit in 64 bits.
  for (std::size_t i = blanks; i < kTenCharacters; ++i) block = block * 10 + (field[i] - '0');
  return MemoRef{block, 0};
}

}  // namespace

// MemoKind::None, and any value outside the switch, gives an empty extension.
const char* memo_extension(MemoKind kind) {
  switch (kind) {
    case MemoKind::Dbt: return ".dbt";
    case MemoKind::Fpt: return ".fpt";
    case MemoKind::Smt: return ".smt";
    case MemoKind::None: break;
  }
  return "";
}

// MemoKind::None gives nullptr, so callers need a kind that names a file.
std::unique_ptr<MemoFormat> MemoFormat::make(MemoKind kind) {
  switch (kind) {
    case MemoKind::Dbt: return std::make_unique<DbtFormat>();
    case MemoKind::Fpt: return std::make_unique<FptFormat>();
    case MemoKind::Smt: return std::make_unique<SmtFormat>();
    case MemoKind::None: break;
  }
  return nullptr;
}

std::vector<std::uint8_t> MemoFormat::fresh_header(std::uint32_t next_free) const {
  // The number of whole blocks covering 512 bytes, rounded up. For example, block size 64 gives 8
  // blocks (512 bytes), and block size 1000 gives 1 block (1000 bytes).
  const std::size_t blocks = (kMemoHeaderSize + block_size_ - 1) / block_size_;
  std::vector<std::uint8_t> header(blocks * block_size_, 0);
  encode_next_free(std::span<std::uint8_t, 4>(header.data(), 4), next_free);
  encode_block_size(header);
  return header;
}

os::IoStatus MemoFormat::locate(os::File& file, std::uint64_t file_size, std::uint64_t block,
                                std::uint32_t ref_length, ValueExtent& out) const {
  std::array<std::uint8_t, kValueHeadSize> head{};
  std::size_t got = 0;
  const std::uint64_t offset = block * block_size_;
  // The head is read only when all of it lies within the file. Otherwise got stays 0 and
  // locate_with_head receives an empty head, as its contract says.
  if (head_size_ != 0 && offset < file_size && offset + head_size_ <= file_size) {
    const os::IoStatus status = file.read_at(offset, std::span(head.data(), head_size_), got);
    if (!status) {
      out = ValueExtent{};
      return status;
    }
    // A read that ends early inside the file is a failure with code 0.
    if (got < head_size_) {
      out = ValueExtent{};
      return os::IoStatus::failure(0);
    }
  }
  return locate_with_head(std::span(head.data(), got), file_size, block, ref_length, out);
}

// A V field uses its tail whatever its length. Any other 4-byte field is binary. The rest are
// ten-character fields, in the ".smt" layout only for ".smt" files.
RefForm reference_form(const Field& field, MemoKind kind) {
  if (field.type == 'V') return RefForm::VarTail;
  if (field.length == 4) return RefForm::Binary4;
  return kind == MemoKind::Smt ? RefForm::Smt10 : RefForm::Ascii10;
}

std::optional<MemoRef> parse_reference(RefForm form, std::span<const std::uint8_t> field) {
  switch (form) {
    case RefForm::Ascii10: {
      // Other lengths take the byte loop below. Leading blanks are skipped, and any later
      // non-digit, trailing blanks included, gives nullopt. A field of only blanks is block 0.
      if (field.size() == kTenCharacters) return parse_ten_characters(field.data());
      const std::uint8_t* at = field.data();
      const std::uint8_t* const end = at + field.size();
      while (at != end && *at == ' ') ++at;
      std::uint64_t block = 0;
      for (; at != end; ++at) {
        const unsigned digit = *at - unsigned{'0'};  // bytes below '0' wrap to large numbers
        if (digit > 9) return std::nullopt;
        block = block * 10 + digit;
      }
      return MemoRef{block, 0};
    }
    case RefForm::Binary4:
      return MemoRef{le32(field, 0), 0};
    case RefForm::Smt10:
      // Bytes 2 to 5 hold the length and bytes 6 to 9 the block; bytes 0 and 1 (the type) are not
      // read.
      return MemoRef{le32(field, 6), le32(field, 2)};
    case RefForm::VarTail: {
      // The block and length sit in the field's last 6 bytes, so the field needs at least 6.
      const std::size_t at = field.size() - 6;
      return MemoRef{le32(field, at), le16(field, at + 4)};
    }
  }
  return std::nullopt;
}

void write_reference(RefForm form, std::span<std::uint8_t> field, std::uint32_t block) {
  switch (form) {
    case RefForm::Ascii10: {
      // The digits right-aligned, blanks before them; a field too short keeps the last digits.
      std::array<std::uint8_t, kMaxDigits> text;
      text.fill(' ');
      // For example block 12345: the loop stores "45" at 8 and "23" at 6, leaving 1; the single
      // digit goes to 5, giving "     12345". Block 0 leaves all ten blanks, the empty reference.
      std::size_t at = kMaxDigits;
      for (; block >= 100; block /= 100) {
        at -= 2;
        std::memcpy(&text[at], &kDigitPairs[2 * (block % 100)], 2);
      }
      if (block >= 10) {
        at -= 2;
        std::memcpy(&text[at], &kDigitPairs[2 * block], 2);
      } else if (block != 0) {
        text[--at] = static_cast<std::uint8_t>('0' + block);
      }
      const std::size_t n = field.size();
      if (n == kMaxDigits) {
        std::memcpy(field.data(), text.data(), kMaxDigits);
      } else if (n < kMaxDigits) {
        // A field of 8 bytes takes the last 8 characters of the text, "   12345" in that example.
        std::memcpy(field.data(), text.data() + (kMaxDigits - n), n);
      } else {
        std::memset(field.data(), ' ', n - kMaxDigits);
        std::memcpy(field.data() + (n - kMaxDigits), text.data(), kMaxDigits);
      }
      break;
    }
    case RefForm::Binary4:
      put_le(field, 0, block, 4);
      break;
    case RefForm::Smt10:
      // Block 0 clears the type and length as well, so the whole field reads as empty.
      if (block == 0) {
        std::fill(field.begin(), field.end(), 0);
      } else {
        put_le(field, 6, block, 4);  // type and length stay
      }
      break;
    case RefForm::VarTail:
      // Only the block is written; the 2-byte length after it keeps its old value.
      put_le(field, field.size() - 6, block, 4);
      break;
  }
}

}  // namespace quentar::tables
