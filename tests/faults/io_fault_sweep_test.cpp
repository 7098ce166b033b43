// The I/O fault sweep: QUENTAR is run once for every I/O call that a clean purge makes, with that
// one call failing (an error code, a short read, a short write that ends in a full disk). Each
// run must end with the error that names the failing operation and file (exit code 1 under
// //NOALERT), or complete where the work goes on without it; afterwards every record to be kept
// is in the table file at least once, and a failure before the pack's first write to the table or
// the memo file leaves both exactly as they were before the pack.
#include <gtest/gtest.h>

#include <mutex>

#include "tests/faults/call_map.h"
#include "tests/faults/sweep_runner.h"

namespace quentar::faults {
namespace {

using os::OsCode;

struct Fault {
  std::string text;  // as QUENTAR_FAULT takes it
  bool short_io = false;
  OsCode code = 0;
};

// The faults injected at one call: where the kind has two failure modes, both.
std::vector<Fault> faults_at(const TraceEntry& call) {
  const std::string at = std::string(kind_name(call.kind)) + ":" + std::to_string(call.nth) + ":";
  const auto error = [&](OsCode code) { return Fault{at + std::to_string(code), false, code}; };
  switch (call.kind) {
    case Kind::kOpen: return {error(2), error(32)};  // not found; hold refused (the lock)
    case Kind::kRead: return {error(30), {at + "short", true, 0}};
    case Kind::kWrite: return {error(29), {at + "short", true, 112}};
    case Kind::kCreateTemp: return {error(5)};
    case Kind::kSize: return {error(30)};
    default: return {error(29)};
  }
}

// The error's fields as error.log lists them.
struct LoggedError {
  std::string subsystem;
  std::string subcode;
  std::string file;
  std::string os_code;
  std::string procedure;
  bool operator==(const LoggedError&) const = default;
};

std::string logged_item(const std::string& log, const std::string& label) {
  const std::string start = "\n" + label + ": ";
  const auto at = log.find(start);
  if (at == std::string::npos) return "?";
  const auto from = at + start.size();
  return log.substr(from, log.find('\r', from) - from);
}

LoggedError logged_error(const std::string& log) {
  return {logged_item(log, "Subsystem"), logged_item(log, "Subcode"), logged_item(log, "File name"),
          logged_item(log, "Operating-system code"), logged_item(log, "Procedure")};
}

std::string describe(const LoggedError& e) {
  return e.subsystem + "/" + e.subcode + " on \"" + e.file + "\" code " + e.os_code + " in " +
         e.procedure;
}

struct Outcome {
  enum class Ending { kError, kCompletes, kCompletesWithoutRebuild };
  Ending ending = Ending::kError;
  LoggedError error;
  bool file_in_temp_folder = false;  // the error names the temporary file
};

// What a run with one fault must end with, and the check of its files, from the clean run's calls.
class Sweep {
 public:
  explicit Sweep(CallMap calls) : calls_(std::move(calls)) {}

  const CallMap& calls() const { return calls_; }

  // What the run with fault at call i must end with; nullopt for a call the sweep cannot name.
  std::optional<Outcome> expected(std::size_t i, const Fault& fault) const {
    const TraceEntry& call = calls_.trace()[i];
    const SweepTable* table = calls_.owner(i);
    const Role role = calls_.role(i);
    if (table == nullptr || role == Role::kOther) return std::nullopt;
    const std::string file = role == Role::kTable ? table->dbf_name() : table->memo_name();
    const auto error = [&](std::uint32_t subcode, const std::string& name, OsCode code) {
      return Outcome{Outcome::Ending::kError,
                     {"DBFNTX", std::to_string(subcode), name, std::to_string(code),
                      call.operation}};
    };
    const Outcome completes{Outcome::Ending::kCompletes, {}};
    switch (call.kind) {
      case Kind::kOpen:
        if (fault.code == 32) {  // silent; the selection of "vd" fails next
          return Outcome{Outcome::Ending::kError, {"BASE", "1002", "", "0", "DBSELECTAREA"}};
        }
        return error(role == Role::kTable ? 1001 : 1002, file, fault.code);
      case Kind::kRead: {
        const OsCode code = fault.short_io ? 0 : fault.code;
        if (role == Role::kTemp) {
          Outcome read = error(1010, "", code);
          read.file_in_temp_folder = true;
          return read;
        }
        if (role == Role::kMemo) {
          return error(call.operation == "DBUSEAREA" ? 1012 : 1010, file, code);
        }
        const std::uint64_t header = table->header_length();
        // The descriptor slot that holds the end byte may end short: the file may end there.
        if (call.offset == header - 1 && fault.short_io) return completes;
        return error(call.offset < header ? 1012 : 1010, file, code);
      }
      case Kind::kWrite:
        return error(1011, role == Role::kTemp ? table->memo_name() : file,
                     fault.short_io ? 112 : fault.code);
      case Kind::kTruncate:
      case Kind::kFlush:
      case Kind::kClose:
        if (role == Role::kTemp) return completes;  // a temporary file is released silently
        return error(1011, file, fault.code);
      case Kind::kCreateTemp:
        return Outcome{Outcome::Ending::kCompletesWithoutRebuild, {}};
      case Kind::kSize:
        return error(1010, file, fault.code);
    }
    return std::nullopt;
  }

