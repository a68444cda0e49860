// The Mixer and Browse buttons. Mixer goes to the desktop through the
// toolkit; Browse opens the file dialog, which a timer in the dialog's own
// event loop answers as a person would.

#include <cstdio>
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

TEST_F(AppControls, MixerThatCannotStartShowsTheToolkitsMessage)
{
    fake_desktop desktop;  // nothing on the desktop can open the mixer
    char message[512] = "";
    ASSERT_EQ(fl_open_uri(mixer_uri, message, sizeof message), 0) << "this desktop should not open it";
    ASSERT_NE(message[0], '\0');

    mixer_pressed(nullptr, nullptr);
    ASSERT_EQ(recorded_alerts.size(), 1u);
    EXPECT_EQ(recorded_alerts[0], message) << "the message buffer, as it stands";
}

TEST_F(AppControls, MixerThatStartsShowsNothing)
{
    fake_desktop desktop;
    desktop.install("xdg-open");
    mixer_pressed(nullptr, nullptr);
    auto given = desktop.called("xdg-open");
    ASSERT_TRUE(given) << "the desktop was not asked";
    EXPECT_EQ(*given, std::string(mixer_uri) + "\n");
    EXPECT_TRUE(recorded_alerts.empty());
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
