// The walk of the purge pass and the pack of tables without memo file, checked byte for byte.

#include <algorithm>

#include "platform/operations.h"
#include "platform/settings/settings.h"
#include "tests/tables/table_fixture.h"

namespace quentar::tables::testing {
namespace {

// Each record is 11 bytes: the flag byte, 6 for NAME and 4 for QTY; the header is 32 + 32 * 2 + 1
// = 97 bytes.
const std::vector<FieldSpec> kFields = {{"NAME", 'C', 6, 0}, {"QTY", 'N', 4, 0}};

// A table whose i-th record (1-based) has flag flags[i-1] and the name "r<i>"; with kept, just
// those records, as a pack leaves them (dated on the fake clock's day).
TableBuilder numbered(const std::string& flags) {
  // The flag character becomes the record's first byte as given, so 'D' and 'E' reach the file
  // unchanged; QTY holds the record's own number.
  TableBuilder table(0x03, kFields);
  for (std::size_t i = 1; i <= flags.size(); ++i) {
    table.add(flags[i - 1], {"r" + std::to_string(i), std::to_string(i)});
  }
  return table;
}
// The expected file after a pack: only the kept records, each with its original flag and number,
// and the date the pack writes.
TableBuilder packed(const std::string& flags, const std::vector<int>& kept) {
  TableBuilder table(0x03, kFields);
  table.date(2026, 3, 14);
  for (const int i : kept) table.add(flags[i - 1], {"r" + std::to_string(i), std::to_string(i)});
  return table;
}

// shown is what purge must return; kept lists the surviving record numbers in their old numbering.
struct PurgeCase {
  const char* what;
  std::string flags;
  std::uint32_t bound;
  int shown;
  std::vector<int> kept;  // record numbers before the pack
};

// Lets gtest print a case by its what text.
void PrintTo(const PurgeCase& c, std::ostream* out) { *out << c.what; }

class PurgeTest : public TablesTest, public ::testing::WithParamInterface<PurgeCase> {};

// BoundInside, traced: flags " *D E  *" give 8 records; 1, 4, 5, 6 and 7 are visible, so shown is
// 5; bound 4 marks 1 and 4, and the pack drops 1, 2, 3, 4 and 8, keeping 5, 6 and 7.
TEST_P(PurgeTest, MarksUpToTheBoundAndPacksEveryMarkedRecord) {
  const PurgeCase& c = GetParam();
  const TableBuilder original = numbered(c.flags);
  put(original);

  EXPECT_EQ(purge("k205", c.bound), c.shown);
  EXPECT_TRUE(errors.empty());

  std::string want = packed(c.flags, c.kept).dbf_bytes();
  // With no records the file must keep its original bytes, including its old date, rather than the
  // repacked form.
  if (c.flags.empty()) want = original.dbf_bytes();  // nothing removed: untouched
  EXPECT_EQ(files.get("k205.dbf"), want);
  // After the pack record 1 is current; the table is at eof exactly when nothing was kept.
  EXPECT_EQ(tables::table_in()->recno(), 1u);
  EXPECT_EQ(tables::table_in()->eof(), c.kept.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Tables, PurgeTest,
    ::testing::Values(
        // "D" counts as deleted, "E" as live; the bound record itself goes.
        PurgeCase{"BoundInside", " *D E  *", 4, 5, {5, 6, 7}},
        PurgeCase{"FewerRecordsThanTheBound", "  E", 100, 3, {}},
        PurgeCase{"EveryRecordAlreadyMarked", "**D", 1, 0, {}},
        PurgeCase{"EmptyTable", "", 5, 0, {}}),
    [](const auto& info) { return std::string(info.param.what); });

// Whatever follows the records, a pack that removes nothing must write no byte at all.
TEST_F(TablesTest, PackThatRemovesNothingLeavesTheFileAsItWas) {
  for (const std::string& tail : {std::string("\x1A"), std::string(), std::string("\x1A\x1Axy")}) {
    TableBuilder table = numbered("  E ");
    table.tail(tail);
    put(table);
    // Clearing after put leaves only the engine's own writes in the list.
    files.writes.clear();
    ASSERT_TRUE(use("k205"));
    call(ops::dbpack);
    call(ops::dbclosearea);
    EXPECT_EQ(files.get("k205.dbf"), table.dbf_bytes()) << "tail " << tail.size();
    EXPECT_TRUE(files.writes.empty());
  }
}

// Record 6 is the first marked, so records 1 to 5 need no rewrite; the pack keeps 1 to 5, 7 and 8.
TEST_F(TablesTest, PackLeavesRecordsBeforeTheFirstRemovedOneUnwritten) {
  put(numbered("     *  *"));
  ASSERT_TRUE(use("k205"));
  files.writes.clear();
  call(ops::dbpack);
  // 32 + 32 * 2 + 1 = 97, so header + 5 * length = 152, the start of record 6.
  const std::uint64_t header = 32 + 32 * kFields.size() + 1;
  const std::uint64_t length = 11;
  ASSERT_FALSE(files.writes.empty());
  for (const auto& write : files.writes) {
    EXPECT_EQ(write.path, "k205.dbf");
    // Offset 0 is the header rewrite, the one write allowed before record 6.
    if (write.offset != 0) {
      EXPECT_GE(write.offset, header + 5 * length);
    }
  }
  EXPECT_EQ(files.get("k205.dbf"),
            packed("     *  *", {1, 2, 3, 4, 5, 7, 8}).dbf_bytes());
}

// The packed file must end right after record 3 whatever tail the original carried, even the
// partial record "part".
TEST_F(TablesTest, PackCutsWhateverFollowsTheLastKeptRecord) {
  for (const std::string& tail : {std::string(), std::string("\x1A\x1A stray"), std::string("part")}) {
    TableBuilder table = numbered(" * ");
    table.tail(tail);
    put(table);
    ASSERT_TRUE(use("k205"));
    call(ops::dbpack);
    call(ops::dbclosearea);
    EXPECT_EQ(files.get("k205.dbf"), packed(" * ", {1, 3}).dbf_bytes());
  }
}

// The four cases agree with keeping only the lowest bit of byte 28: 0xFE gives 0, 0x07 gives 1.
TEST_F(TablesTest, HeaderRewriteSetsDateCountRecordLengthAndByte28) {
  struct Case {
    std::uint8_t byte28;
    std::uint8_t expected28;
  };
  for (const Case c : {Case{0x00, 0x00}, Case{0x01, 0x01}, Case{0xFE, 0x00}, Case{0x07, 0x01}}) {
    TableBuilder table = numbered("* * ");
    // Bytes 10 and 11 get 0x99 and 0x00 here, a record length of 0x0099, while the pack writes
    // back 11.
    table.header_count(999)           // the count in the file is not the one used
        .header_byte(10, 0x99)        // nor is the record length
        .header_byte(11, 0x00)
        .header_byte(14, 0x5A)        // other bytes stay as they were
        .header_byte(28, c.byte28)
        .header_byte(29, 0x03);
    put(table);
    ASSERT_TRUE(use("k205"));
    // The table reports 4 records although the header says 999.
    EXPECT_EQ(tables::table_in()->record_count(), 4u);
    call(ops::dbpack);
    const std::string file = files.get("k205.dbf");
    ASSERT_GE(file.size(), 32u);
    EXPECT_EQ(static_cast<std::uint8_t>(file[0]), 0x03);
    // 0x7E is 126, the year counted from 1900, then month 3 and day 14.
    EXPECT_EQ(file.substr(1, 3), std::string("\x7E\x03\x0E", 3));  // 2026-03-14
    // Flags "* * " keep records 2 and 4, so the new count is 2.
    EXPECT_EQ(file.substr(4, 4), le32(2));
    EXPECT_EQ(file.substr(10, 2), std::string("\x0B\x00", 2));
    EXPECT_EQ(static_cast<std::uint8_t>(file[14]), 0x5A);
    EXPECT_EQ(static_cast<std::uint8_t>(file[28]), c.expected28);
    EXPECT_EQ(static_cast<std::uint8_t>(file[29]), 0x03);
    call(ops::dbclosearea);
  }
}

// A mark stays in memory through dbdelete and a reselect of the area, and only the move writes it:
// one write of the whole 11-byte record at offset 97, with no flush.
TEST_F(TablesTest, AMarkReachesTheFileWhenTheWalkMovesOn) {
  put(numbered("   "));
  const std::uint64_t first_record = 32 + 32 * kFields.size() + 1;
  ASSERT_TRUE(use("k205"));
  call(ops::dbdelete);
  EXPECT_EQ(files.get("k205.dbf")[first_record], ' ');
  call(ops::dbselectarea, {vm::Value::string("vd")});
  EXPECT_EQ(files.get("k205.dbf")[first_record], ' ');
  files.writes.clear();
  call(ops::dbskip, {vm::Value::integer(1)});
  EXPECT_EQ(files.get("k205.dbf")[first_record], '*');
  ASSERT_EQ(files.writes.size(), 1u);
  EXPECT_EQ(files.writes[0].offset, first_record);
  EXPECT_EQ(files.writes[0].size, 11u);
  EXPECT_TRUE(files.flushed.empty());
  EXPECT_EQ(recno(), 2u);

  // Going to the top writes record 2's mark and then skips both marked records, landing on 3.
  call(ops::dbdelete);  // going to the top writes it too
  call(ops::dbgotop);
  EXPECT_EQ(files.get("k205.dbf")[first_record + 11], '*');
  EXPECT_EQ(recno(), 3u);  // records 1 and 2 are marked now
}

// Runs once with an error carrying the armed code 29 and once with a short write, reported with os
// code 112; either way the Quit answer leaves record 1 current and the mark pending.
TEST_F(TablesTest, AFailedWriteOfAMarkRaisesWriteErrorAndDoesNotMove) {
  for (const FaultMode mode : {FaultMode::kError, FaultMode::kShortWrite}) {
    put(numbered("   "));
    ASSERT_TRUE(use("k205"));
    call(ops::dbdelete);
    arm(FaultKind::kWrite, 1, mode, 29);
    answers = {vm::Answer::Quit};
    call(ops::dbskip, {vm::Value::integer(1)});
    ASSERT_EQ(errors.size(), 1u);
    const vm::Error& e = errors[0];
    EXPECT_EQ(e.subsystem, "DBFNTX");
    EXPECT_EQ(e.subcode, 1011u);
    EXPECT_EQ(e.description, "Write error");
    EXPECT_EQ(e.general_code, 24u);
    EXPECT_EQ(e.file_name, "k205.dbf");
    EXPECT_EQ(e.operation, "");
    EXPECT_EQ(e.os_code, mode == FaultMode::kError ? 29u : 112u);
    EXPECT_FALSE(e.can_retry);
    EXPECT_FALSE(e.can_default);
    EXPECT_EQ(recno(), 1u);
    // The mark is still pending: the close writes it.
    call(ops::dbclosearea);
    EXPECT_EQ(files.get("k205.dbf")[32 + 32 * kFields.size() + 1], '*');
    errors.clear();
  }
}

// 2000 records of 100 bytes give 200,000 bytes, which needs 4 blocks of 65,536; visited starts at
// 1 for the record current after use and counts each skip, the last of them onto eof, hence 2001.
TEST_F(TablesTest, TheWalkReadsThroughBlocksAndReportsAShortRead) {
  TableBuilder table(0x03, {{"NAME", 'C', 99, 0}});
  for (int i = 0; i < 2000; ++i) table.add(' ', {"x"});
  put(table);
  ASSERT_TRUE(use("k205"));
  faults.reset_counts();
  int visited = 1;
  while (!eof()) {
    call(ops::dbskip);
    ++visited;
  }
  EXPECT_EQ(visited, 2001);
  EXPECT_LE(faults.count(FaultKind::kRead), 4u);  // 200 KB in blocks of 64 KiB

  call(ops::dbgotop);
  // After the top, 700 skips go past the 655 records of the first block, so a new block read, and
  // with it the short read, happens inside the loop.
  arm(FaultKind::kRead, 1, FaultMode::kShortRead);
  answers = {vm::Answer::Quit};
  for (int i = 0; i < 700 && errors.empty(); ++i) call(ops::dbskip);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subcode, 1010u);
  EXPECT_EQ(errors[0].description, "Read error");
  EXPECT_EQ(errors[0].general_code, 23u);
  EXPECT_EQ(errors[0].file_name, "k205.dbf");
  EXPECT_EQ(errors[0].os_code, 0u);
  EXPECT_FALSE(errors[0].can_retry || errors[0].can_default);
  // After a read error under Quit the table stands at eof.
  EXPECT_TRUE(eof());
}

// Flags "* *  *": the visible records are 2, 4 and 5, so use lands on 2, a skip of 2 reaches 5,
// and the next skip gives eof with recno 7 (count + 1). Skipping back 5 from record 5 runs out at
// 2 and sets bof. With the setting off, the top is 1 and a skip of 2 lands on 3.
TEST_F(TablesTest, NavigationFollowsTheDeletedSetting) {
  put(numbered("* *  *"));
  ASSERT_TRUE(use("k205"));
  EXPECT_EQ(recno(), 2u);
  call(ops::dbskip, {vm::Value::integer(2)});
  EXPECT_EQ(recno(), 5u);
  call(ops::dbskip);
  EXPECT_TRUE(eof());
  EXPECT_EQ(recno(), 7u);
  call(ops::dbskip, {vm::Value::integer(-1)});
  EXPECT_EQ(recno(), 5u);
  call(ops::dbskip, {vm::Value::integer(-5)});
  EXPECT_EQ(recno(), 2u);
  EXPECT_TRUE(tables::table_in()->bof());

  set(settings::kDeleted, vm::Value::logical(false));
  call(ops::dbgotop);
  EXPECT_EQ(recno(), 1u);
  call(ops::dbskip, {vm::Value::integer(2)});
  EXPECT_EQ(recno(), 3u);
}

// Flags " * * ": a skip from 1 passes marked 2 and lands on 3; with the setting off the next skip
// stops on marked 4, and with it back on a skip of -1 passes 4 again to reach 3.
TEST_F(TablesTest, EachStepSeesTheDeletedSettingOfThatMoment) {
  put(numbered(" * * "));
  ASSERT_TRUE(use("k205"));
  call(ops::dbskip);
  EXPECT_EQ(recno(), 3u);
  set(settings::kDeleted, vm::Value::logical(false));
  call(ops::dbskip);
  EXPECT_EQ(recno(), 4u);
  set(settings::kDeleted, vm::Value::logical(true));
  call(ops::dbskip, {vm::Value::integer(-1)});
  EXPECT_EQ(recno(), 3u);
  // A mark made in the walk hides its record from the next move back.
  call(ops::dbdelete);
  call(ops::dbskip);
  call(ops::dbskip, {vm::Value::integer(-1)});
  EXPECT_EQ(recno(), 1u);
  EXPECT_EQ(files.get("k205.dbf")[32 + 32 * kFields.size() + 1 + 2 * 11], '*');
}

TEST_F(TablesTest, ANameOfNoFieldIsNoFieldWhateverItsLengthAndFirstLetter) {
  put(numbered(" *"));
  ASSERT_TRUE(use("k205"));
  const Table& t = *tables::table_in();
  vm::Value v;
  // Only an exact, case-sensitive name matches: prefixes, extensions, a shared first letter, lower
  // case and the empty name all fail.
  for (const char* name : {"NAMX", "NAM", "NAMES", "N", "QTX", "Q", "", "WF", "name"}) {
    EXPECT_FALSE(t.read_field(name, v)) << name;
  }
  ASSERT_TRUE(t.read_field("QTY", v));
  EXPECT_EQ(v.as_integer(), 1);
  // Record 2 is marked, so one skip from record 1 reaches eof, where NAME reads as 6 blanks.
  call(ops::dbskip);  // past the last record: blank fields
  EXPECT_TRUE(eof());
  ASSERT_TRUE(t.read_field("NAME", v));
  EXPECT_EQ(v.as_string(), "      ");
}

TEST_F(TablesTest, FieldsReadAsValuesOfTheirType) {
  TableBuilder table(0x03, {{"NAME", 'C', 5, 0},
                            {"COUNT", 'N', 6, 0},
                            {"PRICE", 'N', 8, 2},
                            {"BLANK", 'N', 4, 0},
                            {"WHEN", 'D', 8, 0},
                            {"NEVER", 'D', 8, 0},
                            {"OK", 'L', 1, 0},
                            {"NO", 'L', 1, 0},
                            {"WHOLE", 'I', 4, 0}});
  // WHOLE is stored as 4 little-endian bytes built by le32; blank numeric and date fields read as
  // 0.
  table.add(' ', {"ab", "-42", "12.50", "", "20240101", "", "y", "F", le32(7)});
  put(table);
  ASSERT_TRUE(use("k205"));
  const Table& t = *tables::table_in();
  vm::Value v;
  ASSERT_TRUE(t.read_field("NAME", v));
  EXPECT_EQ(v.as_string(), "ab   ");
  ASSERT_TRUE(t.read_field("COUNT", v));
  EXPECT_EQ(v.as_integer(), -42);
  ASSERT_TRUE(t.read_field("PRICE", v));
  EXPECT_DOUBLE_EQ(v.as_double(), 12.5);
  ASSERT_TRUE(t.read_field("BLANK", v));
  EXPECT_EQ(v.as_integer(), 0);
  ASSERT_TRUE(t.read_field("WHEN", v));
  // 2460311 is the julian day the engine gives to 20240101.
  EXPECT_EQ(v.as_date().julian, 2460311);
  ASSERT_TRUE(t.read_field("NEVER", v));
  EXPECT_EQ(v.as_date().julian, 0);
  ASSERT_TRUE(t.read_field("OK", v));
  EXPECT_TRUE(v.as_logical());
  ASSERT_TRUE(t.read_field("NO", v));
  EXPECT_FALSE(v.as_logical());
  ASSERT_TRUE(t.read_field("WHOLE", v));
  EXPECT_EQ(v.as_integer(), 7);
  EXPECT_FALSE(t.read_field("WF", v));
}

// The first close flushes k205.dbf, empties the area and resets the VD name's area to 0; the
// second close fails with os code 6, reports 1011 and still leaves the area empty.
TEST_F(TablesTest, CloseFlushesUnderHardCommitAndReportsAFailedClose) {
  put(numbered(" "));
  ASSERT_TRUE(use("k205"));
  call(ops::dbclosearea);
  EXPECT_EQ(files.flushed, std::vector<std::string>{"k205.dbf"});
  EXPECT_EQ(tables::table_in(), nullptr);
  EXPECT_EQ(vm::find_name("VD")->area, 0);

  ASSERT_TRUE(use("k205"));
  arm(FaultKind::kClose, 1, FaultMode::kError, 6);
  call(ops::dbclosearea);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subcode, 1011u);
  EXPECT_EQ(errors[0].file_name, "k205.dbf");
  EXPECT_EQ(errors[0].os_code, 6u);
  EXPECT_EQ(tables::table_in(), nullptr);
}

// Area 1 holds a pending mark, so its close makes the first write and meets the armed fault; the
// error names DBCLOSEAREA, both areas still close, and k206.dbf can be reopened exclusively.
TEST_F(TablesTest, CloseAllClosesEveryAreaAsDbCloseArea) {
  put(numbered(" "), "k205");
  put(numbered(" "), "k206");
  ASSERT_TRUE(use("k205", "a"));
  call(ops::dbselectarea, {vm::Value::integer(2)});
  ASSERT_TRUE(use("k206", "b"));
  call(ops::dbselectarea, {vm::Value::integer(1)});
  call(ops::dbdelete);
  arm(FaultKind::kWrite, 1);
  tables::close_all();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].procedure, "DBCLOSEAREA");
  EXPECT_EQ(errors[0].file_name, "k205.dbf");
  EXPECT_EQ(tables::table_in(1), nullptr);
  EXPECT_EQ(tables::table_in(2), nullptr);
  EXPECT_TRUE(files.exists("k206.dbf"));
  std::unique_ptr<os::File> reopened;
  EXPECT_TRUE(files.open_exclusive("k206.dbf", reopened));  // released
}

}  // namespace
}  // namespace quentar::tables::testing

