#!/usr/bin/env bash
# Crash safety of the unattended run: starts "Ravenhold.exe /Silent skipvorn" on a demo machine and
# kills it (with every program it started) by SIGKILL at a random moment of the run, KILLS times.
# After each kill it checks that the hive parses and still holds the saved options, that the log of
# the killed run is readable up to the kill, and that the next run completes.
#
#   scripts/kill-test.sh [KILLS] [BUILD_DIR]      (defaults: 100 kills, ./build, already built)
#
# Exit code 0 when every kill was survived, 1 otherwise, 2 when it could not start.
set -uo pipefail

kills=${1:-100}
build=$(cd "${2:-build}" 2>/dev/null && pwd) || { echo "kill-test: no build folder ${2:-build}" >&2; exit 2; }
provision=$build/tools/provision-machine
[ -x "$provision" ] || { echo "kill-test: $provision is not built" >&2; exit 2; }

work=$(mktemp -d)
cleanup() { chmod -R u+w "$work" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

machine=$work/machine
"$provision" "$machine" >/dev/null || { echo "kill-test: provisioning failed" >&2; exit 2; }
export RAVENHOLD_MACHINE=$machine
folder="$machine/drive_c/Program Files/Tarnwick/Ravenhold"
program=$folder/Ravenhold.exe
regedit=$folder/regedit
logs=$machine/drive_d/KovraBackup/logs
settings='HKEY_LOCAL_MACHINE\SOFTWARE\Tarnwick\DisasterRecovery\Settings'

# The saved options as the registry editor exports them; C:\ is drive_c of the machine.
export_settings() { # name of the file on drive C
  rm -f "$machine/drive_c/$1"
  "$regedit" /e "C:\\$1" "$settings" >/dev/null 2>&1
}

newest_log() { ls -t "$logs"/*.TXT 2>/dev/null | head -n 1; }

# One complete run: 0 when it ended with exit code 0 or 1 and its log shows the end of the run.
complete_run() {
  timeout 300 "$program" /Silent skipvorn >/dev/null 2>&1
  local rc=$?
  [ "$rc" -le 1 ] || { echo "exit code $rc"; return 1; }
  local log
  log=$(newest_log)
  grep -q 'Finished disaster reocovery backup at: ' "$log" 2>/dev/null || { echo "no end in the log"; return 1; }
}

start=$(date +%s%N)
why=$(complete_run) || { echo "kill-test: the first run failed: $why" >&2; exit 2; }
run_ms=$(( ($(date +%s%N) - start) / 1000000 ))
export_settings settings-saved.reg || { echo "kill-test: the saved options cannot be exported" >&2; exit 2; }
echo "kill-test: a whole run takes ${run_ms} ms; killing $kills runs at random moments within it"

survived=0
finished_first=0
for ((i = 1; i <= kills; ++i)); do
  before=$(newest_log)
  setsid "$program" /Silent skipvorn >/dev/null 2>&1 &
  pid=$!
  # Within the first nine tenths of a run, so that nearly every kill lands inside one.
  delay=$(( RANDOM * run_ms * 9 / 10 / 32768 ))
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  # The run and everything it started die at once, as in a power cut.
  kill -KILL -- "-$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null
  rc=$?
  [ "$rc" -eq 137 ] || finished_first=$((finished_first + 1))

  problems=()
  if ! export_settings settings-after.reg; then
    problems+=("the hive does not parse")
  elif ! cmp -s "$machine/drive_c/settings-saved.reg" "$machine/drive_c/settings-after.reg"; then
    problems+=("the saved options changed")
  fi
  log=$(newest_log)
  if [ -n "$log" ] && [ "$log" != "$before" ] && [ -s "$log" ]; then
    # Readable up to the kill: the header first, text without NUL bytes, every line but the last ended.
    head -c 64 "$log" | grep -q '^================================================================$' ||
      problems+=("the log $(basename "$log") does not begin with its header")
    if [ "$(LC_ALL=C tr -d '\r\n\t -~\200-\377' < "$log" | wc -c)" -ne 0 ]; then
      problems+=("the log $(basename "$log") holds bytes that are not text")
    fi
  fi
  if ! why=$(complete_run); then
    problems+=("the next run did not complete: $why")
  fi
  if [ ${#problems[@]} -eq 0 ]; then
    survived=$((survived + 1))
  else
    echo "kill $i (after ${delay} ms): ${problems[*]}"
  fi
done

echo "kill-test: survived $survived of $kills kills ($finished_first runs had ended before their kill)"
[ "$survived" -eq "$kills" ]
