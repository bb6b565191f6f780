#!/usr/bin/env bash
# Runs every fuzz harness of a fuzz build over its seed corpus (fuzz/seeds.sh):
#   fuzz/run.sh BUILD_DIR seconds N   each harness for N seconds; the corpus it
#                                     grows is kept in BUILD_DIR/fuzz-corpus
#   fuzz/run.sh BUILD_DIR runs N      each harness for N inputs from its seeds
# An input that makes a harness fail is kept in BUILD_DIR/fuzz-findings and
# ends the script with a failure.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "$1" && pwd)"
mode="$2"
count="$3"

"$here/seeds.sh" "$build/fuzz-seeds"
mkdir -p "$build/fuzz-findings"
for harness in free_format parameter_file round_one; do
  corpus="$build/fuzz-corpus/$harness"
  case "$mode" in
    seconds) limit="-max_total_time=$count" ;;
    runs) limit="-runs=$count -seed=1"; rm -rf "$corpus" ;;
    *) echo "usage: $0 BUILD_DIR seconds|runs N" >&2; exit 2 ;;
  esac
  mkdir -p "$corpus"
  dict=""
  [ "$harness" != free_format ] && dict="-dict=$here/model.dict"
  log="$build/fuzz-findings/$harness.log"
  echo "fuzzing $harness ($mode $count)"
  # The harnesses work in a directory of their own: every path is absolute.
  # shellcheck disable=SC2086
  if ! UBSAN_OPTIONS=print_stacktrace=1 "$build/fuzz/fuzz_$harness" $limit $dict -timeout=60 \
      -print_final_stats=1 -artifact_prefix="$build/fuzz-findings/$harness-" \
      "$corpus" "$build/fuzz-seeds/$harness" > "$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$harness found a fault: the input is in $build/fuzz-findings, the log in $log"
    exit 1
  fi
  grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$log"
done
