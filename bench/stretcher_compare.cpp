// Compares the two time-stretching libraries a moving delay could play
// through, Rubber Band (real-time mode, both engines) and SoundTouch, as the
// playback path would use them: stereo at 48 kHz, fed in 10 ms blocks, the
// programme played 5 % slower (the delay growing) or 5 % faster (shrinking).
//
// For a steady tone, synthetic speech and synthetic music it prints what each
// costs per second of audio on one core, its latency (as the library reports
// it and as the tone's onset shows it), how steady the tone's pitch and level
// stay through the stretch, and, for speech and music, how far the stretched
// spectrum strays from the original's, note by note. With a folder argument it
// writes each result as a WAV file to listen to.
//
//   stretcher_compare [FOLDER]
#include <rubberband/RubberBandStretcher.h>
#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/tone_measure.h"

namespace {

constexpr int rate = 48000;
constexpr int channels = 2;
constexpr int block_frames = 480;
constexpr double seconds = 20.0;
constexpr double tone_hz = 997.0;
constexpr double pi = 3.14159265358979323846;

using stereo = std::vector<float>;  // interleaved

// --- The signals ------------------------------------------------------------

stereo steady_tone()
{
    stereo out(static_cast<size_t>(seconds * rate) * channels);
    for (size_t i = 0; i < out.size() / channels; ++i) {
        const float s = static_cast<float>(0.25 * std::sin(2.0 * pi * tone_hz * i / rate));
        out[2 * i] = out[2 * i + 1] = s;
    }
    return out;
}

// A two-pole resonator: a formant of a voice.
struct resonator {
    double a1 = 0, a2 = 0, gain = 0, y1 = 0, y2 = 0;
    void tune(double hz, double bandwidth)
    {
        const double r = std::exp(-pi * bandwidth / rate);
        a1 = 2.0 * r * std::cos(2.0 * pi * hz / rate);
        a2 = -r * r;
        gain = 1.0 - r;
    }
    double step(double x)
    {
        const double y = gain * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Syllables of a voice: a glottal pulse train whose pitch glides between 100
// and 180 Hz, through three formants that change with each vowel, in
// syllables of 120 to 250 ms with a pause of 300 ms every 1.5 s.
stereo speech()
{
    static const double vowels[][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {300, 870, 2240},
                                       {530, 1840, 2480}, {570, 840, 2410}};
    stereo out(static_cast<size_t>(seconds * rate) * channels);
    resonator formant[3];
    double phase = 0.0;
    uint32_t noise = 12345;
    for (size_t i = 0; i < out.size() / channels; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double in_phrase = std::fmod(t, 1.8);
        const int syllable = static_cast<int>(t / 0.185);
        const double in_syllable = std::fmod(t, 0.185) / 0.185;
        if (static_cast<size_t>(i) % 480 == 0) {
            const double* v = vowels[syllable % 5];
            for (int f = 0; f < 3; ++f)
                formant[f].tune(v[f], 80.0 + 40.0 * f);
        }
        const double pitch = 140.0 + 40.0 * std::sin(2.0 * pi * t / 1.8);
        phase += pitch / rate;
        double excitation = 0.0;
        if (phase >= 1.0) {
            phase -= 1.0;
            excitation = 1.0;
        }
        noise = noise * 1664525u + 1013904223u;
        excitation += 0.02 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5);
        const double envelope = in_phrase < 1.5 ? std::sin(pi * in_syllable) : 0.0;
        double s = 0.0;
        for (auto& f : formant)
            s += f.step(excitation);
        out[2 * i] = out[2 * i + 1] = static_cast<float>(2.0 * envelope * s);
    }
    return out;
}

// Chords of six-harmonic notes that change every 250 ms, and a drum's noise
// burst every half second: steady pitches and sharp onsets.
constexpr double note_seconds = 0.25;
stereo music()
{
    static const double roots[] = {220.0, 246.94, 261.63, 293.66, 329.63, 349.23, 392.0};
    stereo out(static_cast<size_t>(seconds * rate) * channels);
    uint32_t noise = 999;
    for (size_t i = 0; i < out.size() / channels; ++i) {
        const double t = static_cast<double>(i) / rate;
        const int note = static_cast<int>(t / note_seconds);
        const double root = roots[note % 7];
        double s = 0.0;
        for (double ratio : {1.0, 1.25, 1.5})
            for (int h = 1; h <= 6; ++h)
                s += std::sin(2.0 * pi * root * ratio * h * t) / (h * 8.0);
        const double since_beat = std::fmod(t, 0.5);
        noise = noise * 1664525u + 1013904223u;
        const double drum = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * std::exp(-since_beat * 40.0);
        out[2 * i] = static_cast<float>(0.3 * s + 0.4 * drum);
        out[2 * i + 1] = static_cast<float>(0.3 * s - 0.2 * drum);
    }
    return out;
}

// --- The stretchers, each behind the same two calls ------------------------

// Feeds `frames` frames and appends what the stretcher gives back.
struct stretcher {
    std::string name;
    std::function<void(const float*, int, stereo*)> feed;
    int reported_latency;  // frames
};

stretcher rubber_band(RubberBand::RubberBandStretcher::Options engine, const char* name, double time_ratio)
{
    using RB = RubberBand::RubberBandStretcher;
    auto rb = std::make_shared<RB>(rate, channels, RB::OptionProcessRealTime | engine, time_ratio);
    rb->setMaxProcessSize(block_frames);
    // Its preferred start pad fed as silence, as the playback path would
    // before it first reads through the stretcher.
    {
        std::vector<float> pad(rb->getPreferredStartPad(), 0.0f);
        const float* both[2] = {pad.data(), pad.data()};
        rb->process(both, pad.size(), false);
    }
    auto left = std::make_shared<std::vector<float>>(8192), right = std::make_shared<std::vector<float>>(8192);
    const int delay = static_cast<int>(rb->getStartDelay());
    auto to_drop = std::make_shared<int>(delay);
    auto feed = [rb, left, right, to_drop](const float* in, int frames, stereo* out) {
        float l[block_frames], r[block_frames];
        for (int i = 0; i < frames; ++i) {
            l[i] = in[2 * i];
            r[i] = in[2 * i + 1];
        }
        const float* both[2] = {l, r};
        rb->process(both, frames, false);
        for (int available; (available = rb->available()) > 0;) {
            const int n = std::min<int>(available, 8192);
            float* into[2] = {left->data(), right->data()};
            rb->retrieve(into, n);
            const int skip = std::min(*to_drop, n);
            *to_drop -= skip;
            for (int i = skip; i < n; ++i) {
                out->push_back((*left)[i]);
                out->push_back((*right)[i]);
            }
        }
    };
    return {name, feed, delay};
}

stretcher sound_touch(double time_ratio)
{
    auto st = std::make_shared<soundtouch::SoundTouch>();
    st->setSampleRate(rate);
    st->setChannels(channels);
    st->setTempo(1.0 / time_ratio);
    const int latency = st->getSetting(SETTING_INITIAL_LATENCY);
    auto feed = [st](const float* in, int frames, stereo* out) {
        st->putSamples(in, frames);
        float got[2 * 4096];
        for (unsigned n; (n = st->receiveSamples(got, 4096)) > 0;)
            out->insert(out->end(), got, got + 2 * n);
    };
    return {"SoundTouch 2.3.2", feed, latency};
}

// --- The measures -------------------------------------------------------------

double thread_seconds()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec + t.tv_nsec * 1e-9;
}

double rms(const stereo& s, size_t from, size_t frames)
{
    double sum = 0.0;
    size_t n = 0;
    for (size_t i = from; i < from + frames && 2 * i + 1 < s.size(); ++i, ++n)
        sum += s[2 * i] * s[2 * i] + s[2 * i + 1] * s[2 * i + 1];
    return n ? std::sqrt(sum / (2.0 * n)) : 0.0;
}

void fft(std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (size_t length = 2; length <= n; length <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2.0 * pi / length);
        for (size_t i = 0; i < n; i += length) {
            std::complex<double> wk = 1.0;
            for (size_t k = 0; k < length / 2; ++k, wk *= w) {
                const auto u = a[i + k], v = a[i + k + length / 2] * wk;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
            }
        }
    }
}

