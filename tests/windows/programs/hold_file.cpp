// Holds a file open with no sharing, as another Windows program would, until told to let go.
// Usage: quentar_hold_file FILE. Once FILE is held, "FILE.held" appears beside it; the hold ends
// when "FILE.release" appears, or after two minutes. Exit code 2 when FILE cannot be held.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <string>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string file = argv[1];
  const HANDLE held = ::CreateFileA(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (held == INVALID_HANDLE_VALUE) return 2;
  const HANDLE marker = ::CreateFileA((file + ".held").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker != INVALID_HANDLE_VALUE) ::CloseHandle(marker);
  const std::string release = file + ".release";
  for (int waited_ms = 0; waited_ms < 120000; waited_ms += 50) {
    if (::GetFileAttributesA(release.c_str()) != INVALID_FILE_ATTRIBUTES) break;
    ::Sleep(50);
  }
  ::CloseHandle(held);
  return 0;
}
