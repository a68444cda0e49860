#!/usr/bin/env python3
"""The figures of one move_exact.sh run (plain Python, no numpy).

move_exact_report.py FED HEARD EVENTS RECORDING FROM TO
move_exact_report.py offsets OFFSETS EVENTS RECORDING FROM TO

FED and HEARD are clock_signal's feeder and listener logs, or OFFSETS its
offsets of a probe's recording; EVENTS the run's own (name<TAB>seconds<TAB>
lagorin's CPU seconds), its seconds of CLOCK_MONOTONIC with the clock rig's
logs, from the recordings' start with the probe's;
RECORDING the pipe sink's monitor as raw float32 stereo at 48 kHz. Prints
every marker's heard delay, then per stretch of the run (before the move,
moving, arrived, ...) the heard delay's range, the move's rate, whether it
turned back, and from the recording the tone's pitch per half second, the
longest gap in it and its largest step from frame to frame.
"""
import array
import math
import sys

RATE = 48000
TONE = 997.0
AMPLITUDE = 0.5
# A sine of 0.5 at 997 Hz is below this for at most one frame at a crossing.
QUIET = 0.02
OWN_STEP = 2 * AMPLITUDE * math.sin(math.pi * TONE / RATE)


def read_tsv(path):
    with open(path) as f:
        return [line.rstrip("\n").split("\t") for line in f if line.strip()]


def read_markers(fed_path, heard_path):
    fed = {int(r[1]) % 65536: float(r[2]) for r in read_tsv(fed_path) if r[0] == "mark"}
    heard_log = read_tsv(heard_path)
    sound = next(float(r[1]) for r in heard_log if r[0] == "sound")
    markers = [(int(r[1]), float(r[2]), (float(r[2]) - fed[int(r[1])]) * 1000)
               for r in heard_log if r[0] == "mark" and int(r[1]) in fed]
    garbled = sum(1 for r in heard_log if r[0] == "garbled")
    return markers, sound, garbled


def read_offsets(path):
    """A probe's markers: the output's time in the recording, and the offset."""
    rows = read_tsv(path)
    markers = [(int(r[1]), float(r[2]), float(r[3])) for r in rows if r[0] == "offset"]
    return markers, None, sum(1 for r in rows if r[0] == "garbled")


def read_events(path):
    """Each event's time, and lagorin's CPU seconds at it."""
    rows = read_tsv(path)
    return {r[0]: float(r[1]) for r in rows}, {r[0]: float(r[2]) for r in rows}


def cpu_figures(times, cpu, low, high):
    """lagorin's share of one core between the events that bound each stretch."""
    bounds = [("before", "first_marker", "asked %s" % high), ("moving up", "asked %s" % high, "arrived %s" % high),
              ("at %s s" % high, "arrived %s" % high, "asked %s" % low),
              ("moving down", "asked %s" % low, "arrived %s" % low), ("back at %s s" % low, "arrived %s" % low, "end")]
    return ", ".join("%s %.2f %% over %.0f s" % (name, (cpu[b] - cpu[a]) / (times[b] - times[a]) * 100,
                                                 times[b] - times[a]) for name, a, b in bounds)


def stretches(events, start, end, low, high):
    """The run's stretches as (name, from, to, delay wanted or None)."""
    asked_up, arrived_up = events["asked %s" % high], events["arrived %s" % high]
    asked_down, arrived_down = events["asked %s" % low], events["arrived %s" % low]
    return [("before", start, asked_up, float(low)), ("moving up", asked_up, arrived_up, None),
            ("at %s s" % high, arrived_up, asked_down, float(high)),
            ("moving down", asked_down, arrived_down, None),
            ("back at %s s" % low, arrived_down, end, float(low))]


def marker_figures(name, markers, wanted, low, high):
    delays = [d for _, _, d in markers]
    if not delays:
        return "%-14s no marker" % name
    text = "%-14s %3d markers, heard %9.3f .. %9.3f ms" % (name, len(delays), min(delays), max(delays))
    if wanted is not None:
        return text + ", off %s ms by up to %.3f ms" % (wanted * 1000, max(abs(d - wanted * 1000) for d in delays))
    up = name == "moving up"
    steps = [b - a for a, b in zip(delays, delays[1:])]
    back = [s for s in steps if (s < -0.5 if up else s > 0.5)]
    # The rate over the markers heard strictly between the two delays.
    inside = [(t, d) for _, t, d in markers if low * 1000 + 10 < d < high * 1000 - 10]
    rate = slope(inside) if len(inside) > 2 else float("nan")
    return text + ", %.2f ms/s (least step %.2f, most %.2f ms), turned back %d times" % (
        rate, min(steps, default=0), max(steps, default=0), len(back))


