// The Windows services. An exclusive hold is a handle opened with no sharing, so a second opener
// gets ERROR_SHARING_VIOLATION (32). Codes are the system's own (GetLastError). Paths travel as
// UTF-8 and reach the system as UTF-16.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <algorithm>
#include <limits>
#include <random>
#include <sstream>

#include "platform/os/backend.h"

namespace quentar::os {
namespace {

// The same values as on POSIX, so callers test a single set of codes on both systems.
constexpr OsCode kAccessDenied = 5;
constexpr OsCode kInvalidHandle = 6;
constexpr OsCode kSharingViolation = 32;
constexpr OsCode kWriteFault = 29;

// GetLastError must be read straight after the failing call. A 0 becomes 31, so a failure never
// carries the code the header reserves for "no code".
IoStatus last_failure() {
  const DWORD code = ::GetLastError();
  return IoStatus::failure(code != 0 ? code : 31);
}

// An open that is refused for lack of access (a file marked read-only among them) is reported as
// a sharing violation.
IoStatus open_refusal() {
  const IoStatus status = last_failure();
  return IoStatus::failure(status.code == kAccessDenied ? kSharingViolation : status.code);
}

// Calls twice: first with no buffer, to learn the number of UTF-16 units, then to fill it. An
// empty string returns at once, and a failed count gives an empty result.
std::wstring widen(const std::string& text) {
  if (text.empty()) return {};
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(),
                                           static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  if (length > 0) {
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
  }
  return wide;
}

// The same two calls in the other direction; size counts wchar_t units, not bytes.
std::string narrow(const wchar_t* text, std::size_t size) {
  if (size == 0) return {};
  const int length = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0,
                                           nullptr, nullptr);
  std::string out(static_cast<std::size_t>(std::max(length, 0)), '\0');
  if (length > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), length, nullptr,
                          nullptr);
  }
  return out;
}

std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }

// Splits a 64-bit offset into its low and high 32-bit halves: 0x100000010 gives Offset 0x10 and
// OffsetHigh 1. ReadFile and WriteFile then start at that position.
OVERLAPPED at_offset(std::uint64_t offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return where;
}

// 1 GiB per call keeps each chunk well inside a DWORD.
constexpr std::size_t kMaxChunk = 1u << 30;

// Owns the handle; INVALID_HANDLE_VALUE marks a closed file, and every method checks for it first
// and returns 6.
class WindowsFile final : public File {
 public:
  explicit WindowsFile(HANDLE handle) : handle_(handle) {}
  ~WindowsFile() override {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }

  // got is cleared first. A read that starts at or past the end may fail with ERROR_HANDLE_EOF, or
  // return 0 bytes, and both end the loop with success. For example, asking for 10 bytes at offset
  // 95 of a 100-byte file gives got 5.
  IoStatus read_at(std::uint64_t offset, std::span<std::uint8_t> out, std::size_t& got) override {
    got = 0;
    if (handle_ == INVALID_HANDLE_VALUE) return IoStatus::failure(kInvalidHandle);
    while (got < out.size()) {
      const auto chunk = static_cast<DWORD>(std::min(out.size() - got, kMaxChunk));
      OVERLAPPED where = at_offset(offset + got);
      DWORD n = 0;
      if (!::ReadFile(handle_, out.data() + got, chunk, &n, &where)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        return last_failure();
      }
      if (n == 0) break;  // end of file
      got += n;
    }
    return IoStatus::success();
  }

  // Writes in chunks at rising offsets until all of data is written. A write that takes 0 bytes is
  // the write fault code.
  IoStatus write_at(std::uint64_t offset, std::span<const std::uint8_t> data) override {
    if (handle_ == INVALID_HANDLE_VALUE) return IoStatus::failure(kInvalidHandle);
    std::size_t done = 0;
    while (done < data.size()) {
      const auto chunk = static_cast<DWORD>(std::min(data.size() - done, kMaxChunk));
      OVERLAPPED where = at_offset(offset + done);
      DWORD n = 0;
      if (!::WriteFile(handle_, data.data() + done, chunk, &n, &where)) return last_failure();
      if (n == 0) return IoStatus::failure(kWriteFault);
      done += n;
    }
    return IoStatus::success();
  }

