#include "app/status_snapshot.h"

#include <utility>

void publish_status(status_snapshot& snapshot, std::string status)
{
    // Made outside the lock, and the one it replaces freed outside it, so
    // that a reader never waits for an allocation.
    auto published = std::make_shared<const std::string>(std::move(status));
    std::lock_guard<std::mutex> lock(snapshot.mutex);
    snapshot.latest.swap(published);
}

std::shared_ptr<const std::string> published_status(status_snapshot& snapshot)
{
    std::lock_guard<std::mutex> lock(snapshot.mutex);
    return snapshot.latest;
}
