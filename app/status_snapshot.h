// The status that GET /api/status answers with, as the GUI thread last
// published it. Panels poll the status several times a second each: asked of
// the GUI thread, fifty of them would queue 200 calls a second ahead of every
// action, and one press waiting for the sound server would hold every poll
// behind it. Read from a snapshot, a poll waits for nothing but the lock.
//
// Any thread may publish and read; in the program the GUI thread publishes
// and the remote server's threads read. A text once published is never
// changed, so a reader sends the one it took while the next is published.
#pragma once

#include <memory>
#include <mutex>
#include <string>

struct status_snapshot {
    std::mutex mutex;  // held only to swap or copy `latest`
    std::shared_ptr<const std::string> latest;  // null until the first is published
};

void publish_status(status_snapshot& snapshot, std::string status);

// The status last published, or null when none has been.
std::shared_ptr<const std::string> published_status(status_snapshot& snapshot);
