#!/usr/bin/env bash
# Sets up, builds and runs every test through CTest, on a private X display and
# a private sound server that it starts and stops.
#
#   ./test.sh                      the suite, built into build/, then the Windows
#                                  program under Wine (tests/windows/run_checks.sh)
#   ./test.sh --sanitize=address   the suite under AddressSanitizer and
#                                  UndefinedBehaviorSanitizer, built into build-asan/
#   ./test.sh --sanitize=thread    the suite under ThreadSanitizer, built into build-tsan/
#   ./test.sh --long               also the long runs (stress cycles at full count)
#   ./test.sh --fuzz=SECONDS       then each fuzz target for SECONDS (scripts/fuzz.sh)
#   ./test.sh --measure            then the figures of docs/measurements.md: the delay line
#                                  benchmark and scripts/measure.sh (a few minutes)
#   ./test.sh --packages           then the packages: builds them (scripts/build_packages.sh)
#                                  and installs and runs the Debian package in a fresh
#                                  Debian 12 root (tests/packages/run.sh, which also runs
#                                  on its own)
# Other arguments go to ctest (for example -R pattern).
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

sanitize=""
fuzz_seconds=""
measure=""
packages=""
ctest_args=()
for argument in "$@"; do
    case "$argument" in
        --sanitize=address|--sanitize=thread) sanitize=${argument#--sanitize=} ;;
        --sanitize=*) echo "test.sh: --sanitize takes 'address' or 'thread'" >&2; exit 2 ;;
        --long) export LAGORIN_LONG_TESTS=1 ;;
        --fuzz=*) fuzz_seconds=${argument#--fuzz=} ;;
        --measure) measure=1 ;;
        --packages) packages=1 ;;
        *) ctest_args+=("$argument") ;;
    esac
done
# Figures, not checks: a sanitized build would only measure the sanitizer.
if [ -n "$measure" ] && [ -n "$sanitize" ]; then
    echo "test.sh: --measure needs the plain build" >&2
    exit 2
fi

case "$sanitize" in
    address)
        export LAGORIN_BUILD_DIR=build-asan
        export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
        export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
        export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
        ;;
    thread)
        export LAGORIN_BUILD_DIR=build-tsan
        export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp"
        ;;
    *) export LAGORIN_BUILD_DIR=build ;;
esac

scripts/setup.sh -DLAGORIN_SANITIZE="$sanitize"
# shellcheck source=scripts/test_env.sh
source scripts/test_env.sh
trap stop_test_env EXIT
start_display
start_sound_server
ctest --test-dir "$LAGORIN_BUILD_DIR" --output-on-failure -j 2 "${ctest_args[@]}"
# The Windows program, cross-built and run under Wine: with the whole plain suite only.
if [ -z "$sanitize" ] && [ ${#ctest_args[@]} -eq 0 ]; then
    tests/windows/run_checks.sh
fi
if [ -n "$fuzz_seconds" ]; then
    scripts/fuzz.sh "$fuzz_seconds"
fi
if [ -n "$measure" ]; then
    "$LAGORIN_BUILD_DIR"/delay_line_bench
    scripts/measure.sh
fi
if [ -n "$packages" ]; then
    tests/packages/run.sh
fi
