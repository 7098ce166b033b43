// The open: the search, the exclusive hold, the header and descriptor checks, the memo file,
// the alias; and the selection of work areas.
#include "platform/operations.h"
#include "platform/settings/settings.h"
#include "tests/tables/table_fixture.h"

namespace quentar::tables::testing {
namespace {

// Builds a version 0x03 table, by default with one text field NAME of width 5, holding one record
// with flag ' ' and value "a".
TableBuilder plain(std::vector<FieldSpec> fields = {{"NAME", 'C', 5, 0}}) {
  TableBuilder table(0x03, std::move(fields));
  table.add(' ', {"a"});
  return table;
}

// Same as plain() with a memo field NOTES added; version, memo kind and block size come from the
// caller, so each case can pair a memo kind with its version.
TableBuilder with_memo(std::uint8_t version, MemoKind kind, std::uint16_t block_size) {
  TableBuilder table(version, {{"NAME", 'C', 5, 0}, {"NOTES", 'M', 10, 0}});
  table.memo(kind, block_size);
  table.add(' ', {"a", "some notes"});
  return table;
}

// One way for the open to fail: setup prepares the files, and the remaining members give the error
// the open must raise; network is set only in the cases where a file is held elsewhere.
struct OpenFailure {
  const char* what;
  std::function<void(MemoryServices&)> setup;
  std::uint32_t subcode;
  std::string file;
  os::OsCode os_code;
  bool can_retry;
  bool can_default;
  bool network = false;
};

// The memo file takes the table's base name plus the extension of its memo kind, so a Dbt table
// also puts k205.dbt.
void put_files(MemoryServices& files, const TableBuilder& table) {
  files.put("k205.dbf", table.dbf_bytes());
  if (table.memo_kind() != MemoKind::None) {
    files.put("k205" + TableBuilder::memo_extension(table.memo_kind()), table.memo_bytes());
  }
}

// The builder is taken by value, so patching a header byte leaves the caller's table unchanged.
std::string patched(TableBuilder table, std::size_t at, std::uint8_t value) {
  table.header_byte(at, value);
  return table.dbf_bytes();
}

// Subcode 1001 is a table that can't be opened, 1002 a memo file that can't be, 1012 damage found
// by the checks, and 1056 a memo field in a table without a memo kind, reported against the bare
// name "k205". Truncated headers and a refused version allow a retry; refused field definitions, a
// short header length and damaged memo files do not.
const OpenFailure kOpenFailures[] = {
    {"MissingTable", [](MemoryServices&) {}, 1001, "k205.dbf", 2, true, true},
    {"TableHeldElsewhere",
     [](MemoryServices& f) {
       put_files(f, plain());
       f.hold_elsewhere("k205.dbf");
     },
     1001, "k205.dbf", 32, true, true, true},
    {"ShortHeader", [](MemoryServices& f) { f.put("k205.dbf", plain().dbf_bytes().substr(0, 20)); },
     1012, "k205.dbf", 0, true, true},
    {"VersionNotAccepted", [](MemoryServices& f) { f.put("k205.dbf", patched(plain(), 0, 0x04)); },
     1012, "k205.dbf", 0, true, true},
    {"EndsInsideADescriptor",
     [](MemoryServices& f) { f.put("k205.dbf", plain().dbf_bytes().substr(0, 50)); }, 1012,
     "k205.dbf", 0, true, true},
    {"EndsBeforeTheEndByte",
     [](MemoryServices& f) { f.put("k205.dbf", plain().dbf_bytes().substr(0, 64)); }, 1012,
     "k205.dbf", 0, true, true},
    {"FieldTypeNotAccepted",
     [](MemoryServices& f) { put_files(f, plain({{"X", 'X', 5, 0}})); }, 1012, "k205.dbf", 0,
     false, true},
    {"DateOfLength7", [](MemoryServices& f) { put_files(f, plain({{"D", 'D', 7, 0}})); }, 1012,
     "k205.dbf", 0, false, true},
    {"TextOfLength0", [](MemoryServices& f) { put_files(f, plain({{"C", 'C', 0, 0}})); }, 1012,
     "k205.dbf", 0, false, true},
    {"DecimalsNotBelowTheLength",
     [](MemoryServices& f) { put_files(f, plain({{"N", 'N', 3, 3}})); }, 1012, "k205.dbf", 0,
     false, true},
    {"RecordLongerThan65535",
     [](MemoryServices& f) {
       // The two fields need 1 + 40000 + 40000 = 80001 bytes per record.
       put_files(f, plain({{"A", 'C', 40000, 0}, {"B", 'C', 40000, 0}}));
     },
     1012, "k205.dbf", 0, false, true},
    {"HeaderLengthShorterThanTheDescriptors",
     [](MemoryServices& f) { f.put("k205.dbf", patched(plain(), 8, 40)); }, 1012, "k205.dbf", 0,
     false, true},
    {"MemoFieldWithoutMemoKind",
     [](MemoryServices& f) { put_files(f, plain({{"NOTES", 'M', 10, 0}})); }, 1056, "k205", 0,
     false, false},
    {"VariableMemoFieldWithoutMemoKind",
     [](MemoryServices& f) { put_files(f, plain({{"V", 'V', 10, 0}})); }, 1056, "k205", 0, false,
     false},
    {"MissingMemoFile",
     [](MemoryServices& f) { f.put("k205.dbf", with_memo(0xF5, MemoKind::Fpt, 64).dbf_bytes()); },
     1002, "k205.fpt", 2, true, true},
    {"MemoFileHeldElsewhere",
     [](MemoryServices& f) {
       put_files(f, with_memo(0x83, MemoKind::Dbt, 512));
       f.hold_elsewhere("k205.dbt");
     },
     1002, "k205.dbt", 32, true, true, true},
    {"ShortMemoHeader",
     [](MemoryServices& f) {
       put_files(f, with_memo(0xF5, MemoKind::Fpt, 64));
       // A 511-byte memo file replaces the built one, one byte short of 512.
       f.put("k205.fpt", std::string(511, '\0'));
     },
     1012, "k205.fpt", 0, false, false},
    {"FptBlockSize0",
     [](MemoryServices& f) { put_files(f, with_memo(0xF5, MemoKind::Fpt, 0)); }, 1012,
     "k205.fpt", 0, false, false},
    {"SmtBlockSize0",
     [](MemoryServices& f) { put_files(f, with_memo(0xE5, MemoKind::Smt, 0)); }, 1012,
     "k205.smt", 0, false, false},
};

// Lets gtest print each case by its name in failure messages.
void PrintTo(const OpenFailure& c, std::ostream* out) { *out << c.what; }

class OpenFailureTest : public TablesTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(OpenFailureTest, RaisesItsErrorAndLeavesTheAreaEmpty) {
  const OpenFailure& c = GetParam();
  c.setup(files);
  EXPECT_FALSE(use("k205"));
  ASSERT_EQ(errors.size(), 1u);
  const vm::Error& e = errors[0];
  EXPECT_EQ(e.subsystem, "DBFNTX");
  EXPECT_EQ(e.subcode, c.subcode);
  // 1012 is reported as corruption with general code 32; every other subcode is reported as an
  // open error with 21.
  EXPECT_EQ(e.description, c.subcode == 1012 ? "Corruption detected" : "Open error");
  EXPECT_EQ(e.general_code, c.subcode == 1012 ? 32u : 21u);
  EXPECT_EQ(e.file_name, c.file);
  EXPECT_EQ(e.operation, "");
  EXPECT_EQ(e.os_code, c.os_code);
  EXPECT_EQ(e.can_retry, c.can_retry);
  EXPECT_EQ(e.can_default, c.can_default);
  EXPECT_EQ(e.severity, 2);
  EXPECT_EQ(tables::network_error(), c.network);
  EXPECT_EQ(tables::table_in(), nullptr);
  EXPECT_EQ(tables::current_area(), 1);
  const vm::NameListEntry* vd = vm::find_name("VD");
  // VD is the name a successful use() binds, as the alias test shows; after a failed open it must
  // be unbound or bound to area 0.
  EXPECT_TRUE(vd == nullptr || vd->area == 0);
  EXPECT_EQ(files.open_files(), 0u);  // nothing that the open took is still held
}

// Each instantiated test is named after its case's what.
INSTANTIATE_TEST_SUITE_P(Tables, OpenFailureTest, ::testing::ValuesIn(kOpenFailures),
                         [](const auto& info) { return std::string(info.param.what); });

TEST_F(TablesTest, AFailedHeaderReadCarriesTheSystemsCode) {
  put_files(files, plain());
  // Arms a read fault that fails with system code 30; the error keeps 30 as its os_code while
  // reporting damage.
  arm(FaultKind::kRead, 1, FaultMode::kError, 30);
  EXPECT_FALSE(use("k205"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subcode, 1012u);
  EXPECT_EQ(errors[0].os_code, 30u);
  EXPECT_TRUE(errors[0].can_retry);
}

TEST_F(TablesTest, RetryRepeatsTheSearchOrTheHeaderRead) {
  // The handler creates the table while the error is pending, so the retried search finds it and
  // the open succeeds after one error.
  on_error = [this](const vm::Error&) { put_files(files, plain()); };
  answers = {vm::Answer::Retry};
  EXPECT_TRUE(use("k205"));
  EXPECT_EQ(errors.size(), 1u);
  call(ops::dbclosearea);

  errors.clear();
  // A 10-byte header fails the check; the handler set above is still installed and puts the whole
  // file back, so the retried header read succeeds with its one record.
  files.put("k205.dbf", plain().dbf_bytes().substr(0, 10));
  answers = {vm::Answer::Retry};
  EXPECT_TRUE(use("k205"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].subcode, 1012u);
  EXPECT_EQ(tables::table_in()->record_count(), 1u);
}

TEST_F(TablesTest, RetryOnAnErrorThatAllowsNoneGivesUp) {
  // A memo field without a memo kind raises 1056, which allows no retry, so the Retry answer ends
  // the open after its one error.
  put_files(files, plain({{"NOTES", 'M', 10, 0}}));
  answers = {vm::Answer::Retry};
  EXPECT_FALSE(use("k205"));
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(TablesTest, TheNetworkFlagIsClearedByTheNextOpen) {
  put_files(files, plain());
  files.hold_elsewhere("k205.dbf");
  EXPECT_FALSE(use("k205"));
  EXPECT_TRUE(tables::network_error());
  files.put("k206.dbf", plain().dbf_bytes());
  EXPECT_TRUE(use("k206"));
  EXPECT_FALSE(tables::network_error());
}

TEST_F(TablesTest, RecordCountComesFromTheFileSize) {
  TableBuilder table = plain();
  // The header claims 70 records, but the count follows the file: records are 1 + 5 = 6 bytes, so
  // two records plus the 4-byte tail of 0x1A and "abc" make 16 bytes after the header, and 16 / 6
  // gives 2.
  table.add(' ', {"b"}).header_count(70).tail("\x1A" "abc");  // a partial record
  put_files(files, table);
  ASSERT_TRUE(use("k205"));
  EXPECT_EQ(tables::table_in()->record_count(), 2u);

  call(ops::dbclosearea);
  files.put("k205.dbf", table.header_bytes(5));  // header only: no records
  ASSERT_TRUE(use("k205"));
  EXPECT_EQ(tables::table_in()->record_count(), 0u);
  // With no records, the area starts at end of file on record number 1, one past the last.
  EXPECT_TRUE(eof());
  EXPECT_EQ(recno(), 1u);
}

TEST_F(TablesTest, EveryAcceptedVersionAndFieldOpens) {
  const std::vector<FieldSpec> fields = {
      {"C", 'C', 300, 0}, {"N", 'N', 5, 2}, {"F", 'F', 8, 0}, {"D", 'D', 8, 0},
      {"L", 'L', 1, 0},   {"B", 'B', 8, 0}, {"Y", 'Y', 8, 0}, {"T", 'T', 8, 0},
      {"AT", '@', 8, 0},  {"O", 'O', 8, 0}, {"I", 'I', 4, 0}, {"P", '+', 4, 0},
      {"V", 'V', 5, 0}};
  for (const std::uint8_t version : {0x03, 0x30, 0x31, 0x06}) {
    TableBuilder table(version, fields);
    table.add(' ', {});
    files.put("k205.dbf", table.dbf_bytes());
    EXPECT_TRUE(use("k205")) << int{version};
    // The length is one leading byte plus every width: 1 + 300 + 5 + 7 fields of 8 + 1 + 2 fields
    // of 4 + 5 = 376.
    EXPECT_EQ(tables::table_in() ? tables::table_in()->record_length() : 0u, 1u + 300 + 5 + 8 * 7 + 1 + 4 * 2 + 5);
    call(ops::dbclosearea);
  }
  // Only tables of version 0x30 and 0x31 take null flags and Q fields.
  for (const std::uint8_t version : {0x30, 0x03}) {
    TableBuilder table(version, {{"Q", 'Q', 10, 0}, {"_NULLFLAGS", '0', 1, 0}});
    files.put("k205.dbf", table.dbf_bytes());
    EXPECT_EQ(use("k205"), version == 0x30);
    call(ops::dbclosearea);
  }
  // The single error comes from version 0x03 refusing the Q and null-flag fields.
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(TablesTest, TheSearchTriesDefaultThenEachPathFolder) {
  const std::string bytes = plain().dbf_bytes();
  // The file is stored in upper case, so each success below relies on the case-blind search in
  // MemoryServices::find.
  files.put("data/K205.DBF", bytes);
  set(settings::kDefault, vm::Value::string("nowhere"));
  set(settings::kPath, vm::Value::string("x;y,data"));
  // PATH folders may be split by ';' or ','; after DEFAULT "nowhere" fails, x and y are tried, and
  // data holds the file.
  EXPECT_TRUE(use("k205"));
  call(ops::dbclosearea);

  set(settings::kPath, vm::Value::string(""));
  // With PATH empty only DEFAULT is searched; the error names the file with .dbf added.
  EXPECT_FALSE(use("k205"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].file_name, "k205.dbf");

  set(settings::kDefault, vm::Value::string("data"));
  EXPECT_TRUE(use("k205"));
  call(ops::dbclosearea);

  set(settings::kDefault, vm::Value::string(""));
  EXPECT_TRUE(use("data/k205"));  // a name with a folder is looked for there alone
  call(ops::dbclosearea);

  set(settings::kDefExtensions, vm::Value::logical(false));
  errors.clear();
  // With default extensions off, "data/k205" is looked for as written, so nothing matches and the
  // error names it without an extension.
  EXPECT_FALSE(use("data/k205"));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].file_name, "data/k205");
}

TEST_F(TablesTest, TheMemoFileIsFoundLikeTheTable) {
  const TableBuilder table = with_memo(0x83, MemoKind::Dbt, 512);
  files.put("data/k205.dbf", table.dbf_bytes());
  files.put("data/K205.DBT", table.memo_bytes());
  set(settings::kDefault, vm::Value::string("data"));
  ASSERT_TRUE(use("k205"));
  EXPECT_EQ(tables::table_in()->memo_kind(), tables::MemoKind::Dbt);
  // The memo file is stored as K205.DBT, yet the table reports its memo file name as "k205.dbt".
  EXPECT_EQ(tables::table_in()->memo_file_name(), "k205.dbt");
}

TEST_F(TablesTest, AliasesMustBeNamesThatNoOtherAreaHolds) {
  put_files(files, plain());
  files.put("k206.dbf", plain().dbf_bytes());
  ASSERT_TRUE(use("k205"));
  call(ops::dbselectarea, {vm::Value::integer(2)});
  // "Vd" matches area 1's VD regardless of case and raises 1011; the next three aliases start with
  // a digit or contain a dash or a space, and each raises 1010.
  EXPECT_FALSE(use("k206", "Vd"));
  for (const char* bad : {"1ab", "a-b", "a b"}) EXPECT_FALSE(use("k206", bad)) << bad;
  EXPECT_TRUE(use("k206", "_k2"));
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0].subcode, 1011u);
  EXPECT_EQ(errors[0].description, "Alias already in use");
  for (std::size_t i = 1; i < errors.size(); ++i) {
    EXPECT_EQ(errors[i].subcode, 1010u);
    EXPECT_EQ(errors[i].description, "Illegal characters in alias");
  }
  for (const vm::Error& e : errors) {
    EXPECT_EQ(e.subsystem, "BASE");
    EXPECT_EQ(e.general_code, 15u);
    EXPECT_FALSE(e.can_retry);
    EXPECT_TRUE(e.can_default);
  }
  EXPECT_EQ(vm::find_name("VD")->area, 1);
  EXPECT_EQ(vm::find_name("_K2")->area, 2);
  // Accepted aliases are stored in upper case.
  EXPECT_EQ(tables::alias_of(2), "_K2");

