# shellcheck shell=bash
# Named steps with time limits, and a closing table of their times (sourced by
# scripts/test.sh). A step that runs over its limit is stopped and fails by its name, so a
# slow run ends saying where its time went instead of at an outer limit that names nothing.
#   step NAME LIMIT COMMAND...             runs COMMAND (an executable, not a function)
#                                          with LIMIT seconds to finish; prints the name,
#                                          then the time it took; returns its status
#                                          (124: out of time)
#   step_tee FILE NAME LIMIT COMMAND...    the same, its output also written to FILE
#   step_background NAME LIMIT COMMAND...  starts COMMAND beside the steps that follow, its
#                                          output in $STEPS_LOG_DIR/NAME.log (a new
#                                          temporary folder when not set)
#   step_await NAME                        waits for a background step, prints the end of
#                                          its log and fails by its name if it failed
#   steps_end                              stops what still runs, prints the table
# STEPS_DEADLINE (seconds since the epoch), when set: no step runs past it, whatever its own
# limit, and a step that finds no time left fails by its name.

steps_order=()
declare -A steps_limit=() steps_took=() steps_result=() steps_pid=() steps_started=() steps_waited=()
steps_current=""

_steps_now() { date +%s; }

# The seconds a step may take: its own limit, or what is left before the deadline if less.
_steps_allowed() { # limit
  local limit=$1 left
  if [ -n "${STEPS_DEADLINE:-}" ]; then
    left=$((STEPS_DEADLINE - $(_steps_now)))
    [ "$left" -lt "$limit" ] && limit=$left
  fi
  echo "$limit"
}

_steps_register() { # name limit
  steps_order+=("$1")
  steps_limit[$1]=$2
  steps_started[$1]=$(_steps_now)
}

_steps_elapsed() { # name
  echo $(($(_steps_now) - ${steps_started[$1]}))
}

_steps_verdict() { # name status allowed: records and prints how the step ended
  local name=$1 status=$2 allowed=$3 limit=${steps_limit[$1]}
  steps_took[$name]=$(_steps_elapsed "$name")
  if [ "$status" -eq 0 ]; then
    steps_result[$name]=ok
  elif [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    if [ "$allowed" -lt "$limit" ]; then
      steps_result[$name]="stopped: the run's time ran out"
      echo "!! $name: stopped after ${steps_took[$name]} s: the run's overall time ran out" >&2
    else
      steps_result[$name]="stopped: over its limit"
      echo "!! $name: stopped after ${steps_took[$name]} s: over its limit of ${limit} s" >&2
    fi
  else
    steps_result[$name]="failed ($status)"
    echo "!! $name: failed (status $status)" >&2
  fi
}

step() { # name limit command...
  local name=$1 limit=$2 allowed status=0
  shift 2
  _steps_register "$name" "$limit"
  allowed=$(_steps_allowed "$limit")
  echo "== $name"
  if [ "$allowed" -le 0 ]; then
    steps_took[$name]=0
    steps_result[$name]="not started: the run's time ran out"
    echo "!! $name: not started: the run's overall time ran out" >&2
    return 124
  fi
  # timeout stops the command's whole process group. In the background and waited for,
  # so that this shell's traps run on an interrupt.
  timeout --kill-after=20 "$allowed" "$@" &
  steps_current=$!
  wait "$steps_current" || status=$?
  steps_current=""
  _steps_verdict "$name" "$status" "$allowed"
  echo "-- $name: ${steps_took[$name]} s"
  return "$status"
}

step_tee() { # file name limit command...
  local file=$1
  shift
  # The command's status, not tee's (pipefail); both in the group that the limit stops.
  step "$1" "$2" bash -o pipefail -c 'file=$1; shift; "$@" 2>&1 | tee "$file"' _ "$file" "${@:3}"
}

step_background() { # name limit command...
  local name=$1 limit=$2
  shift 2
  _steps_register "$name" "$limit"
  steps_result[$name]=running
  [ -n "${STEPS_LOG_DIR:-}" ] || STEPS_LOG_DIR=$(mktemp -d)
  mkdir -p "$STEPS_LOG_DIR"
  echo "== $name: in the background (log: $STEPS_LOG_DIR/$name.log)"
  timeout --kill-after=20 "$(_steps_allowed "$limit")" "$@" >"$STEPS_LOG_DIR/$name.log" 2>&1 </dev/null &
  steps_pid[$name]=$!
}

step_await() { # name
  local name=$1 status=0 waiting
  [ -n "${steps_pid[$name]:-}" ] || { echo "!! $name: was not started" >&2; return 1; }
  waiting=$(_steps_now)
  echo "== $name: waiting for it"
  wait "${steps_pid[$name]}" || status=$?
  steps_pid[$name]=""
  steps_waited[$name]=$(($(_steps_now) - waiting))
  sed 's/^/   /' "$STEPS_LOG_DIR/$name.log" | tail -n 4
  _steps_verdict "$name" "$status" "${steps_limit[$name]}"
  echo "-- $name: ${steps_took[$name]} s in the background, ${steps_waited[$name]} s of it waited for"
  if [ "$status" -ne 0 ]; then
    echo "   the end of its log ($STEPS_LOG_DIR/$name.log):" >&2
    tail -n 40 "$STEPS_LOG_DIR/$name.log" >&2
  fi
  return "$status"
}

# Stops the step and the background steps that still run (timeout passes the signal on to
# their process groups) and prints every step's time.
steps_end() {
  local name pid note
  if [ -n "$steps_current" ]; then
    kill -TERM "$steps_current" 2>/dev/null || true
    wait "$steps_current" 2>/dev/null || true
  fi
  for name in "${!steps_pid[@]}"; do
    pid=${steps_pid[$name]}
    [ -n "$pid" ] || continue
    kill -TERM "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    steps_pid[$name]=""
    steps_took[$name]=$(_steps_elapsed "$name")
    steps_result[$name]="stopped: the run ended first"
  done
  [ ${#steps_order[@]} -gt 0 ] || return 0
  echo
  echo "== times (seconds)"
  printf '   %-28s %6s %6s  %s\n' step limit took result
  for name in "${steps_order[@]}"; do
    note=${steps_result[$name]:-stopped}
    [ -n "${steps_waited[$name]:-}" ] && note="$note; in the background, ${steps_waited[$name]} s waited for"
    printf '   %-28s %6s %6s  %s\n' "$name" "${steps_limit[$name]}" "${steps_took[$name]:-$(_steps_elapsed "$name")}" "$note"
  done
}