def slope(points):
    n = len(points)
    mean_t = sum(t for t, _ in points) / n
    mean_d = sum(d for _, d in points) / n
    return (sum((t - mean_t) * (d - mean_d) for t, d in points)
            / sum((t - mean_t) ** 2 for t, _ in points))


def after_arrival(markers, wanted_ms, until):
    """From the first marker within 2 ms of the delay wanted to `until`: the most off."""
    for i, (_, t, d) in enumerate(markers):
        if abs(d - wanted_ms) <= 2:
            later = [d for _, t2, d in markers[i:] if t2 < until]
            return t, max(abs(d - wanted_ms) for d in later)
    return None, None


def tone_windows(path, sound):
    """Per half second of the recording's left channel, from the tone's onset
    (at `sound`, or at the recording's own time where that is None):
    (time, frequency, least peak, largest step, longest quiet run in frames)."""
    samples = array.array("f")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    left = samples[0::2]
    onset = next(i for i, x in enumerate(left) if abs(x) > QUIET)
    if sound is None:
        sound = onset / RATE
    # The first second after the onset holds the output's start, not the move.
    first = onset + RATE
    window = RATE // 2
    found = []
    for begin in range(first, len(left) - window, window):
        x = left[begin:begin + window]
        crossings, peaks, peak = [], [], 0.0
        step, quiet, longest = 0.0, 0, 0
        for n in range(1, window):
            a, b = x[n - 1], x[n]
            if abs(b - a) > step:
                step = abs(b - a)
            if abs(b) < QUIET:
                quiet += 1
                longest = max(longest, quiet)
            else:
                quiet = 0
            peak = max(peak, abs(b))
            if a < 0 <= b:
                crossings.append(n - 1 + a / (a - b))
                peaks.append(peak)
                peak = 0.0
        frequency = ((len(crossings) - 1) * RATE / (crossings[-1] - crossings[0])
                     if len(crossings) > 1 else 0.0)
        found.append((sound + (begin - onset) / RATE, frequency, min(peaks[1:], default=0.0), step, longest))
    return found


def tone_figures(name, windows):
    if not windows:
        return "%-14s no half second of tone" % name
    frequencies = [w[1] for w in windows]
    off = max(abs(f - TONE) / TONE * 100 for f in frequencies)
    return ("%-14s %3d half seconds: %.3f .. %.3f Hz (off by up to %.3f %%), least peak %.3f, "
            "longest gap %.2f ms, largest step %.4f (%.2f x the tone's %.4f)") % (
        name, len(windows), min(frequencies), max(frequencies), off, min(w[2] for w in windows),
        max(w[4] for w in windows) / RATE * 1000, max(w[3] for w in windows),
        max(w[3] for w in windows) / OWN_STEP, OWN_STEP)


def main():
    fed, heard, events_path, recording, low, high = sys.argv[1:7]
    markers, sound, garbled = read_offsets(heard) if fed == "offsets" else read_markers(fed, heard)
    events, cpu = read_events(events_path)
    print("marker\tplayed s\theard delay ms")
    for k, t, d in markers:
        print("%d\t%.3f\t%.3f" % (k, t - markers[0][1], d))
    print("%d markers, %d garbled" % (len(markers), garbled))
    start, end = markers[0][1], markers[-1][1] + 1
    parts = stretches(events, start, end, low, high)
    print("\nheard delay, by stretch (seconds from the first marker):")
    for name, begin, until, wanted in parts:
        print("  [%6.1f .. %6.1f s] " % (begin - start, until - start)
              + marker_figures(name, [m for m in markers if begin <= m[1] < until], wanted,
                               float(low), float(high)))
    for wanted, asked, until in ((float(high), events["asked %s" % high], events["asked %s" % low]),
                                 (float(low), events["asked %s" % low], end)):
        move = abs(wanted - (float(low) if wanted == float(high) else float(high)))
        arrived_at, off = after_arrival([m for m in markers if m[1] >= asked], wanted * 1000, until)
        if arrived_at is None:
            print("  never within 2 ms of %s s" % wanted)
            continue
        print("  within 2 ms of %s s %.1f s after it was asked (%.0f ms/s on average), "
              "then off by up to %.3f ms" % (wanted, arrived_at - asked, move * 1000 / (arrived_at - asked), off))
    # The tone is judged up to the last marker: the recording may go on past
    # the signal's end.
    windows = [w for w in tone_windows(recording, sound) if w[0] < markers[-1][1]]
    print("\ntone, by stretch:")
    for name, begin, until, _ in parts:
        print("  " + tone_figures(name, [w for w in windows if begin <= w[0] < until]))
    print("\nlagorin's CPU, of one core: " + cpu_figures(events, cpu, low, high))


if __name__ == "__main__":
    main()
