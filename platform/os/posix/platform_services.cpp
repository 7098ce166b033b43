// The POSIX services. An exclusive hold is open(O_RDWR) plus a non-blocking exclusive flock on
// that descriptor, so it keeps out every opener that locks; one that takes no lock cannot be kept
// out on POSIX.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>

#include "platform/os/backend.h"
#include "platform/os/posix/errno_codes.h"
#include "platform/os/posix/mapped_window.h"

namespace quentar::os {
namespace posix {
namespace {

// One errno and the code it gives when met while reading and while writing; in the table only EIO
// gives a different code for each.
struct ErrnoEntry {
  int error_number;
  OsCode on_read;
  OsCode on_write;
};

// The one table from errno to the codes shown. EAGAIN and EWOULDBLOCK are one value on Linux and
// two elsewhere; both are listed.
constexpr ErrnoEntry kErrnoTable[] = {
    {ENOENT, 2, 2},         {ENOTDIR, 3, 3},      {ELOOP, 3, 3},        {EMFILE, 4, 4},
    {ENFILE, 4, 4},         {EACCES, 5, 5},       {EPERM, 5, 5},        {EISDIR, 5, 5},
    {EROFS, 5, 5},          {EBADF, 6, 6},        {ENOMEM, 8, 8},       {EEXIST, 80, 80},
    {EINVAL, 87, 87},       {EAGAIN, 32, 32},     {EWOULDBLOCK, 32, 32}, {EBUSY, 32, 32},
    {ETXTBSY, 32, 32},      {ENOSPC, 112, 112},   {EDQUOT, 112, 112},   {EFBIG, 112, 112},
    {EIO, 30, 29},          {ENAMETOOLONG, 206, 206},
};

// The code for any errno the table does not list, so an unknown system error never comes back as
// 0.
constexpr OsCode kGeneralFailure = 31;

}  // namespace

// Scans the table in order and takes the first match, so where EAGAIN and EWOULDBLOCK share a
// value the later row is never reached, though it gives the same codes. For example, ENOSPC gives
// 112 either way, EIO gives 30 on a read and 29 on a write, and an errno not listed gives 31.
OsCode code_from_errno(int error_number, Direction direction) {
  for (const ErrnoEntry& entry : kErrnoTable) {
    if (entry.error_number == error_number) {
      return direction == Direction::kRead ? entry.on_read : entry.on_write;
    }
  }
  return kGeneralFailure;
}

}  // namespace posix

namespace {

using posix::code_from_errno;
using posix::Direction;

// These equal the codes the table gives for EAGAIN, EACCES, EBADF and EIO on a write, so a failure
// made here compares alike with one mapped from errno.
constexpr OsCode kSharingViolation = 32;
constexpr OsCode kAccessDenied = 5;
constexpr OsCode kInvalidHandle = 6;
constexpr OsCode kWriteFault = 29;

// Reads errno when called, so it must come straight after the failing call, before any other call
// can overwrite errno.
IoStatus failure_from_errno(Direction direction) {
  return IoStatus::failure(code_from_errno(errno, direction));
}

// An open that is refused for lack of access (a file marked read-only among them) is reported as
// a sharing violation, as the run-time reports it on every platform.
IoStatus open_refusal(OsCode code) {
  // Only code 5 is rewritten: EACCES, EPERM, EISDIR and EROFS all map to 5 and become 32, while
  // ENOENT stays 2.
  return IoStatus::failure(code == kAccessDenied ? kSharingViolation : code);
}

// True when the whole range from offset through offset plus length ends at or below the largest
// off_t. It subtracts rather than adds, so the sum cannot overflow: offset at the maximum with
// length 0 fits, but with length 1 it does not. Callers can then cast offset plus their progress
// to off_t.
bool fits_offset(std::uint64_t offset, std::size_t length) {
  constexpr auto kMaxOffset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
  return offset <= kMaxOffset && length <= kMaxOffset - offset;
}

// Takes the exclusive hold on fd without waiting; a hold elsewhere is code 32.
IoStatus lock_exclusive(int fd) {
  // With LOCK_NB, flock fails at once when another description holds a lock, and an interrupted
  // call is retried. The hold lasts until the descriptor is closed, which PosixFile does in close
  // or in its destructor.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    // Other flock errors go through the same table, for example EBADF gives 6.
    return failure_from_errno(Direction::kRead);  // EWOULDBLOCK: 32
  }
  return IoStatus::success();
}

// Loops because write may take fewer bytes than asked. Each chunk is capped at SSIZE_MAX so that
// the count returned fits in ssize_t. Empty data writes nothing and succeeds.
IoStatus write_all(int fd, std::span<const std::uint8_t> data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t chunk = std::min<std::size_t>(data.size() - done, SSIZE_MAX);
    const ssize_t n = ::write(fd, data.data() + done, chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failure_from_errno(Direction::kWrite);
    }
    // A regular file that takes no byte without an errno is a device fault, not progress.
    if (n == 0) return IoStatus::failure(kWriteFault);
    // Counts only the bytes actually taken, so the next call resumes exactly after them.
    done += static_cast<std::size_t>(n);
  }
  return IoStatus::success();
}

