// List entries for device records as sound servers name them.

#include <string>

#include <gtest/gtest.h>

#include "audio/device_lists.h"
#include "recording_view.h"
#include "test_devices.h"

namespace {

// Passed to list_devices as its callback: each call appends one entry, so the order and number of
// calls can be read back from the view. The entry keeps the record's address, which is good only
// while the caller's array lives.
void list_in_view(const char* text, const ma_device_info* record)
{
    view.input_list.push_back({text, record});
}

TEST(DeviceList, EveryRecordIsOneEntryInEnumerationOrder)
{
    const std::string long_name(250, 'x');
    ma_device_info records[] = {
        record_named("Line In"),   record_named("Studio/Desk"), record_named("_Booth"),
        record_named("%s%n"),      record_named("Back\\slash"), record_named("Twin"),
        record_named("Twin"),      record_named(long_name),     record_named("&Mic"),
    };
    // 250 bytes of name leave room for the blank, the parenthesis and one letter.
    const std::string expected[] = {
        "Line In (PulseAudio)", "Studio/Desk (PulseAudio)", "_Booth (PulseAudio)",
        "%s%n (PulseAudio)",    "Back\\slash (PulseAudio)", "Twin (PulseAudio)",
        "Twin (PulseAudio)",    long_name + " (P",          "&Mic (PulseAudio)",
    };
    const int count = sizeof records / sizeof records[0];

    // The view outlives a single test, and leftover entries would shift every index compared
    // below.
    view.input_list.clear();
    list_devices(list_in_view, records, count, "PulseAudio");

    // Fatal on a mismatch, since the loop indexes the list up to count.
    ASSERT_EQ(view.input_list.size(), static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        // Addresses tell the twins apart: entries 5 and 6 share one text.
        EXPECT_EQ(view.input_list[i].record, &records[i]);
        EXPECT_EQ(view.input_list[i].text, expected[i]);
    }
}

TEST(DeviceList, NoRecordsListNothing)
{
    view.input_list.clear();
    list_devices(list_in_view, nullptr, 0, "Null");
    EXPECT_TRUE(view.input_list.empty());
}

}  // namespace