constexpr size_t spectrum_frames = 4096;

// The left channel's magnitude spectrum in dB over a Hann window from `from`.
std::vector<double> spectrum(const stereo& s, size_t from)
{
    std::vector<std::complex<double>> a(spectrum_frames);
    for (size_t i = 0; i < spectrum_frames; ++i) {
        const size_t at = 2 * (from + i);
        const double window = 0.5 - 0.5 * std::cos(2.0 * pi * i / spectrum_frames);
        a[i] = at < s.size() ? s[at] * window : 0.0;
    }
    fft(a);
    std::vector<double> db(spectrum_frames / 2);
    for (size_t k = 0; k < db.size(); ++k)
        db[k] = 20.0 * std::log10(std::abs(a[k]) + 1e-9);
    return db;
}

// How far the output's spectrum strays from the input's: the energy of each
// third of an octave from 100 Hz to 8 kHz, in dB, the difference averaged
// over the bands within 50 dB of the input's loudest, over windows 125 ms
// apart in the input and where the stretch puts each in the output. (Each
// stretcher's output starts with its input's first frame.) Bands rather than
// bins: a voice's harmonics glide, and a window a few milliseconds off moves
// them by a bin or two where the ear hears no change.
double spectral_distance(const stereo& in, const stereo& out, double time_ratio)
{
    auto bands = [](const std::vector<double>& db) {
        std::vector<double> energy;
        for (double low = 100.0; low < 8000.0; low *= std::pow(2.0, 1.0 / 3.0)) {
            const size_t from = static_cast<size_t>(low * spectrum_frames / rate);
            const size_t to = static_cast<size_t>(low * std::pow(2.0, 1.0 / 3.0) * spectrum_frames / rate);
            double sum = 0.0;
            for (size_t k = from; k <= to; ++k)
                sum += std::pow(10.0, db[k] / 10.0);
            energy.push_back(10.0 * std::log10(sum + 1e-12));
        }
        return energy;
    };
    double total = 0.0;
    int windows = 0;
    const size_t in_frames = in.size() / channels;
    for (size_t in_from = rate; in_from + 2 * rate < in_frames; in_from += rate / 8) {
        const size_t out_from = static_cast<size_t>(in_from * time_ratio);
        if (2 * (out_from + spectrum_frames) > out.size())
            break;
        const auto a = bands(spectrum(in, in_from)), b = bands(spectrum(out, out_from));
        const double loudest = *std::max_element(a.begin(), a.end());
        double sum = 0.0;
        int counted = 0;
        for (size_t k = 0; k < a.size(); ++k) {
            if (a[k] < loudest - 50.0)
                continue;
            sum += std::fabs(a[k] - b[k]);
            ++counted;
        }
        if (counted) {
            total += sum / counted;
            ++windows;
        }
    }
    return windows ? total / windows : 0.0;
}