namespace quentar::tables::testing {
namespace {

// Records of 100 bytes: 655 to a 64 KiB cache block and 10,485 to a 1 MiB pack batch.
constexpr std::uint32_t kPerBlock = 655;
// 65,536 / 100 = 655.36 and 1,048,576 / 100 = 10,485.76, rounded down.
constexpr std::uint32_t kPerBatch = 10'485;

// One 99-character field plus the flag byte makes each record 100 bytes; records named in marked
// get '*'.
TableBuilder wide(std::uint32_t count, const std::vector<std::uint32_t>& marked) {
  TableBuilder table(0x03, {{"NAME", 'C', 99, 0}});
  for (std::uint32_t i = 1; i <= count; ++i) {
    const bool mark = std::find(marked.begin(), marked.end(), i) != marked.end();
    table.add(mark ? '*' : ' ', {"r" + std::to_string(i)});
  }
  return table;
}

TEST_F(TablesTest, StepsOverMarkedRecordsAcrossBlockEdges) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> marked;
  };
  // With 1310 records the table fills two blocks exactly.
  const std::uint32_t edge = kPerBlock;  // the last record of the first block
  for (const Case& c : {Case{"last of a block", {edge}},
                        Case{"first of a block", {edge + 1}},
                        Case{"both sides", {edge - 1, edge, edge + 1, edge + 2}},
                        Case{"a whole block", [] {
                           std::vector<std::uint32_t> all;
                           // The list runs from 655 to 1311, one past the last record, so every
                           // record from 655 on is marked and the walk ends after 654.
                           for (std::uint32_t r = kPerBlock; r <= 2 * kPerBlock + 1; ++r) all.push_back(r);
                           return all;
                         }()},
                        Case{"up to the end", {2 * kPerBlock - 1, 2 * kPerBlock}}}) {
    put(wide(2 * kPerBlock, c.marked));
    ASSERT_TRUE(use("k205"));
    std::vector<std::uint32_t> visited;
    while (!eof()) {
      visited.push_back(recno());
      call(ops::dbskip);
    }
    std::vector<std::uint32_t> want;
    for (std::uint32_t r = 1; r <= 2 * kPerBlock; ++r) {
      if (std::find(c.marked.begin(), c.marked.end(), r) == c.marked.end()) want.push_back(r);
    }
    EXPECT_EQ(visited, want) << c.what;
    // At eof the record number is count + 1, here 1311.
    EXPECT_EQ(recno(), 2 * kPerBlock + 1) << c.what;
    call(ops::dbclosearea);
  }
}

