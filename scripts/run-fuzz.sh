#!/usr/bin/env bash
# Runs every libFuzzer target of a fuzz build for a bounded time each, from a
# seed corpus of the test fixtures, and fails when a target finds a crash.
set -euo pipefail
build=${1:-build/fuzz}
seconds=${2:-60}
here=$(cd "$(dirname "$0")/.." && pwd)
work="$build/fuzz-work"
mkdir -p "$work"
"$here/scripts/make-library-seeds.sh" "$work/library-seeds"

status=0
for target in "$build"/fuzz/*_fuzzer; do
  [ -x "$target" ] || continue
  name=$(basename "$target" _fuzzer)
  corpus="$work/corpus-$name"
  mkdir -p "$corpus" "$work/artifacts-$name"
  seeds=()
  [ -d "$here/fuzz/seeds/$name" ] && seeds+=("$here/fuzz/seeds/$name")
  [ -d "$work/library-seeds/$name" ] && seeds+=("$work/library-seeds/$name")
  if [ "$name" = content ]; then
    seeds+=("$here/tests/fixtures")
  fi
  echo "== $name: ${seconds}s"
  if ! "$target" "$corpus" "${seeds[@]}" \
      -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len=1048576 \
      -artifact_prefix="$work/artifacts-$name/" -print_final_stats=1 2>"$work/$name.log"; then
    echo "!! $name found a problem; see $work/$name.log and $work/artifacts-$name/"
    status=1
  fi
  grep -E 'stat::number_of_executed_units|stat::average_exec_per_sec|stat::peak_rss_mb' "$work/$name.log" || true
done
exit $status
