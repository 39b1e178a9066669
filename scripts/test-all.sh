#!/usr/bin/env bash
# Runs every test of both builds on a fresh Debian 12 machine (as root):
# installs what is missing, builds the native module (plain; clang with
# ASan+UBSan and the thread-safety analysis; TSan) and the Windows modules, and
# runs all tests, the Windows ones under wine.
#
#   scripts/test-all.sh [--quick]
#     --quick: the native build and the Windows build with their fast tests
#
# Which Windows build runs its tests is decided by trying (scripts/winenv.sh):
# where 32-bit programs run, the i686 build (the product) under wine32; where
# they cannot, the x86_64 build under wine64, and the i686 build is then built
# and checked statically. LUMORA_WIN_ARCH=i686|x86_64 forces the choice.
#
# The long end-to-end runs (label long: ten minutes of liveness, four of images
# blocked, side by side) start in the background as soon as the module and the
# stand-in host of their build are built (the Windows one first) and run beside
# the other stages; the run ends with a table of
# every stage: its time, what it ran, and every case that was skipped or ran
# reduced on this machine, by name and reason (scripts/test-report.py). The
# table is also written to build/test-logs/stage-table.txt.
#
# The liveness simulation runs on a seed that changes with every run
# (LUMORA_SIM_SEED; set it to replay a run): the table prints it.
set -uo pipefail
ROOT="$(cd "$(dirname "$0")/.." && pwd)"
cd "$ROOT"
QUICK=0; [ "${1:-}" = "--quick" ] && QUICK=1
# A fresh clone reuses the objects of earlier builds of the same sources.
export CCACHE_NOHASHDIR=true CCACHE_BASEDIR="$ROOT"
JOBS=${LUMORA_TEST_JOBS:-3}
LOGS="$ROOT/build/test-logs"

START=$(date +%s)
# A new seed each run, so CI walks through the simulation's seeds over time.
export LUMORA_SIM_SEED="${LUMORA_SIM_SEED:-$(( ($(date +%s%N) / 1000) % 1000000 + 1 ))}"
declare -a ROWS=()
declare -a FINDINGS=()
failed=()
declare -A LONG_PIDS=() BG_DIRS=()
cleanup() {
  for p in "${LONG_PIDS[@]}"; do kill -- -"$p" 2>/dev/null || kill "$p" 2>/dev/null || true; done
  for b in "${WIN_BUILDS[@]:-}"; do
    [ -n "$b" ] && [ -d "$b/wineprefix" ] && WINEPREFIX="$b/wineprefix" "${LUMORA_WINESERVER:-/bin/false}" -k 2>/dev/null || true
  done
}
trap cleanup EXIT
trap 'exit 130' INT TERM

