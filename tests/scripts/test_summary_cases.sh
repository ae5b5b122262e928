#!/usr/bin/env bash
# The suite's closing line against CTest logs of runs that failed in each way a run can fail:
# each case is a log, the reports of the executables that ran whole, CTest's status, and the
# lines the summary must print. The summary must name each failed entry with its reason and
# never say 0 failed for a failing run.
set -uo pipefail
summary="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0

# check NAME STATUS EXPECTED_EXIT EXPECTED_LINES... (the log is $work/NAME.log, the reports
# in $work/NAME/)
check() {
  local name="$1" status="$2" want_exit="$3"
  shift 3
  mkdir -p "$work/$name"
  local out rc
  out="$("$summary" "$work/$name.log" "$work/$name" "$status")"
  rc=$?
  if [ "$rc" -ne "$want_exit" ]; then
    echo "$name: exit $rc, expected $want_exit"; failures=$((failures + 1))
  fi
  local line
  for line in "$@"; do
    if ! grep -qxF -- "$line" <<<"$out"; then
      printf '%s: no line "%s" in:\n%s\n' "$name" "$line" "$out"; failures=$((failures + 1))
    fi
  done
}

# A failed assertion with a message: the entry's line carries the place and the message, and
# the steps that needed it count as failed.
cat > "$work/assertion.log" <<'LOG'
  1/3 Test  #2: Alpha.Works ......................   Passed    0.10 sec
  2/3 Test  #7: Walk3.Dealer .....................***Failed   45.56 sec
[ RUN      ] Walk3.Dealer
/clone/tests/walk_test.cpp:823: Failure
Value of: game.HoldUntil("Down", "the cursor", done)
  Actual: false
Expected: true
waited for 'Map cursor on spot 0x1' with Down held in the map:
[INFO] a line of the log
  3/3 Test  #8: Walk4.Mission ....................***Not Run   0.00 sec

The following tests FAILED:
	  7 - Walk3.Dealer (Failed)
	  8 - Walk4.Mission (Not Run)
Errors while running CTest
LOG
check assertion 8 1 \
  "failed: Walk3.Dealer (Failed): walk_test.cpp:823: waited for 'Map cursor on spot 0x1' with Down held in the map:" \
  "failed: Walk4.Mission (Not Run)" "gtest: 1 passed, 2 failed"

# An equality without a message, then a sanitizer's report at exit of an executable whose
# report shows every test passed: both count, the report's tests as passed but one.
cat > "$work/sanitizer.log" <<'LOG'
  1/2 Test  #3: Eq.Case ..........................***Failed    1.00 sec
/a/b.cpp:10: Failure
Expected equality of these values:
  a
    Which is: 1
  0
  2/2 Test  #4: test_core ........................***Failed    2.00 sec
==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1
LOG
mkdir -p "$work/sanitizer"
echo '<testsuites tests="5" failures="0" errors="0"><testsuite skipped="0">' > "$work/sanitizer/test_core.xml"
check sanitizer 8 1 \
  "failed: Eq.Case (Failed): b.cpp:10: Expected equality of these values: a Which is: 1 0" \
  "failed: test_core (Failed): ==12==ERROR: AddressSanitizer: heap-use-after-free on address 0x1" \
  "gtest: 4 passed, 2 failed"

# A run that failed and named nothing still fails; a clean run passes.
printf '  1/1 Test  #1: A.B ...   Passed    0.1 sec\n' > "$work/unnamed.log"
check unnamed 8 1 "gtest: 1 passed, 1 failed"
cp "$work/unnamed.log" "$work/clean.log"
check clean 0 0 "gtest: 1 passed, 0 failed"

[ "$failures" -eq 0 ] && echo "every case passed"
[ "$failures" -eq 0 ]