  // "" when the run with fault at call i ended as it must and lost nothing; else what is wrong.
  std::string check(std::size_t i, const Fault& fault, const RunResult& run) const {
    if (run.process.exit_code < 0) return "crashed or hung";
    if (!run.process.err.empty()) {
      return "wrote to standard error: " + run.process.err.substr(0, 300);
    }
    if (!run.temp_left.empty()) return "left " + run.temp_left.front() + " in the temporary folder";
    const auto outcome = expected(i, fault);
    if (!outcome) return "a call the sweep cannot name";
    if (outcome->ending == Outcome::Ending::kError) {
      if (run.process.exit_code != 1) return "exit code " + std::to_string(run.process.exit_code);
      LoggedError got = logged_error(run.error_log);
      if (outcome->file_in_temp_folder && got.file.starts_with(run.temp_folder + "/")) {
        got.file = "";
      }
      if (!(got == outcome->error)) {
        return "error " + describe(got) + ", expected " + describe(outcome->error);
      }
    } else if (run.process.exit_code != 0 || !run.error_log.empty()) {
      return "exit code " + std::to_string(run.process.exit_code) + " where the work goes on";
    }
    const SweepTable* failing = calls_.owner(i);
    bool before_failing = true;
    for (const SweepTable* table : calls_.tables()) {
      if (table == failing) before_failing = false;
      const Files files{file(run, table->dbf_name()), file(run, table->memo_name())};
      std::string problem;
      if (outcome->ending == Outcome::Ending::kCompletesWithoutRebuild && table == failing) {
        problem = same(files.dbf, table->dbf_after_without_rebuild(), table->dbf_name()) +
                  same(files.memo, table->memo_before(), table->memo_name());
      } else if (outcome->ending != Outcome::Ending::kError ||
                 (table != failing && before_failing)) {
        problem = is_purged(*table, files);
      } else if (table != failing) {  // its pass never began
        problem = is_untouched(*table, files);
      } else {
        problem = state_after_failure(i, *table, files);
      }
      if (problem.empty()) {
        const auto report = run.engine_reports.find(table->name());
        if (report != run.engine_reports.end()) problem = report->second;
      }
      if (!problem.empty()) return problem;
    }
    return "";
  }

 private:
  struct Files {
    const std::string& dbf;
    const std::string& memo;  // "" without a memo file
  };

  static const std::string& file(const RunResult& run, const std::string& name) {
    static const std::string none;
    const auto found = name.empty() ? run.files.end() : run.files.find(name);
    return found == run.files.end() ? none : found->second;
  }
  static std::string same(const std::string& got, const std::string& want,
                          const std::string& name) {
    return got == want ? "" : name + " is not as it must be";
  }
  static std::string is_purged(const SweepTable& table, const Files& files) {
    return same(files.dbf, table.dbf_after(), table.dbf_name()) +
           same(files.memo, table.memo_after(), table.memo_name());
  }
  static std::string is_untouched(const SweepTable& table, const Files& files) {
    return same(files.dbf, table.dbf_before(), table.dbf_name()) +
           same(files.memo, table.memo_before(), table.memo_name());
  }