stage() { echo; echo "==== $1 ($(date +%T))"; }
# row NAME SECONDS RESULT: one line of the closing table.
row() { ROWS+=("$(printf '%-44s %6s  %s' "$1" "$(printf '%d:%02d' $(($2 / 60)) $(($2 % 60)))" "$3")"); }
# What a CTest log says it ran.
ctest_result() {
  local line
  line=$(grep -E '^[0-9]+% tests passed' "$1" | tail -1)
  if [ -z "$line" ]; then grep -q "No tests were found" "$1" && echo "no tests" || echo "did not finish"; return; fi
  sed -E 's/^[0-9]+% tests passed, ([0-9]+) tests? failed out of ([0-9]+)/\2 tests, \1 failed/' <<<"$line"
}
# timed NAME CMD...: runs a step, records its row; a failure is remembered.
timed() {
  local name=$1 t0 rc; shift
  stage "$name"
  t0=$(date +%s)
  "$@"
  rc=$?
  row "$name" $(($(date +%s) - t0)) "$([ $rc = 0 ] && echo ok || echo "FAILED (rc $rc)")"
  [ $rc = 0 ] || failed+=("$name")
  return $rc
}
# Builds give way to the tests that run beside them (in the background, under
# wine, with deadlines of their own).
build() {  # preset
  cmake --preset "$1" >/dev/null && nice -n 10 cmake --build --preset "$1"
}
build_module() {  # preset: the module alone (what its static checks look at)
  cmake --preset "$1" >/dev/null && nice -n 10 cmake --build --preset "$1" --target lumora
}
# The TSan build: only the programs its stage runs.
build_tsan() {
  local targets
  cmake --preset native-tsan >/dev/null || return
  targets=$(ctest --test-dir build/native-tsan -N -L fast -LE "host|crash|sim" | sed -nE 's/^ *Test +#[0-9]+: (.*)$/\1/p')
  [ -n "$targets" ] || { echo "no TSan programs found" >&2; return 1; }
  # shellcheck disable=SC2086 # one target a word
  nice -n 10 cmake --build --preset native-tsan --target $targets
}
# The cases a CTest run skipped or ran reduced (from its full log, which the
# next CTest run in that folder overwrites): kept for the closing table, and
# counted for the stage's row.
# Sets FOUND to the stage's counts (no subshell: FINDINGS must keep its lines).
note_findings() {  # STAGE BUILD-DIR
  local kind entry case why skips=0 reduced=0
  while IFS=$'\t' read -r kind entry case why; do
    [ -n "$kind" ] || continue
    FINDINGS+=("$(printf '%-8s %s: %s (%s): %s' "$kind" "$1" "$case" "$entry" "$why")")
    if [ "$kind" = skip ]; then skips=$((skips + 1)); else reduced=$((reduced + 1)); fi
  done < <(python3 scripts/test-report.py "$2" --tsv 2>/dev/null)
  FOUND="${skips} skipped, ${reduced} reduced"
}
# tests NAME BUILD-DIR CTEST-ARGS...: a CTest run with its own log and row.
tests() {
  local name=$1 dir=$2 t0 rc log; shift 2
  log="$LOGS/$name.log"
  stage "$name"
  t0=$(date +%s)
  ctest --test-dir "$dir" -j"$JOBS" --output-on-failure --no-tests=error "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  note_findings "$name" "$dir"
  row "$name" $(($(date +%s) - t0)) "$(ctest_result "$log"), $FOUND"
  [ $rc = 0 ] || failed+=("$name")
}
# bg_start NAME BUILD-DIR CTEST-ARGS...: a CTest run in the background, with
# its own log; bg_wait collects it. Each has a CTest folder of its own that
# names the build's tests: CTest keeps its full log (what the skip list is
# read from) in the folder it runs in, and another stage of the same build,
# running at the same time, would write over it.
bg_start() {
  local name=$1 log="$LOGS/$1.log" dir sub; shift
  dir="$(cd "$1" && pwd)"; shift
  sub="$dir/stage-${name//[^A-Za-z0-9]/_}"
  stage "$name: started in the background (log: $log)"
  mkdir -p "$sub"
  echo "subdirs(\"$dir\")" >"$sub/CTestTestfile.cmake"
  ( set -m; t0=$(date +%s)
    ctest --test-dir "$sub" --no-tests=error "$@" >"$log" 2>&1
    echo "$? $(($(date +%s) - t0))" >"$log.rc" ) &
  LONG_PIDS["$name"]=$!
  BG_DIRS["$name"]=$sub
}
bg_wait() {  # NAME: waits for the background run of that name, if one was started
  local log="$LOGS/$1.log" rc secs
  [ -n "${LONG_PIDS[$1]:-}" ] || return 0
  stage "$1: waiting for the background run"
  wait "${LONG_PIDS[$1]}" 2>/dev/null; unset "LONG_PIDS[$1]"
  cat "$log"
  read -r rc secs <"$log.rc" 2>/dev/null || { rc=1; secs=0; }
  note_findings "$1" "${BG_DIRS[$1]}"
  row "$1 (in the background)" "$secs" "$(ctest_result "$log"), $FOUND"
  [ "$rc" = 0 ] || failed+=("$1")
}
# The long runs of a build (-V: they print their figures, kept in the log;
# two at a time: they mostly wait).
long_start() { bg_start "$1" "$2" -V -j2 -L long; }

mkdir -p "$LOGS"
timed "bootstrap" bash scripts/bootstrap.sh || { echo "FAILED: bootstrap (see above)"; exit 1; }
. scripts/winenv.sh
WIN_BUILDS=("$LUMORA_WIN_BUILD")
if [ "$LUMORA_WIN_ARCH" = i686 ]; then
  echo "Windows tests: i686 build (the product) under wine32 ($LUMORA_WINE)"
else
  echo "Windows tests: x86_64 build under wine64 ($LUMORA_WINE): 32-bit programs do not run here (or LUMORA_WIN_ARCH forced it); the i686 product is built and checked statically"
fi

timed "format" bash scripts/check-format.sh
timed "stand-in service tests" python3 -m unittest discover -s tools -p 'test_*.py'

# The long runs need only the module and the stand-in host of their build:
# those are built first and the runs start at once, the Windows one first;
# the rest of each build follows beside them.
long_prep() {  # preset: configure and build the module and the host
  cmake --preset "$1" >/dev/null && nice -n 10 cmake --build --preset "$1" --target lumora vdthost
}
win_prefix() {
  bash scripts/wineprefix.sh "$LUMORA_WIN_BUILD/wineprefix"
  # Wine's server and its own processes (services, device drivers, desktop)
  # inherit the output of the program that started them and outlive it: start
  # them now with their output going nowhere, so none holds a test's pipe.
  WINEPREFIX="$LUMORA_WIN_BUILD/wineprefix" "$LUMORA_WINESERVER" -p </dev/null >/dev/null 2>&1 || true
  WINEPREFIX="$LUMORA_WIN_BUILD/wineprefix" "$LUMORA_WINE" cmd /c exit </dev/null >/dev/null 2>&1 || true
}
if [ $QUICK = 0 ]; then
  timed "win $LUMORA_WIN_ARCH: module and host" long_prep "$LUMORA_WIN_PRESET" && win_prefix &&
    long_start "win $LUMORA_WIN_ARCH: long runs" "$LUMORA_WIN_BUILD"
  timed "native: module and host" long_prep native && long_start "native: long runs" build/native
