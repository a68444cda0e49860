#include "audio/sound_job.h"

#include <atomic>
#include <cstdlib>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <objbase.h>
#endif

// A thread a job, ended as the job is: a job comes at most twice a second,
// and no thread of this program's own is left waiting between them.
static std::thread job_thread;
static std::atomic<bool> job_finished{false};
static bool job_busy = false;
static void (*job_take_up)() = nullptr;

// Exit ends the process with std::exit, whatever a job is doing, and a
// std::thread destroyed while its job runs aborts the process. A job under
// way at exit is left to end with the process, as the devices' threads are.
static void leave_job_to_the_process_end()
{
    if (job_thread.joinable())
        job_thread.detach();
}

void start_sound_job(std::function<void()> work, void (*take_up)())
{
    // Registered after job_thread was made, so run before it is destroyed.
    static const bool left_at_exit = std::atexit(leave_job_to_the_process_end) == 0;
    (void)left_at_exit;
    job_finished.store(false, std::memory_order_relaxed);
    job_busy = true;
    job_take_up = take_up;
    job_thread = std::thread([work = std::move(work)] {
#ifdef _WIN32
        // The audio library lists and opens WASAPI devices through COM, in
        // the process's multithreaded apartment, which this thread joins.
        const HRESULT joined = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
#endif
        work();
#ifdef _WIN32
        if (SUCCEEDED(joined))
            CoUninitialize();
#endif
        job_finished.store(true, std::memory_order_release);
    });
}

bool sound_job_busy()
{
    return job_busy;
}

void wait_for_sound_job()
{
    if (job_thread.joinable())
        job_thread.join();
}

void take_up_sound_job()
{
    if (!job_busy || !job_finished.load(std::memory_order_acquire))
        return;
    wait_for_sound_job();
    job_busy = false;
    job_take_up();
}

void drop_sound_job()
{
    wait_for_sound_job();
    job_busy = false;
}
