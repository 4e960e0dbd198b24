#!/usr/bin/env bash
# Sets everything up, builds, and runs every test: the suite, then the same suite built a second
# time with AddressSanitizer and UndefinedBehaviorSanitizer (its own build folder, build-asan).
# RAVENHOLD_SANITIZER_PASS=no leaves the second pass out (a quicker run on a developer's machine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRAVENHOLD_WERROR=ON >/dev/null
cmake --build build -j "$(nproc)"
ctest --test-dir build --output-on-failure -j "$(nproc)" --timeout 600

if [ "${RAVENHOLD_SANITIZER_PASS:-yes}" = no ]; then
    exit 0
fi
# Debug without optimisation builds fastest; -g1 keeps the line numbers of the reports.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG=-g1 \
    -DCMAKE_C_FLAGS_DEBUG=-g1 "-DRAVENHOLD_SANITIZE=address;undefined" -DRAVENHOLD_BENCH=OFF -DRAVENHOLD_WERROR=ON >/dev/null
cmake --build build-asan -j "$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=0:abort_on_error=0
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/leaks.supp:print_suppressions=0"
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
ctest --test-dir build-asan --output-on-failure -j "$(nproc)" --timeout 900
