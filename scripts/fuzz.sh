#!/usr/bin/env bash
# Builds the fuzzer of the table engine with clang (libFuzzer with the address and
# undefined-behaviour sanitizers), replays the inputs kept in fuzz/regressions, then fuzzes from
# the seed corpus that the table builder makes. FUZZ_SECONDS sets how long (60 by default),
# FUZZ_BUILD_DIR where it builds (build/fuzz). A crash, a hang, a sanitizer report or an
# allocation past the limits ends it with an error and leaves the input in its artifacts folder.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}

packages=(clang libclang-rt-14-dev cmake make)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

dir=${FUZZ_BUILD_DIR:-build/fuzz}
CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUENTAR_FUZZ=ON \
  -DQUENTAR_TESTS=OFF -DQUENTAR_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target quentar_purge_fuzzer quentar_fuzz_seeds

fuzzer=$dir/fuzz/quentar_purge_fuzzer
limits=(-rss_limit_mb=2048 -malloc_limit_mb=512 -timeout=10)
mkdir -p "$dir/artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

kept=()
for input in fuzz/regressions/*; do
  [ -f "$input" ] && [ "${input##*.}" != md ] && kept+=("$input")
done
echo "== fuzz: ${#kept[@]} kept inputs"
if ((${#kept[@]})); then
  "$fuzzer" "${limits[@]}" "${kept[@]}"
fi

"$dir/fuzz/quentar_fuzz_seeds" "$work/seeds"
mkdir "$work/corpus"
echo "== fuzz: ${seconds} s from the seed corpus"
"$fuzzer" "${limits[@]}" -max_total_time="$seconds" -print_final_stats=1 \
  -artifact_prefix="$dir/artifacts/" "$work/corpus" "$work/seeds"
echo "== fuzz: nothing found"
