// The tables of the fault and crash sweeps, what the purge must leave of them, and the checks of
// their files after a run that failed or was killed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/process/purge_fixture.h"

namespace quentar::faults {

using testing::PurgeFixture;
using tablegen::MemoKind;

constexpr std::uint32_t kBound205 = 11452;
constexpr std::uint32_t kBound206 = 39897;

// A record the purge keeps: its bytes as written before the run, and its memo values.
struct KeptRecord {
  std::uint32_t code = 0;            // the CODE field, unique in the table
  std::string bytes;
  std::vector<std::string> memo_texts;  // one per memo field, in field order; "" for none
};

class SweepTable {
 public:
  SweepTable(std::string name, std::uint32_t bound, PurgeFixture fixture);

  const std::string& name() const { return name_; }
  std::string dbf_name() const { return name_ + ".dbf"; }
  std::string memo_name() const;  // "" without a memo file
  MemoKind memo() const { return fixture_.memo; }
  std::uint32_t bound() const { return bound_; }
  std::uint32_t header_length() const { return fixture_.before().header_length(); }
  const std::vector<KeptRecord>& kept() const { return kept_; }

  void write(const std::filesystem::path& folder) const;

  // The files as written, after the walk (every visible record up to the bound marked), and as
  // the purge must leave them.
  const std::string& dbf_before() const { return dbf_before_; }
  const std::string& dbf_marked() const { return dbf_marked_; }
  const std::string& dbf_after() const { return dbf_after_; }
  const std::string& memo_before() const { return memo_before_; }
  const std::string& memo_after() const { return memo_after_; }
  // The table as a pack without the memo rebuild leaves it: records keep their references.
  std::string dbf_after_without_rebuild() const;

  // "" when every kept record stands in dbf, not marked deleted, at least once; with
  // memo_readable, at least one such copy also leads to its memo values in memo. Else what is
  // missing.
  std::string missing_kept(const std::string& dbf, const std::string& memo,
                           bool memo_readable) const;
  // "" when dbf is the table as written with nothing changed but marks on records up to the bound
  // (a walk cut short); else the first difference.
  std::string beyond_marks(const std::string& dbf) const;

 private:
  void dbt_after();
  std::size_t field_offset(std::size_t field) const;
  std::string masked(std::string record) const;  // memo fields blanked out
  std::vector<std::string> records_of(const std::string& dbf) const;

  std::string name_;
  std::uint32_t bound_;
  PurgeFixture fixture_;
  std::vector<std::size_t> memo_fields_;
  std::vector<KeptRecord> kept_;
  std::string dbf_before_, dbf_marked_, dbf_after_, memo_before_, memo_after_;
};

// The memo value that a reference field points at, decoded as the memo kind stores it; "" for
// the empty reference; nullopt when the reference leads nowhere valid.
std::optional<std::string> memo_value(MemoKind kind, const std::string& memo,
                                      std::string_view reference);

// The sweeps' tables: bound + extra records, nearly all of those up to the bound already marked
// (so the walk writes few marks), a mix of live, "*", "D" and "E" records above it; CODE (N 6),
// NAME (C 9), and NOTES (M 10) with values of several lengths when memo is given.
PurgeFixture sparse_table(std::uint32_t bound, std::uint32_t extra, MemoKind memo,
                          std::uint16_t block_size, std::uint32_t live_every);

// What the table engine, run in this process, reads of the table in folder: "" when it opens
// without an error and shows every kept record (by CODE); else what went wrong.
std::string engine_misses_kept(const SweepTable& table, const std::filesystem::path& folder);

std::vector<std::filesystem::path> files_in(const std::filesystem::path& folder);

}  // namespace quentar::faults
