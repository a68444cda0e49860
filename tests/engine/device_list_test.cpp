// List items for device records as sound servers name them.

#include <cstring>
#include <string>

#include <FL/Fl_Choice.H>
#include <gtest/gtest.h>

#include "audio/device_lists.h"

namespace {

ma_device_info record_named(const std::string& name)
{
    ma_device_info record;
    std::memset(&record, 0, sizeof record);
    std::strncpy(record.name, name.c_str(), sizeof record.name - 1);
    return record;
}

TEST(DeviceList, EveryRecordIsOnePlainItemInEnumerationOrder)
{
    const std::string long_name(250, 'x');
    ma_device_info records[] = {
        record_named("Line In"),   record_named("Studio/Desk"), record_named("_Booth"),
        record_named("%s%n"),      record_named("Back\\slash"), record_named("Twin"),
        record_named("Twin"),      record_named(long_name),     record_named("&Mic"),
    };
    const char* expected[] = {
        "Line In (PulseAudio)", "Studio/Desk (PulseAudio)", "_Booth (PulseAudio)",
        "%s%n (PulseAudio)",    "Back\\slash (PulseAudio)", "Twin (PulseAudio)",
        "Twin (PulseAudio)",    nullptr,                    "&Mic (PulseAudio)",
    };
    const int count = sizeof records / sizeof records[0];

    Fl_Choice list(0, 0, 100, 20);
    add_device_items(&list, records, count, "PulseAudio");

    ASSERT_EQ(list.size() - 1, count);  // size() counts the terminating item
    for (int i = 0; i < count; ++i) {
        const Fl_Menu_Item& item = list.menu()[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(item.user_data(), &records[i]);
        EXPECT_EQ(item.flags, 0);
        EXPECT_FALSE(item.submenu());
        if (expected[i])
            EXPECT_STREQ(item.label(), expected[i]);
    }
    // 250 bytes of name leave room for the blank, the parenthesis and one letter.
    EXPECT_EQ(std::string(list.menu()[7].label()), long_name + " (P");
}

TEST(DeviceList, NoRecordsLeaveTheListEmpty)
{
    Fl_Choice list(0, 0, 100, 20);
    add_device_items(&list, nullptr, 0, "Null");
    EXPECT_EQ(list.size(), 0);
    EXPECT_EQ(list.mvalue(), nullptr);
    EXPECT_EQ(selected_device(&list), nullptr);
}

TEST(DeviceList, SelectedDeviceIsTheRecordOfTheSelectedItem)
{
    ma_device_info records[] = {record_named("A"), record_named("B")};
    Fl_Choice list(0, 0, 100, 20);
    add_device_items(&list, records, 2, "Null");
    list.value(1);
    EXPECT_EQ(selected_device(&list), &records[1]);
    list.value(99);  // a position past the end selects nothing new
    EXPECT_EQ(selected_device(&list), &records[1]);
    list.value(-1);
    EXPECT_EQ(selected_device(&list), nullptr);
}

}  // namespace
