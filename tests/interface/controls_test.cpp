// The Mixer and Browse buttons. Mixer starts a volume mixer program itself;
// Browse opens the file dialog, which a timer in the dialog's own event loop
// answers as a person would.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Return_Button.H>
#include <FL/filename.H>
#include <gtest/gtest.h>

#include "app/alert.h"
#include "app/controls.h"
#include "app/main_window.h"
#include "interface/desktop.h"
#include "interface/own_display.h"
#include "interface/processes.h"

namespace {

std::vector<std::string> recorded_alerts;
void record_alert(const char* text) { recorded_alerts.push_back(text); }

class AppControls : public ::testing::Test {
protected:
    void SetUp() override
    {
        recorded_alerts.clear();
        set_alert_function(record_alert);
    }
    void TearDown() override { set_alert_function(nullptr); }
};

// --- Mixer ------------------------------------------------------------------------

// Each Mixer test adopts the processes that Mixer orphans, and so sees the
// mixer it started; the adopter ends them when the test ends.

TEST_F(AppControls, MixerStartsTheFirstMixerThatStarts)
{
    ASSERT_TRUE(use_own_display()) << "Xvfb could not be started";
    ASSERT_EQ(access("/usr/bin/pavucontrol", X_OK), 0) << "scripts/setup.sh installs pavucontrol";
    build_main_window();
    orphan_adopter adopter;  // made after the display, which it would end
    struct mixer_case {
        const char* what;
        std::function<void()> press;
    };
    const mixer_case cases[] = {
        {"the Mixer button, with the build's list", [] { mixer_button->do_callback(); }},
        {"a list whose first program is missing",
         [] { start_mixer({"lagorin-no-such-mixer", "pavucontrol", "pwvucontrol"}); }},
    };
    for (const mixer_case& c : cases) {
        SCOPED_TRACE(c.what);
        recorded_alerts.clear();
        std::vector<child_process> before = own_children();
        c.press();
        // Taken as the press returns: the mixer runs on, and it alone is new.
        std::vector<child_process> started = children_since(before);
        ASSERT_EQ(started.size(), 1u) << describe(started);
        EXPECT_EQ(started[0].name, "pavucontrol");
        EXPECT_EQ(started[0].exe, "/usr/bin/pavucontrol");
        EXPECT_NE(started[0].state, 'Z') << "the press returned only once the mixer had ended";
        EXPECT_TRUE(recorded_alerts.empty()) << recorded_alerts.front();
        // Its window comes up on the test's display: it runs as a person would see it.
        std::string search = "xdotool search --pid " + std::to_string(started[0].pid) + " >/dev/null 2>&1";
        bool window = run_events_until([&] { return std::system(search.c_str()) == 0; }, 20);
        EXPECT_TRUE(window) << "no window of pavucontrol on " << std::getenv("DISPLAY");
        end_child(started[0].pid);
    }
    delete main_window;
    main_window = nullptr;
}

TEST_F(AppControls, AlertNamesEveryMixerTriedWhenNoneStarts)
{
    orphan_adopter adopter;
    struct failing_case {
        std::vector<std::string> programs;
        std::string alert;
    };
    const failing_case cases[] = {
        {{"lagorin-no-such-mixer"},
         "No volume mixer could be started. Tried: lagorin-no-such-mixer.\n"
         "Install one of them, then press Mixer again."},
        // /dev/null is there but cannot run: its exec fails.
        {{"lagorin-no-such-mixer", "/dev/null", "lagorin-no-such-mixer-either"},
         "No volume mixer could be started. Tried: lagorin-no-such-mixer, /dev/null, "
         "lagorin-no-such-mixer-either.\nInstall one of them, then press Mixer again."},
        {{}, "No volume mixer could be started: this build names none."},
    };
    for (const failing_case& c : cases) {
        SCOPED_TRACE(c.alert);
        recorded_alerts.clear();
        start_mixer(c.programs);
        ASSERT_EQ(recorded_alerts.size(), 1u);
        EXPECT_EQ(recorded_alerts[0], c.alert);
        std::vector<child_process> left = adopter.new_children();
        EXPECT_TRUE(left.empty()) << "left behind: " << describe(left);
    }
}

// --- Browse -----------------------------------------------------------------------

// Every widget inside `group`, depth first.
void each_widget(Fl_Group* group, const std::function<void(Fl_Widget*)>& visit)
{
    for (int i = 0; i < group->children(); ++i) {
        Fl_Widget* w = group->child(i);
        visit(w);
        if (Fl_Group* g = w->as_group())
            each_widget(g, visit);
    }
}

// What the person at the file dialog does, and what they saw there.
struct person_at_dialog {
    std::string type_path;    // typed into the file name field; empty: press Cancel
    bool found = false;
    std::string title;
    std::vector<std::string> file_types;
    double patience_seconds = 0;
};

person_at_dialog* person = nullptr;

Fl_Window* file_dialog()
{
    for (Fl_Window* w = Fl::first_window(); w; w = Fl::next_window(w)) {
        if (w != main_window && w->shown())
            return w;
    }
    return nullptr;
}

void answer_dialog(void*)
{
    Fl_Window* dialog = file_dialog();
    if (!dialog) {
        if ((person->patience_seconds -= 0.05) <= 0)
            return;  // the test fails on found == false
        Fl::repeat_timeout(0.05, answer_dialog);
        return;
    }
    person->found = true;
    person->title = dialog->label() ? dialog->label() : "";
    Fl_File_Input* name = nullptr;
    Fl_Button* ok = nullptr;
    Fl_Button* cancel = nullptr;
    each_widget(dialog, [&](Fl_Widget* w) {
        if (auto* c = dynamic_cast<Fl_Choice*>(w)) {
            for (int i = 0; i < c->size() - 1; ++i)
                person->file_types.push_back(c->text(i) ? c->text(i) : "");
        }
        if (auto* f = dynamic_cast<Fl_File_Input*>(w))
            name = f;
        if (auto* b = dynamic_cast<Fl_Return_Button*>(w))
            ok = b;
        else if (auto* b = dynamic_cast<Fl_Button*>(w); b && b->label() && std::strcmp(b->label(), "Cancel") == 0)
            cancel = b;
    });
    if (person->type_path.empty() || !name || !ok) {
        if (cancel)
            cancel->do_callback();
        else
            dialog->hide();
        return;
    }
    name->value(person->type_path.c_str());
    ok->do_callback();
}

// Presses Browse with someone at the dialog.
void browse_with(person_at_dialog& who)
{
    person = &who;
    who.patience_seconds = 15;
    Fl::add_timeout(0.05, answer_dialog);
    browse_pressed(nullptr, nullptr);
    Fl::remove_timeout(answer_dialog);
    person = nullptr;
}

class AppBrowse : public AppControls {
protected:
    void SetUp() override
    {
        AppControls::SetUp();
        ASSERT_TRUE(use_own_display()) << "Xvfb could not be started";
        // The toolkit's own dialog, which a test can reach; the desktop's
        // dialog lives outside this process.
        Fl::option(Fl::OPTION_FNFC_USES_GTK, false);
        build_main_window();
        main_window->show();
        Fl::flush();
        char pattern[] = "/tmp/lagorin-browse.XXXXXX";
        folder_ = mkdtemp(pattern);
        wav_ = folder_ + "/take one.wav";
        std::fclose(std::fopen(wav_.c_str(), "w"));
    }
    void TearDown() override
    {
        std::remove(wav_.c_str());
        rmdir(folder_.c_str());
        delete main_window;
        main_window = nullptr;
        AppControls::TearDown();
    }
    std::string folder_, wav_;
};

TEST_F(AppBrowse, ChosenFileGoesIntoTheSkipField)
{
    skip_file_input->value("old.wav");
    person_at_dialog who;
    who.type_path = wav_;
    browse_with(who);
    ASSERT_TRUE(who.found) << "no file dialog came up";
    EXPECT_EQ(who.title, "Pick a WAV file");
    ASSERT_GE(who.file_types.size(), 2u);
    EXPECT_EQ(who.file_types[0].rfind("WAV Files", 0), 0u) << who.file_types[0];
    EXPECT_NE(who.file_types[0].find("*.wav"), std::string::npos) << who.file_types[0];
    EXPECT_EQ(who.file_types[1].rfind("All Files", 0), 0u) << who.file_types[1];
    EXPECT_STREQ(skip_file_input->value(), wav_.c_str()) << "the whole field is the full path";
    EXPECT_TRUE(recorded_alerts.empty());
}

TEST_F(AppBrowse, CancelLeavesTheSkipFieldAlone)
{
    skip_file_input->value("/srv/audio/jingle.wav");
    person_at_dialog who;  // presses Cancel
    browse_with(who);
    ASSERT_TRUE(who.found) << "no file dialog came up";
    EXPECT_STREQ(skip_file_input->value(), "/srv/audio/jingle.wav");
    EXPECT_TRUE(recorded_alerts.empty());
}

TEST_F(AppBrowse, AnyFileIsTakenUnderAllFiles)
{
    std::string other = folder_ + "/notes.txt";
    std::fclose(std::fopen(other.c_str(), "w"));
    person_at_dialog who;
    who.type_path = other;
    browse_with(who);
    std::remove(other.c_str());
    ASSERT_TRUE(who.found);
    EXPECT_STREQ(skip_file_input->value(), other.c_str()) << "not opened or tested here";
}

}  // namespace
