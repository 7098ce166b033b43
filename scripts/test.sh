#!/usr/bin/env bash
# Builds the program and every test, twice (plain, and with address and undefined-behaviour
# sanitizers), and runs the whole test suite on both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=$(nproc)
for config in plain sanitize; do
  dir=build/$config
  flags=()
  [ "$config" = sanitize ] && flags=(-DQUENTAR_SANITIZE=ON)
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests: $config build"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs"
done
