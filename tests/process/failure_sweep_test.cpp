// Every I/O call of a whole run made to fail in turn, through the fault-injecting file services:
// each failure is raised with its own error and ends the run through "Quit" with exit code 1, the
// console lines matching the error log's fields, no temporary file left behind, and "k205" as
// the first pass left it when the failure comes in the second.
#include <sstream>

#include "tests/process/failure_cases.h"

namespace quentar::testing::failures {
namespace {

// Both tables with memo files; k205 has values in records the purge keeps and in some it removes.
struct SweepTables {
  PurgeFixture k205 = memo_table(kMemoRecords);
  PurgeFixture k206 = mixed_table(40, MemoKind::Fpt);

  void write_into(const TempFolder& folder) const {
    write(folder, "k205", k205);
    write(folder, "k206", k206);
    std::filesystem::create_directory(folder / "tmp");
  }
};

std::map<std::string, std::string> environment(const TempFolder& folder, const std::string& fault) {
  std::map<std::string, std::string> env{{"TMPDIR", (folder / "tmp").string()}};
  if (!fault.empty()) env["QUENTAR_FAULT"] = fault;
  return env;
}

// A run without a fault: the count of each kind of call, and "k205" as the first pass leaves it.
struct CleanRun {
  std::map<std::string, std::uint64_t> counts;
  std::string k205_dbf, k205_dbt;
};

CleanRun clean_run(const SweepTables& tables) {
  TempFolder folder;
  tables.write_into(folder);
  std::map<std::string, std::string> env = environment(folder, "");
  env["QUENTAR_FAULT_COUNTS"] = (folder / "counts.txt").string();
  EXPECT_EQ(run_process(quentar_faulty(), folder.path(), {"//NOALERT"}, env).exit_code, 0);
  CleanRun run{{}, read_file(folder / "k205.dbf"), read_file(folder / "k205.dbt")};
  EXPECT_TRUE(run.k205_dbf == tables.k205.after(kBound205).dbf_bytes());
  std::istringstream in(read_file(folder / "counts.txt"));
  std::string kind;
  std::uint64_t n = 0;
  while (in >> kind >> n) run.counts[kind] = n;
  return run;
}

// The error that ended a run, as "subcode file operation" (a temporary file as "temp").
struct Outcome {
  int exit_code = 0;
  std::string key;
};

Outcome run_with_fault(const SweepTables& tables, const CleanRun& clean, const std::string& fault) {
  TempFolder folder;
  tables.write_into(folder);
  const ProcessResult result =
      run_process(quentar_faulty(), folder.path(), {"//NOALERT"}, environment(folder, fault), 60);
  EXPECT_TRUE(result.exit_code == 0 || result.exit_code == 1) << fault << ": " << result.exit_code;
  EXPECT_EQ(result.err, "") << fault;
  EXPECT_TRUE(std::filesystem::is_empty(folder / "tmp")) << fault << ": a temporary file was left";
  Outcome outcome{result.exit_code, ""};
  if (result.exit_code != 1) {
    EXPECT_FALSE(std::filesystem::exists(folder / "error.log")) << fault;
    return outcome;
  }

  const std::vector<std::string> lines = log_lines(read_file(folder / "error.log"));
  const auto fields = labelled(log_section(lines, "Error"));
  const auto field = [&](const char* label) { return fields.count(label) ? fields.at(label) : ""; };
  // The console lines are the log's own fields, and its call trace.
  std::vector<std::string> quit{field("Message") + (field("Operating-system code") != "0"
                                                        ? " (DOS Error " + field("Operating-system code") + ")"
                                                        : ""),
                                "",
                                "Error at ...: " + field("Procedure") + "(" + field("Line") +
                                    ") in Module: " + field("Module")};
  for (const std::string& line : log_section(lines, "Call trace")) quit.push_back(line);
  EXPECT_NE(find_rows(log_section(lines, "Screen"), as_rows(quit, 80)), std::string::npos) << fault;

  std::string file = field("File name");
  if (file.starts_with((folder / "tmp").string())) file = "temp";
  outcome.key = field("Subcode") + " " + file + " " + field("Procedure");
  if (file.starts_with("k206")) {  // the first pass was done: "k205" packed and closed
    SCOPED_TRACE(fault);
    expect_file(folder / "k205.dbf", clean.k205_dbf);
    expect_file(folder / "k205.dbt", clean.k205_dbt);
  }
  return outcome;
}

struct Sweep {
  std::string kind;
  std::string mode;
  std::uint64_t from;  // the first call to fail
  std::vector<std::string> required;  // outcomes that must be among those seen
};

TEST(FailureSweep, EveryFailingCallOfARunEndsThroughQuitWithItsOwnError) {
  const SweepTables tables;
  const CleanRun clean = clean_run(tables);
  const std::map<std::string, std::uint64_t>& counts = clean.counts;
  ASSERT_GT(counts.at("read"), 0u);
  const std::uint64_t marks = kBound205;  // the walk writes one mark per record up to the bound
  ASSERT_GT(counts.at("write"), marks);

  const Sweep sweeps[] = {
      {"read", "30", 1,
       {"1012 k205.dbf DBUSEAREA", "1012 k205.dbt DBUSEAREA", "1010 k205.dbf DBSKIP",
        "1010 k205.dbf __DBPACK", "1010 k205.dbt __DBPACK", "1010 temp __DBPACK",
        "1012 k206.dbf DBUSEAREA", "1012 k206.fpt DBUSEAREA"}},
      {"read", "short", 1, {"1010 k205.dbf DBSKIP", "1010 k205.dbt __DBPACK", "1010 temp __DBPACK"}},
      {"write", "short", marks, {"1011 k205.dbf DBSKIP", "1011 k205.dbt __DBPACK",
                                 "1011 k205.dbf __DBPACK", "1011 k206.dbf DBSKIP",
                                 "1011 k206.fpt __DBPACK"}},
      {"truncate", "112", 1, {"1011 k205.dbt __DBPACK", "1011 k205.dbf __DBPACK"}},
      {"flush", "29", 1, {"1011 k205.dbf DBCLOSEAREA", "1011 k205.dbt DBCLOSEAREA",
                          "1011 k206.dbf DBCLOSEAREA", "1011 k206.fpt DBCLOSEAREA"}},
      {"close", "29", 1, {"1011 k205.dbf DBCLOSEAREA", "1011 k206.fpt DBCLOSEAREA"}},
      {"size", "31", 1, {"1010 k205.dbf DBUSEAREA"}},
      {"open", "31", 1, {"1001 k205.dbf DBUSEAREA", "1002 k205.dbt DBUSEAREA",
                         "1001 k206.dbf DBUSEAREA", "1002 k206.fpt DBUSEAREA"}},
  };
  for (const Sweep& sweep : sweeps) {
    std::set<std::string> seen;
    for (std::uint64_t n = sweep.from; n <= counts.at(sweep.kind); ++n) {
      const std::string fault = sweep.kind + ":" + std::to_string(n) + ":" + sweep.mode;
      const Outcome outcome = run_with_fault(tables, clean, fault);
      if (outcome.exit_code == 1) seen.insert(outcome.key);
    }
    std::string all;
    for (const std::string& key : seen) all += key + "; ";
    for (const std::string& key : sweep.required) {
      EXPECT_TRUE(seen.count(key)) << sweep.kind << ":" << sweep.mode << " never gave " << key
                                   << " (seen: " << all << ")";
    }
  }
}

// A temporary file that cannot be created: the pack goes on without the rebuild, and nothing is
// reported.
TEST(FailureSweep, NoTemporaryFileLeavesTheMemoFileAsItWasWithoutAMessage) {
  const SweepTables tables;
  TempFolder folder;
  tables.write_into(folder);
  const ProcessResult result = run_process(quentar_faulty(), folder.path(), {"//NOALERT"},
                                           environment(folder, "create_temp:1:112"));
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(folder / "error.log"));
  expect_file(folder / "k205.dbt", tables.k205.before().memo_bytes());
}

}  // namespace
}  // namespace quentar::testing::failures
