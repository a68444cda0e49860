// The device lists hold the devices as the sound server names them, against
// the test PulseAudio server of scripts/test_env.sh, whose sinks carry the
// descriptions "Studio/Desk", "_Booth", "%s%n", two "Twin" and a name of 250
// "L"s. Each sink's monitor is a capture device, "Monitor of <description>".

#include <cstring>
#include <string>
#include <vector>

#include <FL/Fl_Choice.H>
#include <gtest/gtest.h>

#include "app/alert.h"
#include "app/main_window.h"
#include "audio/device_lists.h"

namespace {

std::vector<std::string> alerts;

void record_alert(const char* text)
{
    alerts.push_back(text);
}

struct list_item {
    std::string text;
    const ma_device_info* record;
    int flags;
};

// Every entry of the list's menu array, submenu entries included, so that an
// item the menu syntax split or merged shows up.
std::vector<list_item> items_of(const Fl_Choice* list)
{
    std::vector<list_item> items;
    const Fl_Menu_Item* menu = list->menu();
    for (int i = 0; menu && i < list->size(); ++i) {
        if (!menu[i].label())
            continue;  // the end of a (sub)menu
        items.push_back({menu[i].label(), static_cast<const ma_device_info*>(menu[i].user_data()),
                         menu[i].flags});
    }
    return items;
}

std::vector<list_item> items_with_text(const std::vector<list_item>& items, const std::string& text)
{
    std::vector<list_item> found;
    for (const list_item& item : items)
        if (item.text == text)
            found.push_back(item);
    return found;
}

const std::string long_name(250, 'L');

// The text lagorin shows for a device: name, blank, backend in parentheses,
// at most 253 bytes.
std::string item_text(const std::string& name)
{
    return (name + " (PulseAudio)").substr(0, 253);
}

class DeviceNames : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        set_alert_function(record_alert);
        build_main_window();
        fill_device_lists();
    }
};

TEST_F(DeviceNames, ListsFilledWithoutAlert)
{
    EXPECT_TRUE(audio_context_ready);
    EXPECT_TRUE(alerts.empty()) << alerts.front();
    EXPECT_STREQ(ma_get_backend_name(audio_context.backend), "PulseAudio")
        << "the tests need the test PulseAudio server (scripts/test_env.sh)";
}

// Each item is one plain entry that carries the record it names.
TEST_F(DeviceNames, EveryItemIsPlainAndNamesItsOwnRecord)
{
    for (const Fl_Choice* list : {input_choice, output_choice}) {
        std::vector<list_item> items = items_of(list);
        ASSERT_FALSE(items.empty());
        for (size_t i = 0; i < items.size(); ++i) {
            SCOPED_TRACE("item " + std::to_string(i) + ": " + items[i].text);
            EXPECT_EQ(items[i].flags, 0);
            ASSERT_NE(items[i].record, nullptr);
            EXPECT_EQ(items[i].text, item_text(items[i].record->name));
            for (size_t j = 0; j < i; ++j)
                EXPECT_NE(items[i].record, items[j].record) << "shared with item " << j;
        }
    }
}

struct named_device {
    const char* description;
    size_t count;
};

const named_device server_devices[] = {
    {"Lagorin_Input", 1}, {"Lagorin_Output", 1}, {"Studio/Desk", 1}, {"_Booth", 1},
    {"%s%n", 1},          {"Twin", 2},           {"Lagorin_Both", 1},
};

TEST_F(DeviceNames, OutputListShowsEachSinkAsTheServerNamesIt)
{
    std::vector<list_item> items = items_of(output_choice);
    for (const named_device& device : server_devices) {
        std::string expected = item_text(device.description);
        EXPECT_EQ(items_with_text(items, expected).size(), device.count) << expected;
    }
}

TEST_F(DeviceNames, InputListShowsEachMonitorAsTheServerNamesIt)
{
    std::vector<list_item> items = items_of(input_choice);
    for (const named_device& device : server_devices) {
        std::string expected = item_text(std::string("Monitor of ") + device.description);
        EXPECT_EQ(items_with_text(items, expected).size(), device.count) << expected;
    }
}

TEST_F(DeviceNames, TwinsAreTwoItemsOpeningTwoDevices)
{
    for (const Fl_Choice* list : {input_choice, output_choice}) {
        std::string text = list == input_choice ? "Monitor of Twin (PulseAudio)" : "Twin (PulseAudio)";
        std::vector<list_item> twins = items_with_text(items_of(list), text);
        ASSERT_EQ(twins.size(), 2u) << text;
        EXPECT_NE(twins[0].record, twins[1].record);
        EXPECT_STRNE(twins[0].record->id.pulse, twins[1].record->id.pulse);
    }
}

TEST_F(DeviceNames, LongNameIsCutAt253Bytes)
{
    std::vector<list_item> outputs = items_with_text(items_of(output_choice), long_name + " (P");
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].text.size(), 253u);
    EXPECT_EQ(std::string(outputs[0].record->name), long_name);

    // The monitor's name is longer still; its item keeps the first 253 bytes.
    std::string monitor_text = ("Monitor of " + long_name).substr(0, 253);
    EXPECT_EQ(items_with_text(items_of(input_choice), monitor_text).size(), 1u);
}

}  // namespace
