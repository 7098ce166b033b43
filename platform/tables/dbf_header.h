// The DBF table header and its field descriptors: which version bytes and fields the driver
// accepts, where each field lies in a record, and the header written back after a pack.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace quentar::tables {

constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kDescriptorSize = 32;
constexpr std::uint8_t kDescriptorEnd = 0x0D;
constexpr std::uint8_t kEndOfFile = 0x1A;
constexpr std::uint32_t kMaxRecordLength = 65535;

using HeaderBytes = std::array<std::uint8_t, kHeaderSize>;

enum class MemoKind : std::uint8_t { None, Dbt, Fpt, Smt };

struct Field {
  std::string name;  // upper case, blanks cut
  char type = 'C';
  std::uint32_t length = 0;
  std::uint8_t decimals = 0;
  std::uint32_t offset = 0;  // within the record; the deletion flag is byte 0
  bool memo = false;         // a reference into the memo file
};

bool version_accepted(std::uint8_t version);
// Tables of version 0x30 and 0x31 have their own field rules.
bool is_visual_version(std::uint8_t version);
// The memo kind that the header announces (version byte, and byte 28 for 0x30/0x31).
MemoKind announced_memo_kind(const HeaderBytes& header);

std::uint16_t header_length(const HeaderBytes& header);

// The field of one 32-byte descriptor, or nullopt when its type or length is not accepted.
std::optional<Field> parse_descriptor(std::span<const std::uint8_t, kDescriptorSize> slot,
                                      std::uint8_t version);

// The smallest header length that holds field_count descriptors and their end byte.
constexpr std::uint32_t min_header_length(std::size_t field_count) {
  return static_cast<std::uint32_t>(kDescriptorSize * (field_count + 1) + 1);
}

struct Today {
  int year = 1900, month = 1, day = 1;
};

// The header as the pack writes it: date of today, the new count, the record length in use and
// byte 28 reduced to its flags; every other byte as read at open.
HeaderBytes rewritten_header(const HeaderBytes& read_at_open, Today today, std::uint32_t count,
                             std::uint32_t record_length, MemoKind memo);

}  // namespace quentar::tables