  IoStatus truncate(std::uint64_t size) override {
    if (handle_ == INVALID_HANDLE_VALUE) return IoStatus::failure(kInvalidHandle);
    // A size above the LONGLONG maximum would turn negative in QuadPart, so it is refused with 87.
    if (size > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max())) {
      return IoStatus::failure(ERROR_INVALID_PARAMETER);
    }
    LARGE_INTEGER where{};
    where.QuadPart = static_cast<LONGLONG>(size);
    // Moves the file pointer to size; SetEndOfFile then cuts or extends the file there. read_at
    // and write_at pass their own offsets, so the pointer left at size does not affect them.
    if (!::SetFilePointerEx(handle_, where, nullptr, FILE_BEGIN)) return last_failure();
    if (!::SetEndOfFile(handle_)) return last_failure();
    return IoStatus::success();
  }

  IoStatus size(std::uint64_t& out) override {
    out = 0;
    if (handle_ == INVALID_HANDLE_VALUE) return IoStatus::failure(kInvalidHandle);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle_, &size)) return last_failure();
    out = static_cast<std::uint64_t>(size.QuadPart);
    return IoStatus::success();
  }

  IoStatus flush() override {
    if (handle_ == INVALID_HANDLE_VALUE) return IoStatus::failure(kInvalidHandle);
    if (!::FlushFileBuffers(handle_)) return last_failure();
    return IoStatus::success();
  }

  IoStatus close() override {
    if (handle_ == INVALID_HANDLE_VALUE) return IoStatus::failure(kInvalidHandle);
    const HANDLE handle = handle_;
    // Cleared before CloseHandle, so the destructor never closes it again, and later calls fail
    // with 6.
    handle_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(handle)) return last_failure();
    return IoStatus::success();
  }

 private:
  HANDLE handle_;
};

// Adds a backslash only when the folder does not already end in '\\', '/' or ':'. So join("db",
// "a") gives "db\\a", while join("C:", "a") gives "C:a", relative to that drive.
std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == '\\' || last == '/' || last == ':') return folder + name;
  return folder + "\\" + name;
}

// As on POSIX: a process-wide generator seeded once, here from the process id and the tick count,
// giving up to 16 hex digits.
std::string random_suffix() {
  static std::mt19937_64 generator{std::random_device{}() ^
                                   (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32) ^
                                   static_cast<std::uint64_t>(::GetTickCount64())};
  std::ostringstream out;
  out << std::hex << generator();
  return out.str();
}

// GetTempPathW returns the length without the NUL when the path fits, and the size needed
// otherwise, so the buffer grows and the call repeats. A failure falls back to ".\\", the working
// folder.
std::wstring temp_folder() {
  std::wstring buffer(MAX_PATH + 1, L'\0');
  for (;;) {
    const DWORD length = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    if (length == 0) return L".\\";
    if (length < buffer.size()) {
      buffer.resize(length);
      return buffer;
    }
    buffer.resize(length + 1);
  }
}

// When the buffer is too small, GetModuleFileNameW cuts the path and returns the buffer size, so
// only a length below the size is complete. Otherwise the buffer doubles and the call repeats.
std::string module_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return narrow(buffer.data(), length);
    buffer.resize(buffer.size() * 2);
  }
}

std::string current_folder() {
  // Called with 0 and no buffer, this returns the size needed including the NUL, while the second
  // call returns the length without it. A length at or above needed means the folder changed
  // between the two calls, and "" is returned.
  const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
  if (needed == 0) return {};
  std::wstring buffer(needed, L'\0');
  const DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
  if (length == 0 || length >= needed) return {};
  return narrow(buffer.data(), length);
}

std::string system_version() {
  // GetVersionEx reports the version the program was marked for, so the true one comes from
  // RtlGetVersion.
  using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return "Windows";
  const auto address = ::GetProcAddress(ntdll, "RtlGetVersion");
  if (address == nullptr) return "Windows";
  const auto rtl_get_version =
      reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void (*)()>(address));
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  // RtlGetVersion returns 0 on success. Any failure, like a missing ntdll or entry point, gives
  // plain "Windows", and success gives for example "Windows 10.0 build " and the build number.
  if (rtl_get_version(&info) != 0) return "Windows";
  std::ostringstream out;
  out << "Windows " << info.dwMajorVersion << "." << info.dwMinorVersion << " build "
      << info.dwBuildNumber;
  return out.str();
}

