#include "platform/tables/memo.h"

#include <algorithm>
#include <cstring>

namespace quentar::tables {
namespace {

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
void put_le(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put_be(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}

// ".dbt": values run up to a 0x1A; block size at bytes 20-21, 0 meaning 512.
class DbtFormat final : public MemoFormat {
 public:
  MemoKind kind() const override { return MemoKind::Dbt; }
  bool read_header(std::span<const std::uint8_t, kMemoHeaderSize> header) override {
    raw_block_size_ = static_cast<std::uint16_t>(le16(header, 20));
    block_size_ = raw_block_size_ == 0 ? 512 : raw_block_size_;
    return true;
  }
  void encode_next_free(std::span<std::uint8_t, 4> out, std::uint32_t next_free) const override {
    put_le(out, 0, next_free, 4);
  }
  os::IoStatus locate(os::File&, std::uint64_t file_size, std::uint64_t block, std::uint32_t,
                      ValueExtent& out) const override {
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
  MemoKind kind() const override { return MemoKind::Fpt; }
  bool read_header(std::span<const std::uint8_t, kMemoHeaderSize> header) override {
    raw_block_size_ = static_cast<std::uint16_t>(be16(header, 6));
    block_size_ = raw_block_size_;
    return block_size_ != 0;
  }
  void encode_next_free(std::span<std::uint8_t, 4> out, std::uint32_t next_free) const override {
    put_be(out, 0, next_free, 4);
  }
  os::IoStatus locate(os::File& file, std::uint64_t file_size, std::uint64_t block, std::uint32_t,
                      ValueExtent& out) const override {
    const std::uint64_t offset = block * block_size_;
    out = ValueExtent{};
    if (offset >= file_size || offset + 8 > file_size) return os::IoStatus::success();
    std::uint8_t head[8];
    std::size_t got = 0;
    const os::IoStatus status = file.read_at(offset, head, got);
    if (!status) return status;
    if (got < sizeof head) return os::IoStatus::failure(0);
    const std::uint64_t length = std::uint64_t{be32(head, 4)} + 8;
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
  os::IoStatus locate(os::File&, std::uint64_t file_size, std::uint64_t block,
                      std::uint32_t ref_length, ValueExtent& out) const override {
    const std::uint64_t offset = block * block_size_;
    out = ValueExtent{};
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

}  // namespace

const char* memo_extension(MemoKind kind) {
  switch (kind) {
    case MemoKind::Dbt: return ".dbt";
    case MemoKind::Fpt: return ".fpt";
    case MemoKind::Smt: return ".smt";
    case MemoKind::None: break;
  }
  return "";
}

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
  const std::size_t blocks = (kMemoHeaderSize + block_size_ - 1) / block_size_;
  std::vector<std::uint8_t> header(blocks * block_size_, 0);
  encode_next_free(std::span<std::uint8_t, 4>(header.data(), 4), next_free);
  encode_block_size(header);
  return header;
}

RefForm reference_form(const Field& field, MemoKind kind) {
  if (field.type == 'V') return RefForm::VarTail;
  if (field.length == 4) return RefForm::Binary4;
  return kind == MemoKind::Smt ? RefForm::Smt10 : RefForm::Ascii10;
}

std::optional<MemoRef> parse_reference(RefForm form, std::span<const std::uint8_t> field) {
  switch (form) {
    case RefForm::Ascii10: {
      const std::uint8_t* at = field.data();
      const std::uint8_t* const end = at + field.size();
      // Blanks eight at a time first: an empty reference is all blanks.
      constexpr std::uint64_t kEightBlanks = 0x2020202020202020;
      for (std::uint64_t eight = 0; end - at >= 8; at += 8) {
        std::memcpy(&eight, at, 8);
        if (eight != kEightBlanks) break;
      }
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
      return MemoRef{le32(field, 6), le32(field, 2)};
    case RefForm::VarTail: {
      const std::size_t at = field.size() - 6;
      return MemoRef{le32(field, at), le16(field, at + 4)};
    }
  }
  return std::nullopt;
}

void write_reference(RefForm form, std::span<std::uint8_t> field, std::uint32_t block) {
  switch (form) {
    case RefForm::Ascii10: {
      // The digits right-aligned, blanks before them.
      std::size_t i = field.size();
      for (; block != 0 && i > 0; --i) {
        field[i - 1] = static_cast<std::uint8_t>('0' + block % 10);
        block /= 10;
      }
      for (; i > 0; --i) field[i - 1] = ' ';
      break;
    }
    case RefForm::Binary4:
      put_le(field, 0, block, 4);
      break;
    case RefForm::Smt10:
      if (block == 0) {
        std::fill(field.begin(), field.end(), 0);
      } else {
        put_le(field, 6, block, 4);  // type and length stay
      }
      break;
    case RefForm::VarTail:
      put_le(field, field.size() - 6, block, 4);
      break;
  }
}

}  // namespace quentar::tables
