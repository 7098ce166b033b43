// The failures on the program's road, one row each, as the process tests cause them on real files:
// the files (and the one failing I/O call of the fault-injecting build), the alert box's text and
// buttons, where the error arises; and the checks that every ending through "Quit" must pass:
// the console lines, the exit code and every section of "error.log".
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <algorithm>
#include <string>
#include <vector>

#include "tests/process/purge_fixture.h"
#include "tests/support/process.h"

namespace quentar::testing::failures {

using tablegen::FieldSpec;
using tablegen::MemoKind;
using tablegen::TableBuilder;

constexpr std::uint32_t kBound205 = 11452;
constexpr std::uint32_t kBound206 = 39897;

// Both programs are found under the build folder; program() picks one of them for each case.
inline std::filesystem::path quentar() { return build_folder() / "quentar"; }
inline std::filesystem::path quentar_faulty() { return build_folder() / "tests/process/quentar_faulty"; }

// An exclusive hold on a file by this process, as another QUENTAR takes it (flock).
class HeldFile {
 public:
  // O_CLOEXEC keeps the descriptor out of the child process, so the child finds the lock held by
  // another process; LOCK_NB makes a lock that is already taken fail at once instead of blocking
  // the test.
  explicit HeldFile(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_RDWR | O_CLOEXEC)) {
    // A failed open or lock is recorded as a test failure, but the object is still built and the
    // case then runs without the hold.
    if (fd_ < 0 || ::flock(fd_, LOCK_EX | LOCK_NB) != 0) ADD_FAILURE() << "cannot hold " << path;
  }
  // Closing the only descriptor drops the flock, so the hold lasts as long as the Holds vector
  // that owns this object.
  ~HeldFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Copying is deleted because two copies would close the same descriptor twice.
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

 private:
  // Negative when the open failed; the destructor then closes nothing.
  int fd_;
};
using Holds = std::vector<std::unique_ptr<HeldFile>>;

// A fixture as the walk leaves it: every record up to bound that was not marked is marked.
inline PurgeFixture walked(PurgeFixture f, std::uint32_t bound) {
  // Example: with bound 3 and flags ' ', 'D', ' ', ' ' the result is '*', 'D', '*', ' '. Records
  // already '*' or 'D' keep their flag, and a bound above the record count marks every record.
  for (std::size_t i = 0; i < f.records.size() && i < bound; ++i) {
    if (f.records[i].flag != '*' && f.records[i].flag != 'D') f.records[i].flag = '*';
  }
  return f;
}

// A table with no memo file, built by mixed_table; it serves for k205 and k206 alike.
inline PurgeFixture plain(std::size_t count) { return mixed_table(count, MemoKind::None); }

// count live records with CODE (N 8) and NOTES (M 10) in a ".dbt" memo file: every record above
// the bound has a value, every hundredth below it too.
inline PurgeFixture memo_table(std::size_t count) {
  // Version byte 0x83 and a 512-byte block go with the ".dbt" memo kind set here.
  PurgeFixture f;
  f.version = 0x83;
  f.memo = MemoKind::Dbt;
  f.block_size = 512;
  f.fields = {{"CODE", 'N', 8, 0}, {"NOTES", 'M', 10, 0}};
  for (std::size_t n = 1; n <= count; ++n) {
    // Records are numbered from 1, so record n sits at index n - 1. For example, n = 300 gets a
    // value, while n = 301 gets one only if it lies above kBound205.
    const bool value = n > kBound205 || n % 100 == 0;
    f.records.push_back({' ', {std::to_string(n), value ? "memo of " + std::to_string(n) : ""}});
  }
  return f;
}
// Each of the eight records past kBound205 carries a memo value.
constexpr std::size_t kMemoRecords = kBound205 + 8;

// A table of three records whose one field is WF.
inline TableBuilder wf_table(char type, std::uint16_t length, const std::string& value) {
  // A memo field is written under version 0x83 with a ".dbt" file of 512-byte blocks; any other
  // type is written under 0x03 with no memo file.
  TableBuilder t(type == 'M' ? 0x83 : 0x03, {{"WF", type, length, 0}});
  if (type == 'M') t.memo(MemoKind::Dbt, 512);
  for (int i = 0; i < 3; ++i) t.add(' ', {value});
  return t;
}

// Both overloads write the named table into the folder; a PurgeFixture is written in its before()
// state.
inline void write(const TempFolder& folder, const std::string& name, const TableBuilder& t) {
  t.write(folder.path(), name);
}
inline void write(const TempFolder& folder, const std::string& name, const PurgeFixture& f) {
  f.before().write(folder.path(), name);
}
// k206 is the 30-record plain table; the after checks of MissingTable and FlushAtShutDownFails
// compare against that same table.
inline void standard_k206(const TempFolder& folder) { write(folder, "k206", plain(30)); }

