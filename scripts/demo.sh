#!/usr/bin/env bash
# Builds QUENTAR, makes a demonstration folder with the tables "k205" and "k206", and runs the
# program there on this terminal.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/plain -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/plain -j "$(nproc)" --target quentar make_demo_tables
rm -rf demo && mkdir demo
build/plain/tools/make_demo_tables demo
status=0
(cd demo && ../build/plain/quentar) || status=$?
echo
echo "exit code $status; the purged tables are in $(pwd)/demo"