  // Without an alias the table's name is taken.
  call(ops::dbselectarea, {vm::Value::integer(3)});
  files.put("k207.dbf", plain().dbf_bytes());
  // Opens with false as the first argument and an empty second argument, naming only the table.
  call(ops::dbusearea, {vm::Value::logical(false), vm::Value(), vm::Value::string("k207")});
  EXPECT_EQ(tables::alias_of(3), "K207");
}

TEST_F(TablesTest, SelectionByNumberNumericTextOrAlias) {
  put_files(files, plain());
  files.put("k206.dbf", plain().dbf_bytes());
  ASSERT_TRUE(use("k205"));
  call(ops::dbselectarea, {vm::Value::integer(3)});
  ASSERT_TRUE(use("k206", "other"));

  // "0" selects the lowest unused area, 2, since areas 1 and 3 are taken.
  call(ops::dbselectarea, {vm::Value::string("0")});
  EXPECT_EQ(tables::current_area(), 2);
  // Leading spaces are skipped and digits are read up to the first other character, so " 3x"
  // selects area 3.
  call(ops::dbselectarea, {vm::Value::string(" 3x")});
  EXPECT_EQ(tables::current_area(), 3);
  // Text that doesn't start with a digit is read as an alias up to the first whitespace and
  // matched without regard to case.
  call(ops::dbselectarea, {vm::Value::string("vd\tanything")});
  EXPECT_EQ(tables::current_area(), 1);
  call(ops::dbselectarea, {vm::Value::string("OTHER extra")});
  EXPECT_EQ(tables::current_area(), 3);
  call(ops::dbselectarea, {vm::Value::number(0.0)});
  EXPECT_EQ(tables::current_area(), 2);
  // true as the first argument opens in the lowest unused area, 2; k206 is already held by area 3,
  // so the open fails with 32 and sets the network flag.
  call(ops::dbusearea, {vm::Value::logical(true), vm::Value(), vm::Value::string("k206"),
                        vm::Value::string("third")});
  EXPECT_EQ(tables::current_area(), 2);
  ASSERT_EQ(errors.size(), 1u);  // k206 is held by area 3
  EXPECT_EQ(errors[0].os_code, 32u);
  EXPECT_TRUE(tables::network_error());
}

TEST_F(TablesTest, AnUnboundAliasRaisesAliasDoesNotExist) {
  // Each Retry looks the alias up again and fails again, so two Retries and a Quit make three
  // errors.
  answers = {vm::Answer::Retry, vm::Answer::Retry, vm::Answer::Quit};
  call(ops::dbselectarea, {vm::Value::string("vd")});
  ASSERT_EQ(errors.size(), 3u);
  const vm::Error& e = errors[0];
  EXPECT_EQ(e.subsystem, "BASE");
  EXPECT_EQ(e.subcode, 1002u);
  EXPECT_EQ(e.description, "Alias does not exist");
  EXPECT_EQ(e.general_code, 15u);
  EXPECT_EQ(e.operation, "vd");
  EXPECT_EQ(e.file_name, "");
  EXPECT_TRUE(e.can_retry);
  EXPECT_FALSE(e.can_default);

  // "Retry" looks the alias up again.
  errors.clear();
  put_files(files, plain());
  call(ops::dbselectarea, {vm::Value::integer(5)});
  // The handler opens k205 in area 4, which binds VD there, so the retry finds VD and selects area
  // 4 instead of staying in area 5.
  on_error = [this](const vm::Error&) {
    call(ops::dbselectarea, {vm::Value::integer(4)});
    use("k205");
  };
  answers = {vm::Answer::Retry};
  call(ops::dbselectarea, {vm::Value::string("vd")});
  EXPECT_EQ(errors.size(), 1u);
  EXPECT_EQ(tables::current_area(), 4);
}

}  // namespace
}  // namespace quentar::tables::testing
