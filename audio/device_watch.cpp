#include "audio/device_watch.h"

#include <cstring>

#include "audio/device_lists.h"
#include "audio/device_streams.h"

bool device_lost(ma_device* device)
{
    ma_device_state state = ma_device_get_state(device);
    if (state == ma_device_state_uninitialized)
        return false;
    // A backend that notices its device going away stops the device itself.
    if (state == ma_device_state_stopped)
        return true;
    return stream_ended_by_server(device);
}

namespace {

struct device_search {
    ma_device_type type;
    const ma_device_info* wanted;
    ma_device_info* found;
    bool by_name, by_id;
};

// Called for each device the system lists; false ends the walk. The very
// device (its id) ends it; the first of the same name is kept meanwhile.
ma_bool32 compare_device(ma_context*, ma_device_type type, const ma_device_info* record, void* data)
{
    device_search* search = static_cast<device_search*>(data);
    if (type != search->type)
        return MA_TRUE;
    // The library zeroes a record before it fills it in, so ids compare whole.
    if (std::memcmp(&record->id, &search->wanted->id, sizeof record->id) == 0) {
        *search->found = *record;
        search->by_id = true;
        return MA_FALSE;
    }
    if (!search->by_name && std::strcmp(record->name, search->wanted->name) == 0) {
        *search->found = *record;
        search->by_name = true;
    }
    return MA_TRUE;
}

}  // namespace

// Enumerating through the library's callback walks the system's devices
// without rewriting the context's own array, which the device lists point
// into.
bool find_device_again(ma_device_type type, const ma_device_info& record, ma_device_info* found)
{
    if (!audio_context_ready)
        return false;
    device_search search = {type, &record, found, false, false};
    if (ma_context_enumerate_devices(&audio_context, compare_device, &search) != MA_SUCCESS)
        return false;
    return search.by_id || search.by_name;
}