// The fault of the fault-injecting build: the first call of kind, counted from `from`, whose
// failure raises an error in `procedure` naming `file` (and leaves the files as `left` says).
struct FaultSearch {
  // The first part of the QUENTAR_FAULT value, "read" or "write" in these cases; when it is empty
  // the case gives its fault directly.
  std::string kind;
  // The third part of the QUENTAR_FAULT value; the cases give "short" or a number such as "30".
  std::string mode = "short";
  // The first call count tried; resolve_fault tries 60 counts starting here.
  std::uint64_t from = 1;
  // Must equal "Procedure" in the log's Error section for a count to be accepted.
  std::string procedure;
  // Must equal "File name" in that same section.
  std::string file;
  // An optional further check of the folder; when empty, any state of the files is accepted.
  std::function<bool(const TempFolder&)> left;
};

// One scenario: setup builds the folder, the program runs and the run ends through "Quit", and the
// console, exit code and error.log are compared with these fields. Every push_back below fills
// them in this member order.
struct FailureCase {
  const char* name;
  // Receives the folder and a Holds vector for locks that must stay held while the program runs.
  std::function<void(const TempFolder&, Holds&)> setup;
  std::string fault;         // QUENTAR_FAULT of quentar_faulty; "" runs quentar itself
  FaultSearch search;        // used when its kind is set
  std::string message;       // the box's first line
  std::uint32_t dos = 0;     // the operating-system code shown, 0 for none
  std::vector<std::string> buttons;
  std::string raised_in;     // the innermost call: a run-time operation (line 0) or MAIN
  std::uint16_t line = 0;    // MAIN's line: of "Called from", or of "Error at" when raised in MAIN
  bool table_open = false;   // a work area holds a table when the error arises
  std::function<void(const TempFolder&)> after;  // the files once the run has ended through "Quit"

  // The fault-injecting build runs whenever a fault is given or searched for.
  bool faulty() const { return !fault.empty() || !search.kind.empty(); }
  std::filesystem::path program() const { return faulty() ? quentar_faulty() : quentar(); }

  // Example: MissingTable yields its message and then "(DOS Error 2)"; a case with dos 0 has only
  // the message.
  std::vector<std::string> box_lines() const {
    std::vector<std::string> lines{message};
    if (dos != 0) lines.push_back("(DOS Error " + std::to_string(dos) + ")");
    return lines;
  }
  // Example: an error raised in MAIN at 38 gives "Error at ...: MAIN(38) in Module: QUENTAR",
  // while one raised in DBUSEAREA gives "Error at ...: DBUSEAREA(0) in Module: " with nothing
  // after the colon.
  std::string error_at() const {
    const bool in_main = raised_in == "MAIN";
    return "Error at ...: " + raised_in + "(" + std::to_string(in_main ? line : 0) +
           ") in Module: " + (in_main ? "QUENTAR" : "");
  }
  // There is no call line when the error is raised in MAIN or when line is 0, as in
  // FlushAtShutDownFails; otherwise one line names MAIN's line, e.g. "Called from : MAIN(33) in
  // Module: QUENTAR".
  std::vector<std::string> called_from() const {
    if (raised_in == "MAIN" || line == 0) return {};
    return {"Called from : MAIN(" + std::to_string(line) + ") in Module: QUENTAR"};
  }
  // The console text after "Quit": the message with the DOS code on the same line, an empty line,
  // the error_at line and any called_from line; expect_error_log looks for these rows on the
  // logged screen.
  std::vector<std::string> quit_lines() const {
    std::vector<std::string> lines{
        message + (dos != 0 ? " (DOS Error " + std::to_string(dos) + ")" : ""), "", error_at()};
    for (const std::string& line_text : called_from()) lines.push_back(line_text);
    return lines;
  }
};

// gtest prints a test parameter through PrintTo, so a failing case shows up by its name.
inline void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

// Lines as rows of a screen cols wide: wrapped at the right edge, blanks cut at the right.
inline std::vector<std::string> as_rows(const std::vector<std::string>& lines, std::size_t cols) {
  std::vector<std::string> rows;
  for (const std::string& line : lines) {
    std::size_t at = 0;
    // The do-while turns an empty line into one empty row rather than none. For example, a
    // 100-character line at 80 columns gives rows of 80 and 20 characters.
    do {
      std::string row = line.substr(at, cols);
      // For an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the whole
      // row is erased.
      row.erase(row.find_last_not_of(' ') + 1);
      rows.push_back(row);
      at += cols;
    } while (at < line.size());
  }
  return rows;
}

// The index of the first row of screen where rows follow one another; npos when they do not.
inline std::size_t find_rows(const std::vector<std::string>& screen, const std::vector<std::string>& rows) {
  // An empty rows vector matches at index 0; rows longer than the screen never match.
  for (std::size_t start = 0; start + rows.size() <= screen.size(); ++start) {
    if (std::equal(rows.begin(), rows.end(), screen.begin() + static_cast<std::ptrdiff_t>(start))) {
      return start;
    }
  }
  return std::string::npos;
}

