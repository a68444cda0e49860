// Measures recordings of Lagorin's output: raw 32-bit float little-endian,
// interleaved stereo, 48000 frames a second (what `parec --format=float32le
// --rate=48000 --channels=2 --raw` writes). Times are in seconds from the
// first frame of the file.
//
//   signal_probe bursts FILE [THRESHOLD [GAP]]
//       One line "burst<TAB>onset<TAB>end<TAB>peak" per stretch of sound: it
//       begins at the first frame whose larger channel magnitude exceeds
//       THRESHOLD (default 0.05) and ends before GAP seconds (default 0.1) of
//       frames at or below it.
//   signal_probe breaks FILE FREQUENCY FROM TO
//       Checks that the left channel holds one unbroken sine of FREQUENCY Hz
//       between FROM and TO: a frame that misses the sine's recurrence by more
//       than 0.01 of its amplitude is a discontinuity (lost, repeated or silent
//       frames), and discontinuities closer than 10 ms count as one break
//       (sine_breaks.h). Prints "breaks<TAB>N", then one line
//       "break<TAB>time<TAB>residual" for each of the first ten.
//   signal_probe frequency FILE FROM TO
//       The frequency of the left channel's sine between FROM and TO, in Hz
//       to a thousandth, from its first and last rising zero crossings and
//       the number between; "frequency<TAB>HZ". A delay that follows another
//       clock plays a tone a little off its pitch, which the recurrence of
//       `breaks` at the tone's own frequency would take for breaks.
//   signal_probe tones FILE F1 F2 [WINDOW]
//       Cuts the left channel into windows of WINDOW seconds (default 0.02),
//       measures the amplitude of F1 and F2 in each, and prints runs of equal
//       content as "run<TAB>label<TAB>start<TAB>end", the label being A (F1
//       alone), B (F2 alone), AB (both) or - (neither). A tone is present
//       when its amplitude exceeds 0.05.
//
// Exit status: 0 when the file could be read and measured, 2 on bad use or an
// unreadable or empty file.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sine_breaks.h"

namespace {

constexpr double rate = 48000.0;
constexpr double pi = 3.14159265358979323846;

struct recording {
    std::vector<float> left;
    std::vector<float> right;
};

bool read_recording(const char* path, recording& sound)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    float frame[2];
    while (std::fread(frame, sizeof frame, 1, file) == 1) {
        sound.left.push_back(frame[0]);
        sound.right.push_back(frame[1]);
    }
    std::fclose(file);
    return !sound.left.empty();
}

int usage()
{
    std::fprintf(stderr,
                 "usage: signal_probe bursts FILE [THRESHOLD [GAP]]\n"
                 "       signal_probe breaks FILE FREQUENCY FROM TO\n"
                 "       signal_probe frequency FILE FROM TO\n"
                 "       signal_probe tones FILE F1 F2 [WINDOW]\n");
    return 2;
}

int bursts(const recording& sound, double threshold, double gap_seconds)
{
    const size_t gap = static_cast<size_t>(gap_seconds * rate);
    const size_t count = sound.left.size();
    size_t i = 0;
    while (i < count) {
        auto level = [&](size_t n) {
            return std::fmax(std::fabs(sound.left[n]), std::fabs(sound.right[n]));
        };
        if (!(level(i) > threshold)) {
            ++i;
            continue;
        }
        size_t onset = i;
        size_t last_loud = i;
        float peak = 0;
        for (; i < count && i - last_loud <= gap; ++i) {
            float l = level(i);
            if (l > threshold) {
                last_loud = i;
                peak = std::fmax(peak, l);
            }
        }
        std::printf("burst\t%.6f\t%.6f\t%.4f\n", onset / rate, (last_loud + 1) / rate, peak);
    }
    return 0;
}

