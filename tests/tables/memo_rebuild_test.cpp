// The pack of tables with a memo file: the rebuild through a temporary file, byte for byte, and
// what a failure leaves.
#include "platform/operations.h"
#include "tests/tables/table_fixture.h"

namespace quentar::tables::testing {
namespace {

// be32 writes v high byte first; for example, 0x01020304 gives bytes 01 02 03 04.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// A value as the rebuilt file holds it: a ".dbt" value up to its first 0x1A, that byte included.
std::string stored(MemoKind kind, const std::string& text) {
  switch (kind) {
    // ".fpt" values are stored behind two big-endian words, the constant 1 and the text's length;
    // ".smt" values are stored as raw text.
    case MemoKind::Dbt: return text + "\x1A";
    case MemoKind::Fpt: return be32(1) + be32(static_cast<std::uint32_t>(text.size())) + text;
    default: return text;
  }
}

// A memo field's bytes pointing at block (0: the empty reference).
std::string reference(MemoKind kind, std::uint16_t length, std::uint32_t block,
                      std::uint32_t value_length) {
  // A four-byte field holds the block number as little-endian binary, whatever the memo kind.
  if (length == 4) return le32(block);
  if (kind == MemoKind::Smt) {
    if (block == 0) return std::string(10, '\0');
    // A ten-byte ".smt" reference is the bytes 01 00, then the value's length and then the block,
    // each four bytes little-endian. Block 0 gives ten zero bytes.
    return std::string("\x01\x00", 2) + le32(value_length) + le32(block);
  }
  if (block == 0) return std::string(10, ' ');
  const std::string digits = std::to_string(block);
  // Otherwise the block is written as decimal, right-aligned in ten characters, and block 0 is all
  // blanks. For example, block 42 gives eight blanks followed by "42".
  return std::string(10 - digits.size(), ' ') + digits;
}

struct Kind {
  const char* what;
  std::uint8_t version;
  MemoKind kind;
  std::uint16_t block_size;
  std::uint16_t field_length;
  // byte28 is written to header byte 28 of the table; only FptVisual sets it.
  std::uint8_t byte28 = 0;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.what; }

const Kind kKinds[] = {
    {"Dbt512", 0x83, MemoKind::Dbt, 512, 10},
    {"Dbt64", 0x83, MemoKind::Dbt, 64, 10},
    {"DbtBinary", 0x83, MemoKind::Dbt, 32, 4},
    {"Fpt64", 0xF5, MemoKind::Fpt, 64, 10},
    {"FptBinary", 0xF5, MemoKind::Fpt, 16, 4},
    {"FptVisual", 0x30, MemoKind::Fpt, 32, 4, 0x02},
    {"Smt32", 0xE5, MemoKind::Smt, 32, 10},
    {"EncryptedFpt", 0xF6, MemoKind::Fpt, 1, 10},
};

// Records take these five values in turn by index modulo 5. The third value is empty and so gets
// no block. The fourth value, 70 x's plus its text, is long enough to span several small blocks.
const std::vector<std::string> kValues = {"first", "gone with its record", "",
                                          std::string(70, 'x') + " fourth, over blocks", "fifth"};

TableBuilder original(const Kind& k, const std::string& flags) {
  TableBuilder table(k.version, {{"NAME", 'C', 4, 0}, {"NOTES", 'M', k.field_length, 0}});
  table.memo(k.kind, k.block_size).header_byte(28, k.byte28);
  // The orphan is stored first and no record points to it, so a rebuild that copies only
  // referenced values must drop it.
  table.memo_file().add("an orphan value that no record refers to");
  for (std::size_t i = 0; i < flags.size(); ++i) {
    table.add(flags[i], {"n" + std::to_string(i + 1), kValues[i % kValues.size()]});
  }
  return table;
}

struct Expected {
  std::string dbf;
  std::string memo;
};

// The files after a pack that keeps the records not marked deleted.
Expected packed(const Kind& k, const std::string& flags, bool header_rewritten = true) {
  tablegen::MemoBuilder memo(k.kind, k.block_size);
  // The references are given as raw text; the descriptor gets its memo type back below.
  TableBuilder table(k.version, {{"NAME", 'C', 4, 0}, {"NOTES", 'C', k.field_length, 0}});
  // When a pack removes records, the rewritten header carries this date; with header_rewritten
  // false, the builder's own header bytes are used instead.
  if (header_rewritten) table.date(2026, 3, 14);
  table.header_byte(28, k.byte28);
  for (std::size_t i = 0; i < flags.size(); ++i) {
    // Records flagged '*' or 'D' are dropped. For the flags " * E D  ", records n1, n3, n5, n7 and
    // n8 are kept, with the values "first", "", "fifth", "gone with its record" and "".
    if (flags[i] == '*' || flags[i] == 'D') continue;
    const std::string& value = kValues[i % kValues.size()];
    // Kept values are appended to the new memo in record order, and an empty value gets the empty
    // reference instead of a block.
    const std::uint32_t block = value.empty() ? 0 : memo.add_raw(stored(k.kind, value));
    table.add(flags[i], {"n" + std::to_string(i + 1),
                         reference(k.kind, k.field_length, block,
                                   static_cast<std::uint32_t>(value.size()))});
  }
  std::string dbf = table.dbf_bytes();
  // The header is 32 bytes and each field descriptor is 32 bytes, so the second descriptor starts
  // at offset 64, and its byte 11 holds the field type.
  dbf[32 + 11 + 32] = 'M';  // the descriptor's type as the table has it
  return {dbf, memo.bytes()};
}

class MemoKindTest : public TablesTest, public ::testing::WithParamInterface<Kind> {
 protected:
  std::string memo_name() const {
    return "k205" + TableBuilder::memo_extension(GetParam().kind);
  }
};

TEST_P(MemoKindTest, RebuildKeepsOnlyTheValuesOfKeptRecordsOnBlockBoundaries) {
  const Kind& k = GetParam();
  // Eight records, of which two are deleted, so the kept records reuse values in both the long and
  // the empty case.
  const std::string flags = " * E D  ";
  put(original(k, flags));
  ASSERT_TRUE(use("k205"));
  call(ops::dbpack);
  EXPECT_TRUE(errors.empty());
  const Expected want = packed(k, flags);
  EXPECT_EQ(files.get("k205.dbf"), want.dbf);
  EXPECT_EQ(files.get(memo_name()), want.memo);
  // None of the files present after the pack lies under /tmp/.
  for (const std::string& path : files.paths()) EXPECT_NE(path.rfind("/tmp/", 0), 0u) << path;
}

TEST_P(MemoKindTest, NothingRemovedStillRebuildsAndRewritesTheRecordsInPlace) {
  const Kind& k = GetParam();
  const std::string flags = "  E";
  const TableBuilder table = original(k, flags);
  put(table);
  ASSERT_TRUE(use("k205"));
  call(ops::dbpack);
  const Expected want = packed(k, flags, false);
  const std::string dbf = files.get("k205.dbf");
  // With nothing removed, the first 32 header bytes, including the date, stay as they were, while
  // the memo is still rebuilt and each reference rewritten.
  EXPECT_EQ(dbf.substr(0, 32), table.dbf_bytes().substr(0, 32));  // header untouched
  EXPECT_EQ(dbf, want.dbf);
  EXPECT_EQ(files.get(memo_name()), want.memo);
}

TEST_P(MemoKindTest, AnEmptyTableGetsAFreshMemoHeader) {
  const Kind& k = GetParam();
  const TableBuilder table = original(k, "");
  put(table);
  ASSERT_TRUE(use("k205"));
  call(ops::dbpack);
  EXPECT_EQ(files.get("k205.dbf"), table.dbf_bytes());
  // With no records, the memo file is reset to the bare header an empty builder produces, so the
  // orphan disappears.
  EXPECT_EQ(files.get(memo_name()), tablegen::MemoBuilder(k.kind, k.block_size).bytes());
}

TEST_P(MemoKindTest, ReferencesBeyondTheMemoFileBecomeEmpty) {
  const Kind& k = GetParam();
  TableBuilder table(k.version, {{"NOTES", 'M', k.field_length, 0}});
  table.memo(k.kind, k.block_size).header_byte(28, k.byte28);
  const std::uint32_t past = 100000;
  table.add_raw(" " + reference(k.kind, k.field_length, past, 5));
  put(table);
  ASSERT_TRUE(use("k205"));
  call(ops::dbpack);
  EXPECT_TRUE(errors.empty());
  const std::string dbf = files.get("k205.dbf");
  // The last field of the last record, just before the final end byte, must now hold the empty
  // reference for this kind.
  EXPECT_EQ(dbf.substr(dbf.size() - 1 - k.field_length, k.field_length),
            reference(k.kind, k.field_length, 0, 0));
  EXPECT_EQ(files.get(memo_name()), tablegen::MemoBuilder(k.kind, k.block_size).bytes());
}

TEST_P(MemoKindTest, AFailureInPhaseOneLeavesBothFilesAsTheyWere) {
  const Kind& k = GetParam();
  const TableBuilder table = original(k, " * E D  ");
  struct Case {
    FaultKind kind;
    std::uint64_t nth;
    FaultMode mode;
    const char* file;
  };
  // Reads: the table's records, then the memo file; writes: the temporary file, then its
  // next-free field.
  const Case cases[] = {{FaultKind::kRead, 1, FaultMode::kShortRead, "k205.dbf"},
                        {FaultKind::kRead, 2, FaultMode::kError, nullptr},
                        {FaultKind::kWrite, 1, FaultMode::kShortWrite, nullptr},
                        {FaultKind::kWrite, 2, FaultMode::kError, nullptr}};
  for (const Case& c : cases) {
    put(table);
    ASSERT_TRUE(use("k205"));
    errors.clear();
    arm(c.kind, c.nth, c.mode);
    answers = {vm::Answer::Quit};
    call(ops::dbpack);
    ASSERT_EQ(errors.size(), 1u) << c.nth;
    // A read failure is reported with subcode 1010 and a write failure with subcode 1011. Only the
    // short read of the records names the table file; every other case names the memo file.
    EXPECT_EQ(errors[0].subcode, c.kind == FaultKind::kRead ? 1010u : 1011u);
    EXPECT_EQ(errors[0].file_name, c.file != nullptr ? c.file : memo_name());
    EXPECT_EQ(files.get("k205.dbf"), table.dbf_bytes());
    EXPECT_EQ(files.get(memo_name()), table.memo_bytes());
    // Only the table and its memo remain afterwards, so the temporary file was removed on failure.
    EXPECT_EQ(files.paths().size(), 2u);  // the temporary file is gone
    // The area is closed and the faults are disarmed, so the next case starts from fresh files.
    call(ops::dbclosearea);
    faults.disarm();
  }
}

TEST_P(MemoKindTest, WithoutATemporaryFileTheRecordsArePackedAndTheMemoFileStays) {
  const Kind& k = GetParam();
  const TableBuilder table = original(k, "* ");
  put(table);
  // When no temporary file can be created, the memo file is left byte for byte as it was, while
  // the deleted record is still removed from the table.
  files.refuse_temp_files(true);
  ASSERT_TRUE(use("k205"));
  call(ops::dbpack);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(files.get(memo_name()), table.memo_bytes());
  TableBuilder expected = original(k, "* ");
  const std::string before = expected.dbf_bytes();
  // The header is 32 bytes plus two 32-byte descriptors plus a terminator byte. A record is one
  // flag byte, four NAME bytes and the memo field, so field_length 10 gives 15 bytes.
  const std::size_t header = 32 + 2 * 32 + 1, length = 1 + 4 + k.field_length;
  const std::string second = before.substr(header + length, length);
  // Only the second record survives, followed by the end-of-file byte.
  std::string want = before.substr(0, header) + second + "\x1A";
  // The pack writes its own fixed bytes into header bytes 1 to 3 and a record count of 1 into
  // bytes 4 to 7.
  want.replace(1, 3, "\x7E\x03\x0E");
  want.replace(4, 4, le32(1));
  EXPECT_EQ(files.get("k205.dbf"), want);
}

TEST_P(MemoKindTest, ReferencesOverflowIntoASecondTemporaryFile) {
  const Kind& k = GetParam();
  const std::string flags = " * E D  ";
  put(original(k, flags));
  // The reference limit is lowered to 2, so this pack must overflow into a second temporary file;
  // the resulting files must still equal the single-pass result, and both temporary files must be
  // gone afterwards.
  tables::Table::set_reference_limit(2);
  ASSERT_TRUE(use("k205"));
  call(ops::dbpack);
  EXPECT_TRUE(errors.empty());
  const Expected want = packed(k, flags);
  EXPECT_EQ(files.get("k205.dbf"), want.dbf);
  EXPECT_EQ(files.get(memo_name()), want.memo);
  EXPECT_EQ(files.paths().size(), 2u);
}

TEST_P(MemoKindTest, WithoutASecondTemporaryFileTheRebuildIsLeftOut) {
  const Kind& k = GetParam();
  const TableBuilder table = original(k, " * E D  ");
  put(table);
  tables::Table::set_reference_limit(1);
  ASSERT_TRUE(use("k205"));
  // The second temporary-file creation fails with code 5. No error is raised, the memo file is
  // left as it was, and the table is still packed from 8 records to 6.
  arm(FaultKind::kCreateTemp, 2, FaultMode::kError, 5);
  call(ops::dbpack);
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(files.get(memo_name()), table.memo_bytes());
  EXPECT_EQ(tables::table_in()->record_count(), 6u);
  EXPECT_EQ(files.paths().size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Tables, MemoKindTest, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(TablesTest, ABadTenCharacterReferenceIsCorruption) {
  TableBuilder table(0xF5, {{"NOTES", 'M', 10, 0}});
  table.memo(MemoKind::Fpt, 64);
  const std::uint32_t good = table.memo_file().add("kept");
  // The first reference, "12a", contains a non-digit, and the third, " 1 2", has a blank after a
  // digit. Under the ten-character rule both are corrupt, and only the middle record refers to a
  // real block.
  table.add_raw(" " + std::string("12a       "));
  table.add_raw(" " + reference(MemoKind::Fpt, 10, good, 4));
  table.add_raw(" " + std::string(" 1 2      "));
  put(table);

  // "Quit": the pack gives up and both files are as they were.
  ASSERT_TRUE(use("k205"));
  // Quitting at the first corruption error leaves both files exactly as they were.
  answers = {vm::Answer::Quit};
  call(ops::dbpack);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subcode, 1012u);
  EXPECT_EQ(errors[0].description, "Corruption detected");
  EXPECT_EQ(errors[0].file_name, "k205.dbf");
  EXPECT_FALSE(errors[0].can_retry);
  EXPECT_TRUE(errors[0].can_default);
  EXPECT_EQ(files.get("k205.dbf"), table.dbf_bytes());
  EXPECT_EQ(files.get("k205.fpt"), table.memo_bytes());
  call(ops::dbclosearea);

  // "Default": the reference stays as it is, nothing is copied for it, the pack goes on.
  errors.clear();
  ASSERT_TRUE(use("k205"));
  call(ops::dbpack);
  // With no answer queued, the pack continues and raises one corruption error for each bad
  // reference, two here. The bad references are written back unchanged, and only "kept" is copied.
  EXPECT_EQ(errors.size(), 2u);
  tablegen::MemoBuilder memo(tablegen::MemoKind::Fpt, 64);
  const std::uint32_t moved = memo.add("kept");
  TableBuilder expected(0xF5, {{"NOTES", 'C', 10, 0}});
  expected.add_raw(" 12a       ").add_raw(" " + reference(MemoKind::Fpt, 10, moved, 4));
  expected.add_raw("  1 2      ");
  std::string want = expected.dbf_bytes();
  want[32 + 11] = 'M';
  EXPECT_EQ(files.get("k205.dbf"), want);
  EXPECT_EQ(files.get("k205.fpt"), memo.bytes());
}

TEST_F(TablesTest, ValueLengthsAtTheEdges) {
  // ".fpt": a stored length of 0 is copied as its 8-byte header.
  {
    TableBuilder table(0xF5, {{"NOTES", 'M', 10, 0}});
    table.memo(MemoKind::Fpt, 16);
    table.add(' ', {""});
    const std::uint32_t block = table.memo_file().add("");
    table.add_raw(" " + reference(MemoKind::Fpt, 10, block, 0));
    put(table);
    ASSERT_TRUE(use("k205"));
    call(ops::dbpack);
    tablegen::MemoBuilder memo(tablegen::MemoKind::Fpt, 16);
    // A stored length of 0 still copies the 8-byte header, landing at block 32 for this block
    // size.
    EXPECT_EQ(memo.add_raw(be32(1) + be32(0)), 32u);
    EXPECT_EQ(files.get("k205.fpt"), memo.bytes());
    call(ops::dbclosearea);
  }
  // ".dbt": a value with no 0x1A runs to the end of the file.
  {
    TableBuilder table(0x83, {{"NOTES", 'M', 10, 0}});
    table.memo(MemoKind::Dbt, 64);
    table.memo_file().add("orphan");
    // The raw value has no end marker, so the copy stops at the end of the memo file and gets no
    // terminator added.
    const std::uint32_t block = table.memo_file().add_raw("no end marker");
    table.add_raw(" " + reference(MemoKind::Dbt, 10, block, 0));
    put(table);
    ASSERT_TRUE(use("k205"));
    call(ops::dbpack);
    tablegen::MemoBuilder memo(tablegen::MemoKind::Dbt, 64);
    EXPECT_EQ(memo.add_raw("no end marker"), 8u);
    EXPECT_EQ(files.get("k205.dbt"), memo.bytes());
    EXPECT_EQ(files.get("k205.dbf").substr(files.get("k205.dbf").size() - 11, 10),
              reference(MemoKind::Dbt, 10, 8, 0));
    call(ops::dbclosearea);
  }
  // ".smt": a length of 0 gives the empty reference.
  {
    TableBuilder table(0xE5, {{"NOTES", 'M', 10, 0}});
    table.memo(MemoKind::Smt, 32);
    const std::uint32_t block = table.memo_file().add("zzz");
    // A reference whose stored length is 0 becomes the ten-zero-byte empty reference, even though
    // a block exists.
    table.add_raw(" " + reference(MemoKind::Smt, 10, block, 0));
    put(table);
    ASSERT_TRUE(use("k205"));
    call(ops::dbpack);
    const std::string dbf = files.get("k205.dbf");
    EXPECT_EQ(dbf.substr(dbf.size() - 11, 10), std::string(10, '\0'));
    call(ops::dbclosearea);
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(TablesTest, AValueEndingPastTheMemoFileIsAReadError) {
  for (const auto kind : {MemoKind::Fpt, MemoKind::Smt}) {
    TableBuilder table(kind == MemoKind::Fpt ? 0xF5 : 0xE5, {{"NOTES", 'M', 10, 0}});
    table.memo(kind, 32);
    // The value claims 1000 bytes but the file ends after "short".
    const std::uint32_t block = table.memo_file().add_raw(kind == MemoKind::Fpt
                                                              ? be32(1) + be32(1000) + "short"
                                                              : std::string("short"));
    table.add_raw(" " + reference(kind, 10, block, 1000));
    put(table);
    ASSERT_TRUE(use("k205"));
    errors.clear();
    answers = {vm::Answer::Quit};
    call(ops::dbpack);
    const std::string memo_name = "k205" + TableBuilder::memo_extension(kind);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].subcode, 1010u);
    EXPECT_EQ(errors[0].file_name, memo_name);
    // A read error caused by reading past the file's end carries no operating-system code.
    EXPECT_EQ(errors[0].os_code, 0u);
    EXPECT_EQ(files.get(memo_name), table.memo_bytes());
    EXPECT_EQ(files.get("k205.dbf"), table.dbf_bytes());
    call(ops::dbclosearea);
  }
}

TEST_F(TablesTest, VariableFieldsKeepTheirLengthAndGetANewBlock) {
  TableBuilder table(0x83, {{"V", 'V', 10, 0}});
  table.memo(MemoKind::Dbt, 32);
  table.memo_file().add("orphan");
  const std::uint32_t block = table.memo_file().add("variable");
  table.add_raw(" abcd" + le32(block) + std::string("\x09\x00", 2));
  put(table);
  ASSERT_TRUE(use("k205"));
  call(ops::dbpack);
  const std::string dbf = files.get("k205.dbf");
  // Only the four block bytes of the variable field change, here to the new block 16; "abcd" and
  // the last two bytes stay as they were.
  EXPECT_EQ(dbf.substr(dbf.size() - 11, 10), "abcd" + le32(16) + std::string("\x09\x00", 2));
  tablegen::MemoBuilder memo(tablegen::MemoKind::Dbt, 32);
  memo.add_raw("variable\x1A");
  EXPECT_EQ(files.get("k205.dbt"), memo.bytes());
}

TEST_F(TablesTest, SmtTableWithFourByteReferencesIsPackedWithoutRebuild) {
  TableBuilder table(0xE5, {{"NOTES", 'M', 4, 0}});
  table.memo(MemoKind::Smt, 32);
  table.memo_file().add("orphan");
  table.add('*', {"gone"}).add(' ', {"stays"});
  put(table);
  ASSERT_TRUE(use("k205"));
  call(ops::dbpack);
  // Four-byte ".smt" references are packed without a rebuild, so the orphan survives and only the
  // record count drops.
  EXPECT_EQ(files.get("k205.smt"), table.memo_bytes());
  EXPECT_EQ(tables::table_in()->record_count(), 1u);
}

// The rule for a ten-character reference, one byte at a time: leading blanks, then digits.
std::optional<std::uint64_t> ten_character_block(const std::string& text) {
  // An all-blank field is the empty reference, block 0. After the first non-blank character, every
  // remaining character must be a digit; a trailing blank or any other byte makes the field
  // invalid. Ten digits at most cannot overflow 64 bits.
  std::size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) return 0;
  std::uint64_t block = 0;
  for (; at < text.size(); ++at) {
    if (text[at] < '0' || text[at] > '9') return std::nullopt;
    block = block * 10 + static_cast<std::uint64_t>(text[at] - '0');
  }
  return block;
}

TEST(TenCharacterReference, EveryBlankCountAndEveryByteInEveryPlace) {
  // Bytes either side of the digits and of the high bit: the reading checks eight at a time.
  const std::string odd_bytes = std::string("\x00\x1F/:\x7F\x80\xB9\xBA\xC6\xFF", 10) + " 0";
  for (std::size_t blanks = 0; blanks <= 10; ++blanks) {
    // base always has ten characters: blanks followed by the tail of "9876543210". For example,
    // blanks 3 gives three blanks followed by "6543210".
    const std::string base = std::string(blanks, ' ') + std::string("9876543210").substr(blanks);
    for (std::size_t place = 0; place <= 10; ++place) {
      for (const char odd : odd_bytes) {
        std::string text = base;
        // place 10 leaves base unchanged, so the unaltered text is checked too.
        if (place < 10) text[place] = odd;
        const auto want = ten_character_block(text);
        const auto got = parse_reference(
            RefForm::Ascii10, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), 10));
        // Whether a field parses must match the reference rule exactly, and when it does, so must
        // the block number.
        ASSERT_EQ(got.has_value(), want.has_value()) << '"' << text << '"';
        if (want) {
          EXPECT_EQ(got->block, *want) << '"' << text << '"';
        }
      }
    }
  }
}

TEST(TenCharacterReference, WrittenRightAlignedAndReadBack) {
  struct Case {
    std::size_t length;
    std::uint32_t block;
    std::string text;
  };
  for (const Case& c : {Case{10, 0, "          "}, Case{10, 7, "         7"},
                        Case{10, 42, "        42"}, Case{10, 123, "       123"},
                        Case{10, 4294967295u, "4294967295"}, Case{4, 123456, "3456"},
                        Case{3, 5, "  5"}, Case{12, 100, "         100"}}) {
    std::string field(c.length, 'x');
    write_reference(RefForm::Ascii10,
                    std::span(reinterpret_cast<std::uint8_t*>(field.data()), field.size()), c.block);
    EXPECT_EQ(field, c.text) << c.block;
    // Only ten-character fields are read back, because parsing takes exactly ten bytes.
    if (c.length == 10) {
      const auto read = parse_reference(
          RefForm::Ascii10, std::span(reinterpret_cast<const std::uint8_t*>(field.data()), 10));
      ASSERT_TRUE(read.has_value());
      EXPECT_EQ(read->block, c.block);
    }
  }
}

}  // namespace
}  // namespace quentar::tables::testing
