#include "audio/sound_job.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#ifdef _WIN32
#include <objbase.h>
#endif

namespace {

struct sound_job {
    std::function<void()> work;
    std::function<void()> take_up;
};

// The jobs handed over, the oldest (the one running, if any) in front. A
// thread a job, ended as the job is: jobs come a few times a second at most,
// and no thread of this program's own is left waiting between them.
struct sound_jobs {
    std::deque<sound_job> waiting;  // GUI thread
    bool running = false;           // the front job's thread was started; GUI thread
    std::thread thread;
    std::mutex lock;
    std::condition_variable finished_signal;
    bool finished = false;  // guarded by lock: the running job's work is through
};

// Never destroyed: a job left running at exit (below) still signals its end
// through it while the process's destructors run.
sound_jobs& jobs = *new sound_jobs;

// Exit ends the process with std::exit, whatever a job is doing, and a
// std::thread destroyed while its job runs aborts the process. A job under
// way at exit is left to end with the process, as the devices' threads are.
void leave_job_to_the_process_end()
{
    if (jobs.thread.joinable())
        jobs.thread.detach();
}

void run(const std::function<void()>& work)
{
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
    std::lock_guard<std::mutex> hold(jobs.lock);
    jobs.finished = true;
    jobs.finished_signal.notify_all();
}

void start_next()
{
    if (jobs.running || jobs.waiting.empty())
        return;
    // Registered after the thread object was made, so run before it is destroyed.
    static const bool left_at_exit = std::atexit(leave_job_to_the_process_end) == 0;
    (void)left_at_exit;
    {
        std::lock_guard<std::mutex> hold(jobs.lock);
        jobs.finished = false;
    }
    jobs.running = true;
    jobs.thread = std::thread(run, std::move(jobs.waiting.front().work));
}

bool running_job_finished()
{
    std::lock_guard<std::mutex> hold(jobs.lock);
    return jobs.finished;
}

// The running job, once finished: joined, so that all it did is seen here.
std::function<void()> collect_running_job()
{
    jobs.thread.join();
    jobs.running = false;
    std::function<void()> take_up = std::move(jobs.waiting.front().take_up);
    jobs.waiting.pop_front();
    return take_up;
}

}  // namespace

void start_sound_job(std::function<void()> work, std::function<void()> take_up)
{
    jobs.waiting.push_back({std::move(work), std::move(take_up)});
    start_next();
}

bool sound_job_busy()
{
    return !jobs.waiting.empty();
}

// A take-up that shows a box waits for its click in an event loop of its
// own, where the ticks take up jobs too: the next job may start there, so a
// take-up is done with what its job was given before it shows anything.
void take_up_sound_job()
{
    while (jobs.running && running_job_finished()) {
        std::function<void()> take_up = collect_running_job();
        if (take_up)
            take_up();
        start_next();
    }
    start_next();
}

bool settle_sound_jobs(double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (sound_job_busy()) {
        {
            std::unique_lock<std::mutex> hold(jobs.lock);
            if (!jobs.finished_signal.wait_until(hold, deadline, [] { return jobs.finished; }))
                return false;
        }
        take_up_sound_job();
    }
    return true;
}