// A file's bytes compared with those expected; a difference is reported by its first offset.
inline void expect_file(const std::filesystem::path& path, const std::string& expected) {
  const std::string actual = read_file(path);
  // std::mismatch with both ends stops at the shorter string, so when one file is a prefix of the
  // other the offset reported is the shorter length.
  const auto diff = std::mismatch(actual.begin(), actual.end(), expected.begin(), expected.end());
  // The sizes and the offset are printed only when the comparison fails.
  EXPECT_TRUE(actual == expected) << path.filename() << ": " << actual.size() << " bytes, "
                                  << expected.size() << " expected, first difference at "
                                  << (diff.first - actual.begin());
}

inline std::string joined(const std::vector<std::string>& rows) {
  std::string text;
  // Each row ends in "\n", the last one too; this is used only in failure messages.
  for (const std::string& row : rows) text += row + "\n";
  return text;
}

// Lines that end in CR LF; any other line end fails the test.
inline std::vector<std::string> log_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  // The whole text must end in CR LF; a tail without one is reported once and dropped.
  while (at < text.size()) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      ADD_FAILURE() << "a line of error.log does not end in CR LF";
      break;
    }
    lines.push_back(text.substr(at, end - at));
    // A lone CR or LF inside a line is reported, but the line is still kept.
    if (lines.back().find_first_of("\r\n") != std::string::npos) ADD_FAILURE() << "bare line end";
    at = end + 2;
  }
  return lines;
}

// The lines of a section of the log: after its heading, up to the next empty line (the screen
// section runs to the end).
inline std::vector<std::string> log_section(const std::vector<std::string>& lines,
                                            const std::string& heading) {
  // The first line equal to the heading is used. A missing heading yields an empty section after
  // the failure, so later checks compare against nothing.
  const auto it = std::find(lines.begin(), lines.end(), heading);
  if (it == lines.end()) {
    ADD_FAILURE() << "error.log has no section " << heading;
    return {};
  }
  if (heading == "Screen") return {it + 1, lines.end()};
  // If no empty line follows, the section runs to the end of the log.
  return {it + 1, std::find(it + 1, lines.end(), std::string())};
}

// "Label: value" lines as a map.
inline std::map<std::string, std::string> labelled(const std::vector<std::string>& lines) {
  std::map<std::string, std::string> items;
  for (const std::string& line : lines) {
    // The line is split at the first ": ", so a value may itself contain ": ". Lines without it
    // are dropped, and a repeated label keeps its last value.
    const auto colon = line.find(": ");
    if (colon != std::string::npos) items[line.substr(0, colon)] = line.substr(colon + 2);
  }
  return items;
}

// The labelled items of the Error section, which is how resolve_fault reads a run's log.
inline std::map<std::string, std::string> error_fields(const std::string& log) {
  return labelled(log_section(log_lines(log), "Error"));
}

inline std::string today() {
  const std::time_t now = std::time(nullptr);
  char text[16];
  // Day, month and four-digit year in local time; the ten characters and the terminator fit in the
  // buffer.
  std::strftime(text, sizeof text, "%d/%m/%Y", std::localtime(&now));
  return text;
}

// The general code of each description.
inline std::string general_code(const std::string& description) {
  // Descriptions are matched in full; any other description gives "?".
  static const std::map<std::string, std::string> codes{
      {"Argument error", "1"},  {"Variable does not exist", "14"}, {"Alias does not exist", "15"},
      {"Open error", "21"},     {"Read error", "23"},              {"Write error", "24"},
      {"Corruption detected", "32"}};
  const auto it = codes.find(description);
  return it == codes.end() ? "?" : it->second;
}

