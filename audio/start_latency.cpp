#include "audio/start_latency.h"

#include <algorithm>

#include "audio/delay_line.h"
#include "audio/playback_reader.h"
#include "audio/device_lists.h"
#include "audio/device_streams.h"
#include "audio/sound_job.h"
#include "audio/stopwatch.h"

// A server stopped as the output started froze the window until it went on,
// when the measurement waited for each answer: hence a question a tick.
static constexpr double latency_settle_seconds = 0.15;
static constexpr int latency_samples_wanted = 20;
static constexpr double latency_answer_limit_seconds = 0.5;

static void drop_latency_questions(play_session& s)
{
    drop_latency_question(&audio_context, &s.start_latency.output);
    drop_latency_question(&audio_context, &s.start_latency.input);
    s.start_latency.asked = false;
}

void end_latency_measurement(play_session& s)
{
    drop_latency_questions(s);
    s.start_latency.running = false;
}

static void fail_latency_measurement(play_session& s)
{
    end_latency_measurement(s);
    take_off_at_start(-1.0);
}

// A missing input counts as none.
static bool ask_latencies(play_session& s)
{
    if (!ask_server_latency(s.playback, &s.start_latency.output))
        return false;
    if (!s.input_watch.missing && !ask_server_latency(s.capture, &s.start_latency.input)) {
        drop_latency_questions(s);
        return false;
    }
    s.start_latency.asked = true;
    stopwatch_start(&s.start_latency.asked_at);
    return true;
}

// 1 with both answers in, 0 while one is still to come, -1 when one will not.
static int latency_answers(play_session& s, double* output, double* input)
{
    *input = 0.0;
    const int output_answer = server_latency_answer(&audio_context, &s.start_latency.output, output);
    if (output_answer < 0 || s.input_watch.missing)
        return output_answer;
    const int input_answer = server_latency_answer(&audio_context, &s.start_latency.input, input);
    return input_answer < 0 ? -1 : std::min(output_answer, input_answer);
}

void measure_start_latency(play_session& s)
{
    if (!s.start_latency.running || stopwatch_seconds(&s.start_latency.since) < latency_settle_seconds)
        return;
    // A search under way has the context to itself. None starts while the
    // measurement runs, so this waits only for one begun before it.
    if (sound_job_busy()) {
        if (stopwatch_seconds(&s.start_latency.since) >= latency_settle_seconds + latency_answer_limit_seconds)
            fail_latency_measurement(s);
        return;
    }
    if (!s.start_latency.asked) {
        if (!ask_latencies(s))
            fail_latency_measurement(s);
        return;
    }
    double output = 0.0, input = 0.0;
    const int answered = latency_answers(s, &output, &input);
    if (answered < 0 ||
        (answered == 0 && stopwatch_seconds(&s.start_latency.asked_at) >= latency_answer_limit_seconds)) {
        fail_latency_measurement(s);
        return;
    }
    if (answered == 0)
        return;
    s.start_latency.asked = false;
    s.start_latency.sum += output + input;
    s.start_latency.input_sum += input;
    if (++s.start_latency.samples < latency_samples_wanted) {
        if (!ask_latencies(s))
            fail_latency_measurement(s);
        return;
    }
    end_latency_measurement(s);
    take_off_at_start(s.start_latency.sum / s.start_latency.samples,
                      s.start_latency.input_sum / s.start_latency.samples);
}

void begin_latency_measurement(play_session& s, bool wanted)
{
    drop_latency_questions(s);
    s.start_latency = latency_measurement{};
    s.start_latency.running = wanted;
    stopwatch_start(&s.start_latency.since);
}
