#!/usr/bin/env bash
# Builds the fuzz targets (preset linux-fuzz) and runs each in turn for the
# given seconds (default 600), starting from its seed corpus in fuzz/corpus/
# and with its dictionary from fuzz/dict/. Every seed, the regression inputs
# included, runs first; then libFuzzer mutates.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 20 zip_fuzz
#
# New inputs go to build/linux-fuzz/corpus/<target>/ (kept between runs, never
# into the repository); a finding is written to build/linux-fuzz/findings/ and
# fails the run. Ends with one line per target and exits 1 when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-600}
shift || true
all=(package_fuzz zip_fuzz records_fuzz progress_fuzz encoding_fuzz pathrules_fuzz installguard_fuzz
     version_fuzz timestamp_fuzz)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all[@]}")

if ! { cmake --preset linux-fuzz >build/linux-fuzz-configure.log 2>&1 || { mkdir -p build && cmake --preset linux-fuzz >build/linux-fuzz-configure.log 2>&1; }; }; then
  cat build/linux-fuzz-configure.log
  echo "fuzz: configure failed"
  exit 1
fi
cmake --build --preset linux-fuzz || { echo "fuzz: build failed"; exit 1; }

out=build/linux-fuzz
mkdir -p "$out/findings" "$out/logs"
symbolizer=$(command -v llvm-symbolizer-19 || command -v llvm-symbolizer || true)
[ -z "$symbolizer" ] || export ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$symbolizer}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

declare -a lines=()
status=0
for t in "${targets[@]}"; do
  seeds=fuzz/corpus/$t
  work=$out/corpus/$t
  log=$out/logs/$t.log
  mkdir -p "$work"
  args=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1
        -artifact_prefix="$out/findings/$t-")
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="fuzz/dict/$t.dict")
  dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  echo "== fuzz: $t for ${seconds}s"
  "$out/bin/$t" "${args[@]}" "${dirs[@]}" >"$log" 2>&1
  rc=$?
  runs=$(grep -a -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)
  cov=$(grep -a -E '^#[0-9]+' "$log" | grep -a -o 'cov: [0-9]*' | tail -1)
  ft=$(grep -a -E '^#[0-9]+' "$log" | grep -a -o 'ft: [0-9]*' | tail -1)
  if [ $rc -eq 0 ]; then
    lines+=("$(printf '%-18s ok      %9s runs, %s, %s' "$t" "${runs:-?}" "${cov:-cov: ?}" "${ft:-ft: ?}")")
  else
    status=1
    # What was found, as libFuzzer and the sanitizers report it.
    grep -a -E -A12 'fuzz check failed|ERROR: (AddressSanitizer|libFuzzer|LeakSanitizer)|runtime error' "$log" | head -40
    art=$(grep -a -o "$out/findings/$t-[a-z]*-[0-9a-f]*" "$log" | tail -1)
    lines+=("$(printf '%-18s FAILED  %9s runs (log %s; input %s)' "$t" "${runs:-?}" "$log" "${art:-none}")")
  fi
done

echo
echo "== fuzz summary (${seconds}s each)"
printf '%s\n' "${lines[@]}"
exit $status
