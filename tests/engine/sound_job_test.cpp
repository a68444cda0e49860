// Work handed to a thread of its own while the window goes on.

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "audio/sound_job.h"

namespace {

// Exit ends the process with std::exit while a job may be waiting for the
// sound server (the output's start, a search for a missing device): the
// process ends at once with status 0, not aborted by the job's thread.
TEST(SoundJob, ExitWhileAJobRunsEndsTheProcessWithStatusZero)
{
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        start_sound_job([] { std::this_thread::sleep_for(std::chrono::seconds(10)); }, [] {});
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
