// Tables for the process tests and what the purge must leave of them.
#pragma once

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/tablegen/table_builder.h"

namespace quentar::testing {

struct FixtureRecord {
  char flag;
  std::vector<std::string> values;
};

// A table given by its records, built twice: as written before the run, and as the purge must
// leave it (records above the bound that were not marked, renumbered; header of today).
struct PurgeFixture {
  std::uint8_t version;
  std::vector<tablegen::FieldSpec> fields;
  tablegen::MemoKind memo = tablegen::MemoKind::None;
  std::uint16_t block_size = 64;
  std::vector<FixtureRecord> records;

  tablegen::TableBuilder before() const {
    tablegen::TableBuilder b(version, fields);
    if (memo != tablegen::MemoKind::None) b.memo(memo, block_size);
    for (const FixtureRecord& r : records) b.add(r.flag, r.values);
    return b;
  }

  tablegen::TableBuilder after(std::uint32_t bound) const {
    tablegen::TableBuilder b(version, fields);
    if (memo != tablegen::MemoKind::None) b.memo(memo, block_size);
    // A rebuilt ".dbt" value runs up to its first 0x1A, that byte included.
    if (memo == tablegen::MemoKind::Dbt) b.memo_file().set_dbt_end("\x1A");
    const std::time_t now = std::time(nullptr);
    const std::tm* today = std::localtime(&now);
    b.date(today->tm_year + 1900, today->tm_mon + 1, today->tm_mday);
    for (std::size_t i = 0; i < records.size(); ++i) {
      const FixtureRecord& r = records[i];
      if (i + 1 > bound && r.flag != '*' && r.flag != 'D') b.add(r.flag, r.values);
    }
    return b;
  }

  // Records that the walk shows: the ones not marked when it begins.
  std::size_t visible() const {
    std::size_t n = 0;
    for (const FixtureRecord& r : records) n += (r.flag != '*' && r.flag != 'D');
    return n;
  }
};

// The screen rows after a normal run on a screen of `rows` rows: "Espere, ..." on row 10, the last
// counts of the two passes on rows 12 and 14, "Final ..." on row 18, right-trimmed.
inline std::vector<std::string> screen_after_run(std::size_t rows, std::size_t count205,
                                                 std::size_t count206) {
  const auto count = [](std::size_t n) {
    const std::string digits = std::to_string(n);
    return std::string(10, ' ') + "lendo..: " + std::string(8 - digits.size(), ' ') + digits;
  };
  std::vector<std::string> screen(rows);
  screen.at(10) = std::string(10, ' ') + "Espere, ...";
  screen.at(12) = count(count205);
  screen.at(14) = count(count206);
  screen.at(18) = std::string(10, ' ') + "Final ...";
  return screen;
}

// count records with a flag pattern of live, "*", "D" and "E" records; fields CODE (N 8) and
// NAME (C 12), and NOTES (M 10) when memo is given (every other record with a value).
inline PurgeFixture mixed_table(std::size_t count, tablegen::MemoKind memo) {
  PurgeFixture f;
  f.memo = memo;
  f.fields = {{"CODE", 'N', 8, 0}, {"NAME", 'C', 12, 0}};
  if (memo != tablegen::MemoKind::None) f.fields.push_back({"NOTES", 'M', 10, 0});
  f.version = memo == tablegen::MemoKind::Fpt ? 0xF5
              : memo == tablegen::MemoKind::Dbt ? 0x83
              : memo == tablegen::MemoKind::Smt ? 0xE5
                                                : 0x03;
  const char flags[] = {' ', ' ', '*', ' ', 'E', 'D', ' '};
  for (std::size_t n = 1; n <= count; ++n) {
    FixtureRecord r{flags[n % 7], {std::to_string(n), "name " + std::to_string(n)}};
    if (memo != tablegen::MemoKind::None) r.values.push_back(n % 2 ? "memo of " + std::to_string(n) : "");
    f.records.push_back(std::move(r));
  }
  return f;
}

}  // namespace quentar::testing