TEST_F(TablesTest, PackMovesRecordsAcrossBatchEdges) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> marked;
  };
  // 2 * 10,485 + 7 = 20,977 records, about 2.1 MB, so the pack spans three batches.
  const std::uint32_t count = 2 * kPerBatch + 7;
  for (const Case& c : {Case{"first removal in the second batch", {kPerBatch + 3, kPerBatch + 4}},
                        Case{"last of a batch", {1, kPerBatch}},
                        Case{"first of a batch and the last record", {kPerBatch + 1, count}},
                        Case{"runs", {2, 3, 4, 9, kPerBatch - 1, kPerBatch + 2, 2 * kPerBatch}}}) {
    const TableBuilder original = wide(count, c.marked);
    put(original);
    ASSERT_TRUE(use("k205"));
    call(ops::dbpack);
    call(ops::dbclosearea);
    TableBuilder want(0x03, {{"NAME", 'C', 99, 0}});
    want.date(2026, 3, 14);
    for (std::uint32_t i = 1; i <= count; ++i) {
      if (std::find(c.marked.begin(), c.marked.end(), i) == c.marked.end()) {
        want.add(' ', {"r" + std::to_string(i)});
      }
    }
    // Compared with == inside EXPECT_TRUE, a mismatch prints only the case name rather than both 2
    // MB files.
    EXPECT_TRUE(files.get("k205.dbf") == want.dbf_bytes()) << c.what;
    EXPECT_TRUE(errors.empty()) << c.what;
  }
}

}  // namespace
}  // namespace quentar::tables::testing
