/* Opening WAV files by UTF-8 path, and the checks that keep a file the
   library's decoder would go wrong on away from it (declared in
   wav_format.h).

   Not compiled on its own: miniaudio_impl.c includes it after the library's
   implementation, whose WAV reader it uses. */
#include "wav_format.h"

#include <stdint.h>
#include <stdlib.h>

#ifdef _WIN32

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

/* The WAV reader walks the chunks in front of the sound with reads and
   relative seeks, never reading a byte twice. A chunk size that wraps when the
   reader narrows it to int seeks it back to a chunk it has already read, and
   it reads that chunk again for ever. So the header is first read through a
   source that refuses to read behind what it has already given; the decoder
   then walks the same chunks of a file that has passed. */
typedef struct {
    FILE* file;
    ma_int64 read_up_to; /* the end of the furthest read so far */
} forward_file;

static ma_int64 position_in(FILE* file)
{
#ifdef _WIN32
    return _ftelli64(file);
#else
    return (ma_int64)ftello(file);
#endif
}

static ma_result forward_read(void* user_data, void* buffer, size_t bytes, size_t* bytes_read)
{
    forward_file* source = (forward_file*)user_data;
    ma_int64 position = position_in(source->file);
    *bytes_read = 0;
    if (position < source->read_up_to)
        return MA_INVALID_FILE;
    *bytes_read = fread(buffer, 1, bytes, source->file);
    source->read_up_to = position + (ma_int64)*bytes_read;
    return *bytes_read == bytes ? MA_SUCCESS : MA_AT_END;
}

static ma_result forward_seek(void* user_data, ma_int64 offset, ma_seek_origin origin)
{
    forward_file* source = (forward_file*)user_data;
    int whence = origin == ma_seek_origin_current ? SEEK_CUR
                 : origin == ma_seek_origin_end   ? SEEK_END
                                                  : SEEK_SET;
#ifdef _WIN32
    return _fseeki64(source->file, offset, whence) == 0 ? MA_SUCCESS : MA_BAD_SEEK;
#else
    return fseeko(source->file, (off_t)offset, whence) == 0 ? MA_SUCCESS : MA_BAD_SEEK;
#endif
}

static ma_result open_for_reading(const char* path, FILE** file)
{
#ifdef _WIN32
    ma_result result;
    wchar_t* wide = wide_path(path);
    if (!wide)
        return MA_INVALID_ARGS;
    result = ma_wfopen(file, wide, L"rb", NULL);
    free(wide);
    return result;
#else
    return ma_fopen(file, path, "rb");
#endif
}

/* The library's MS-ADPCM decoder trusts every block: it looks the block's
   predictor up in a table of seven without checking it, and lets the step
   size grow until its multiplication overflows. Before such a file plays,
   each block it holds is walked through as the decoder would, and the file is
   refused if either would happen. */
#define MS_ADPCM_PREDICTORS 7
#define MS_ADPCM_HEADER_BYTES_PER_CHANNEL 7

static const ma_int32 ms_adpcm_adaptation[16] = {230, 230, 230, 230, 307, 409, 512, 614,
                                                 768, 614, 512, 409, 307, 230, 230, 230};

/* The step size after a nibble, as the decoder computes it; false where the
   decoder's multiplication would overflow. */
static ma_bool32 next_ms_adpcm_step(ma_int32* step, unsigned nibble)
{
    ma_int64 product = (ma_int64)ms_adpcm_adaptation[nibble] * *step;
    if (product > INT32_MAX || product < INT32_MIN)
        return MA_FALSE;
    *step = (ma_int32)product / 256;
    if (*step < 16)
        *step = 16;
    return MA_TRUE;
}

/* One block, or the part of it that the file holds, of which `frames_left`
   frames of the sound are still to come; counts them down. The decoder
   decodes a byte before it knows whether its frames are wanted: after the
   sound's last frame, in a block that goes on, it decodes one byte more, read
   from whatever follows, past the data chunk if the sound ends there. */
