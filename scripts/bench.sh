#!/usr/bin/env bash
# Builds and runs every benchmark of bench/ and prints one table of their figures: what was
# measured, the figure, its goal, and whether it met it. Each benchmark's own output goes to
# build/bench-results/<name>.txt. Run it on a quiet machine: the figures are times.
#
#   scripts/bench.sh [NAME...]      only the benchmarks named (as in the list below)
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

# name, then the program and its arguments.
benchmarks=(
  "whole-run-small|bench/whole_run/whole_run_bench --shape small-files"
  "whole-run-large|bench/whole_run/whole_run_bench --shape large-files"
  "whole-run-200k|bench/whole_run/whole_run_bench --files 200000 --kilobytes 4 --pairs 1"
  "capture-run|bench/capture_run/capture_run_bench"
  "copy-tree|bench/copy_tree/copy_tree_bench --files 3000 --megabytes 312 --hash yes"
  "restore-folder|bench/restore_folder/restore_folder_bench --files 4000"
  "verify-folder|bench/verify_folder/verify_folder_bench"
  "offsite-snapshot|bench/offsite_snapshot/offsite_snapshot_bench --megabytes 300"
  "sql-backup|bench/sql_backup/sql_backup_bench"
  "maildir-export|bench/maildir_export/bench_maildir_export"
  "imap-export|bench/imap_export/bench_imap_export"
  "mailbox-list|bench/mailbox_list/bench_mailbox_list"
  "window-open|bench/window_open/bench_window_open"
)

wanted=("$@")
results=build/bench-results
mkdir -p "$results"
table=()
for entry in "${benchmarks[@]}"; do
  name=${entry%%|*}
  command=${entry#*|}
  if [ ${#wanted[@]} -gt 0 ] && [[ ! " ${wanted[*]} " =~ " $name " ]]; then
    continue
  fi
  program=${command%% *}
  cmake --build build -j "$(nproc)" --target "$(basename "$program")" >/dev/null
  echo "== $name: $command" >&2
  # shellcheck disable=SC2086
  if ! build/$command >"$results/$name.txt" 2>&1; then
    table+=("$name|(the benchmark failed: see $results/$name.txt)|||")
  fi
  while IFS= read -r line; do
    table+=("$name|${line#figure: }")
  done < <(grep '^figure: ' "$results/$name.txt" || true)
done

printf '\n%-18s %-48s %-18s %-10s %s\n' "benchmark" "figure" "value" "goal" "met"
for row in "${table[@]}"; do
  IFS='|' read -r name figure value goal met <<<"$row"
  printf '%-18s %-48s %-18s %-10s %s\n' "$name" "$(echo "$figure" | xargs)" "$(echo "$value" | xargs)" \
    "$(echo "${goal#* goal }" | sed 's/^ *goal //' | xargs)" "$(echo "$met" | xargs)"
done