// Owns the descriptor and a MappedWindow into which write_at may place small overwrites. truncate,
// flush, close and the destructor each call window_.forget() before they act on the descriptor.
class PosixFile final : public File {
 public:
  // A descriptor of -1 marks a closed file; every method checks for it first and returns 6.
  explicit PosixFile(int fd) : fd_(fd) {}
  ~PosixFile() override {
    // Forgets the window before the descriptor is closed, in the same order as close().
    window_.forget();
    if (fd_ >= 0) ::close(fd_);
  }

  // got is cleared first, so every failure reports 0 bytes. pread leaves the file position alone
  // and reads at offset + got. For example, asking for 10 bytes at offset 95 of a 100-byte file
  // returns success with got 5.
  IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    if (fd_ < 0) return IoStatus::failure(kInvalidHandle);
    // 87 is the same code that EINVAL maps to.
    if (!fits_offset(offset, out.size())) return IoStatus::failure(87);
    while (got < out.size()) {
      const std::size_t chunk = std::min<std::size_t>(out.size() - got, SSIZE_MAX);
      const ssize_t n =
          ::pread(fd_, out.data() + got, chunk, static_cast<off_t>(offset + got));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failure_from_errno(Direction::kRead);
      }
      if (n == 0) break;  // end of file
      got += static_cast<std::size_t>(n);
    }
    return IoStatus::success();
  }

  // The window is tried first. Only when store declines does the data go through the pwrite loop,
  // which writes all of it or fails.
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (fd_ < 0) return IoStatus::failure(kInvalidHandle);
    if (!fits_offset(offset, data.size())) return IoStatus::failure(87);
    // A small overwrite (a record marked, a header) is stored in the file's mapped pages.
    if (window_.store(fd_, offset, data)) return IoStatus::success();
    std::size_t done = 0;
    while (done < data.size()) {
      const std::size_t chunk = std::min<std::size_t>(data.size() - done, SSIZE_MAX);
      const ssize_t n =
          ::pwrite(fd_, data.data() + done, chunk, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return failure_from_errno(Direction::kWrite);
      }
      // As in write_all, a write that takes no byte and sets no errno ends the call with the write
      // fault code.
      if (n == 0) return IoStatus::failure(kWriteFault);
      done += static_cast<std::size_t>(n);
    }
    return IoStatus::success();
  }

  // ftruncate shortens the file, or lengthens it with zero bytes. fits_offset with length 0 only
  // checks that size fits in off_t.
  IoStatus truncate(std::uint64_t size) override {
    if (fd_ < 0) return IoStatus::failure(kInvalidHandle);
    if (!fits_offset(size, 0)) return IoStatus::failure(87);
    // The mapped window is dropped before the file's size changes.
    window_.forget();
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno == EINTR) continue;
      return failure_from_errno(Direction::kWrite);
    }
    return IoStatus::success();
  }

  // out is cleared first, so a failure reports size 0.
  IoStatus size(std::uint64_t& out) override {
    out = 0;
    if (fd_ < 0) return IoStatus::failure(kInvalidHandle);
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return failure_from_errno(Direction::kRead);
    out = static_cast<std::uint64_t>(st.st_size);
    return IoStatus::success();
  }

  IoStatus flush() override {
    if (fd_ < 0) return IoStatus::failure(kInvalidHandle);
    window_.forget();  // the stores are carried to the file at the latest when it is unmapped
    while (::fsync(fd_) != 0) {
      if (errno == EINTR) continue;
      return failure_from_errno(Direction::kWrite);
    }
    return IoStatus::success();
  }

  // A second close, and any later call, fails with 6.
  IoStatus close() override {
    if (fd_ < 0) return IoStatus::failure(kInvalidHandle);
    window_.forget();
    const int fd = fd_;
    // Cleared before ::close, so the destructor never closes the same number again.
    fd_ = -1;
    // The descriptor is released even when close reports an error (EINTR included), so it is
    // never closed twice.
    if (::close(fd) != 0 && errno != EINTR) return failure_from_errno(Direction::kWrite);
    return IoStatus::success();
  }

 private:
  // Negative once closed; set only by the constructor and by close().
  int fd_;
  posix::MappedWindow window_;
};

