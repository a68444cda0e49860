// Throughput of the delay line's two device callbacks, next to plain memcpy of
// the same bytes in the same run, and the callbacks again with the output read
// through the resampler that follows a drifting input clock, and through the
// time-stretcher while the heard delay moves.
//
// Each iteration is one capture block and one playback block of the same size
// through a one-second delay line kept half full, as while delaying.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio/delay_line.h"
#include "audio/delay_move.h"
#include "audio/line_sides.h"
#include "audio/capture_writer.h"
#include "audio/playback_reader.h"

namespace {

constexpr size_t bytes_per_frame = 2 * sizeof(float);
constexpr size_t largest_block = 4096;

// The devices hand the callbacks buffers aligned to a cache line; so do these.
alignas(64) float device_input[largest_block * 2];
alignas(64) float device_output[largest_block * 2];
alignas(64) char memcpy_line[48000 * bytes_per_frame];

// `ratio` 0 reads the line directly; any other reads it through the
// resampler at that ratio.
void run_callbacks(benchmark::State& state, double ratio)
{
    const auto frames = static_cast<ma_uint32>(state.range(0));
    std::fill_n(device_input, frames * 2, 0.25f);
    if (create_delay_line(1.0) != MA_SUCCESS) {
        state.SkipWithError("no delay line");
        return;
    }
    std::vector<float> half(24000 * 2, 0.1f);
    capture_data(nullptr, nullptr, half.data(), 24000);
    if (ratio != 0.0)
        read_output_resampled(ratio);

    for (auto _ : state) {
        capture_data(nullptr, nullptr, device_input, frames);
        playback_data(nullptr, device_output, nullptr, frames);
        benchmark::DoNotOptimize(device_output);
        benchmark::ClobberMemory();
    }
    release_delay_line();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

void delay_line_callbacks(benchmark::State& state)
{
    run_callbacks(state, 0.0);
}

// An input clock 100 ppm fast: the output takes 1.0001 input frames a frame.
void resampled_callbacks(benchmark::State& state)
{
    run_callbacks(state, 1.0 / 1.0001);
}

// The heard delay on its way from 1 s to 200 s at 5 %: the output reads the
// line through the time-stretcher throughout (a move of 199 s lasts over an
// hour of output, longer than any run of this).
void moving_callbacks(benchmark::State& state)
{
    const auto frames = static_cast<ma_uint32>(state.range(0));
    std::fill_n(device_input, frames * 2, 0.25f);
    if (create_delay_line(1.0, 0.0, 200.0) != MA_SUCCESS) {
        state.SkipWithError("no delay line");
        return;
    }
    std::vector<float> half(24000 * 2, 0.1f);
    capture_data(nullptr, nullptr, half.data(), 24000);
    set_move_rate_percent(5.0);
    move_delay_to(200.0);
    for (auto _ : state) {
        capture_data(nullptr, nullptr, device_input, frames);
        playback_data(nullptr, device_output, nullptr, frames);
        benchmark::DoNotOptimize(device_output);
        benchmark::ClobberMemory();
    }
    if (!heard_delay_moving())
        state.SkipWithError("the move arrived before the run ended");
    release_delay_line();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

// The same bytes moved by memcpy alone: into the line and out of it.
void memcpy_same_bytes(benchmark::State& state)
{
    const auto frames = static_cast<size_t>(state.range(0));
    const size_t block_bytes = frames * bytes_per_frame;
    std::fill_n(device_input, frames * 2, 0.25f);
    size_t position = 0;
    for (auto _ : state) {
        if (position + block_bytes > sizeof memcpy_line)
            position = 0;
        std::memcpy(memcpy_line + position, device_input, block_bytes);
        std::memcpy(device_output, memcpy_line + position, block_bytes);
        position += block_bytes;
        benchmark::DoNotOptimize(device_output);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

// The four ring-buffer calls of a block pair with nothing copied: the floor
// under the callbacks that no copying or peak pass can go below.
void ring_buffer_calls_alone(benchmark::State& state)
{
    const auto frames = static_cast<ma_uint32>(state.range(0));
    if (create_delay_line(1.0) != MA_SUCCESS) {
        state.SkipWithError("no delay line");
        return;
    }
    ma_pcm_rb_seek_write(&delay_line, 24000);
    for (auto _ : state) {
        ma_uint32 written = frames, read = frames;
        void* region = nullptr;
        ma_pcm_rb_acquire_write(&delay_line, &written, &region);
        benchmark::DoNotOptimize(region);
        ma_pcm_rb_commit_write(&delay_line, written);
        ma_pcm_rb_acquire_read(&delay_line, &read, &region);
        benchmark::DoNotOptimize(region);
        ma_pcm_rb_commit_read(&delay_line, read);
    }
    release_delay_line();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

// Powers of two, and 480 frames: the 10 ms period that the audio library
// gives a device by default at 48 kHz.
void block_sizes(benchmark::internal::Benchmark* benchmark)
{
    for (int frames = 64; frames <= static_cast<int>(largest_block); frames *= 2) {
        benchmark->Arg(frames);
        if (frames == 256)
            benchmark->Arg(480);
    }
}

BENCHMARK(delay_line_callbacks)->Apply(block_sizes);
BENCHMARK(memcpy_same_bytes)->Apply(block_sizes);
BENCHMARK(ring_buffer_calls_alone)->Apply(block_sizes);
BENCHMARK(resampled_callbacks)->Apply(block_sizes);
BENCHMARK(moving_callbacks)->Apply(block_sizes);

// Prints the usual table, then frames per second of the callbacks as a share
// of memcpy's for each block size. With repetitions the medians are compared,
// which keeps one disturbed run on a shared machine from swaying the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto items = run.counters.find("items_per_second");
            if (items == run.counters.end() || run.error_occurred)
                continue;
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (single || median)
                rates[run.run_name.function_name][run.run_name.args] = items->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto& ours = rates["delay_line_callbacks"];
        const auto& reference = rates["memcpy_same_bytes"];
        const auto& floor = rates["ring_buffer_calls_alone"];
        const auto& resampled = rates["resampled_callbacks"];
        const auto& moving = rates["moving_callbacks"];
        std::printf("\n%-8s %18s %18s %8s %26s %24s %22s\n", "frames", "callbacks frames/s",
                    "memcpy frames/s", "ratio", "ring buffer calls, ns/pair",
                    "resampled, % of a core", "moving, % of a core");
        std::vector<std::pair<int, std::string>> sizes;
        for (const auto& entry : ours)
            sizes.emplace_back(std::stoi(entry.first), entry.first);
        std::sort(sizes.begin(), sizes.end());
        for (const auto& size : sizes) {
            auto other = reference.find(size.second);
            if (other == reference.end())
                continue;
            double a = ours.at(size.second), b = other->second;
            auto calls = floor.find(size.second);
            double calls_ns = calls == floor.end() ? 0.0 : 1e9 * size.first / calls->second;
            // What resampled delaying at 48 kHz costs, capture included.
            auto through = resampled.find(size.second);
            double core = through == resampled.end() ? 0.0 : 100.0 * 48000.0 / through->second;
            auto stretched = moving.find(size.second);
            double moving_core = stretched == moving.end() ? 0.0 : 100.0 * 48000.0 / stretched->second;
            std::printf("%-8d %18.3e %18.3e %8.2f %26.1f %24.2f %22.2f\n", size.first, a, b, a / b,
                        calls_ns, core, moving_core);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> rates;
};

}  // namespace

// Unless told otherwise, every case runs five times in a shuffled order, so
// that a slow spell of the machine falls on different cases each time.
int main(int argc, char** argv)
{
    std::vector<char*> arguments(argv, argv + argc);
    char repetitions[] = "--benchmark_repetitions=5";
    char interleaving[] = "--benchmark_enable_random_interleaving=true";
    char aggregates[] = "--benchmark_report_aggregates_only=true";
    bool repetitions_given = std::any_of(arguments.begin(), arguments.end(), [](const char* a) {
        return std::strncmp(a, "--benchmark_repetitions", 23) == 0;
    });
    if (!repetitions_given) {
        arguments.insert(arguments.begin() + 1, {repetitions, interleaving, aggregates});
    }
    argc = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);
    argv = arguments.data();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