  // The failing table: untouched but for marks before the pack, exactly as before it until the
  // pack's first write, every kept record present from then on (with its memo values outside the
  // window between the copy-back and the end of the record moves), purged once the pack is done.
  std::string state_after_failure(std::size_t i, const SweepTable& table,
                                  const Files& files) const {
    const auto p = calls_.pack(&table);
    if (!p || i < p->start) {
      return table.beyond_marks(files.dbf) +
             same(files.memo, table.memo_before(), table.memo_name());
    }
    if (i < p->first_write.value_or(p->end + 1)) {
      return same(files.dbf, table.dbf_marked(), table.dbf_name()) +
             same(files.memo, table.memo_before(), table.memo_name());
    }
    if (i > p->end) return is_purged(table, files);
    return table.missing_kept(files.dbf, files.memo, !calls_.in_memo_window(i, true));
  }

  CallMap calls_;
};

struct Config {
  const char* id;
  const char* name;
  MemoKind memo;
  std::uint16_t block_size;
};

void PrintTo(const Config& config, std::ostream* out) { *out << config.name; }

class IoFaultSweep : public ::testing::TestWithParam<Config> {};

TEST_P(IoFaultSweep, EveryInjectionPointEndsWithItsErrorAndLosesNoKeptRecord) {
  const Config& config = GetParam();
  const SweepTable k205("k205", kBound205,
                        sparse_table(kBound205, 24, config.memo, config.block_size, 2000));
  const SweepTable k206("k206", kBound206,
                        sparse_table(kBound206, 18, config.memo, config.block_size, 8000));
  const std::vector<const SweepTable*> tables = {&k205, &k206};
  const Sweep sweep(CallMap(tables, clean_trace(tables)));
  const std::vector<TraceEntry>& trace = sweep.calls().trace();
  ASSERT_FALSE(trace.empty());
  ASSERT_FALSE(HasFailure());

  struct Point {
    std::size_t call;
    Fault fault;
  };
  std::vector<Point> points;
  std::map<std::string_view, int> calls_by_kind;
  for (std::size_t i = 0; i < trace.size(); ++i) {
    ++calls_by_kind[kind_name(trace[i].kind)];
    for (Fault& fault : faults_at(trace[i])) points.push_back({i, std::move(fault)});
  }

  std::mutex engine;  // the table engine is one per process
  std::vector<std::string> problems(points.size());
  in_parallel(points.size(), [&](std::size_t n) {
    const Point& point = points[n];
    std::map<std::string, std::string> reports;
    RunOptions options;
    options.env = {{"QUENTAR_FAULT", point.fault.text}};
    options.inspect = [&](const std::filesystem::path& folder) {
      if (const SweepTable* table = sweep.calls().packing(point.call)) {
        const std::lock_guard<std::mutex> hold(engine);
        reports[table->name()] = engine_misses_kept(*table, folder);
      }
    };
    RunResult run = run_in_fresh_folder(probe_program(), tables, std::move(options));
    run.engine_reports = std::move(reports);
    problems[n] = sweep.check(point.call, point.fault, run);
  });

  std::size_t passed = 0;
  for (std::size_t n = 0; n < points.size(); ++n) {
    if (problems[n].empty()) {
      ++passed;
    } else {
      const TraceEntry& call = trace[points[n].call];
      ADD_FAILURE() << points[n].fault.text << " (" << call.operation << ", "
                    << std::filesystem::path(call.path).filename().string() << " at "
                    << call.offset << "): " << problems[n];
    }
  }
  std::string kinds;
  for (const auto& [kind, count] : calls_by_kind) {
    kinds += (kinds.empty() ? "" : ", ") + std::string(kind) + " " + std::to_string(count);
  }
  std::printf("I/O fault sweep, %s: %zu injection points at %zu calls (%s), %zu pass\n",
              config.name, points.size(), trace.size(), kinds.c_str(), passed);
  EXPECT_EQ(passed, points.size());
}

INSTANTIATE_TEST_SUITE_P(Faults, IoFaultSweep,
                         ::testing::Values(Config{"NoMemo", "no memo file", MemoKind::None, 0},
                                           Config{"Dbt", "dbt", MemoKind::Dbt, 0},
                                           Config{"Fpt", "fpt", MemoKind::Fpt, 64},
                                           Config{"Smt", "smt", MemoKind::Smt, 32}),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace quentar::faults