// Every section of the log that a "Quit" of case c wrote in folder, with screen_cols columns.
inline void expect_error_log(const TempFolder& folder, const FailureCase& c, std::size_t screen_cols) {
  const std::string text = read_file(folder / "error.log");
  // ASSERT returns from this function, so a missing or empty log skips every later check.
  ASSERT_FALSE(text.empty()) << "no error.log";
  const std::vector<std::string> lines = log_lines(text);
  // The eleven head lines are read by index below, so a shorter log stops the check here.
  ASSERT_GE(lines.size(), 11u);

  const std::vector<std::string> labels{"Date", "Time", "Application", "Workstation", "Free memory",
                                        "Drive", "Folder", "Operating system", "Run-time",
                                        "Compiler", "Current area"};
  // The head labels must appear in this order, one per line.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    EXPECT_TRUE(lines[i].starts_with(labels[i] + ": ")) << lines[i];
  }
  const auto head = labelled({lines.begin(), lines.begin() + 11});
  EXPECT_EQ(head.at("Date"), today());
  // Only the length of Time is checked: eight characters.
  EXPECT_EQ(head.at("Time").size(), 8u);
  // The program path is compared in canonical form, for the same binary that program() chose.
  EXPECT_EQ(head.at("Application"), std::filesystem::canonical(c.program()).string());
  EXPECT_EQ(head.at("Folder"), std::filesystem::canonical(folder.path()).string());
  EXPECT_TRUE(head.at("Free memory").ends_with(" KB"));
  EXPECT_EQ(head.at("Current area"), "1");

  const std::vector<std::string> settings = log_section(lines, "Settings");
  // Seventy lines and seventy distinct labels together mean every line is labelled and no label
  // repeats.
  EXPECT_EQ(settings.size(), 70u);
  const auto values = labelled(settings);
  EXPECT_EQ(values.size(), 70u);
  const std::map<std::string, std::string> given_by_main{
      {"CONSOLE", ".T."},  {"DELETED", ".T."},  {"WRAP", ".T."},    {"INTENSITY", ".T."},
      {"ESCAPE", ".T."},   {"SCOREBOARD", ".F."}, {"BELL", ".F."},  {"EXACT", ".F."},
      {"DEVICE", "SCREEN"}, {"PRINTER", ".F."}, {"CONFIRM", ".F."}, {"DECIMALS", "5"},
      {"DATEFORMAT", "DD/MM/YYYY"}, {"CENTURY", ".T."}, {"DELIMETERS", ".F."}};
  for (const auto& [name, value] : given_by_main) {
    // count guards at(), so an absent setting shows up as "missing" instead of throwing.
    EXPECT_EQ(values.count(name) ? values.at(name) : "missing", value) << name;
  }

  const std::vector<std::string> areas = log_section(lines, "Work areas");
  // With a table open, exactly one area line is expected, for area 1 under alias VD.
  if (c.table_open) {
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_TRUE(areas[0].starts_with("Work area 1: alias VD, record ")) << areas[0];
  } else {
    EXPECT_TRUE(areas.empty()) << joined(areas);
  }

  const auto fields = labelled(log_section(lines, "Error"));
  // "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()"
  const std::size_t gap = c.message.find("  ");
  // Example: for "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()" the six characters of
  // "Error " are skipped and the two-space gap ends the code part, giving "DBFNTX/1001"; Subsystem
  // is then "DBFNTX" and Subcode "1001".
  const std::string code_part = c.message.substr(6, gap - 6);
  // The description ends at the first ": " or " Arguments" after the gap. That gives "Open error"
  // with general code "21" in the example above, and "Alias does not exist" with code "15" for
  // kAliasFailure.
  const std::string description =
      c.message.substr(gap + 2, std::min(c.message.find(": ", gap), c.message.find(" Arguments", gap)) - gap - 2);
  const std::map<std::string, std::string> expected{
      {"Message", c.message},
      {"Severity", "2"},
      {"Subsystem", code_part.substr(0, code_part.find('/'))},
      {"General code", general_code(description)},
      {"Description", description},
      {"Subcode", code_part.substr(code_part.find('/') + 1)},
      {"Operating-system code", std::to_string(c.dos)},
      {"May retry", std::count(c.buttons.begin(), c.buttons.end(), "Retry") ? ".T." : ".F."},
      {"May default", std::count(c.buttons.begin(), c.buttons.end(), "Default") ? ".T." : ".F."},
      {"Arguments", "()"},
      {"Procedure", c.raised_in},
      {"Line", std::to_string(c.raised_in == "MAIN" ? c.line : 0)},
  };
  for (const auto& [label, value] : expected) {
    EXPECT_EQ(fields.count(label) ? fields.at(label) : "missing", value) << label;
  }
  // The Call trace section must equal called_from exactly, so it is empty for errors raised in
  // MAIN.
  EXPECT_EQ(log_section(lines, "Call trace"), c.called_from());

  const std::vector<std::string> screen = log_section(lines, "Screen");
  // The console lines, wrapped as the screen wraps them, must appear as consecutive rows.
  EXPECT_NE(find_rows(screen, as_rows(c.quit_lines(), screen_cols)), std::string::npos)
      << joined(screen);
  // The last logged screen row must not be empty.
  EXPECT_FALSE(screen.empty() || screen.back().empty());
}

