// The signal probe on recordings made here with faults put in at known
// places: the end-to-end tests trust its word that a tone came through
// without a break, and when a sound began, only because it finds each such
// fault where it was put and none in a clean tone.
//
// A recording whose check fails is kept, and its path printed.

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "command_fields.h"

namespace {

constexpr double rate = 48000;
constexpr double pi = 3.14159265358979323846;
// The tone of the no-break test, at its level.
constexpr double frequency = 997;
constexpr double amplitude = 0.5;

std::vector<float> tone(size_t frames, double phase = 0)
{
    std::vector<float> samples(frames);
    for (size_t n = 0; n < frames; ++n)
        samples[n] = static_cast<float>(amplitude * std::sin(2 * pi * frequency * n / rate + phase));
    return samples;
}

// A directory of this run's recordings; it goes at the end unless a kept
// recording is in it.
struct recording_directory {
    std::string path;
    recording_directory()
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp ? tmp : "/tmp") + "/lagorin-probe-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        path = mkdtemp(name.data()) ? name.data() : "/tmp";
    }
    ~recording_directory() { rmdir(path.c_str()); }
};

const std::string& recording_dir()
{
    static recording_directory dir;
    return dir.path;
}

// Writes `left` as the probe reads recordings: float, both channels alike.
std::string write_recording(const std::string& name, const std::vector<float>& left)
{
    std::string file_name = name;
    std::replace(file_name.begin(), file_name.end(), ' ', '-');
    std::string path = recording_dir() + "/" + file_name + ".raw";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    for (float sample : left) {
        float frame[2] = {sample, sample};
        std::fwrite(frame, sizeof frame, 1, file);
    }
    std::fclose(file);
    return path;
}

// What the probe prints, as lines of tab-separated fields. Sets `problem`
// when it cannot be run or does not end with exit status 0.
field_lines probe(const std::string& arguments, std::string& problem)
{
    const std::string command = std::string(SIGNAL_PROBE) + " " + arguments;
    int status = 0;
    field_lines lines = command_fields(command, status);
    if (status != 0)
        problem = command + " failed";
    return lines;
}

// Reports `problem`, if any, and keeps the recording it was found in for a
// look; removes the recording otherwise.
void judge(const std::string& problem, const std::string& path)
{
    if (problem.empty()) {
        std::remove(path.c_str());
        return;
    }
    ADD_FAILURE() << problem << "\nkept the recording: " << path;
}

enum class fault { none, lost, repeated, silenced };

// The tone with a fault every 25 ms, `count` of them: `frames` frames lost,
// played twice or silenced. How much a fault changes the sine depends on
// where in the tone's period it falls, so the k-th falls at the frame nearest
// k/count of the way through a period. `starts` gets the frame at which each
// fault shows (where the tone jumps, or the silence begins).
std::vector<float> tone_with_faults(fault kind, size_t frames, int count, std::vector<size_t>& starts)
{
    const size_t spacing = static_cast<size_t>(0.025 * rate);
    const double cycle = frequency / rate;  // of a period, per frame
    std::vector<float> clean = tone((count + 2) * (spacing + frames + 64));
    std::vector<float> out;
    size_t from = 0;  // the next frame of the clean tone to go out
    for (int k = 0; k < count && kind != fault::none; ++k) {
        auto off_target = [&](size_t frame) {
            double part = std::fmod(frame * cycle - double(k) / count, 1.0);
            return std::fmin(std::fabs(part), 1 - std::fabs(part));
        };
        const size_t earliest = from + spacing;
        size_t at = earliest;
        for (size_t frame = earliest + 1; frame <= earliest + 48; ++frame)
            if (off_target(frame) < off_target(at))
                at = frame;
        out.insert(out.end(), clean.begin() + from, clean.begin() + at);
        starts.push_back(out.size());
        from = at;
        if (kind == fault::lost)
            from += frames;
        else if (kind == fault::repeated)
            out.insert(out.end(), clean.begin() + at - frames, clean.begin() + at);
        else if (kind == fault::silenced) {
            out.insert(out.end(), frames, 0.0f);
            from += frames;
        }
    }
    size_t end = from + spacing;
    if (kind == fault::none)
        end = count * spacing;
    out.insert(out.end(), clean.begin() + from, clean.begin() + end);
    return out;
}