int breaks(const recording& sound, double frequency, double from, double to)
{
    const std::vector<float>& x = sound.left;
    if (!(frequency > 0 && frequency < rate / 2)) {
        std::fprintf(stderr, "no sine of %g Hz can be recorded at %g frames a second\n", frequency, rate);
        return 2;
    }
    size_t first = static_cast<size_t>(std::fmax(from, 0.0) * rate);
    size_t last = std::min(x.size(), static_cast<size_t>(to * rate));
    double amplitude = 0;
    for (size_t n = first; n < last; ++n)
        amplitude = std::fmax(amplitude, std::fabs(x[n]));
    sine_breaks finder(frequency, rate, 0.01 * amplitude);
    if (first + finder.warm_up() >= last) {
        std::fprintf(stderr, "the stretch %g..%g s is not in the recording\n", from, to);
        return 2;
    }
    std::vector<std::pair<size_t, double>> found;
    for (size_t n = first; n < last; ++n) {
        double miss = 0;
        if (finder.next(x[n], miss))
            found.emplace_back(n, miss);
    }
    std::printf("breaks\t%zu\n", found.size());
    for (size_t k = 0; k < found.size() && k < 10; ++k)
        std::printf("break\t%.6f\t%.4f\n", found[k].first / rate, found[k].second);
    return 0;
}

int frequency(const recording& sound, double from, double to)
{
    const std::vector<float>& x = sound.left;
    size_t first = static_cast<size_t>(std::fmax(from, 0.0) * rate);
    size_t last = std::min(x.size(), static_cast<size_t>(to * rate));
    // Rising crossings, placed between their frames by the line through them.
    double first_crossing = -1, last_crossing = -1;
    size_t crossings = 0;
    for (size_t n = first; n + 1 < last; ++n) {
        if (!(x[n] <= 0 && x[n + 1] > 0))
            continue;
        double at = n + x[n] / (x[n] - x[n + 1]);
        if (crossings++ == 0)
            first_crossing = at;
        last_crossing = at;
    }
    if (crossings < 2) {
        std::fprintf(stderr, "no sine between %g and %g s\n", from, to);
        return 2;
    }
    std::printf("frequency\t%.3f\n", (crossings - 1) * rate / (last_crossing - first_crossing));
    return 0;
}

// Amplitude of the sine of `frequency` in x[first, first + length).
double amplitude_at(const std::vector<float>& x, size_t first, size_t length, double frequency)
{
    double w = 2 * pi * frequency / rate;
    double re = 0, im = 0;
    for (size_t n = 0; n < length; ++n) {
        re += x[first + n] * std::cos(w * n);
        im -= x[first + n] * std::sin(w * n);
    }
    return 2 * std::sqrt(re * re + im * im) / length;
}

int tones(const recording& sound, double f1, double f2, double window_seconds)
{
    const size_t window = static_cast<size_t>(window_seconds * rate);
    if (window == 0)
        return usage();
    std::string label_of_run;
    size_t run_start = 0;
    size_t n = 0;
    for (; n + window <= sound.left.size(); n += window) {
        bool a = amplitude_at(sound.left, n, window, f1) > 0.05;
        bool b = amplitude_at(sound.left, n, window, f2) > 0.05;
        std::string label = a && b ? "AB" : a ? "A" : b ? "B" : "-";
        if (label != label_of_run) {
            if (!label_of_run.empty())
                std::printf("run\t%s\t%.3f\t%.3f\n", label_of_run.c_str(), run_start / rate, n / rate);
            label_of_run = label;
            run_start = n;
        }
    }
    if (!label_of_run.empty())
        std::printf("run\t%s\t%.3f\t%.3f\n", label_of_run.c_str(), run_start / rate, n / rate);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return usage();
    std::string command = argv[1];
    recording sound;
    if (!read_recording(argv[2], sound)) {
        std::fprintf(stderr, "cannot read a recording from %s\n", argv[2]);
        return 2;
    }
    if (command == "bursts" && argc <= 5)
        return bursts(sound, argc > 3 ? std::atof(argv[3]) : 0.05, argc > 4 ? std::atof(argv[4]) : 0.1);
    if (command == "breaks" && argc == 6)
        return breaks(sound, std::atof(argv[3]), std::atof(argv[4]), std::atof(argv[5]));
    if (command == "frequency" && argc == 5)
        return frequency(sound, std::atof(argv[3]), std::atof(argv[4]));
    if (command == "tones" && (argc == 5 || argc == 6))
        return tones(sound, std::atof(argv[3]), std::atof(argv[4]), argc == 6 ? std::atof(argv[5]) : 0.02);
    return usage();
}
