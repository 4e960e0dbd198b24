#!/usr/bin/env bash
# Sets everything up, builds, provisions the demo machine and runs the main job on it: an
# unattended backup run of the demo Kovra server. The machine folder is ./demo-machine (or
# $RAVENHOLD_DEMO_MACHINE); it is made afresh on every run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)"

machine=${RAVENHOLD_DEMO_MACHINE:-$PWD/demo-machine}
if [ -e "$machine" ]; then
  if ! grep -q 'made by provision-machine' "$machine/machine.ini" 2>/dev/null; then
    echo "demo: $machine exists and is not a demo machine; choose another RAVENHOLD_DEMO_MACHINE" >&2
    exit 2
  fi
  chmod -R u+w "$machine"
  rm -rf "$machine"
fi
./build/tools/provision-machine "$machine"

export RAVENHOLD_MACHINE="$machine"
# With RAVENHOLD_DEMO_OFFSITE naming a folder, every run also stores the backup as a snapshot in a
# local restic repository there (created with its password file beside it on first use; both outlive
# the demo machine, so a second demo run shows how little an unchanged host adds).
offsite=${RAVENHOLD_DEMO_OFFSITE:-}
if [ -n "$offsite" ]; then
  offsite=$(realpath -m "$offsite")
  if [ ! -f "$offsite.secret" ]; then
    (umask 077 && head -c 24 /dev/urandom | base64 > "$offsite.secret")
  fi
  printf '[offsite]\nrepository=%s\npassword_file=%s\n' "$offsite" "$offsite.secret" >> "$machine/machine.ini"
  if [ ! -f "$offsite/config" ]; then
    ./build/program/ravenhold-offsite init
  fi
fi
program="$machine/drive_c/Program Files/Tarnwick/Ravenhold/Ravenhold.exe"
# The demo machine has no domain controller for the rights tool to ask, so the run skips the
# mail-store rights check ("skipvorn"), as the administrator of such a host does in the scheduled
# task, and goes straight to exporting the mailboxes. Without it the check fails: the run backs up no
# message, says why in the event log and the backup log, and ends with exit code 1.
echo "== Running: Ravenhold.exe /Silent skipvorn"
set +e
"$program" /Silent skipvorn
rc=$?
set -e
echo "== Exit code: $rc (0 no errors, 1 errors in the log, 2 refused)"
target="$machine/drive_d/KovraBackup"
echo "== Backup target D:\\KovraBackup\\"
find "$target" -maxdepth 2 | sed "s|^$target|  D:\\\\KovraBackup|" | sort | head -n 60
if [ -d "$target/Messages" ]; then
  echo "== Exported mailboxes (D:\\KovraBackup\\Messages)"
  for box in "$target"/Messages/*/; do
    [ -d "$box" ] || continue
    count=$(cat "$box"*.mbox 2>/dev/null | grep -c '^From ' || true)
    echo "  $(basename "$box"): $count messages"
  done
fi
if [ -f "$target/ExMerge.log" ]; then
  echo "== Export log ExMerge.log"
  sed 's/\r$//' "$target/ExMerge.log"
fi
log=$(ls -t "$target"/logs/*.TXT 2>/dev/null | head -n 1 || true)
if [ -n "$log" ]; then
  echo "== Backup log $(basename "$log")"
  sed 's/\r$//' "$log"
fi
if [ -n "$offsite" ]; then
  echo "== Off-site snapshots in $offsite"
  ./build/program/ravenhold-offsite snapshots || true
fi
if [ -f "$machine/eventlog/Application.log" ]; then
  echo "== Application event log"
  cat "$machine/eventlog/Application.log"
fi
# The demo's mail server lacks one subscriber's mailbox on purpose, so its export log and the backup
# log show how a failed mailbox is reported (exit code 1). The demo succeeds when the run finished.
if [ "$rc" -le 1 ]; then
  exit 0
fi
exit "$rc"