TEST(SignalProbe, FindsEachBreakWhereItWasPutAndNoneInACleanTone)
{
    const int faults = 96;
    struct {
        const char* what;
        fault kind;
        size_t frames;
    } cases[] = {
        {"a clean tone", fault::none, 0},
        {"one frame lost", fault::lost, 1},
        {"48 frames played twice", fault::repeated, 48},
        {"a period of 480 frames lost", fault::lost, 480},
        {"10 ms of silence", fault::silenced, 480},
    };
    for (const auto& c : cases) {
        std::vector<size_t> starts;
        std::vector<float> sound = tone_with_faults(c.kind, c.frames, faults, starts);
        std::string path = write_recording(c.what, sound);
        std::string problem;
        auto lines = probe("breaks '" + path + "' 997 0 " + std::to_string(sound.size() / rate), problem);
        size_t found = lines.empty() || lines[0].size() != 2 || lines[0][0] != "breaks"
                           ? SIZE_MAX
                           : std::stoul(lines[0][1]);
        if (problem.empty() && found != starts.size()) {
            problem = std::string(c.what) + ": " + std::to_string(starts.size()) + " breaks expected, " +
                      (found == SIZE_MAX ? "no count" : std::to_string(found)) + " found";
        }
        // The probe gives the time of the first ten: each at its fault's
        // first frame, or within a millisecond after it.
        for (size_t k = 0; problem.empty() && k < starts.size() && k < 10; ++k) {
            double expected = starts[k] / rate;
            double at = lines.size() > k + 1 && lines[k + 1].size() == 3 ? std::stod(lines[k + 1][1]) : -1;
            if (!(at >= expected - 1e-5 && at <= expected + 0.001))
                problem = std::string(c.what) + ": break " + std::to_string(k) + " expected at " +
                          std::to_string(expected) + " s, found at " + std::to_string(at) + " s";
        }
        judge(problem, path);
    }
}

// Two tone bursts in silence: each is found, from its first frame to its last.
TEST(SignalProbe, FindsBurstsFromTheirFirstFrame)
{
    struct burst {
        double onset, seconds;
    } bursts[] = {{0.2371, 0.3}, {0.8123, 0.25}};
    std::vector<float> sound(static_cast<size_t>(1.3 * rate), 0.0f);
    for (const burst& b : bursts) {
        // A cosine: its first frame is at full level, so the onset is exact.
        std::vector<float> piece = tone(static_cast<size_t>(b.seconds * rate), pi / 2);
        std::copy(piece.begin(), piece.end(), sound.begin() + static_cast<size_t>(b.onset * rate));
    }
    std::string path = write_recording("bursts", sound);

    std::string problem;
    auto lines = probe("bursts '" + path + "'", problem);
    if (problem.empty() && lines.size() != 2)
        problem = "2 bursts expected, " + std::to_string(lines.size()) + " found";
    for (size_t i = 0; problem.empty() && i < 2; ++i) {
        const burst& b = bursts[i];
        // Times are printed to the microsecond; a frame lasts 21.
        const double onset = std::floor(b.onset * rate) / rate, end = onset + b.seconds;
        if (lines[i].size() != 4 || lines[i][0] != "burst") {
            problem = "burst " + std::to_string(i) + ": not a burst line";
            break;
        }
        double found_onset = std::stod(lines[i][1]), found_end = std::stod(lines[i][2]);
        double peak = std::stod(lines[i][3]);
        // The burst's last frames may lie near a zero crossing, below the threshold.
        if (std::fabs(found_onset - onset) > 1e-5 || found_end > end + 1e-5 || found_end < end - 0.0005 ||
            std::fabs(peak - amplitude) > 1e-3) {
            std::ostringstream text;
            text << "burst " << i << ": expected from " << onset << " s to " << end << " s at " << amplitude
                 << ", found from " << found_onset << " s to " << found_end << " s at " << peak;
            problem = text.str();
        }
    }
    judge(problem, path);
}

// A tone a little off its pitch, as a delay that follows another clock
// plays it: its frequency is told, and at that frequency it has no breaks,
// while a frame lost in it still is one.
TEST(SignalProbe, TellsAToneOffItsPitchAndFindsBreaksInItAtThatPitch)
{
    struct pitch_case {
        double hz;
        bool frame_lost;
    } cases[] = {{997.0, false}, {1000.283, false}, {994.512, false}, {1000.283, true}};
    for (const pitch_case& c : cases) {
        const std::string what = std::to_string(c.hz) + (c.frame_lost ? " a frame lost" : "");
        std::vector<float> sound;
        for (size_t n = 0; n < static_cast<size_t>(rate); ++n) {
            if (c.frame_lost && n == static_cast<size_t>(0.5 * rate))
                continue;
            sound.push_back(static_cast<float>(amplitude * std::sin(2 * pi * c.hz * n / rate)));
        }
        std::string path = write_recording("pitch " + what, sound);
        std::string problem;
        auto told = probe("frequency '" + path + "' 0.1 0.9", problem);
        double hz = problem.empty() && told.size() == 1 && told[0].size() == 2 ? std::stod(told[0][1]) : 0;
        if (problem.empty() && !c.frame_lost && std::fabs(hz - c.hz) > 0.002)
            problem = what + ": told " + std::to_string(hz) + " Hz";
        auto found = problem.empty() ? probe("breaks '" + path + "' " + std::to_string(hz) + " 0.1 0.9", problem)
                                     : field_lines();
        size_t breaks = problem.empty() && !found.empty() && found[0].size() == 2 ? std::stoul(found[0][1]) : 99;
        if (problem.empty() && breaks != (c.frame_lost ? 1u : 0u))
            problem = what + ": " + std::to_string(breaks) + " breaks found";
        judge(problem, path);
    }
}

}  // namespace