// An empty folder leaves the name relative to the working folder, and no slash is doubled:
// join("a", "b") and join("a/", "b") both give "a/b".
std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

// Folds only a to z, so any byte of 0x80 or above (UTF-8 included) must match exactly. For
// example, "Data.DB" equals "data.db", but "é" never equals "É".
bool ascii_iequal(std::string_view a, std::string_view b) {
  auto fold = [](unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) {
           return fold(static_cast<unsigned char>(x)) == fold(static_cast<unsigned char>(y));
         });
}

// Rejects a null or empty value, anything that is not a folder, and a folder the process may not
// both write and search.
bool is_writable_folder(const char* path) {
  struct stat st {};
  return path != nullptr && *path != '\0' && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(path, W_OK | X_OK) == 0;
}

std::string temp_folder() {
  const char* from_env = std::getenv("TMPDIR");
  return is_writable_folder(from_env) ? std::string(from_env) : std::string("/tmp");
}

// One generator serves the whole process and is seeded once from random_device, the process id in
// the high half and the clock, so two processes started together still draw different names. The
// suffix is printed in hex with no leading zeros, at most 16 digits.
std::string random_suffix() {
  static std::mt19937_64 generator{std::random_device{}() ^
                                   (static_cast<std::uint64_t>(::getpid()) << 32) ^
                                   static_cast<std::uint64_t>(std::time(nullptr))};
  std::ostringstream out;
  out << std::hex << generator();
  return out.str();
}

