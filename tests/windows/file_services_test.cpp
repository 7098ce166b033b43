// The Windows file services against real files (built for Windows and run under wine by
// test_windows): exclusive holds, refusals with the system's codes, the temporary file.
#define WIN32_LEAN_AND_MEAN
#define NOMINMAX
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "platform/os/services.h"

namespace quentar::os {
namespace {

// The codes that the services are expected to put in IoStatus::code for a missing file and for a
// file they cannot hold.
constexpr OsCode kNotFound = 2;
constexpr OsCode kSharingViolation = 32;

// Another opener, as another program would open the file: any sharing allowed.
DWORD other_open(const std::string& path) {
  // Asks only to read and allows every kind of sharing, so any refusal here comes from the sharing
  // mode of whoever already holds the file.
  const HANDLE handle = ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Returns the system's own error code, so tests compare it with ERROR_SHARING_VIOLATION
  // directly; an open that succeeds is closed at once and leaves no hold behind.
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError();
  ::CloseHandle(handle);
  return ERROR_SUCCESS;
}

class WindowsFileServices : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the name keeps the folders of test processes running at the same time
    // apart.
    folder_ = std::filesystem::temp_directory_path() / ("quentar-services-" + std::to_string(::GetCurrentProcessId()));
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    std::error_code ignored;
    // Attributes are reset first so that a file the read-only test marked can still be removed;
    // errors are ignored so that teardown never fails a test.
    for (const auto& entry : std::filesystem::directory_iterator(folder_, ignored)) {
      ::SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
    }
    std::filesystem::remove_all(folder_, ignored);
  }
  std::string make_file(const std::string& name) const {
    const std::string path = (folder_ / name).string();
    const std::uint8_t byte = 'x';
    // The file is made through the services under test, so each test starts from an existing
    // one-byte file.
    EXPECT_TRUE(os.write_file(path, std::span(&byte, 1), false));
    return path;
  }

  std::filesystem::path folder_;
  Services& os = platform_services();
};

TEST_F(WindowsFileServices, AHeldFileAdmitsNoOtherOpener) {
  const std::string path = make_file("k205.dbf");
  std::unique_ptr<File> held;
  // While the first hold lasts, a second exclusive open and a foreign open that allows any sharing
  // are both refused; after close the foreign open succeeds, so the hold ends with close.
  ASSERT_TRUE(os.open_exclusive(path, held));
  std::unique_ptr<File> second;
  const IoStatus refused = os.open_exclusive(path, second);
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.code, kSharingViolation);
  EXPECT_EQ(other_open(path), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  ASSERT_TRUE(held->close());
  EXPECT_EQ(other_open(path), static_cast<DWORD>(ERROR_SUCCESS));
}

TEST_F(WindowsFileServices, RefusalsCarryTheSystemsCodesAndReadOnlyIsASharingViolation) {
  const std::string read_only = make_file("k206.dbf");
  // A read-only file is expected to be refused with the sharing-violation code, and the out
  // pointer is expected to stay null.
  ASSERT_TRUE(::SetFileAttributesA(read_only.c_str(), FILE_ATTRIBUTE_READONLY));
  std::unique_ptr<File> file;
  EXPECT_EQ(os.open_exclusive(read_only, file).code, kSharingViolation);
  EXPECT_EQ(file, nullptr);
  EXPECT_EQ(os.open_exclusive((folder_ / "missing.dbf").string(), file).code, kNotFound);
  EXPECT_EQ(os.find(folder_.string(), "missing.dbf"), std::nullopt);
  // The name is asked for in another case, and the expected path is built from the name as it was
  // asked.
  EXPECT_EQ(os.find(folder_.string(), "K206.DBF"), (folder_ / "K206.DBF").string());  // names compare without case
}

TEST_F(WindowsFileServices, TheTemporaryFileIsUniqueHeldAndGoneOnceClosed) {
  TempFile first, second;
  ASSERT_TRUE(os.create_temp(first));
  ASSERT_TRUE(os.create_temp(second));
  // Two temporaries get different paths; the first is also checked to lie in the system's
  // temporary folder and to refuse other openers while it is open.
  EXPECT_NE(first.path, second.path);
  char folder[MAX_PATH + 1] = {};
  ::GetTempPathA(sizeof folder, folder);
  EXPECT_TRUE(first.path.starts_with(folder)) << first.path << " in " << folder;
  EXPECT_EQ(other_open(first.path), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  const std::uint8_t data[] = {1, 2, 3};
  ASSERT_TRUE(first.file->write_at(0, data));
  // Gone as soon as the handle closes, so also when the process ends without the caller's
  // remove.
  ASSERT_TRUE(first.file->close());
  EXPECT_FALSE(std::filesystem::exists(first.path));
  EXPECT_FALSE(os.remove(first.path));  // nothing left to remove
  // Dropping the File without calling close also removes the file, so the removal follows the end
  // of the handle, not the close call.
  second.file.reset();
  EXPECT_FALSE(std::filesystem::exists(second.path));
}

}  // namespace
}  // namespace quentar::os
