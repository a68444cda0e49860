/* The audio library's implementation, compiled once into a static library of its own. */
#define MINIAUDIO_IMPLEMENTATION
#include "miniaudio.h"

#include "wav_format.h"

#ifdef _WIN32
#include <stdlib.h>

/* The library opens narrow paths in the ANSI code page on Windows; the
   program's paths are UTF-8, so they go in through the wide calls. The
   result is freed by the caller; null when the text is not UTF-8. */
static wchar_t* wide_path(const char* path)
{
    int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, NULL, 0);
    wchar_t* wide;
    if (length <= 0)
        return NULL;
    wide = (wchar_t*)malloc(sizeof(wchar_t) * (size_t)length);
    if (wide && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, length) <= 0) {
        free(wide);
        return NULL;
    }
    return wide;
}
#endif

/* The WAV reader's types exist only in this translation unit. */
ma_result read_wav_format(const char* path, ma_format preferred_format, ma_format* format,
                          ma_uint32* channels, ma_uint32* sample_rate, ma_channel* channel_map,
                          size_t channel_map_capacity)
{
    ma_decoding_backend_config backend = ma_decoding_backend_config_init(preferred_format, 0);
    ma_wav wav;
    ma_result result;
#ifdef _WIN32
    wchar_t* wide = wide_path(path);
    if (!wide)
        return MA_INVALID_ARGS;
    result = ma_wav_init_file_w(wide, &backend, NULL, &wav);
    free(wide);
#else
    result = ma_wav_init_file(path, &backend, NULL, &wav);
#endif
    if (result != MA_SUCCESS)
        return result;
    result = ma_wav_get_data_format(&wav, format, channels, sample_rate, channel_map,
                                    channel_map_capacity);
    ma_wav_uninit(&wav, NULL);
    return result;
}

ma_result open_decoder(const char* path, const ma_decoder_config* configuration,
                       ma_decoder* decoder)
{
#ifdef _WIN32
    ma_result result;
    wchar_t* wide = wide_path(path);
    if (!wide)
        return MA_INVALID_ARGS;
    result = ma_decoder_init_file_w(wide, configuration, decoder);
    free(wide);
    return result;
#else
    return ma_decoder_init_file(path, configuration, decoder);
#endif
}
