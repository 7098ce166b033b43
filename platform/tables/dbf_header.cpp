/*
 * Reads and writes the fixed parts of a DBF table header: which version bytes are accepted, which
 * memo file a header announces, the header length, and one field for each 32-byte descriptor. It
 * also builds the 32 header bytes written back after a pack. Versions 0x30 and 0x31 allow extra
 * field types and take their memo flag from byte 28.
 */
#include "platform/tables/dbf_header.h"

namespace quentar::tables {

bool version_accepted(std::uint8_t version) {
  switch (version) {
    case 0x03: case 0x83: case 0xF5: case 0xE5:
    case 0x30: case 0x31:
    case 0x06: case 0x86: case 0xF6: case 0xE6:
      return true;
    default:
      return false;
  }
}

bool is_visual_version(std::uint8_t version) { return version == 0x30 || version == 0x31; }

MemoKind announced_memo_kind(const HeaderBytes& header) {
  switch (header[0]) {
    case 0x83: case 0x86: return MemoKind::Dbt;
    case 0xF5: case 0xF6: return MemoKind::Fpt;
    case 0xE5: case 0xE6: return MemoKind::Smt;
    // For 0x30 and 0x31 the version byte says nothing about memos; bit 0x02 of byte 28 announces
    // an FPT file.
    case 0x30: case 0x31: return (header[28] & 0x02) != 0 ? MemoKind::Fpt : MemoKind::None;
    default: return MemoKind::None;
  }
}

std::uint16_t header_length(const HeaderBytes& header) {
  // Little-endian bytes 8 and 9: 0x61 and 0x01 give 353.
  return static_cast<std::uint16_t>(header[8] | (header[9] << 8));
}

std::optional<Field> parse_descriptor(std::span<const std::uint8_t, kDescriptorSize> slot,
                                      std::uint8_t version) {
  Field field;
  std::string name;
  // The name takes at most 11 bytes and ends at the first zero byte; it is then trimmed of blanks
  // and capitalised, so " id" becomes "ID" and an all-blank name becomes empty.
  for (std::size_t i = 0; i < 11 && slot[i] != 0; ++i) name.push_back(static_cast<char>(slot[i]));
  const auto first = name.find_first_not_of(' ');
  const auto last = name.find_last_not_of(' ');
  name = first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  field.name = std::move(name);
  field.type = static_cast<char>(slot[11]);
  field.length = slot[16];
  field.decimals = slot[17];

  const bool visual = is_visual_version(version);
  const auto within = [&](std::uint32_t low, std::uint32_t high) {
    return field.length >= low && field.length <= high;
  };
  bool accepted = false;
  switch (field.type) {
    case 'C':
      // The decimals byte of a text field is the high byte of its length.
      field.length = slot[16] + 256u * slot[17];
      field.decimals = 0;
      accepted = within(1, 65534);
      break;
    case 'N': case 'F':
      // The decimals must stay below the length, so an N field of length 5 with 5 decimals is
      // refused.
      accepted = within(1, 255) && field.decimals < field.length;
      break;
    case 'D': accepted = field.length == 8; break;
    case 'L': accepted = field.length == 1; break;
    case 'M': case 'P': case 'W': case 'G':
      accepted = field.length == 10 || field.length == 4;
      field.memo = true;
      break;
    case 'B': case 'Y': case 'T': case '@': case 'O': accepted = field.length == 8; break;
    case 'I': case '+': accepted = field.length == 4; break;
    case '0': accepted = visual && within(1, 255); break;
    case 'Q': accepted = visual && within(1, 254); break;
    case 'V':
      if (visual) {
        accepted = within(1, 254);
      } else {
        accepted = within(1, 255);
        // Outside 0x30 and 0x31, a V field of six or more bytes is marked as a memo reference.
        field.memo = field.length >= 6;
      }
      break;
    default: break;
  }
  // offset is left at 0 here; a refused type or length gives nullopt.
  if (!accepted) return std::nullopt;
  return field;
}

HeaderBytes rewritten_header(const HeaderBytes& read_at_open, Today today, std::uint32_t count,
                             std::uint32_t record_length, MemoKind memo) {
  HeaderBytes out = read_at_open;
  // The year byte counts from 1900, so 2024 is written as 124.
  out[1] = static_cast<std::uint8_t>(today.year - 1900);
  out[2] = static_cast<std::uint8_t>(today.month);
  out[3] = static_cast<std::uint8_t>(today.day);
  // The record count goes little-endian into bytes 4 to 7; the header length in bytes 8 and 9 is
  // kept as read.
  for (int i = 0; i < 4; ++i) out[4 + i] = static_cast<std::uint8_t>(count >> (8 * i));
  out[10] = static_cast<std::uint8_t>(record_length);
  out[11] = static_cast<std::uint8_t>(record_length >> 8);
  // Only bit 0x01 of the old byte 28 survives, and bit 0x02 is set only for 0x30/0x31 tables whose
  // memo is FPT, so the header announces the memo kind passed in.
  std::uint8_t flags = (read_at_open[28] & 0x01) != 0 ? 1 : 0;
  if (is_visual_version(read_at_open[0]) && memo == MemoKind::Fpt) flags |= 0x02;
  out[28] = flags;
  return out;
}

}  // namespace quentar::tables
