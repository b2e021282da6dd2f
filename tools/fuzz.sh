#!/usr/bin/env bash
# Builds the fuzz targets with clang (build-fuzz) and runs them side by side, each for a short
# time on a copy of its seed corpus in fuzz/korpus/<target>/. One line per target; exits
# non-zero when any target crashes, hangs or breaks a property, keeping the inputs that did it.
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")/.."
source tools/przygotuj.sh
KATALOG=${VALMO_FUZZ_KATALOG:-build-fuzz}
SEKUNDY=${VALMO_FUZZ_SEKUNDY:-20}

zbuduj "$KATALOG" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVALMO_FUZZ=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

roboczy=$(mktemp -d)
trap 'rm -rf "$roboczy"' EXIT
cele=()
for korpus in fuzz/korpus/*/; do
  cel=$(basename "$korpus")
  cele+=("$cel")
  mkdir -p "$roboczy/$cel/korpus"
  cp "$korpus"* "$roboczy/$cel/korpus/"
  ( cd "$roboczy/$cel"
    kod=0
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      "$OLDPWD/$KATALOG/fuzz/$cel" -max_total_time="$SEKUNDY" -timeout=25 -rss_limit_mb=2048 \
      -artifact_prefix="$roboczy/$cel/" korpus >log 2>&1 || kod=$?
    echo "$kod" >kod ) &
done
wait

wynik=0
for cel in "${cele[@]}"; do
  d="$roboczy/$cel"
  if [ "$(cat "$d/kod")" = 0 ]; then
    echo "fuzz $cel: $(grep -o 'Done [0-9]* runs in [0-9]* second' "$d/log" | tail -1)s, no fault"
  else
    wynik=1
    zachowane="$KATALOG/znaleziska/$cel"
    mkdir -p "$zachowane"
    cp "$d/log" "$zachowane/log"
    find "$d" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'timeout-*' -o -name 'oom-*' -o -name 'leak-*' \) \
      -exec cp {} "$zachowane/" \;
    echo "fuzz $cel: FAULT (exit $(cat "$d/kod")); log and input in $zachowane"
    grep -m1 -E 'ERROR|property does not hold|SUMMARY' "$d/log" || true
  fi
done
exit "$wynik"
