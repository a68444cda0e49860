// Throughput of the delay line's two device callbacks, next to plain memcpy of
// the same bytes in the same run.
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

namespace {

constexpr size_t bytes_per_frame = 2 * sizeof(float);

void delay_line_callbacks(benchmark::State& state)
{
    const auto frames = static_cast<ma_uint32>(state.range(0));
    std::vector<float> input(frames * 2, 0.25f), output(frames * 2);
    if (create_delay_line(1.0) != MA_SUCCESS) {
        state.SkipWithError("no delay line");
        return;
    }
    std::vector<float> half(24000 * 2, 0.1f);
    capture_data(nullptr, nullptr, half.data(), 24000);

    for (auto _ : state) {
        capture_data(nullptr, nullptr, input.data(), frames);
        playback_data(nullptr, output.data(), nullptr, frames);
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    release_delay_line();
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

// The same bytes moved by memcpy alone: into the line and out of it.
void memcpy_same_bytes(benchmark::State& state)
{
    const auto frames = static_cast<size_t>(state.range(0));
    std::vector<char> line(48000 * bytes_per_frame), input(frames * bytes_per_frame, 1),
        output(frames * bytes_per_frame);
    size_t position = 0;
    for (auto _ : state) {
        if (position + input.size() > line.size())
            position = 0;
        std::memcpy(line.data() + position, input.data(), input.size());
        std::memcpy(output.data(), line.data() + position, output.size());
        position += input.size();
        benchmark::DoNotOptimize(output.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * frames);
}

BENCHMARK(delay_line_callbacks)->RangeMultiplier(2)->Range(64, 4096);
BENCHMARK(memcpy_same_bytes)->RangeMultiplier(2)->Range(64, 4096);

// Prints the usual table, then frames per second of the callbacks as a share
// of memcpy's for each block size.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            auto items = run.counters.find("items_per_second");
            if (items == run.counters.end() || run.error_occurred)
                continue;
            std::string name = run.benchmark_name();
            size_t slash = name.find('/');
            rates[name.substr(0, slash)][name.substr(slash + 1)] = items->second.value;
        }
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto& ours = rates["delay_line_callbacks"];
        const auto& reference = rates["memcpy_same_bytes"];
        std::printf("\n%-8s %18s %18s %8s\n", "frames", "callbacks frames/s", "memcpy frames/s",
                    "ratio");
        std::vector<std::pair<int, std::string>> sizes;
        for (const auto& entry : ours)
            sizes.emplace_back(std::stoi(entry.first), entry.first);
        std::sort(sizes.begin(), sizes.end());
        for (const auto& size : sizes) {
            auto other = reference.find(size.second);
            if (other == reference.end())
                continue;
            double a = ours.at(size.second), b = other->second;
            std::printf("%-8d %18.3e %18.3e %8.2f\n", size.first, a, b, a / b);
        }
    }

private:
    std::map<std::string, std::map<std::string, double>> rates;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
