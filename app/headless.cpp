#include "app/headless.h"

#include <atomic>
#include <chrono>
#include <csignal>

#include <FL/Fl.H>

#include "app/alert.h"
#include "app/main_window.h"
#include "app/options.h"
#include "app/service_notify.h"
#include "app/startup.h"
#include "audio/device_lists.h"
#include "audio/event_log.h"
#include "audio/play_control.h"
#include "audio/skip_player.h"
#include "audio/sound_job.h"

// Set by the signal handler, read by the event loop: a lock-free atomic is
// what a handler may touch.
static std::atomic<bool> end_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch a lock-free atomic");

static void ask_to_end(int)
{
    end_asked.store(true, std::memory_order_relaxed);
}

// How often the event loop looks at whether it was asked to end, at least.
static constexpr double end_checked_every_seconds = 0.1;
// How long the end waits for the sound server to close the devices. A
// server that stalls could hold it for good; the process ends all the same.
static constexpr double longest_close_seconds = 5.0;

static void refuse_headless_without_a_driver()
{
    if (!opt_remote_address && !opt_autoplay)
        Fl::fatal("Lagorin cannot start headless without -remote or -play: with no window, nothing "
                  "could ever start it.");
}

// Without a window no box can be shown: show_alert has put the text on the
// event log and kept it for the status already.
static void leave_message_unshown(const char*) {}

// Stops what plays and waits, a while at most, for the devices to close.
static void close_everything()
{
    if (skip_in_progress())
        stop_skip();
    if (play_wanted())
        stop_playing();
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(longest_close_seconds);
    while ((play_wanted() || stop_under_way() || sound_job_busy()) && std::chrono::steady_clock::now() < until)
        Fl::wait(end_checked_every_seconds);
}

int run_headless()
{
    refuse_headless_without_a_driver();
    set_alert_function(leave_message_unshown);
    std::signal(SIGTERM, ask_to_end);
    std::signal(SIGINT, ask_to_end);
    build_main_window();
    fill_device_lists();
    apply_start_up_options();
    log_event("Headless: running without a window%s%s", opt_remote_address ? ", remote control on " : "",
              opt_remote_address ? opt_remote_address : "");
    tell_service_manager_ready();
    while (!end_asked.load(std::memory_order_relaxed))
        Fl::wait(end_checked_every_seconds);
    log_event("Headless: asked to end; closing the devices");
    tell_service_manager_stopping();
    close_everything();
    log_event("Headless: ended");
    return 0;
}
