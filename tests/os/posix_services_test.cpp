// The POSIX services against real files in a fresh folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "platform/os/posix/errno_codes.h"
#include "platform/os/services.h"
#include "temp_folder.h"

namespace quentar::os {
namespace {

using posix::code_from_errno;
using posix::Direction;
using testing::TempFolder;

// Same no-copy byte view as in the other test files; callers pass literals or strings that outlive
// the call.
std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each errno maps to the same code for reads and writes except EIO, which gives 30 on read and 29
// on write. Any errno not listed, including 0, gives 31.
TEST(ErrnoCodes, FollowTheTeamTable) {
  struct Case {
    int error_number;
    OsCode on_read;
    OsCode on_write;
  };
  const Case cases[] = {
      {ENOENT, 2, 2},     {ENOTDIR, 3, 3},    {ELOOP, 3, 3},         {EMFILE, 4, 4},
      {ENFILE, 4, 4},     {EACCES, 5, 5},     {EPERM, 5, 5},         {EISDIR, 5, 5},
      {EROFS, 5, 5},      {EBADF, 6, 6},      {ENOMEM, 8, 8},        {EEXIST, 80, 80},
      {EINVAL, 87, 87},   {EAGAIN, 32, 32},   {EWOULDBLOCK, 32, 32}, {EBUSY, 32, 32},
      {ETXTBSY, 32, 32},  {ENOSPC, 112, 112}, {EDQUOT, 112, 112},    {EFBIG, 112, 112},
      {EIO, 30, 29},      {ENAMETOOLONG, 206, 206},
      // Anything else is a general failure.
      {EPIPE, 31, 31},    {ECHILD, 31, 31},   {0, 31, 31},
  };
  // The streamed strerror text names the errno when a check fails.
  for (const Case& c : cases) {
    EXPECT_EQ(code_from_errno(c.error_number, Direction::kRead), c.on_read)
        << std::strerror(c.error_number);
    EXPECT_EQ(code_from_errno(c.error_number, Direction::kWrite), c.on_write)
        << std::strerror(c.error_number);
  }
}

// Gives each test a fresh folder and the real services, with no injection.
class PosixServicesTest : public ::testing::Test {
 protected:
  TempFolder folder;
  Services& os = platform_services();
};

// Inside one process a second exclusive open is refused with 32 and leaves its pointer null. Once
// the first holder closes, the same path opens again.
TEST_F(PosixServicesTest, SecondExclusiveOpenerIsRefusedWith32UntilTheFirstCloses) {
  const std::string path = folder.write("k205.dbf", "table");
  std::unique_ptr<File> first, second;
  ASSERT_TRUE(os.open_exclusive(path, first));

  const IoStatus refused = os.open_exclusive(path, second);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.code, 32u);
  EXPECT_EQ(second, nullptr);

  ASSERT_TRUE(first->close());
  EXPECT_TRUE(os.open_exclusive(path, second));
}

TEST_F(PosixServicesTest, HoldKeepsOutAnotherProcess) {
  const std::string path = folder.write("k206.dbf", "table");
  std::unique_ptr<File> held;
  ASSERT_TRUE(os.open_exclusive(path, held));

  // The hold must also keep out a separate process, so a forked child tries the open while the
  // parent keeps the file held.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child reports the open's code through its exit status: 0 on success, the code otherwise.
  // It leaves by _exit, so it never runs on into the rest of the test or the folder's destructor,
  // which would remove the folder the parent still uses.
  if (child == 0) {
    std::unique_ptr<File> theirs;
    const IoStatus status = platform_services().open_exclusive(path, theirs);
    ::_exit(status ? 0 : static_cast<int>(status.code));
  }
  int wait_status = 0;
  ASSERT_EQ(::waitpid(child, &wait_status, 0), child);
  ASSERT_TRUE(WIFEXITED(wait_status));
  // The child's open was refused with 32.
  EXPECT_EQ(WEXITSTATUS(wait_status), 32);
}

// Root opens such a file all the same, so the services look at the mode bits themselves.
TEST_F(PosixServicesTest, FileWithoutWriteBitIsRefusedWith32ForEveryUser) {
  const std::string path = folder.write("k205.dbf", "table");
  // The file is read-only for every user.
  ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
  std::unique_ptr<File> file;
  const IoStatus refused = os.open_exclusive(path, file);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.code, 32u);
  EXPECT_EQ(file, nullptr);

  // The refusal left no hold behind.
  ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  EXPECT_TRUE(os.open_exclusive(path, file));
}