fi
timed "win $LUMORA_WIN_ARCH: build" build "$LUMORA_WIN_PRESET" && { [ $QUICK = 0 ] || win_prefix; WIN_BUILT=1; }
# The Windows tests mostly wait (for wine's windows, for the stand-in
# service): in a full run they go on in the background while the native
# builds use the processors.
if [ -n "${WIN_BUILT:-}" ] && [ $QUICK = 0 ]; then
  bg_start "win $LUMORA_WIN_ARCH: tests" "$LUMORA_WIN_BUILD" -j"$JOBS" --output-on-failure -L fast
fi
timed "native: build" build native && tests "native: tests" build/native -L fast
[ -n "${WIN_BUILT:-}" ] && [ $QUICK = 1 ] && tests "win $LUMORA_WIN_ARCH: tests" "$LUMORA_WIN_BUILD" -L fast

# The product is built on every machine; where wine32 cannot run it, the
# module alone is built and checked without running it.
if [ "$LUMORA_WIN_ARCH" != i686 ]; then
  timed "win i686 (product): build" build_module win &&
    tests "win i686 (product): static checks" build/win -L static
fi

if [ $QUICK = 0 ]; then
  # One clang build carries ASan, UBSan, the thread-safety analysis (warnings
  # are errors) and the fuzz targets; the long runs' paths run under ASan in
  # the engine tests and e2e_engine.
  # The simulation's months run in the plain build; under ASan (five
  # minutes for the months) three days of each scenario take the same paths.
  export LUMORA_SIM_DAYS=3
  timed "native clang ASan+UBSan: build" build native-asan && tests "native clang ASan+UBSan: tests" build/native-asan -L fast
  unset LUMORA_SIM_DAYS
  # Races show in the threaded in-process programs; the runs through the
  # stand-in host and the crash children add nothing there but time, and the
  # simulation drives the engine on one thread (its month under TSan took
  # over ten minutes and could find no race). Only the programs it runs are
  # built.
  timed "native TSan: build" build_tsan &&
    tests "native TSan: tests" build/native-tsan -L fast -LE "host|crash|sim"
  export LUMORA_FUZZ_BUILD="${LUMORA_FUZZ_BUILD:-$ROOT/build/native-asan}"
  timed "fuzzers (${LUMORA_FUZZ_SECONDS:-15} s each)" bash scripts/fuzz.sh "${LUMORA_FUZZ_SECONDS:-15}"
  bg_wait "win $LUMORA_WIN_ARCH: tests"
  bg_wait "native: long runs"
  bg_wait "win $LUMORA_WIN_ARCH: long runs"
fi

total=$(($(date +%s) - START))
nskip=0; nred=0
for f in "${FINDINGS[@]}"; do case "$f" in skip*) nskip=$((nskip + 1)) ;; *) nred=$((nred + 1)) ;; esac; done
if ((${#failed[@]})); then
  verdict="FAILED: ${failed[*]}"
elif [ "$LUMORA_WIN_ARCH" != i686 ]; then
  verdict="passed — the i686 module was not run on this machine (its tests ran on the x86_64 build under wine64; the i686 module was built and checked statically)"
else
  verdict="ALL TESTS PASSED"
fi
((nskip + nred)) && verdict+=" ($nskip cases skipped, $nred ran reduced: listed above)"
{
  echo
  echo "==== summary: $(date -u '+%F %H:%M') UTC on $(nproc) cores, commit $(git rev-parse --short HEAD 2>/dev/null || echo '?'), Windows tests: $LUMORA_WIN_ARCH under $(basename "$LUMORA_WINE")"
  printf '%-44s %6s  %s\n' "stage" "time" "result"
  printf '%s\n' "${ROWS[@]}"
  printf '%-44s %6s\n' "whole command$([ $QUICK = 1 ] && echo ' (--quick)')" "$(printf '%d:%02d' $((total / 60)) $((total % 60)))"
  echo "simulation seed: $LUMORA_SIM_SEED (replay: LUMORA_SIM_SEED=$LUMORA_SIM_SEED build/native/liveness_sim)"
  if ((${#FINDINGS[@]})); then
    echo "not run in full on this machine ($nskip skipped, $nred reduced):"
    printf '  %s\n' "${FINDINGS[@]}"
  else
    echo "not run in full on this machine: none"
  fi
  echo "$verdict"
} | tee "$LOGS/stage-table.txt"
((${#failed[@]})) && exit 1
exit 0