// Finds the fault of c's search: runs the fault-injecting build until the error wanted arises.
inline std::string resolve_fault(const FailureCase& c) {
  // A case with no search uses its fixed fault, which is "" when quentar itself runs.
  if (c.search.kind.empty()) return c.fault;
  // Counts from `from` to from + 59 are tried in order. Each try starts with a fresh folder and
  // setup, so holds and files never carry over from one try to the next.
  for (std::uint64_t n = c.search.from; n < c.search.from + 60; ++n) {
    TempFolder folder;
    Holds holds;
    c.setup(folder, holds);
    // Example: kind "read", count 3 and mode "30" give "read:3:30".
    const std::string fault = c.search.kind + ":" + std::to_string(n) + ":" + c.search.mode;
    const ProcessResult r =
        run_process(quentar_faulty(), folder.path(), {"//NOALERT"}, {{"QUENTAR_FAULT", fault}});
    // Runs ending with any exit code other than 1 are skipped without reading the log.
    if (r.exit_code != 1) continue;
    auto fields = error_fields(read_file(folder / "error.log"));
    // operator[] inserts an empty value for a missing label, so a log without these items never
    // matches a non-empty procedure or file.
    if (fields["Procedure"] == c.search.procedure && fields["File name"] == c.search.file &&
        (!c.search.left || c.search.left(folder))) {
      // The first count that matches wins; later counts are not tried.
      return fault;
    }
  }
  // When no count matches, the case gets "" as its QUENTAR_FAULT.
  ADD_FAILURE() << "no " << c.search.kind << " fault raises the error of " << c.name;
  return "";
}

// Runs of quentar get an empty environment; for a faulty case every call runs resolve_fault and
// repeats the search.
inline std::map<std::string, std::string> fault_environment(const FailureCase& c) {
  if (!c.faulty()) return {};
  return {{"QUENTAR_FAULT", resolve_fault(c)}};
}

// A table left as it was.
inline std::function<void(const TempFolder&)> untouched(const std::string& file, std::string bytes) {
  // The file name and expected bytes are captured by value, so the check does not depend on the
  // caller's strings.
  return [file, bytes](const TempFolder& folder) {
    expect_file(folder / file, bytes);
  };
}

// Button lists in the order the box offers them; "Retry" and "Default" also set the expected May
// retry and May default.
const std::vector<std::string> kQuitRetryDefault{"Quit", "Retry", "Default"};
const std::vector<std::string> kQuitRetry{"Quit", "Retry"};
const std::vector<std::string> kQuitDefault{"Quit", "Default"};
const std::vector<std::string> kQuitOnly{"Quit"};

// The error expected of every case built by silent.
inline const std::string kAliasFailure = "Error BASE/1002  Alias does not exist: vd Arguments: ()";

