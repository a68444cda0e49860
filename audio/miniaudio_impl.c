/* The audio library's implementation, compiled once into a static library of its own. */
#define MINIAUDIO_IMPLEMENTATION
#include "miniaudio.h"

#include "wav_format.h"

/* The WAV reader's types exist only in this translation unit. */
ma_result read_wav_format(const char* path, ma_format preferred_format, ma_format* format,
                          ma_uint32* channels, ma_uint32* sample_rate, ma_channel* channel_map,
                          size_t channel_map_capacity)
{
    ma_decoding_backend_config backend = ma_decoding_backend_config_init(preferred_format, 0);
    ma_wav wav;
    ma_result result = ma_wav_init_file(path, &backend, NULL, &wav);
    if (result != MA_SUCCESS)
        return result;
    result = ma_wav_get_data_format(&wav, format, channels, sample_rate, channel_map,
                                    channel_map_capacity);
    ma_wav_uninit(&wav, NULL);
    return result;
}
