#!/usr/bin/env bash
# The token-leak check. The whole test suite (the desktop test included) runs with a
# recognisable sentinel as the access token (METERLINE_LEAK_SENTINEL; tests take their
# token from testAccessToken() in tests/support/LeakCheck.h) and with temporary
# folders kept (METERLINE_KEEP_TEMP) in a folder this stage owns. Then it looks for
# the sentinel in everything the tests printed, every file they or the programs under
# test wrote (readings, settings, autostart entries, anything in the home and data
# folders, the notification service's log of every notification the app sent), core
# files, and the requests the test servers recorded. The sentinel may
# appear only in the login documents the tests placed (".credentials.json", as
# Claude Code keeps them) and in the Authorization header of recorded requests, and
# it must appear there at least once, or the check proved nothing.
#   BUILD_DIR=build scripts/stages/30-token-leak.sh
#       runs the suite so and checks; or, when scripts/test.sh's suite of this run
#       (METERLINE_RUN_ID) ran so already, checks what that run printed and wrote
#   scripts/stages/30-token-leak.sh --suite COMMAND...
#       runs COMMAND (scripts/test.sh: its ctest run) in the build folder so, its output
#       with the sentinel masked; the stage later checks it
# Time limit: 30 min
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${BUILD_DIR:-$(pwd)/build}
stage=${build}-leak

# A new stage folder with a new sentinel; the marker's time tells the files written
# from then on apart.
prepare() {
  rm -rf "$stage"
  mkdir -p "$stage"/{tmp,home,config,data,cache,state,runtime}
  chmod 700 "$stage/runtime"
  # Shaped like a real token; the random middle is what the search looks for, so a
  # token printed in part (a prefix cut off, a suffix elided) is found as well.
  local core
  core=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  echo "sk-ant-oat01-LeakSentinel${core}-AA" >"$stage/sentinel"
  echo "${METERLINE_RUN_ID:-}" >"$stage/run"
  touch "$marker"
  sleep 1 # so that -newer tells files written from now on apart
}

with_sentinel() { # command...: in the build folder, with the sentinel and the stage's folders
  (cd "$build" && env METERLINE_LEAK_SENTINEL="$sentinel" METERLINE_KEEP_TEMP=1 \
     TMPDIR="$stage/tmp" HOME="$stage/home" XDG_CONFIG_HOME="$stage/config" \
     XDG_DATA_HOME="$stage/data" XDG_CACHE_HOME="$stage/cache" XDG_STATE_HOME="$stage/state" \
     XDG_RUNTIME_DIR="$stage/runtime" "$@")
}

marker="$stage/started"
mode=run
if [ "${1:-}" = "--suite" ]; then
  shift
  mode=suite
elif [ -n "${METERLINE_RUN_ID:-}" ] && [ "$(cat "$stage/run" 2>/dev/null)" = "$METERLINE_RUN_ID" ]; then
  mode=check
fi
[ $mode = check ] || prepare
sentinel=$(cat "$stage/sentinel")
needle=${sentinel#sk-ant-oat01-}
needle=${needle%-AA}
ulimit -c unlimited 2>/dev/null || true

case $mode in
  suite)
    # Lines that hold the sentinel stay in the suite's own log (Testing/Temporary).
    status=0
    with_sentinel "$@" 2>&1 | sed -u "s/$needle/[the sentinel]/g" || status=$?
    echo "$status" >"$stage/status"
    exit "$status"
    ;;
  check)
    [ "$(cat "$stage/status" 2>/dev/null)" = 0 ] ||
      { echo "the suite's run under the sentinel in this run did not pass: nothing to check" >&2; exit 1; }
    # ctest keeps every test's whole output there, passed or failed.
    output="$build/Testing/Temporary/LastTest.log"
    [ "$output" -nt "$marker" ] ||
      { echo "the suite's output ($output) is not from its run under the sentinel" >&2; exit 1; }
    echo "-- checking the suite's run under the sentinel (its output in $output)"
    ;;
  run)
    output="$stage/ctest.log"
    echo "-- running the suite with the sentinel token (output in $output)"
    # The suite's verdict is the plain run's; here it serves to look for the token, so a
    # test that failed is run once more (both runs' output is searched), and said so below.
    status=0
    with_sentinel ctest -V -j"$(nproc)" --timeout 600 --repeat until-pass:2 >"$output" 2>&1 || status=$?
    failures() { # the failed checks, without lines that hold the sentinel
      grep -aE -A1 '^[0-9]+: (FAIL!|XPASS|QFATAL)' "$output" | grep -avF "$needle" | tail -n 24 || true
    }
    if [ "$status" -ne 0 ]; then
      # What failed, last, where a reader of only the end of the run sees it; lines that
      # hold the sentinel stay in the log.
      failures >&2
      grep -E '^[0-9]+% tests passed|\*\*\*Failed|\(Failed\)|Timeout' "$output" | tail -n 20 >&2 || true
      echo "the suite failed under the leak check (status $status); see $output" >&2
      exit 1
    fi
    if grep -aqE '^[0-9]+: (FAIL!|XPASS|QFATAL)' "$output"; then
      echo "-- note: these checks failed once here and passed when run again:"
      failures
    fi
    ;;
