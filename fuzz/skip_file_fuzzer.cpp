// Arbitrary bytes as the skip file, opened, read to the end and closed through
// the skip player's own path.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio/skip_player.h"
#include "tests/engine/recording_view.h"

static const std::string& scratch_path()
{
    static const std::string path = "/tmp/lagorin-fuzz-skip-" + std::to_string(getpid()) + ".wav";
    return path;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* file = std::fopen(scratch_path().c_str(), "wb");
    if (!file)
        return 0;
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    if (open_skip_file(scratch_path().c_str())) {
        // What the device thread does, period by period, until the file stops
        // giving frames; bounded, since a header may claim far more than the
        // file holds.
        std::vector<float> period(4096 * 2);
        ma_uint64 cursor = 0, last = 0;
        for (int periods = 0; periods < 200; ++periods) {
            skip_data(nullptr, period.data(), nullptr, 4096);
            if (ma_decoder_get_cursor_in_pcm_frames(&skip_decoder, &cursor) != MA_SUCCESS ||
                cursor == last)
                break;
            last = cursor;
        }
        close_skip_decoder();
    }
    take_alerts();  // a refused file's alert, kept from piling up
    return 0;
}