void write_wav(const std::string& path, const stereo& s)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return;
    const uint32_t data = static_cast<uint32_t>(s.size() * sizeof(float));
    auto u32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
    auto u16 = [f](uint16_t v) { std::fwrite(&v, 2, 1, f); };
    std::fwrite("RIFF", 1, 4, f);
    u32(36 + data);
    std::fwrite("WAVEfmt ", 1, 8, f);
    u32(16);
    u16(3);  // float
    u16(channels);
    u32(rate);
    u32(rate * channels * 4);
    u16(channels * 4);
    u16(32);
    std::fwrite("data", 1, 4, f);
    u32(data);
    std::fwrite(s.data(), sizeof(float), s.size(), f);
    std::fclose(f);
}

struct outcome {
    double cost_per_second;  // seconds of one core per second of audio
    size_t fed_before_output;  // frames fed before the first frame came out
    stereo out;
};

outcome run(stretcher& st, const stereo& in)
{
    outcome o;
    o.out.reserve(in.size() * 11 / 10);
    o.fed_before_output = 0;
    const double began = thread_seconds();
    for (size_t at = 0; at < in.size() / channels; at += block_frames) {
        const int frames = static_cast<int>(std::min<size_t>(block_frames, in.size() / channels - at));
        st.feed(in.data() + 2 * at, frames, &o.out);
        if (o.out.empty())
            o.fed_before_output = at + frames;
    }
    o.cost_per_second = (thread_seconds() - began) / seconds;
    return o;
}