// Each name is opened inside the test folder, and each refusal must carry its exact code.
TEST_F(PosixServicesTest, OpenRefusalCodes) {
  folder.write("plain", "x");
  std::filesystem::create_directory(folder.path() / "folder");
  const struct {
    std::string name;
    OsCode code;
  } cases[] = {
      {"missing.dbf", 2},
      {"no-such-folder/k205.dbf", 2},
      {"plain/k205.dbf", 3},  // a file where a folder should be
      {"folder", 32},         // access denied, reported as 32
  };
  for (const auto& c : cases) {
    std::unique_ptr<File> file;
    const IoStatus status = os.open_exclusive(folder.file(c.name), file);
    EXPECT_FALSE(status) << c.name;
    EXPECT_EQ(status.code, c.code) << c.name;
  }
}

// One file walks through write, size, read, truncate, flush and close, and the calls made after
// close are checked too.
TEST_F(PosixServicesTest, FileReadsWritesCutsAndClosesOnce) {
  const std::string path = folder.write("t.bin", "0123456789");
  std::unique_ptr<File> file;
  ASSERT_TRUE(os.open_exclusive(path, file));

  // Writing 4 bytes at offset 8 of a 10-byte file overwrites "89" and grows the file to 12 bytes.
  ASSERT_TRUE(file->write_at(8, bytes("abcd")));  // extends the file
  std::uint64_t size = 0;
  ASSERT_TRUE(file->size(size));
  EXPECT_EQ(size, 12u);

  std::uint8_t buffer[16] = {};
  // got starts at 99, so the check below proves that read_at sets it.
  std::size_t got = 99;
  // 16 bytes are asked for at offset 6, but the file holds only 12 bytes, so 6 come back.
  ASSERT_TRUE(file->read_at(6, buffer, got));  // short only because the file ends
  EXPECT_EQ(got, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), "67abcd");
  // A read that starts past the end succeeds with zero bytes and no error.
  ASSERT_TRUE(file->read_at(100, buffer, got));
  EXPECT_EQ(got, 0u);

  ASSERT_TRUE(file->truncate(3));
  ASSERT_TRUE(file->flush());
  ASSERT_TRUE(file->close());
  EXPECT_EQ(folder.read("t.bin"), "012");

  // After close, every call on the handle reports 6, a second close included.
  EXPECT_EQ(file->close().code, 6u);
  EXPECT_EQ(file->read_at(0, buffer, got).code, 6u);
  EXPECT_EQ(file->write_at(0, bytes("x")).code, 6u);
}

