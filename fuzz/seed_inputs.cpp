/*
 * Builds the fuzzer's named seed corpus. filled() has a TableBuilder add records whose values
 * follow from the record number and whose flag byte comes from kFlags. seed() packs the builder's
 * table and memo bytes with the options through make_input(). seed_inputs() lists tables over
 * several header versions, memo kinds and block sizes, then a few altered after building (a header
 * byte, trailing bytes, an overwritten field) and two run with non-default options.
 */
#include "fuzz/seed_inputs.h"

#include "fuzz/purge_input.h"
#include "tools/tablegen/table_builder.h"

namespace quentar::fuzz {
namespace {

using tablegen::FieldSpec;
using tablegen::MemoKind;
using tablegen::TableBuilder;

// Record n gets kFlags[n % 8], so records 1 and 7 get '*', 3 gets 'E', 4 gets 'D' and the rest a
// blank; a 12-record table cycles through all eight.
constexpr char kFlags[] = {' ', '*', ' ', 'E', 'D', ' ', ' ', '*'};

// count records of the fields given, values made from the record number; memo fields get a
// value in every other record, some long enough to span blocks.
TableBuilder filled(std::uint8_t version, std::vector<FieldSpec> fields, MemoKind memo,
                    std::uint16_t block_size, int count) {
  TableBuilder table(version, fields);
  if (memo != MemoKind::None) table.memo(memo, block_size);
  for (int n = 1; n <= count; ++n) {
    std::vector<std::string> values;
    for (const FieldSpec& field : fields) {
      switch (field.type) {
        case 'N': case 'F': values.push_back(std::to_string(n * 7)); break;
        case 'D': values.push_back("2024031" + std::to_string(n % 10)); break;
        case 'L': values.push_back(n % 2 ? "T" : "F"); break;
        case 'M': case 'P': case 'W': case 'G': case 'V':
          // Memo-like fields are empty in odd records; in even ones they hold the letter 'a' + n %
          // 26 repeated 12 times, or 150 times when n is also a multiple of 5. So record 4 gets
          // twelve 'e' and record 10 gets 150 'k'.
          values.push_back(n % 2 ? "" : std::string(n % 5 == 0 ? 150 : 12, char('a' + n % 26)));
          break;
        // Fixed byte images of the field's width, identical in every record.
        case 'I': case '+': values.push_back(std::string("\x01\x02\x00\x00", 4)); break;
        case 'B': case 'Y': case 'T': case '@': case 'O':
          values.push_back(std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8));
          break;
        default: values.push_back("text " + std::to_string(n)); break;
      }
    }
    table.add(kFlags[n % 8], values);
  }
  return table;
}

SeedInput seed(std::string name, const TableBuilder& table, InputOptions options = {}) {
  // Default options keep the memo file, answer failures Default, mark records up to 6 and inject
  // no fault.
  return {std::move(name), make_input(options, table.dbf_bytes(), table.memo_bytes())};
}

}  // namespace

