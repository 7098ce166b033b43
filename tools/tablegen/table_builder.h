// Builds DBF tables and their memo files byte by byte, for test fixtures, the demonstration folder
// and the benchmark. It writes what it is told, damaged layouts included.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quentar::tablegen {

struct FieldSpec {
  std::string name;
  char type = 'C';
  std::uint16_t length = 10;  // C fields longer than 255 put the high byte in the decimals byte
  std::uint8_t decimals = 0;
};

enum class MemoKind { None, Dbt, Fpt, Smt };

// A memo file under construction: values appended block-aligned, the header filled in at the end.
class MemoBuilder {
 public:
  MemoBuilder(MemoKind kind, std::uint16_t block_size);
  MemoKind kind() const { return kind_; }
  std::uint16_t block_size() const { return block_size_; }
  // Appends text as a value at the next block boundary; returns its block number.
  std::uint32_t add(const std::string& text);
  // Appends raw bytes at the next block boundary, exactly as given; returns the block number.
  std::uint32_t add_raw(const std::string& bytes);
  // The whole file, with the next-free-block field set.
  std::string bytes() const;
  // What ends a ".dbt" value (two 0x1A bytes by default; a rebuilt file keeps only the first).
  void set_dbt_end(std::string end) { dbt_end_ = std::move(end); }

 private:
  MemoKind kind_;
  std::string dbt_end_ = "\x1A\x1A";
  std::uint16_t block_size_;
  std::string data_;  // the header and every value, padded between values
};

class TableBuilder {
 public:
  // version: the header's version byte (0x03 plain, 0x83 .dbt, 0xF5 .fpt, 0xE5 .smt, ...).
  TableBuilder(std::uint8_t version, std::vector<FieldSpec> fields);

  // Gives the table a memo file of that kind; memo fields' values then go there.
  TableBuilder& memo(MemoKind kind, std::uint16_t block_size);
  // A record: its flag byte and one text per field. C is padded with blanks, N right-aligned,
  // D "YYYYMMDD", L "T" or "F"; a memo field's text is stored in the memo file ("" = no value).
  TableBuilder& add(char flag, const std::vector<std::string>& values);
  // A record given as its raw bytes (flag included); must be record_length() long.
  TableBuilder& add_raw(const std::string& record);
  // Bytes after the last record in place of the end-of-file byte ("" = none at all).
  TableBuilder& tail(std::string bytes);
  TableBuilder& date(int year, int month, int day);
  // The record count written in the header (by default the number of records added).
  TableBuilder& header_count(std::uint32_t count);
  TableBuilder& header_byte(std::size_t offset, std::uint8_t value);

  std::uint16_t record_length() const;
  std::uint16_t header_length() const;
  std::string dbf_bytes() const;
  std::string memo_bytes() const;
  MemoBuilder& memo_file() { return *memo_; }
  MemoKind memo_kind() const { return memo_ ? memo_->kind() : MemoKind::None; }

  // The 32-byte header and the descriptors for count records.
  std::string header_bytes(std::uint32_t count) const;
  // One record's bytes (memo values go into the memo file).
  std::string record_bytes(char flag, const std::vector<std::string>& values);

  // Writes name + ".dbf" (and the memo file) into folder.
  void write(const std::filesystem::path& folder, const std::string& name) const;
  static std::string memo_extension(MemoKind kind);

 private:
  std::uint8_t version_;
  std::vector<FieldSpec> fields_;
  std::optional<MemoBuilder> memo_;
  std::string records_;
  std::uint32_t added_ = 0;
  std::optional<std::uint32_t> header_count_;
  std::string tail_ = "\x1A";
  int year_ = 2024, month_ = 1, day_ = 1;
  std::vector<std::pair<std::size_t, std::uint8_t>> header_patches_;
};

bool is_memo_type(char type);

}  // namespace quentar::tablegen
