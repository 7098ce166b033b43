// Writes a demonstration folder: "k205.dbf" with 20,000 records and "k206.dbf" with 60,000 records
// and the memo file "k206.fpt", both with records beyond the purge bounds and some records already
// marked deleted ("*" and "D"), and some stored as "E".
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/tablegen/table_builder.h"

namespace {

using quentar::tablegen::FieldSpec;
using quentar::tablegen::MemoKind;
using quentar::tablegen::TableBuilder;

char flag_of(int n) {
  if (n % 97 == 0) return '*';
  if (n % 389 == 0) return 'D';
  if (n % 211 == 0) return 'E';
  return ' ';
}

std::string date_of(int n) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%04d%02d%02d", 2000 + n % 25, 1 + n % 12, 1 + n % 28);
  return buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_tables FOLDER\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::filesystem::create_directories(folder);

  TableBuilder k205(0x03, {{"CODE", 'N', 8, 0}, {"NAME", 'C', 30, 0}, {"DATE", 'D', 8, 0},
                           {"AMOUNT", 'N', 12, 2}, {"ACTIVE", 'L', 1, 0}});
  for (int n = 1; n <= 20000; ++n) {
    k205.add(flag_of(n), {std::to_string(n), "Customer " + std::to_string(n), date_of(n),
                          std::to_string(n % 1000) + "." + std::to_string(10 + n % 90),
                          n % 3 ? "T" : "F"});
  }
  k205.write(folder, "k205");

  TableBuilder k206(0xF5, {{"ID", 'N', 10, 0}, {"TITLE", 'C', 20, 0}, {"DATE", 'D', 8, 0},
                           {"NOTES", 'M', 10, 0}});
  k206.memo(MemoKind::Fpt, 64);
  for (int n = 1; n <= 60000; ++n) {
    const std::string notes = n % 5 == 0 ? "" : "Notes on entry " + std::to_string(n);
    k206.add(flag_of(n), {std::to_string(n), "Entry " + std::to_string(n), date_of(n), notes});
  }
  k206.write(folder, "k206");
  std::printf("wrote %s: k205.dbf (20000 records), k206.dbf (60000 records) with k206.fpt\n",
              folder.string().c_str());
  return 0;
}
