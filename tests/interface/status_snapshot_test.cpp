// The status snapshot: published by one thread while many read it, as the
// GUI thread and the remote server's threads do. Each reader must get a
// whole text that was published, never one older than it read before.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "app/status_snapshot.h"

namespace {

// Long enough that a text torn by an unguarded copy would show.
std::string status_number(int n)
{
    return std::to_string(n) + ":" + std::string(2000, static_cast<char>('a' + n % 26));
}

// The number of a whole published text, or -1 for anything else.
int number_of(const std::string& status)
{
    std::size_t colon = status.find(':');
    if (colon == std::string::npos || colon == 0)
        return -1;
    int n = std::stoi(status.substr(0, colon));
    return status == status_number(n) ? n : -1;
}

TEST(StatusSnapshot, NothingUntilPublishedThenTheLatest)
{
    status_snapshot snapshot;
    EXPECT_EQ(published_status(snapshot), nullptr);
    publish_status(snapshot, "first");
    std::shared_ptr<const std::string> taken = published_status(snapshot);
    publish_status(snapshot, "second");
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(*taken, "first") << "a text a reader holds is left as it was";
    EXPECT_EQ(*published_status(snapshot), "second");
}

TEST(StatusSnapshot, ManyReadersEachSeeWholeTextsInTheOrderPublished)
{
    constexpr int published = 20000;
    constexpr int readers = 8;
    status_snapshot snapshot;
    publish_status(snapshot, status_number(0));
    std::atomic<bool> publishing{true};
    std::vector<std::string> faults(readers);
    std::vector<int> reads(readers, 0);
    std::vector<std::thread> threads;
    for (int r = 0; r < readers; ++r) {
        threads.emplace_back([&, r] {
            int last = 0;
            bool more = true;
            while (more && faults[r].empty()) {
                more = publishing.load();
                int n = number_of(*published_status(snapshot));
                if (n < last)
                    faults[r] = "read " + std::to_string(n) + " after " + std::to_string(last);
                last = n;
                ++reads[r];
            }
            if (faults[r].empty() && last != published)
                faults[r] = "the last read was " + std::to_string(last);
        });
    }
    for (int n = 1; n <= published; ++n)
        publish_status(snapshot, status_number(n));
    publishing = false;
    for (std::thread& thread : threads)
        thread.join();
    for (int r = 0; r < readers; ++r) {
        EXPECT_EQ(faults[r], "") << "reader " << r;
        EXPECT_GT(reads[r], 1) << "reader " << r;
    }
}

}  // namespace
