/* Whether the PulseAudio server is PipeWire's (declared in
   pipewire_detection.h).

   Not compiled on its own: device_streams.c includes it inside the audio
   library's implementation, where the PulseAudio types and the library's
   table of the client library's functions are declared. */
#include "pipewire_detection.h"

#include <string.h>

#if defined(MA_HAS_PULSEAUDIO)
/* The server's description of itself, as the client library lays it out, up
   to the one entry used here. */
typedef struct {
    const char* user_name;
    const char* host_name;
    const char* server_version;
    const char* server_name;
} pulse_server_info;
typedef void (*pulse_server_info_callback)(ma_pa_context* context, const pulse_server_info* info, void* userdata);
typedef ma_pa_operation* (*pulse_get_server_info_proc)(ma_pa_context* context, pulse_server_info_callback callback,
                                                       void* userdata);

static void take_server_name(ma_pa_context* context, const pulse_server_info* info, void* userdata)
{
    ma_bool32* pipewire = (ma_bool32*)userdata;
    (void)context;
    *pipewire = info != NULL && info->server_name != NULL && strstr(info->server_name, "PipeWire") != NULL;
}

/* Asks on the context's own connection, as the latency question does
   (server_latency.c), and waits for the answer. */
static ma_bool32 pulse_server_is_pipewire(ma_context* context)
{
    ma_bool32 pipewire = MA_FALSE;
    ma_pa_operation* operation;
    pulse_get_server_info_proc get_server_info = (pulse_get_server_info_proc)ma_dlsym(
        NULL, context->pulse.pulseSO, "pa_context_get_server_info");
    if (get_server_info == NULL)
        return MA_FALSE;
    operation = get_server_info((ma_pa_context*)context->pulse.pPulseContext, take_server_name, &pipewire);
    if (operation == NULL)
        return MA_FALSE;
    ma_wait_for_operation_and_unref__pulse(context, context->pulse.pMainLoop, operation);
    return pipewire;
}
#endif

/* The server's name is asked once a context: the answer stays while the
   connection does. GUI thread. */
typedef struct {
    ma_bool32 asked;
    ma_bool32 pipewire;
} server_name_answer;

static server_name_answer server_name;

static void forget_server_name(void)
{
    server_name.asked = MA_FALSE;
    server_name.pipewire = MA_FALSE;
}

ma_bool32 sound_server_is_pipewire(ma_context* context)
{
#if defined(MA_HAS_PULSEAUDIO)
    if (context != NULL && context->backend == ma_backend_pulseaudio) {
        if (!server_name.asked)
            server_name.pipewire = pulse_server_is_pipewire(context);
        server_name.asked = MA_TRUE;
        return server_name.pipewire;
    }
#endif
    (void)context;
    return MA_FALSE;
}