// readlink neither ends the text with NUL nor reports that it cut it short, so only a length below
// the buffer size proves the path is complete. A full buffer is retried at double the size, and a
// failure gives "".
std::string read_link(const char* path) {
  std::string buffer(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink(path, buffer.data(), buffer.size());
    if (n < 0) return {};
    if (static_cast<std::size_t>(n) < buffer.size()) {
      buffer.resize(static_cast<std::size_t>(n));
      return buffer;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// getcwd fails with ERANGE while the buffer is too small, so the buffer doubles until the path
// fits. The result is then cut at its NUL, and any other error gives "".
std::string working_folder() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
}

// Reads /proc/meminfo as label, number and unit triples until it reaches MemAvailable, in kB.
// Without it, the count falls back to available pages times the page size: 1000 pages of 4096
// bytes give 4000. It is 0 when neither source answers.
std::uint64_t free_memory_kb() {
  std::ifstream meminfo("/proc/meminfo");
  std::string label;
  std::uint64_t kb = 0;
  std::string unit;
  while (meminfo >> label >> kb >> unit) {
    if (label == "MemAvailable:") return kb;
  }
  const long pages = ::sysconf(_SC_AVPHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size) / 1024;
}

class PosixServices final : public Services {
 public:
  // Opens, then checks the write bits, then locks. The PosixFile is built before the checks so
  // that every early return closes the descriptor through its destructor.
  IoStatus open_exclusive(const std::string& path, std::unique_ptr<File>& out) override {
    out.reset();
    int fd;
    // O_CLOEXEC keeps the descriptor, and so the hold, out of programs started by exec.
    while ((fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC)) < 0) {
      if (errno == EINTR) continue;
      return open_refusal(code_from_errno(errno, Direction::kRead));
    }
    auto file = std::make_unique<PosixFile>(fd);
    // Root opens a file without any write bit all the same; such a file is marked read-only.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return failure_from_errno(Direction::kRead);
    // Any one of the three write bits passes. With none, open_refusal turns 5 into 32, as a hold
    // by another process would give.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return open_refusal(kAccessDenied);
    if (IoStatus locked = lock_exclusive(fd); !locked) return locked;
    out = std::move(file);
    return IoStatus::success();
  }

  // For folder "db" and name "sub/File.dat", it looks in "db/sub/" for the leaf "File.dat" and
  // tries "db/sub/File.dat" first. If that is absent, it scans db/sub/ for a case-insensitive
  // match.
  std::optional<std::string> find(const std::string& folder, const std::string& name) override {
    // A name with folders in it is looked up in its own folder.
    std::string in_folder = folder;
    std::string leaf = name;
    if (const auto slash = name.rfind('/'); slash != std::string::npos) {
      in_folder = join(folder, name.substr(0, slash + 1));
      leaf = name.substr(slash + 1);
    }
    const std::string exact = join(in_folder, leaf);
    struct stat st {};
    if (::stat(exact.c_str(), &st) == 0) return exact;
    // Only a name that is plainly absent is searched for; any other failure is left for the
    // open to report with its own code.
    if (errno != ENOENT) return exact;
    // A name ending in '/' leaves no leaf to match.
    if (leaf.empty()) return std::nullopt;

    DIR* dir = ::opendir(in_folder.empty() ? "." : in_folder.c_str());
    if (dir == nullptr) return std::nullopt;
    std::optional<std::string> first;
    while (const dirent* entry = ::readdir(dir)) {
      const std::string_view candidate = entry->d_name;
      // Keeps the lowest matching name in byte order, so "FILE.DAT" wins over "file.dat" whatever
      // order readdir returns them in.
      if (ascii_iequal(candidate, leaf) && (!first || candidate < *first)) {
        first = std::string(candidate);
      }
    }
    ::closedir(dir);
    if (!first) return std::nullopt;
    return join(in_folder, *first);
  }

  // O_CREAT with O_EXCL makes each name new in one step. A taken name, or an interrupted open,
  // uses up one of the 100 attempts and draws a fresh suffix. The file is created with mode 0600.
  IoStatus create_temp(TempFile& out) override {
    out = {};
    const std::string folder = temp_folder();
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      std::string path = join(folder, "qtr" + random_suffix() + ".tmp");
      const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) {
        if (errno == EEXIST || errno == EINTR) continue;
        return failure_from_errno(Direction::kWrite);
      }
      auto file = std::make_unique<PosixFile>(fd);
      // On failure the new file is closed and its name removed, so no file is left behind.
      if (IoStatus locked = lock_exclusive(fd); !locked) {
        file.reset();
        ::unlink(path.c_str());
        return locked;
      }
      out.file = std::move(file);
      out.path = std::move(path);
      return IoStatus::success();
    }
    // 80 is the same code that EEXIST maps to.
    return IoStatus::failure(80);  // every name tried already exists
  }

  IoStatus remove(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return failure_from_errno(Direction::kWrite);
    return IoStatus::success();
  }

  IoStatus write_file(const std::string& path, std::span<const std::uint8_t> data,
                      bool append) override {
    // O_TRUNC empties an existing file, while O_APPEND places every write at its current end. Mode
    // 0666 is still reduced by the umask.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd;
    while ((fd = ::open(path.c_str(), flags, 0666)) < 0) {
      if (errno == EINTR) continue;
      return failure_from_errno(Direction::kWrite);
    }
    const IoStatus written = write_all(fd, data);
    // A close error is reported only when the write succeeded, so a write failure keeps its own
    // code. An interrupted close counts as success.
    if (::close(fd) != 0 && errno != EINTR && written) return failure_from_errno(Direction::kWrite);
    return written;
  }

  void empty_if_exists(const std::string& path) override {
    // Retries only on EINTR; any other failure, a missing file included, is ignored.
    while (::truncate(path.c_str(), 0) != 0 && errno == EINTR) {
    }
  }

  LocalDateTime now() override {
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&t, &local);
    // tm_year counts from 1900 and tm_mon from 0, so tm_mon 0 becomes month 1.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
  }

  HostFacts host_facts() override {
    // Each fact stays empty, or 0, when its call fails. drive is never set here.
    HostFacts facts;
    facts.executable = read_link("/proc/self/exe");
    char host[HOST_NAME_MAX + 1] = {};
    // The buffer is one byte longer than HOST_NAME_MAX and zero-filled, and gethostname is given
    // one byte less, so the last byte stays NUL even when the name is cut short.
    if (::gethostname(host, sizeof host - 1) == 0) facts.host_name = host;
    facts.free_memory_kb = free_memory_kb();
    facts.working_folder = working_folder();
    struct utsname names {};
    if (::uname(&names) == 0) {
      // The system name followed by its release, for example "Linux " plus the release text.
      facts.system_name = std::string(names.sysname) + " " + names.release;
    }
    return facts;
  }

  // POSIX has no system message box; the report on standard error stands alone.
  void message_box(const std::string&, const std::string&) override {}
};

}  // namespace

// The caller owns the result. platform_services() keeps one for the life of the process.
std::unique_ptr<Services> make_platform_services() { return std::make_unique<PosixServices>(); }

}  // namespace quentar::os
