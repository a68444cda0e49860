#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz/ and runs each one:
# first over its kept regression cases, then for SECONDS (default 60) from a
# seed corpus that this script writes.
#
#   scripts/fuzz.sh [SECONDS]
# A crash, hang or sanitizer report fails the run; libFuzzer leaves the input
# as build-fuzz/artifacts/<target>/crash-* (add it to fuzz/regressions/).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
build=build-fuzz

scripts/fetch_miniaudio.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -DLAGORIN_SANITIZE=fuzzer -DBUILD_TESTING=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target command_line_fuzzer skip_file_fuzzer

corpus=$build/corpus
rm -rf "$corpus"
mkdir -p "$corpus/command_line" "$corpus/skip_file"

# Command lines: arguments separated by NUL bytes.
write_command_line() {
    local name=$1
    shift
    printf '%s\0' "$@" >"$corpus/command_line/$name"
}
write_command_line plain -in 1 -out 2 -delay 2.5 -play -skipfile /tmp/x.wav
write_command_line last_option -delay
write_command_line dash_value -in -play
write_command_line toolkit -geometry 800x600 -title Demo -scheme plastic -bg red
write_command_line rejected -play 1
write_command_line numbers -delay 1e999 -in -2147483649 -out 99999999999 -delay nan
write_command_line names -in "Monitor of Studio/Desk" -out "" -in " +x" -out 3rd

# Skip files: small WAV files in the formats the reader meets.
write_wav() {
    local name=$1
    shift
    sox -n "$@" "$corpus/skip_file/$name.wav" synth 0.01 sine 440 2>/dev/null
}
write_wav u8_mono -b 8 -e unsigned -c 1 -r 8000
write_wav s16_stereo -b 16 -c 2 -r 48000
write_wav s24_mono -b 24 -c 1 -r 44100
write_wav s32_stereo -b 32 -e signed -c 2 -r 22050
write_wav f32_stereo -b 32 -e float -c 2 -r 96000
write_wav f64_mono -b 64 -e float -c 1 -r 11025
write_wav alaw -e a-law -c 1 -r 8000
write_wav ulaw -e u-law -c 1 -r 8000
write_wav six_channels -b 16 -c 6 -r 48000
write_wav odd_rate -b 16 -c 2 -r 7350
write_wav ms_adpcm_stereo -e ms-adpcm -c 2 -r 22050
write_wav ima_adpcm_mono -e ima-adpcm -c 1 -r 16000
head -c 44 "$corpus/skip_file/s16_stereo.wav" >"$corpus/skip_file/header_only.wav"
head -c 30 "$corpus/skip_file/s16_stereo.wav" >"$corpus/skip_file/truncated_header.wav"

export ASAN_OPTIONS="detect_leaks=1"
export LSAN_OPTIONS="suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

# Runs a fuzzer, keeping its chatter in a log that is shown only on failure.
run_fuzzer() {
    local log=$1
    shift
    if ! "$@" >"$log" 2>&1; then
        tail -n 60 "$log"
        echo "fuzzing failed: see $log" >&2
        exit 1
    fi
    grep -E '^(Done|stat::number_of_executed_units)' "$log" || true
}

for target in command_line skip_file; do
    fuzzer=$build/${target}_fuzzer
    artifacts=$build/artifacts/$target
    mkdir -p "$artifacts"
    echo "== $target: kept regression cases"
    run_fuzzer "$build/$target-regressions.log" "$fuzzer" -runs=0 "fuzz/regressions/$target"
    echo "== $target: $seconds s"
    run_fuzzer "$build/$target.log" "$fuzzer" -max_total_time="$seconds" -timeout=10 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$artifacts/" "$corpus/$target"
done
echo "fuzzing: no crash, hang or sanitizer report"