// The largest step from one sample to the next, as a multiple of the tone's
// own largest: a click shows as a step of several.
double largest_step(const stereo& s, size_t from)
{
    double largest = 0.0;
    for (size_t i = from + 1; 2 * i < s.size(); ++i)
        largest = std::max(largest, static_cast<double>(std::fabs(s[2 * i] - s[2 * (i - 1)])));
    return largest / (0.25 * 2.0 * std::sin(pi * tone_hz / rate));
}

void report_tone(const stretcher& st, const outcome& o)
{
    // From 1 s in, half a second at a time, and 50 ms at a time.
    double pitch_off = 0.0, least = 1e9, most = 0.0;
    const size_t frames = o.out.size() / channels;
    for (size_t from = rate; from + rate / 2 < frames - rate / 2; from += rate / 2)
        pitch_off = std::max(pitch_off, std::fabs(tone_measure::frequency(o.out, from, rate / 2) / tone_hz - 1.0));
    for (size_t from = rate; from + rate / 20 < frames - rate / 2; from += rate / 20) {
        const double level = rms(o.out, from, rate / 20);
        least = std::min(least, level);
        most = std::max(most, level);
    }
    std::printf("  %-30s tone   %5.2f %% of a core  latency %5.1f ms (%5.1f ms fed before any came out)  "
                "pitch within %.3f %%  level within %.2f dB  largest step x%.2f\n",
                st.name.c_str(), 100.0 * o.cost_per_second, 1000.0 * st.reported_latency / rate,
                1000.0 * o.fed_before_output / rate, 100.0 * pitch_off, 20.0 * std::log10(most / least),
                largest_step(o.out, rate / 10));
}

void report_programme(const char* what, const stretcher& st, const outcome& o, const stereo& in, double time_ratio)
{
    const size_t frames = o.out.size() / channels;
    std::printf("  %-30s %-6s %5.2f %% of a core  bands off by %.2f dB  level %+.2f dB\n",
                st.name.c_str(), what, 100.0 * o.cost_per_second, spectral_distance(in, o.out, time_ratio),
                20.0 * std::log10(rms(o.out, 0, frames) / rms(in, 0, in.size() / channels)));
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string folder = argc > 1 ? argv[1] : "";
    const stereo tone = steady_tone(), voice = speech(), songs = music();
    using RB = RubberBand::RubberBandStretcher;
    for (double time_ratio : {1.05, 1.0 / 1.05}) {
        std::printf("played %s (time ratio %.4f)\n", time_ratio > 1.0 ? "5 % slower, the delay growing"
                                                                      : "5 % faster, the delay shrinking",
                    time_ratio);
        std::vector<std::function<stretcher()>> makers = {
            [&] { return rubber_band(RB::OptionEngineFaster, "Rubber Band 3.1.2, R2 (faster)", time_ratio); },
            [&] { return rubber_band(RB::OptionEngineFiner, "Rubber Band 3.1.2, R3 (finer)", time_ratio); },
            [&] { return sound_touch(time_ratio); },
        };
        for (auto& make : makers) {
            struct {
                const char* what;
                const stereo* in;
            } signals[] = {{"tone", &tone}, {"speech", &voice}, {"music", &songs}};
            for (auto& signal : signals) {
                stretcher st = make();
                const outcome o = run(st, *signal.in);
                if (signal.in == &tone)
                    report_tone(st, o);
                else
                    report_programme(signal.what, st, o, *signal.in, time_ratio);
                if (!folder.empty()) {
                    std::string name = st.name.substr(0, st.name.find(' ')) + "-" +
                                       (st.name.find("R3") != std::string::npos ? "R3-" : st.name.find("R2") != std::string::npos ? "R2-" : "") +
                                       signal.what + (time_ratio > 1.0 ? "-slower" : "-faster") + ".wav";
                    write_wav(folder + "/" + name, o.out);
                }
            }
        }
    }
    if (!folder.empty()) {
        write_wav(folder + "/original-tone.wav", tone);
        write_wav(folder + "/original-speech.wav", voice);
        write_wav(folder + "/original-music.wav", songs);
    }
    return 0;
}
