#!/bin/sh
# Runs one target of a VN_FUZZ build on a copy of its corpus, with the libFuzzer flags in
# fuzz/<target>/fuzz.options (one a line) and any given after the time:
#   fuzz/run_fuzzer.sh build/fuzz reply_scanner 180 -use_value_profile=1
# Findings land in build/fuzz/findings/<target>/; the work corpus in build/fuzz/work/<target>/.
set -eu
build=$1 target=$2 seconds=$3
shift 3
here=$(dirname "$0")
work=$build/work/$target findings=$build/findings/$target
mkdir -p "$work" "$findings"
cp -n "$here/corpus/$target/"* "$work/" 2>/dev/null || true
options=""
[ -f "$here/$target/fuzz.options" ] && options=$(cat "$here/$target/fuzz.options")
# A single input slower than 10 s is a finding: the parsers must stay linear.
# shellcheck disable=SC2086
exec "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
  -artifact_prefix="$findings/" $options "$@" "$work"