// Small overwrites go to the file's mapped pages: they must be in the file as soon as write_at
// returns, for other readers and after a kill, wherever they fall (window edges, file end).
TEST_F(PosixServicesTest, SmallOverwritesAreInTheFileWhenTheWriteReturns) {
  // The 3 MiB + 100 byte file spans several 1 MiB boundaries. The write at kMiB - 2 straddles one
  // of them, and "tail" grows the file from 3 MiB + 100 to 3 MiB + 102.
  constexpr std::size_t kMiB = 1 << 20;
  std::string expected(3 * kMiB + 100, '.');
  const std::string path = folder.write("big.bin", expected);
  std::unique_ptr<File> file;
  ASSERT_TRUE(os.open_exclusive(path, file));
  const struct {
    std::uint64_t offset;
    std::string_view data;
  } writes[] = {
      {0, "head"},           {kMiB - 2, "edge"},         {kMiB + 7, "second"},
      {5, "back"},           {2 * kMiB + 50, "third"},   {3 * kMiB + 98, "tail"},  // extends
      {expected.size() + 2, "gap"},                                                  // past the end
  };
  // The "gap" offset was taken from the original size when the array was built, 3 MiB + 100 + 2.
  for (const auto& w : writes) {
    ASSERT_TRUE(file->write_at(w.offset, bytes(w.data))) << w.offset;
    // expected grows with zero bytes wherever a write goes beyond it, as the file does.
    if (expected.size() < w.offset + w.data.size()) expected.resize(w.offset + w.data.size(), '\0');
    expected.replace(w.offset, w.data.size(), w.data);
    // The file is read by path while still held, so the bytes must be visible to another reader as
    // soon as write_at returns.
    ASSERT_EQ(folder.read("big.bin"), expected) << "after the write at " << w.offset;
    std::string seen(w.data.size(), '\0');
    std::size_t got = 0;
    // The same bytes must also read back through the holder's own handle.
    ASSERT_TRUE(file->read_at(w.offset, std::span(reinterpret_cast<std::uint8_t*>(seen.data()), seen.size()), got));
    EXPECT_EQ(seen, w.data);
  }
  // The file now begins "head.back." Cutting it to 10 bytes and writing "xyz" at 8 gives
  // "head.bac" + "xyz".
  ASSERT_TRUE(file->truncate(10));
  ASSERT_TRUE(file->write_at(8, bytes("xyz")));
  ASSERT_TRUE(file->close());
  EXPECT_EQ(folder.read("big.bin"), "head.bacxyz");

  // A process killed right after its write has still written it.
  const std::string killed = folder.write("killed.bin", std::string(8192, '-'));
  // The child writes one byte at 4000 and then dies by SIGKILL, so no close, flush or destructor
  // runs in it.
  const pid_t child = fork();
  if (child == 0) {
    std::unique_ptr<File> held;
    // If the setup fails, the child exits with 1 instead of dying by signal, and the WIFSIGNALED
    // check catches that.
    if (!platform_services().open_exclusive(killed, held) || !held->write_at(4000, bytes("*"))) _exit(1);
    raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(folder.read("killed.bin").substr(3999, 3), "-*-");
}

// A file cut behind the holder's back makes the system refuse a store into its mapped pages; the
// write then goes through the ordinary write call instead of ending the process.
TEST_F(PosixServicesTest, StoreThatTheSystemRefusesIsWrittenAnotherWay) {
  // The file is three 4096-byte pages long.
  const std::string path = folder.write("cut.bin", std::string(3 * 4096, '-'));
  std::unique_ptr<File> file;
  ASSERT_TRUE(os.open_exclusive(path, file));
  ASSERT_TRUE(file->write_at(10, bytes("ab")));
  // The file is cut to 0 bytes from outside, while the services still hold it.
  ASSERT_EQ(::truncate(path.c_str(), 0), 0);
  // Both of these writes land at offsets the cut file no longer has.
  ASSERT_TRUE(file->write_at(5000, bytes("xy")));
  ASSERT_TRUE(file->write_at(20, bytes("cd")));
  ASSERT_TRUE(file->close());
  // The file is 5002 bytes long: zeros, with "cd" at 20 and "xy" at 5000. The earlier "ab" at 10
  // went with the cut.
  std::string expected(5002, '\0');
  expected.replace(20, 2, "cd");
  expected.replace(5000, 2, "xy");
  EXPECT_EQ(folder.read("cut.bin"), expected);
}

TEST_F(PosixServicesTest, FindTakesTheExactNameFirstElseTheFirstCaseInsensitiveMatch) {
  folder.write("K205.dbf", "");
  folder.write("K205.DBF", "");
  folder.write("init.cld", "");
  folder.write("INIT.CLD", "");
  // The name is é in UTF-8 bytes.
  folder.write("\xC3\xA9.dbf", "");  // é: only ASCII letters fold
  const std::string dir = folder.path().string();
  const struct {
    std::string name;
    std::optional<std::string> found;
  } cases[] = {
      {"init.cld", "init.cld"},   // exact, although INIT.CLD sorts first
      {"k205.dbf", "K205.DBF"},   // no exact name: "K205.DBF" < "K205.dbf" in byte order
      {"K205.dbf", "K205.dbf"},
      {"k206.dbf", std::nullopt},
      {"\xC3\x89.dbf", std::nullopt},  // É does not match é
  };
  // A found name comes back as the full path in the folder; a name that is not found gives
  // nullopt.
  for (const auto& c : cases) {
    const auto found = os.find(dir, c.name);
    if (c.found) {
      EXPECT_EQ(found, std::optional(folder.file(*c.found))) << c.name;
    } else {
      EXPECT_EQ(found, std::nullopt) << c.name;
    }
  }
}

// An empty folder means the working folder, and the match then comes back as the bare name with no
// folder part.
TEST_F(PosixServicesTest, FindInTheWorkingFolderReturnsTheBareName) {
  folder.write("K205.DBF", "");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(folder.path());
  const auto found = os.find("", "k205.dbf");
  // Restored at once, so the rest of the process does not run inside a folder that the fixture
  // later removes.
  std::filesystem::current_path(before);
  EXPECT_EQ(found, std::optional<std::string>("K205.DBF"));
}

// Sets TMPDIR for the guard's lifetime. On destruction it puts back the earlier value, or unsets
// TMPDIR if there was none.
class TmpdirGuard {
 public:
  explicit TmpdirGuard(const std::string& value) {
    // The value getenv returns is copied into a string before setenv can change the environment's
    // storage.
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    ::setenv("TMPDIR", value.c_str(), 1);
  }
  ~TmpdirGuard() {
    if (old_) {
      ::setenv("TMPDIR", old_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

// TMPDIR points at the test folder, so the temp files must land there.
TEST_F(PosixServicesTest, TempFilesAreUniqueOwnerOnlyHeldAndInTmpdir) {
  TmpdirGuard tmpdir(folder.path().string());
  TempFile a, b;
  ASSERT_TRUE(os.create_temp(a));
  ASSERT_TRUE(os.create_temp(b));
  EXPECT_NE(a.path, b.path);
  for (const TempFile* t : {&a, &b}) {
    EXPECT_EQ(std::filesystem::path(t->path).parent_path(), folder.path());
    struct stat st {};
    ASSERT_EQ(::stat(t->path.c_str(), &st), 0);
    // Only the owner may read and write a temp file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::unique_ptr<File> other;
    // A temp file is held from creation, so another exclusive open is refused with 32.
    EXPECT_EQ(os.open_exclusive(t->path, other).code, 32u);
  }
  ASSERT_TRUE(a.file->write_at(0, bytes("memo")));
  ASSERT_TRUE(a.file->close());
  EXPECT_EQ(folder.read(std::filesystem::path(a.path).filename().string()), "memo");
  EXPECT_TRUE(os.remove(a.path));
  EXPECT_FALSE(std::filesystem::exists(a.path));
}

// TMPDIR names a path that does not exist, so create_temp falls back to /tmp.
TEST_F(PosixServicesTest, TempFolderFallsBackToTmpWhenTmpdirIsNoFolder) {
  TmpdirGuard tmpdir(folder.file("missing"));
  TempFile t;
  ASSERT_TRUE(os.create_temp(t));
  EXPECT_EQ(std::filesystem::path(t.path).parent_path(), "/tmp");
  // The handle is dropped before the remove, so the file is no longer held.
  t.file.reset();
  EXPECT_TRUE(os.remove(t.path));
}

// With append false, write_file replaces any earlier content; with true it adds to the end.
TEST_F(PosixServicesTest, WholeFileWritesAndEmptying) {
  const std::string log = folder.file("error.log");
  ASSERT_TRUE(os.write_file(log, bytes("old"), false));
  ASSERT_TRUE(os.write_file(log, bytes("new"), false));  // created anew
  ASSERT_TRUE(os.write_file(log, bytes("+more"), true));
  EXPECT_EQ(folder.read("error.log"), "new+more");

  const std::string trace = folder.write("trace.log", "lines");
  // empty_if_exists cuts an existing file to zero bytes but keeps it, and it never creates a
  // missing file.
  os.empty_if_exists(trace);
  EXPECT_TRUE(std::filesystem::exists(trace));
  EXPECT_EQ(std::filesystem::file_size(trace), 0u);
  os.empty_if_exists(folder.file("absent.log"));
  EXPECT_FALSE(std::filesystem::exists(folder.file("absent.log")));

  // Removing a missing file and writing into a missing folder both report 2.
  EXPECT_EQ(os.remove(folder.file("absent.log")).code, 2u);
  EXPECT_EQ(os.write_file(folder.file("no-folder/error.log"), bytes("x"), false).code, 2u);
}

TEST_F(PosixServicesTest, HostFactsDescribeThisProcess) {
  const HostFacts facts = os.host_facts();
  // The executable path is compared with the resolved /proc/self/exe, so this check needs a system
  // that provides /proc.
  EXPECT_EQ(facts.executable, std::filesystem::canonical("/proc/self/exe").string());
  EXPECT_EQ(facts.working_folder, std::filesystem::current_path().string());
  EXPECT_EQ(facts.drive, "");
  EXPECT_FALSE(facts.host_name.empty());
  EXPECT_FALSE(facts.system_name.empty());
  EXPECT_GT(facts.free_memory_kb, 0u);

  const LocalDateTime now = os.now();
  EXPECT_GE(now.year, 2024);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.day >= 1 && now.day <= 31);
  // second may reach 60, which allows for a leap second.
  EXPECT_TRUE(now.hour < 24 && now.minute < 60 && now.second <= 60);
}

}  // namespace
}  // namespace quentar::os
