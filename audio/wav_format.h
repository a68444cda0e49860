/* Opening WAV files by UTF-8 path: the format as the audio library's WAV
   reader sees it, and the decoder. */
#pragma once

#include "miniaudio.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens `path` with the library's WAV reader alone (not the decoder), reads
   the sample format, channel count, rate and channel map it would deliver,
   and closes it. Fails where the decoder would go wrong on the file: a header
   that would send the reader back over bytes it has read, or an MS-ADPCM
   block it would decode out of bounds. Any thread. */
ma_result read_wav_format(const char* path, ma_format preferred_format, ma_format* format,
                          ma_uint32* channels, ma_uint32* sample_rate, ma_channel* channel_map,
                          size_t channel_map_capacity);

/* ma_decoder_init_file for a UTF-8 path, on every platform. Any thread. */
ma_result open_decoder(const char* path, const ma_decoder_config* configuration,
                       ma_decoder* decoder);

#ifdef __cplusplus
}
#endif