esac

leaks=()
checked=0
authorized=0

# Everything printed.
if grep -aqF "$needle" "$output"; then
  leaks+=("test output: $(grep -anF "$needle" "$output" | head -n 3 | cut -d: -f1 | tr '\n' ' ')(line numbers in $output)")
fi

# Every file written since the start: the stage's folders, the build folder (test
# logs, files tests left there), and the shared temporary folders in case something
# ignored TMPDIR.
while IFS= read -r -d '' file; do
  [ "$file" = "$output" ] && continue
  checked=$((checked + 1))
  grep -aqF "$needle" "$file" 2>/dev/null || continue
  case "$file" in
    */.credentials.json) continue ;; # the login the test placed
    *.http)
      # Recorded requests: the Authorization header carries the token, and only it.
      if grep -aiqE "^authorization: Bearer ${sentinel}"$'\r'"?$" "$file"; then
        authorized=$((authorized + 1))
      fi
      if grep -aviE '^authorization:' "$file" | grep -aqF "$needle"; then
        leaks+=("recorded request outside the Authorization header: $file")
      fi
      ;;
    *) leaks+=("file: $file") ;;
  esac
done < <(find "$stage" "$build" /tmp /var/tmp /dev/shm -xdev -type f -newer "$marker" -print0 2>/dev/null)

# Core files, wherever the kernel put them (a core dump holds the process's memory,
# token included).
pattern=$(cat /proc/sys/kernel/core_pattern 2>/dev/null || echo core)
while IFS= read -r -d '' file; do
  if grep -aqF "$needle" "$file" 2>/dev/null; then
    leaks+=("core file: $file")
  fi
done < <(find "$stage" "$build" -xdev -type f \( -name core -o -name 'core.[0-9]*' \) -print0 2>/dev/null)
case "$pattern" in
  \|*) echo "-- note: core dumps go to a program ($pattern), not scanned here" ;;
esac

# The notification service's logs (notifications.log, one line per Notify call with
# its texts and hints) were scanned above like every file; make sure there was a
# notification to scan, or the notifications went unchecked.
notified=0
while IFS= read -r -d '' file; do
  if grep -aq ' Notify ' "$file"; then
    notified=$((notified + 1))
  fi
done < <(find "$stage" -xdev -type f -name notifications.log -newer "$marker" -print0 2>/dev/null)

echo "-- scanned the output and $checked files written during the run ($notified notification logs)"
if [ ${#leaks[@]} -gt 0 ]; then
  echo "!! the sentinel token escaped:" >&2
  printf '   %s\n' "${leaks[@]}" >&2
  exit 1
fi
if [ "$authorized" -eq 0 ]; then
  echo "!! no recorded request carried the sentinel in its Authorization header: the tests" >&2
  echo "   did not use it, so this check proved nothing" >&2
  exit 1
fi
if [ "$notified" -eq 0 ]; then
  if [ "${CI:-}" = true ] || /usr/bin/python3 -c 'import dbusmock' 2>/dev/null; then
    echo "!! no notification service log recorded a notification: the notifications went unchecked" >&2
    exit 1
  fi
  echo "-- note: python3-dbusmock is not installed, so no notification was checked (scripts/setup.sh --tests installs it)"
fi
echo "-- the sentinel appeared only where it belongs ($authorized request logs carried it in Authorization)"
rm -rf "$stage"
