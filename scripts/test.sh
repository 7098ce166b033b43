#!/usr/bin/env bash
# Builds the program and every test, twice (plain, and with address and undefined-behaviour
# sanitizers), and runs the whole test suite on both builds; then cross-builds the Windows
# program and runs its process tests under wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --windows
jobs=$(nproc)
for config in plain sanitize; do
  dir=build/$config
  flags=()
  [ "$config" = sanitize ] && flags=(-DQUENTAR_SANITIZE=ON)
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $config build"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --label-exclude windows
done

# The Windows build: the cross compiler and wine from Debian's packages, the program and its test
# programs built with mingw-w64, and the Windows tests of the plain build run against them.
windows=build/windows
cmake -S . -B "$windows" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUENTAR_TESTS=OFF -DQUENTAR_BENCH=OFF -DQUENTAR_TEST_PROGRAMS=ON >/dev/null
cmake --build "$windows" -j "$jobs"
echo "== tests: windows build (under wine)"
QUENTAR_WINDOWS_BUILD_DIR="$PWD/$windows" \
  ctest --test-dir build/plain --output-on-failure -j "$jobs" --label-regex windows
