// Lists the audio devices the way Lagorin sees them: one context on the
// library's default backend, enumerated once, capture and playback records in
// the order the library returns them. Each line is
//   capture<TAB>position<TAB>name   or   playback<TAB>position<TAB>name
// so that a test can find the -in / -out position of a device by its name.
// The first line is "backend<TAB>name". Exit status 1 when the context or the
// enumeration fails.

#include <cstdio>

#include "miniaudio.h"

int main()
{
    ma_context context;
    if (ma_context_init(nullptr, 0, nullptr, &context) != MA_SUCCESS) {
        std::fprintf(stderr, "no audio context\n");
        return 1;
    }
    ma_device_info* playback = nullptr;
    ma_uint32 playback_count = 0;
    ma_device_info* capture = nullptr;
    ma_uint32 capture_count = 0;
    if (ma_context_get_devices(&context, &playback, &playback_count, &capture, &capture_count) !=
        MA_SUCCESS) {
        std::fprintf(stderr, "no device list\n");
        ma_context_uninit(&context);
        return 1;
    }
    std::printf("backend\t%s\n", ma_get_backend_name(context.backend));
    for (ma_uint32 i = 0; i < capture_count; ++i)
        std::printf("capture\t%u\t%s\n", i, capture[i].name);
    for (ma_uint32 i = 0; i < playback_count; ++i)
        std::printf("playback\t%u\t%s\n", i, playback[i].name);
    ma_context_uninit(&context);
    return 0;
}