// Builds the cases afresh on each call; the fixtures below are copied into the setups and checks
// that capture them.
inline std::vector<FailureCase> failure_cases() {
  const PurgeFixture small = plain(30);
  const PurgeFixture small_memo = mixed_table(30, MemoKind::Dbt);
  const PurgeFixture memo = memo_table(kMemoRecords);
  // Turns a writer of k205 into a setup that writes k205 first and then the standard k206; the
  // Holds are not used.
  const auto with_k206 = [](std::function<void(const TempFolder&)> k205) {
    return [k205](const TempFolder& folder, Holds&) {
      k205(folder);
      standard_k206(folder);
    };
  };
  // These three make k205 writers from a builder, from a fixture in its before() state, or from
  // raw ".dbf" bytes; each lambda holds its own copy.
  const auto k205_table = [](TableBuilder t) {
    return [t](const TempFolder& folder) { write(folder, "k205", t); };
  };
  const auto k205_fixture = [](PurgeFixture f) {
    return [f](const TempFolder& folder) { write(folder, "k205", f); };
  };
  const auto k205_bytes = [](std::string dbf) {
    return [dbf](const TempFolder& folder) { write_file(folder / "k205.dbf", dbf); };
  };
  // A one-record table, version 0x03, whose single field holds "x".
  const auto one_field = [](FieldSpec field) {
    TableBuilder t(0x03, {field});
    t.add(' ', {"x"});
    return t;
  };
  // The walk has marked what it reached; the rest of the files is as it was.
  const auto walked_files = [](PurgeFixture f) {
    // The expected image is the fixture walked to kBound205 and written in before() form. The memo
    // file is compared only when the fixture has one, under the extension of its kind.
    return [f](const TempFolder& folder) {
      const TableBuilder expected = walked(f, kBound205).before();
      expect_file(folder / "k205.dbf", expected.dbf_bytes());
      if (f.memo != MemoKind::None) {
        expect_file(folder / ("k205" + TableBuilder::memo_extension(f.memo)), expected.memo_bytes());
      }
    };
  };
  // k205 as after(kBound205) gives it for the 30-record plain table.
  const auto k205_packed = [small](const TempFolder& folder) {
    expect_file(folder / "k205.dbf", small.after(kBound205).dbf_bytes());
  };
  const auto silent = [](const char* name, std::function<void(const TempFolder&, Holds&)> setup,
                         std::string file, std::string before) {
    return FailureCase{name, std::move(setup), "", {}, kAliasFailure, 0, kQuitRetry,
                       "DBSELECTAREA", 35, false, untouched(std::move(file), std::move(before))};
  };

  std::vector<FailureCase> cases;
  // k205 is absent; only k206 is written, and it must be left unchanged.
  cases.push_back({"MissingTable", [](const TempFolder& f, Holds&) { standard_k206(f); }, "", {},
                   "Error DBFNTX/1001  Open error: k205.dbf Arguments: ()", 2, kQuitRetryDefault,
                   "DBUSEAREA", 33, false,
                   untouched("k206.dbf", plain(30).before().dbf_bytes())});
  cases.push_back(silent(
      "TableHeldByAnotherProcess",
      [small](const TempFolder& f, Holds& holds) {
        write(f, "k205", small);
        standard_k206(f);
        // The lock is taken after both files are written and lasts as long as holds keeps the
        // object.
        holds.push_back(std::make_unique<HeldFile>(f / "k205.dbf"));
      },
      "k205.dbf", small.before().dbf_bytes()));
  // The chmod to 0444 in this setup makes k205.dbf read-only for the run.
  cases.push_back(silent(
      "TableMarkedReadOnly",
      [small](const TempFolder& f, Holds&) {
        write(f, "k205", small);
        standard_k206(f);
        ::chmod((f / "k205.dbf").c_str(), 0444);
      },
      "k205.dbf", small.before().dbf_bytes()));
  cases.push_back(silent(
      "MemoFileHeldByAnotherProcess",
      [small_memo](const TempFolder& f, Holds& holds) {
        write(f, "k205", small_memo);
        standard_k206(f);
        holds.push_back(std::make_unique<HeldFile>(f / "k205.dbt"));
      },
      "k205.dbt", small_memo.before().memo_bytes()));
  // In this case only k205.dbf is checked afterwards, not the read-only memo file.
  cases.push_back(silent(
      "MemoFileMarkedReadOnly",
      [small_memo](const TempFolder& f, Holds&) {
        write(f, "k205", small_memo);
        standard_k206(f);
        ::chmod((f / "k205.dbt").c_str(), 0444);
      },
      "k205.dbf", small_memo.before().dbf_bytes()));

  // One message shared by the cases that corrupt k205 before the open; none of them has an after
  // check.
  const std::string corrupt = "Error DBFNTX/1012  Corruption detected: k205.dbf Arguments: ()";
  const std::string plain_bytes = small.before().dbf_bytes();
  // The first 20 bytes of the plain table: shorter than its header.
  cases.push_back({"FileShorterThanTheHeader", with_k206(k205_bytes(plain_bytes.substr(0, 20))), "",
                   {}, corrupt, 0, kQuitRetryDefault, "DBUSEAREA", 33, false, {}});
  // Header byte 0 is replaced by 0x04 before the table is written.
  cases.push_back({"VersionByteNotAccepted",
                   with_k206(k205_table(small.before().header_byte(0, 0x04))), "", {}, corrupt, 0,
                   kQuitRetryDefault, "DBUSEAREA", 33, false, {}});
  // The first 50 bytes of the plain table; the file ends inside the field descriptors.
  cases.push_back({"FileEndsInsideTheDescriptors", with_k206(k205_bytes(plain_bytes.substr(0, 50))),
                   "", {}, corrupt, 0, kQuitRetryDefault, "DBUSEAREA", 33, false, {}});
  cases.push_back({"FieldTypeNotAccepted", with_k206(k205_table(one_field({"X", 'X', 5, 0}))), "", {},
                   corrupt, 0, kQuitDefault, "DBUSEAREA", 33, false, {}});
  cases.push_back({"FieldLengthNotAllowed", with_k206(k205_table(one_field({"D", 'D', 9, 0}))), "",
                   {}, corrupt, 0, kQuitDefault, "DBUSEAREA", 33, false, {}});
  // A memo field in a 0x03 table that was given no memo kind.
  cases.push_back({"MemoFieldsWithoutMemoKind",
                   with_k206(k205_table(one_field({"NOTES", 'M', 10, 0}))), "", {},
                   "Error DBFNTX/1056  Open error: k205 Arguments: ()", 0, kQuitOnly, "DBUSEAREA", 33, false, {}});
  cases.push_back({"MissingMemoFile",
                   with_k206([](const TempFolder& f) {
                     // Only the ".dbf" of an FPT-memo table is written, without its ".fpt" file.
                     const PurgeFixture t = mixed_table(10, MemoKind::Fpt);
                     write_file(f / "k205.dbf", t.before().dbf_bytes());
                   }),
                   "", {}, "Error DBFNTX/1002  Open error: k205.fpt Arguments: ()", 2,
                   kQuitRetryDefault, "DBUSEAREA", 33, false, {}});
  cases.push_back({"MemoHeaderTooShort",
                   with_k206([small_memo](const TempFolder& f) {
                     write(f, "k205", small_memo);
                     // The memo file is rewritten with only its first 100 bytes.
                     write_file(f / "k205.dbt", small_memo.before().memo_bytes().substr(0, 100));
                   }),
                   "", {}, "Error DBFNTX/1012  Corruption detected: k205.dbt Arguments: ()", 0,
                   kQuitOnly, "DBUSEAREA", 33, false, {}});
  cases.push_back({"MemoBlockSize0",
                   with_k206([](const TempFolder& f) {
                     PurgeFixture t = mixed_table(10, MemoKind::Fpt);
                     // The block size is set to 0 before the table is written.
                     t.block_size = 0;
                     write(f, "k205", t);
                   }),
                   "", {}, "Error DBFNTX/1012  Corruption detected: k205.fpt Arguments: ()", 0,
                   kQuitOnly, "DBUSEAREA", 33, false, {}});

  // Reads and writes that fail, through the fault-injecting file services.
  const PurgeFixture walk_table = plain(4000);  // several blocks of records for the walk to read
  // The search tries read faults with mode "30" until one fails inside DBSKIP on k205.dbf.
  cases.push_back({"ReadFailsInTheWalk", with_k206(k205_fixture(walk_table)), "",
                   {"read", "30", 1, "DBSKIP", "k205.dbf", {}},
                   "Error DBFNTX/1010  Read error: k205.dbf Arguments: ()", 30, kQuitOnly, "DBSKIP", 43,
                   true, [walk_table](const TempFolder& folder) {
                     // The marks written so far stay; nothing else changed.
                     const std::string before = walk_table.before().dbf_bytes();
                     const std::string after = read_file(folder / "k205.dbf");
                     ASSERT_EQ(after.size(), before.size());
                     const std::size_t header = walk_table.before().header_length();
                     const std::size_t length = walk_table.before().record_length();
                     EXPECT_EQ(after.substr(0, header), before.substr(0, header));
                     // first_unmarked holds index + 1 of the first record that is neither marked
                     // nor already '*' or 'D', so 0 means no such record was seen.
                     std::size_t marked = 0, first_unmarked = 0;
                     for (std::size_t i = 0; i < walk_table.records.size(); ++i) {
                       const std::size_t at = header + i * length;
                       // Only a record's flag byte may differ; every byte after it must be as
                       // before.
                       EXPECT_EQ(after.substr(at + 1, length - 1), before.substr(at + 1, length - 1));
                       if (after[at] != before[at]) {
                         EXPECT_EQ(after[at], '*');
                         // A mark after the first unmarked record means the marks do not form an
                         // unbroken run from the start of the walk.
                         EXPECT_EQ(first_unmarked, 0u) << "mark after an unmarked record " << i;
                         ++marked;
                       } else if (before[at] != '*' && before[at] != 'D' && first_unmarked == 0) {
                         first_unmarked = i + 1;
                       }
                     }
                     // Requiring at least one marked and one unmarked record shows the fault fell
                     // inside the walk, not before or after it.
                     EXPECT_GT(marked, 0u);
                     EXPECT_GT(first_unmarked, 0u);
                   }});
  // A short read inside __DBPACK on k205.dbf; the files must then be as the completed walk leaves
  // them.
  cases.push_back({"ShortReadInThePack", with_k206(k205_fixture(small)), "",
                   {"read", "short", 1, "__DBPACK", "k205.dbf", {}},
                   "Error DBFNTX/1010  Read error: k205.dbf Arguments: ()", 0, kQuitOnly, "__DBPACK",
                   46, true, walked_files(small)});
  // The very first write fails short, inside DBSKIP.
  cases.push_back({"ShortWriteOfAMark", with_k206(k205_fixture(small)), "write:1:short", {},
                   "Error DBFNTX/1011  Write error: k205.dbf Arguments: ()", 112, kQuitOnly, "DBSKIP",
                   43, true, {}});
  // A copy of the 30-record table with every flag blank.
  const PurgeFixture live = [] {
    PurgeFixture f = plain(30);
    for (FixtureRecord& r : f.records) r.flag = ' ';
    return f;
  }();
  // The failing write is number records + 1, which is 31 here: one past the record count.
  cases.push_back({"ShortWriteInThePack", with_k206(k205_fixture(live)),
                   "write:" + std::to_string(live.records.size() + 1) + ":short", {},
                   "Error DBFNTX/1011  Write error: k205.dbf Arguments: ()", 112, kQuitOnly,
                   "__DBPACK", 46, true, {}});
  // The first truncate of k205.dbf fails with code 112, and the error is raised in __DBPACK.
  cases.push_back({"CutFails", with_k206(k205_fixture(small)), "truncate:1:112", {},
                   "Error DBFNTX/1011  Write error: k205.dbf Arguments: ()", 112, kQuitOnly,
                   "__DBPACK", 46, true, {}});
  cases.push_back({"FlushAtTheCloseOfLine47Fails", with_k206(k205_fixture(small)), "flush:1:29", {},
                   "Error DBFNTX/1011  Write error: k205.dbf Arguments: ()", 29, kQuitOnly,
                   "DBCLOSEAREA", 47, false, k205_packed});
  cases.push_back({"CloseOfLine47Fails", with_k206(k205_fixture(small)), "close:1:29", {},
                   "Error DBFNTX/1011  Write error: k205.dbf Arguments: ()", 29, kQuitOnly,
                   "DBCLOSEAREA", 47, false, k205_packed});
  cases.push_back({"FlushAtShutDownFails", with_k206(k205_fixture(small)), "flush:2:29", {},
                   "Error DBFNTX/1011  Write error: k206.dbf Arguments: ()", 29, kQuitOnly,
                   "DBCLOSEAREA", 0, false, [small](const TempFolder& folder) {
                     expect_file(folder / "k205.dbf", small.after(kBound205).dbf_bytes());
                     expect_file(folder / "k206.dbf", plain(30).after(kBound206).dbf_bytes());
                   }});

  // The memo rebuild.
  cases.push_back({"BadMemoReference",
                   with_k206([memo](const TempFolder& f) {
                     // Record index kBound205 + 2 has a memo value. Offset 9 skips its flag byte
                     // and the 8-byte CODE, so the 10 bytes replaced are its NOTES field.
                     TableBuilder t = memo.before();
                     std::string dbf = t.dbf_bytes();
                     dbf.replace(t.header_length() + (kBound205 + 2) * t.record_length() + 9, 10,
                                 "12AB      ");
                     write_file(f / "k205.dbf", dbf);
                     write_file(f / "k205.dbt", t.memo_bytes());
                   }),
                   "", {}, "Error DBFNTX/1012  Corruption detected: k205.dbf Arguments: ()", 0,
                   kQuitDefault, "__DBPACK", 46, true, {}});
  // A read of k205.dbt fails with code 30 inside __DBPACK; both files must be as the walk leaves
  // them.
  cases.push_back({"MemoValueCannotBeRead", with_k206(k205_fixture(memo)), "",
                   {"read", "30", 1, "__DBPACK", "k205.dbt", {}},
                   "Error DBFNTX/1010  Read error: k205.dbt Arguments: ()", 30, kQuitOnly, "__DBPACK",
                   46, true, walked_files(memo)});
  // Write faults are searched from count kBound205 + 1 for one that fails short on k205.dbt; the
  // files must then be as walked.
  cases.push_back({"TemporaryFileCannotBeWritten", with_k206(k205_fixture(memo)), "",
                   {"write", "short", kBound205 + 1, "__DBPACK", "k205.dbt", {}},
                   "Error DBFNTX/1011  Write error: k205.dbt Arguments: ()", 112, kQuitOnly,
                   "__DBPACK", 46, true, walked_files(memo)});

  // The same search, except that a count is accepted only when k205.dbt differs from its original
  // bytes afterwards.
  cases.push_back({"RebuiltMemoFileCannotBeCopiedBack", with_k206(k205_fixture(memo)), "",
                   {"write", "short", kBound205 + 1, "__DBPACK", "k205.dbt",
                    [memo](const TempFolder& folder) {  // the memo file itself was written
                      return read_file(folder / "k205.dbt") != memo.before().memo_bytes();
                    }},
                   "Error DBFNTX/1011  Write error: k205.dbt Arguments: ()", 112, kQuitOnly,
                   "__DBPACK", 46, true, {}});

  // A field named WF read by step 7.
  const std::string wrong_kind = "Error BASE/1086  Argument error: ++ Arguments: ()";
  const std::string not_a_number = "Error BASE/1099  Argument error: STR Arguments: ()";
  cases.push_back({"WfHoldsALogical", with_k206(k205_table(wf_table('L', 1, "T"))), "", {}, wrong_kind,
                   0, kQuitOnly, "MAIN", 38, true, {}});
  cases.push_back({"WfHoldsALongerText", with_k206(k205_table(wf_table('C', 3, "abc"))), "", {},
                   wrong_kind, 0, kQuitOnly, "MAIN", 38, true, {}});
  cases.push_back({"WfHoldsAnEmptyText", with_k206(k205_table(wf_table('M', 10, ""))), "", {},
                   wrong_kind, 0, kQuitOnly, "MAIN", 38, true, {}});
  cases.push_back({"WfHoldsADate", with_k206(k205_table(wf_table('D', 8, "20240305"))), "", {},
                   not_a_number, 0, kQuitOnly, "STR", 38, true, {}});
  cases.push_back({"WfHoldsOneCharacter", with_k206(k205_table(wf_table('C', 1, "a"))), "", {},
                   not_a_number, 0, kQuitOnly, "STR", 38, true, {}});

  // The second pass: "k205" packed in the first stays packed.
  cases.push_back({"SecondTableMissing",
                   [small](const TempFolder& f, Holds&) { write(f, "k205", small); }, "", {},
                   "Error DBFNTX/1001  Open error: k206.dbf Arguments: ()", 2, kQuitRetryDefault,
                   "DBUSEAREA", 50, false, k205_packed});
  // The cases come back in the order pushed; gtest shows each one by its name through PrintTo.
  return cases;
}

}  // namespace quentar::testing::failures