std::vector<SeedInput> seed_inputs() {
  const std::vector<FieldSpec> basic = {{"CODE", 'N', 6, 0}, {"NAME", 'C', 12, 0}};
  const auto with = [&](std::vector<FieldSpec> more) {
    std::vector<FieldSpec> fields = basic;
    fields.insert(fields.end(), more.begin(), more.end());
    return fields;
  };
  std::vector<SeedInput> seeds;
  seeds.push_back(seed("plain", filled(0x03, basic, MemoKind::None, 0, 12)));
  seeds.push_back(seed("every_type", filled(0x03,
      with({{"WHEN", 'D', 8, 0}, {"OK", 'L', 1, 0}, {"PRICE", 'N', 10, 2}, {"RATE", 'F', 8, 3},
            {"COUNT", 'I', 4, 0}, {"AUTO", '+', 4, 0}, {"REAL", 'B', 8, 0}, {"MONEY", 'Y', 8, 0},
            {"STAMP", 'T', 8, 0}, {"AT", '@', 8, 0}, {"DOUBLE", 'O', 8, 0},
            {"LONG", 'C', 300, 0}}),
      MemoKind::None, 0, 9)));
  seeds.push_back(seed("dbt", filled(0x83, with({{"NOTES", 'M', 10, 0}}), MemoKind::Dbt, 0, 12)));
  seeds.push_back(seed("dbt_blocks_64",
                       filled(0x83, with({{"NOTES", 'M', 10, 0}, {"MORE", 'M', 10, 0}}),
                              MemoKind::Dbt, 64, 10)));
  seeds.push_back(seed("fpt", filled(0xF5, with({{"NOTES", 'M', 10, 0}}), MemoKind::Fpt, 64, 12)));
  seeds.push_back(seed("fpt_binary_references",
                       filled(0xF5, with({{"NOTES", 'M', 4, 0}}), MemoKind::Fpt, 32, 10)));
  seeds.push_back(seed("smt", filled(0xE5, with({{"NOTES", 'M', 10, 0}}), MemoKind::Smt, 32, 12)));
  seeds.push_back(seed("smt_binary_references",
                       filled(0xE5, with({{"NOTES", 'M', 4, 0}}), MemoKind::Smt, 32, 8)));
  seeds.push_back(seed("variable_fields",
                       filled(0x83, with({{"TAIL", 'V', 10, 0}}), MemoKind::Dbt, 32, 10)));
  TableBuilder visual = filled(0x30, with({{"NOTES", 'M', 4, 0}, {"NULLS", '0', 1, 0},
                                           {"VAR", 'V', 20, 0}, {"BLOB", 'Q', 12, 0}}),
                               MemoKind::Fpt, 64, 10);
  visual.header_byte(28, 0x02);
  seeds.push_back(seed("visual_with_fpt", visual));
  seeds.push_back(seed("encrypted_dbt",
                       filled(0x86, with({{"NOTES", 'M', 10, 0}}), MemoKind::Dbt, 0, 10)));
  seeds.push_back(
      seed("empty_fpt", filled(0xF5, with({{"NOTES", 'M', 10, 0}}), MemoKind::Fpt, 64, 0)));
  TableBuilder tail = filled(0x03, basic, MemoKind::None, 0, 6);
  // Trailing bytes after the records, and a header count of 99 against the six records actually
  // added.
  tail.tail("\x1A stray bytes").header_count(99);
  seeds.push_back(seed("stray_tail", tail));
  TableBuilder damaged_reference =
      filled(0xF5, with({{"NOTES", 'M', 10, 0}}), MemoKind::Fpt, 64, 4);
  // An extra record with an empty memo value, which becomes the last record and so the target of
  // the replace below.
  damaged_reference.add(' ', {"5", "bad", ""});
  std::string bad = damaged_reference.dbf_bytes();
  // Overwrites the ten bytes that end one byte before the file's end with a value mixing digits
  // and a letter. When one byte follows the records, these are the last record's 10-wide NOTES
  // field. The memo bytes stay as built.
  bad.replace(bad.size() - 11, 10, "  12x4    ");
  // make_input() is called directly because the altered bytes are no longer held by a
  // TableBuilder.
  seeds.push_back({"bad_reference",
                   make_input({}, bad, damaged_reference.memo_bytes())});
  seeds.push_back(seed("quit_on_failure",
                       filled(0xF5, with({{"NOTES", 'M', 10, 0}}), MemoKind::Fpt, 64, 8),
                       {.memo_present = true, .answer_quit = true, .bound = 4}));
  seeds.push_back(seed("memo_file_missing",
                       filled(0xF5, with({{"NOTES", 'M', 10, 0}}), MemoKind::Fpt, 64, 3),
                       {.memo_present = false, .answer_quit = false, .bound = 2}));
  return seeds;
}

}  // namespace quentar::fuzz
