#!/usr/bin/env bash
# Builds the fuzz targets (preset linux-fuzz) and runs each in turn, starting
# from its committed corpus in fuzz/corpus/<target>/ (the seeds and every
# earlier finding, kept as a regression input) and its dictionary from
# fuzz/dict/. Every committed input runs first; then libFuzzer mutates.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]     e.g. scripts/fuzz.sh 600 zip_fuzz
#       Exploring: fresh random seeds for SECONDS each (default 600). New
#       inputs go to build/linux-fuzz/corpus/<target>/ (kept between runs,
#       never into the repository).
#   scripts/fuzz.sh --check [TARGET...]
#       What ./test runs: the committed corpus, then a fixed number of
#       mutations from a fixed seed (about 12 s each on this machine kind)
#       from the committed corpus alone, so the same tree always gives the
#       same result. Nothing is kept.
#
# A finding is written to build/linux-fuzz/findings/ and fails the run: put it
# into fuzz/corpus/<target>/ with its fix. Ends with one line per target and
# exits 1 when any failed.
set -uo pipefail
cd "$(dirname "$0")/.."

check=0
if [ "${1:-}" = --check ]; then
  check=1
  shift
else
  seconds=${1:-600}
  shift || true
fi
all=(package_fuzz zip_fuzz records_fuzz progress_fuzz encoding_fuzz pathrules_fuzz installguard_fuzz
     version_fuzz timestamp_fuzz)
# --check: runs per target, about 12 s of each on a 2-core machine.
declare -A check_runs=(
  [package_fuzz]=55000 [zip_fuzz]=450000 [records_fuzz]=25000 [progress_fuzz]=100000
  [encoding_fuzz]=900000 [pathrules_fuzz]=180000 [installguard_fuzz]=13000
  [version_fuzz]=270000 [timestamp_fuzz]=2000000
)
check_seed=20261218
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
  log=$out/logs/$t.log
  args=(-timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -artifact_prefix="$out/findings/$t-")
  [ -f "fuzz/dict/$t.dict" ] && args+=(-dict="fuzz/dict/$t.dict")
  if [ "$check" = 1 ]; then
    # A new empty folder for what the mutations find, so nothing of an
    # earlier run takes part; the corpus in a fixed order.
    work=$(mktemp -d)
    runs=${check_runs[$t]:-}
    [ -n "$runs" ] || { echo "fuzz: no number of runs for $t"; exit 1; }
    args+=(-seed="$check_seed" -runs="$runs" -shuffle=0)
    echo "== fuzz: $t, its corpus, then $runs runs from seed $check_seed"
  else
    work=$out/corpus/$t
    mkdir -p "$work"
    args+=(-max_total_time="$seconds")
    echo "== fuzz: $t for ${seconds}s"
  fi
  dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  "$out/bin/$t" "${args[@]}" "${dirs[@]}" >"$log" 2>&1
  rc=$?
  [ "$check" = 0 ] || rm -rf "$work"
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
if [ "$check" = 1 ]; then echo "== fuzz summary (corpus, then fixed runs from seed $check_seed)"; else echo "== fuzz summary (${seconds}s each)"; fi
printf '%s\n' "${lines[@]}"
exit $status