static ma_bool32 ms_adpcm_block_decodable(const ma_uint8* block, size_t bytes, ma_uint32 channels,
                                          ma_uint64* frames_left)
{
    const ma_uint64 frames_per_byte = 2 / channels;
    ma_int32 step[2];
    ma_uint32 channel;
    size_t i;
    for (channel = 0; channel < channels; ++channel) {
        const ma_uint8* step_bytes = block + channels + 2 * channel;
        if (block[channel] >= MS_ADPCM_PREDICTORS)
            return MA_FALSE;
        step[channel] = (ma_int16)(step_bytes[0] | step_bytes[1] << 8);
    }
    *frames_left -= *frames_left < 2 ? *frames_left : 2; /* the two the header holds */
    /* A byte holds two nibbles: both for the one channel, or one for each. */
    for (i = MS_ADPCM_HEADER_BYTES_PER_CHANNEL * channels; i < bytes; ++i) {
        const ma_bool32 past_the_end = *frames_left == 0;
        if (!next_ms_adpcm_step(&step[0], block[i] >> 4) ||
            !next_ms_adpcm_step(&step[channels - 1], block[i] & 0x0F))
            return MA_FALSE;
        if (past_the_end)
            break;
        if (*frames_left < frames_per_byte) {
            *frames_left = 0; /* the byte's second frame stays unread, and so does the rest */
            break;
        }
        *frames_left -= frames_per_byte;
    }
    return MA_TRUE;
}

/* Walks the blocks as the decoder reads them: from the data chunk on, until
   the sound's length in frames, which a fact chunk may put beyond the data
   chunk's end, or until the file ends. */
static ma_bool32 ms_adpcm_decodable(const ma_dr_wav* wav, forward_file* source)
{
    ma_uint64 frames_left = wav->totalPCMFrameCount;
    ma_uint8* block;
    ma_bool32 decodable = MA_TRUE;
    if (wav->translatedFormatTag != MA_DR_WAVE_FORMAT_ADPCM)
        return MA_TRUE;
    /* The library reads these files with one or two channels only. */
    if (wav->channels < 1 || wav->channels > 2 ||
        wav->fmt.blockAlign < MS_ADPCM_HEADER_BYTES_PER_CHANNEL * wav->channels)
        return MA_FALSE;
    if (forward_seek(source, (ma_int64)wav->dataChunkDataPos, ma_seek_origin_start) != MA_SUCCESS)
        return MA_FALSE;
    block = (ma_uint8*)malloc(wav->fmt.blockAlign);
    if (!block)
        return MA_FALSE;
    while (decodable && frames_left > 0) {
        size_t got = fread(block, 1, wav->fmt.blockAlign, source->file);
        if (got < MS_ADPCM_HEADER_BYTES_PER_CHANNEL * wav->channels)
            break; /* the decoder stops at a header it cannot read whole */
        decodable = ms_adpcm_block_decodable(block, got, wav->channels, &frames_left);
        if (got < wav->fmt.blockAlign)
            break; /* the sound ends with the file */
    }
    free(block);
    return decodable;
}

/* The WAV reader's types exist only in this translation unit. */
ma_result read_wav_format(const char* path, ma_format preferred_format, ma_format* format,
                          ma_uint32* channels, ma_uint32* sample_rate, ma_channel* channel_map,
                          size_t channel_map_capacity)
{
    ma_decoding_backend_config backend = ma_decoding_backend_config_init(preferred_format, 0);
    forward_file source;
    ma_wav wav;
    ma_result result = open_for_reading(path, &source.file);
    if (result != MA_SUCCESS)
        return result;
    source.read_up_to = 0;
    result = ma_wav_init(forward_read, forward_seek, NULL, &source, &backend, NULL, &wav);
    if (result != MA_SUCCESS) {
        fclose(source.file);
        return result;
    }
    if (ms_adpcm_decodable(&wav.dr, &source))
        result = ma_wav_get_data_format(&wav, format, channels, sample_rate, channel_map,
                                        channel_map_capacity);
    else
        result = MA_INVALID_FILE;
    ma_wav_uninit(&wav, NULL);
    fclose(source.file);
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