class WindowsServices final : public Services {
 public:
  IoStatus open_exclusive(const std::string& path, std::unique_ptr<File>& out) override {
    out.reset();
    // A file marked read-only (FILE_ATTRIBUTE_READONLY) refuses a writer with access denied,
    // which open_refusal reports as 32.
    const HANDLE handle = ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return open_refusal();
    // Wrapped before the attribute check, so an early return closes the handle.
    auto file = std::make_unique<WindowsFile>(handle);
    // Where the system admits a writer to a read-only file all the same (root, when the system is
    // a compatibility layer on POSIX), the attribute still refuses it.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return last_failure();
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return IoStatus::failure(kSharingViolation);
    }
    out = std::move(file);
    return IoStatus::success();
  }

  // Windows folders compare names without regard to case, so the system's own look-up finds
  // the match.
  std::optional<std::string> find(const std::string& folder, const std::string& name) override {
    // No folder scan is made; the returned path keeps the letter case the caller gave, not the
    // case stored on disk.
    const std::string path = join(folder, name);
    if (::GetFileAttributesW(widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return path;
    const DWORD code = ::GetLastError();
    // Only a name that is plainly absent is "not found"; any other failure is left for the open
    // to report with its own code.
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::nullopt;
    return path;
  }

  IoStatus create_temp(TempFile& out) override {
    out = {};
    const std::string folder = narrow(temp_folder());
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
      // CREATE_NEW fails on a taken name, which draws a fresh suffix for up to 100 attempts. A
      // share mode of 0 gives the same exclusive hold as open_exclusive.
      std::string path = join(folder, "qtr" + random_suffix() + ".tmp");
      // Deleted by the system when its handle closes, so that it goes also when the process is
      // ended in the middle of a pack (a console closed); the caller's remove then finds nothing.
      const HANDLE handle =
          ::CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                        CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
      if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) continue;
        // A 0 becomes 31, as in last_failure.
        return IoStatus::failure(code != 0 ? code : 31);
      }
      out.file = std::make_unique<WindowsFile>(handle);
      out.path = std::move(path);
      return IoStatus::success();
    }
    return IoStatus::failure(ERROR_FILE_EXISTS);
  }

  IoStatus remove(const std::string& path) override {
    if (!::DeleteFileW(widen(path).c_str())) return last_failure();
    return IoStatus::success();
  }

  IoStatus write_file(const std::string& path, std::span<const std::uint8_t> data,
                      bool append) override {
    // OPEN_ALWAYS opens or creates the file, while CREATE_ALWAYS empties or creates it.
    // FILE_SHARE_READ lets readers open the file while it is written.
    const HANDLE handle =
        ::CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                      append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return last_failure();
    // Owned on the stack, so the early return after a failed size still closes the handle.
    WindowsFile file(handle);
    std::uint64_t offset = 0;
    if (append) {
      // Appending writes at the current size: a 300-byte file with 20 bytes appended is written at
      // offset 300.
      if (IoStatus sized = file.size(offset); !sized) return sized;
    }
    const IoStatus written = file.write_at(offset, data);
    const IoStatus closed = file.close();
    // A write failure's code wins over a close failure's.
    return !written ? written : closed;
  }

  void empty_if_exists(const std::string& path) override {
    // TRUNCATE_EXISTING empties only a file that exists and needs GENERIC_WRITE. Any failure, a
    // missing file included, is ignored.
    const HANDLE handle = ::CreateFileW(widen(path).c_str(), GENERIC_WRITE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }

  LocalDateTime now() override {
    SYSTEMTIME local{};
    ::GetLocalTime(&local);
    // SYSTEMTIME already holds calendar values, with months counted from 1.
    return {local.wYear, local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
  }

  HostFacts host_facts() override {
    HostFacts facts;
    facts.executable = module_path();
    wchar_t host[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // In, the buffer size in characters; out, the characters copied, without the NUL.
    DWORD host_length = MAX_COMPUTERNAME_LENGTH + 1;
    if (::GetComputerNameW(host, &host_length)) facts.host_name = narrow(host, host_length);
    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof memory;
    if (::GlobalMemoryStatusEx(&memory)) facts.free_memory_kb = memory.ullAvailPhys / 1024;
    facts.working_folder = current_folder();
    // A folder such as "C:\\work" gives drive "C:", while a UNC path leaves drive empty.
    if (facts.working_folder.size() >= 2 && facts.working_folder[1] == ':') {
      facts.drive = facts.working_folder.substr(0, 2);
    }
    facts.system_name = system_version();
    return facts;
  }

  void message_box(const std::string& caption, const std::string& text) override {
    ::MessageBoxA(nullptr, text.c_str(), caption.c_str(), MB_OK | MB_ICONERROR | MB_TASKMODAL);
  }
};

}  // namespace

std::unique_ptr<Services> make_platform_services() {
  return std::make_unique<WindowsServices>();
}

}  // namespace quentar::os
