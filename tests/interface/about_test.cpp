// The About dialog: the build line, labels with at signs, and the dialogs
// themselves on the display, their links, and how they close.

#include <regex>
#include <string>
#include <typeinfo>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <gtest/gtest.h>

#include "app/about.h"
#include "app/alert.h"
#include "build_settings.h"
#include "interface/desktop.h"
#include "interface/own_display.h"

namespace {

// --- the text ------------------------------------------------------------------

struct date_case {
    // In the form the build date takes: English month, day padded to two characters, year.
    // `first_line` is the expected line without its line break.
    const char* date;
    const char* first_line;
};

TEST(AppAboutText, BuildLineFromTheBuildDate)
{
    // The digits are year, month number, day, the last two padded to two digits: "Jan  5 2021"
    // gives 2021, 01, 05. A month that matches none of the twelve names exactly counts as 13, so
    // "Foo 1 2020" gives 2020, 13, 01 and the line still comes out.
    const date_case cases[] = {
        {"Feb 26 2020", "Lagorin " LAGORIN_VERSION " Build 20200226 64bit"},
        {"Jan  5 2021", "Lagorin " LAGORIN_VERSION " Build 20210105 64bit"},  // the day padded with a space
        {"Dec 31 1999", "Lagorin " LAGORIN_VERSION " Build 19991231 64bit"},
        {"Sep  9 2009", "Lagorin " LAGORIN_VERSION " Build 20090909 64bit"},
        {"Oct 10 2010", "Lagorin " LAGORIN_VERSION " Build 20101010 64bit"},
        {"Foo 1 2020", "Lagorin " LAGORIN_VERSION " Build 20201301 64bit"},   // unknown month: 13
        {"jan 5 2021", "Lagorin " LAGORIN_VERSION " Build 20211305 64bit"},   // months are case-sensitive
        {"Janu 5 2021", "Lagorin " LAGORIN_VERSION " Build 20211305 64bit"},  // and compared whole
        {"Ja 5 2021", "Lagorin " LAGORIN_VERSION " Build 20211305 64bit"},
    };
    for (const auto& c : cases) {
        // One line break joins the build line and the notice, and nothing follows the notice.
        EXPECT_EQ(about_text_for(c.date, "(c) 2020 Maker"), std::string(c.first_line) + "\n(c) 2020 Maker")
            << c.date;
    }
}

TEST(AppAboutText, OddDatesStillGiveALine)
{
    // Whatever the build puts in, the dialog shows a line and reads nothing
    // beyond the date.
    const std::vector<std::string> dates = {"", "2020-02-26", "February 26 2020", std::string(1000, 'x'),
                                            "%s %n %s"};
    for (const auto& date : dates) {
        std::string text = about_text_for(date.c_str(), "N");
        // `rfind` with position 0 can match at the very start alone, so this is a prefix test.
        EXPECT_EQ(text.rfind("Lagorin " LAGORIN_VERSION " Build ", 0), 0u) << date;
        // The digits in between are left open for these dates; the end of the build line and the
        // notice after it are not.
        EXPECT_NE(text.find(" 64bit\nN"), std::string::npos) << date;
    }
    // With no date the year is a bare 0, the month 13 and the day 00, hence 01300: the year is not
    // padded to four digits.
    EXPECT_EQ(about_text_for("", "N"), "Lagorin " LAGORIN_VERSION " Build 01300 64bit\nN");
}

TEST(AppAboutText, CutAt253Characters)
{
    // The line break counts towards the 253. Without the version the line takes 30 characters, so
    // a version of 5 characters leaves 218 for the notice. The subtraction below is unsigned and
    // needs this line to be no longer than 253.
    const std::string first = "Lagorin " LAGORIN_VERSION " Build 20200226 64bit\n";
    // Around the notice length that just fills the text, whatever the version's length.
    const size_t filling = 253 - first.size();
    // The last three lengths give 252, 253 and 254 characters before the cut, and so 252, 253 and
    // 253 after it.
    for (size_t notice_length : {size_t(223), size_t(224), size_t(225), size_t(300), size_t(5000), filling - 1,
                                 filling, filling + 1}) {
        std::string notice(notice_length, 'n');
        std::string text = about_text_for("Feb 26 2020", notice.c_str());
        size_t whole = first.size() + notice_length;
        EXPECT_EQ(text.size(), std::min(whole, size_t(253))) << notice_length;
        // Compares the content as well as the length: the cut takes the end of the notice and
        // leaves the build line whole.
        EXPECT_EQ(text, (first + notice).substr(0, 253)) << notice_length;
    }
}

// The notice must be copied, not used as a printf format: there %s and %n would read arguments
// that were not passed, and the lone % at the end would be malformed.
TEST(AppAboutText, NoticeIsPlainText)
{
    EXPECT_EQ(about_text_for("Feb 26 2020", "%s%n%d 100%"),
              "Lagorin " LAGORIN_VERSION " Build 20200226 64bit\n%s%n%d 100%");
}

// In an FLTK label an at sign starts a symbol, and two of them draw one at sign.
TEST(AppAboutText, LabelsShowAtSignsAsTheyStand)
{
    // Doubling goes sign by sign and does not look for pairs already there, so "@@" becomes four.
    const std::pair<const char*, const char*> cases[] = {
        {"hello@lagorin.example.org", "hello@@lagorin.example.org"},
        {"a@b@c", "a@@b@@c"},
        {"@", "@@"},
        {"@@", "@@@@"},
        {"@->", "@@->"},  // would otherwise draw an arrow
        {"no at sign", "no at sign"},
        {"", ""},
        {"%s", "%s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(label_showing(c.first), c.second) << c.first;
}

TEST(AppAboutText, HostName)
{
    // What remains is the text after "://", if there is one, up to the first slash, colon,
    // question mark or hash.
    const std::pair<const char*, const char*> cases[] = {
        {"https://lagorin.example.org/", "lagorin.example.org"},
        {"https://lagorin.example.org/donate", "lagorin.example.org"},
        {"http://example.org", "example.org"},
        {"https://example.org:8443/x", "example.org"},
        {"https://example.org?x=1", "example.org"},
        {"https://example.org#top", "example.org"},
        {"example.org/path", "example.org"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_name(c.first), c.second) << c.first;
}

TEST(AppAboutText, BuildDateHasTheFormTheDialogReads)
{
    // The date compiled in: "Mmm dd yyyy" with an English month.
    std::string date = build_date();
    // `regex_match` has to cover the whole string. The day is two characters wide, " 5" or "26";
    // the pattern checks the form and would let a day such as 39 through.
    EXPECT_TRUE(std::regex_match(date, std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                                  "[ 123][0-9] [0-9]{4}")))
        << "'" << date << "'";
}

// --- the dialogs, on the display -----------------------------------------------------

std::string doubled_at_signs(std::string text)
{
    // Steps over both the inserted sign and the original: "a@b" becomes "a@@b" and the search goes
    // on at index 3. Going on at `at + 1` would find the original again and never end. Written
    // apart from `label_showing`, so the expected labels do not come from the code under test.
    for (size_t at = text.find('@'); at != std::string::npos; at = text.find('@', at + 2))
        text.insert(at, "@");
    return text;
}

// At namespace scope because `record_alert` is a plain function and has no object to keep the
// texts in. `SetUp` empties it, so a test sees its own alerts.
std::vector<std::string> recorded_alerts;
void record_alert(const char* text) { recorded_alerts.push_back(text); }

class AppAboutDialog : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, but `TearDown` still runs.
        ASSERT_TRUE(use_own_display()) << "Xvfb could not be started";
        recorded_alerts.clear();
        set_alert_function(record_alert);
        about_window = nullptr;
    }
    void TearDown() override
    {
        set_alert_function(nullptr);
        // Whatever a test left open goes now. An older dialog is known only
        // to the toolkit's list of shown windows.
        while (Fl_Window* w = Fl::first_window())
            delete w;
        // The loop above may have deleted the window this points to.
        about_window = nullptr;
    }

    // Calls the menu callback directly, then flushes so that the new window is put up and drawn
    // before the test looks at it. Returns the newest dialog; older ones must be kept by the
    // caller.
    static Fl_Window* press_about()
    {
        about_pressed(nullptr, nullptr);
        Fl::flush();
        return about_window;
    }
    // Relies on the order of the children that the Contents test checks: 0 is Close, 1 to 3 are
    // the links, 4 is the text.
    static Fl_Widget* close_button_of(Fl_Window* dialog) { return dialog->child(0); }
    static std::string text_of(Fl_Window* dialog)
    {
        // The cast is unchecked, so a change in the order of the children must be followed here.
        return static_cast<Fl_Output*>(dialog->child(4))->value();
    }
};

struct dialog_child {
    // A reference is enough: `type_info` objects live until the program ends.
    const std::type_info& type;
    int x, y, w, h;
    std::string label;
    // Null means the loop in Contents does not compare it.
    Fl_Callback* callback;
    std::string uri;  // user data; empty: none
};

TEST_F(AppAboutDialog, Contents)
{
    Fl_Window* dialog = press_about();
    ASSERT_NE(dialog, nullptr);
    // `typeid` asks for the exact class; a window of a derived class would fail here.
    EXPECT_EQ(typeid(*dialog), typeid(Fl_Window));
    EXPECT_TRUE(dialog->shown());
    EXPECT_TRUE(dialog->visible());
    EXPECT_EQ(dialog->w(), 341);
    EXPECT_EQ(dialog->h(), 252);
    EXPECT_STREQ(dialog->label(), "About Lagorin");
    EXPECT_EQ(dialog->resizable(), nullptr) << "a fixed size";
    EXPECT_EQ(dialog->parent(), nullptr) << "a window of its own";
    EXPECT_FALSE(dialog->modal());

    // In the order the dialog adds them, on which the other tests' child indexes depend. The
    // contact address has its at sign doubled in the label, which is drawn, but single in the URI,
    // which is handed on.
    const dialog_child expected[] = {
        {typeid(Fl_Return_Button), 130, 205, 80, 30, "Close", about_close_pressed, ""},
        {typeid(Fl_Button), 25, 105, 295, 25, "Questions: " + doubled_at_signs(LAGORIN_CONTACT_ADDRESS),
         open_link, std::string("mailto:") + LAGORIN_CONTACT_ADDRESS},
        {typeid(Fl_Button), 25, 135, 295, 25, "Donate", open_link, LAGORIN_DONATION_PAGE},
        {typeid(Fl_Button), 25, 165, 295, 25, "Homepage: " + doubled_at_signs(host_name(LAGORIN_HOME_PAGE)),
         open_link, LAGORIN_HOME_PAGE},
        {typeid(Fl_Output), 25, 50, 295, 50, "", nullptr, ""},
    };
    // Fatal, because the loop below reads children 0 to 4 without checking.
    ASSERT_EQ(dialog->children(), 5);
    for (int i = 0; i < 5; ++i) {
        const auto& e = expected[i];
        Fl_Widget* w = dialog->child(i);
        SCOPED_TRACE("child " + std::to_string(i));
        EXPECT_EQ(typeid(*w), e.type);
        EXPECT_EQ(w->x(), e.x);
        EXPECT_EQ(w->y(), e.y);
        EXPECT_EQ(w->w(), e.w);
        EXPECT_EQ(w->h(), e.h);
        // A widget may have a null label, from which a `std::string` must not be built.
        EXPECT_EQ(std::string(w->label() ? w->label() : ""), e.label);
        // The text field has the toolkit's default callback, not null, so it is compared
        // separately below.
        if (e.callback) {
            EXPECT_EQ(w->callback(), e.callback);
        }
        if (e.uri.empty()) {
            EXPECT_EQ(w->user_data(), nullptr);
        } else {
            EXPECT_STREQ(static_cast<const char*>(w->user_data()), e.uri.c_str());
        }
        // Also true of Close, since `Fl_Return_Button` derives from `Fl_Button`; the text field is
        // passed over.
        if (auto* b = dynamic_cast<Fl_Button*>(w)) {
            EXPECT_EQ(b->box(), FL_UP_BOX);
            EXPECT_EQ(b->when(), FL_WHEN_RELEASE);
            EXPECT_EQ(b->align(), FL_ALIGN_CENTER);
        }
    }

    auto* text = static_cast<Fl_Output*>(dialog->child(4));
    EXPECT_EQ(text->type(), FL_MULTILINE_OUTPUT);
    EXPECT_EQ(text->box(), FL_FLAT_BOX);
    EXPECT_EQ(text->color(), FL_BACKGROUND_COLOR);
    EXPECT_EQ(text->labeltype(), FL_NO_LABEL);
    EXPECT_TRUE(text->readonly());
    // A throwaway widget supplies the default callback to compare with.
    EXPECT_EQ(text->callback(), Fl_Output(0, 0, 1, 1).callback()) << "no callback of its own";

    // The licence is added after `about_text_for` has made its cut, so the 253 limit does not
    // apply to it.
    EXPECT_EQ(text_of(dialog), about_text_for(build_date(), LAGORIN_MAKER_NOTICE) + "\n" + licence_notice);
    // A real version and date: the month digits are 01 to 12.
    std::string shown = text_of(dialog);
    // The month pattern refuses the 13 that stands for an unknown month, so this fails if the real
    // build date could not be read.
    EXPECT_TRUE(std::regex_search(shown, std::regex("^Lagorin [0-9]+\\.[0-9]+\\.[0-9]+ "
                                                    "Build [0-9]{4}(0[1-9]|1[0-2])(0[1-9]|[12][0-9]|3[01]) "
                                                    "64bit\n")))
        << shown;
    // Compares with the uncut notice, so it also fails if the maker's notice grows past the limit.
    EXPECT_EQ(shown.substr(shown.find('\n') + 1), std::string(LAGORIN_MAKER_NOTICE) + "\n" + licence_notice);
    EXPECT_NE(shown.find("GPL, version 2 or later"), std::string::npos) << "the licence the program is under";
}

TEST_F(AppAboutDialog, EachPressMakesANewDialog)
{
    Fl_Window* first = press_about();
    Fl_Window* second = press_about();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(about_window, second) << "the newest";
    EXPECT_TRUE(first->shown()) << "the first stays open";
    EXPECT_TRUE(second->shown());
    EXPECT_EQ(text_of(first), text_of(second));
    // Stops before child 4, whose text was compared just above.
    for (int i = 0; i < 4; ++i)
        EXPECT_STREQ(first->child(i)->label(), second->child(i)->label());
}

TEST_F(AppAboutDialog, CloseTheNewestThenTheOlder)
{
    Fl_Window* older = press_about();
    Fl_Window* newest = press_about();
    // The trackers tell whether a dialog is gone without touching its memory, which the bare
    // pointers could not do after deletion.
    Fl_Widget_Tracker older_alive(older), newest_alive(newest);

    close_button_of(newest)->do_callback();
    // Reading `newest` is still valid here: the deletion waits until the event loop runs.
    EXPECT_FALSE(newest->visible()) << "hidden at once";
    ASSERT_TRUE(run_events_until([&] { return newest_alive.deleted(); })) << "and deleted from the event loop";
    EXPECT_TRUE(older_alive.exists());
    EXPECT_TRUE(older->shown());

    // The older dialog's Close closes its own dialog and no other.
    close_button_of(older)->do_callback();
    EXPECT_FALSE(older->visible());
    ASSERT_TRUE(run_events_until([&] { return older_alive.deleted(); }));
    EXPECT_EQ(about_window, nullptr);
    EXPECT_EQ(Fl::first_window(), nullptr);
}

TEST_F(AppAboutDialog, CloseTheOlderWhileTheNewestStaysOpen)
{
    Fl_Window* older = press_about();
    Fl_Window* newest = press_about();
    Fl_Widget_Tracker older_alive(older), newest_alive(newest);

    close_button_of(older)->do_callback();
    ASSERT_TRUE(run_events_until([&] { return older_alive.deleted(); }));
    // Fatal, because the next lines use `newest`.
    ASSERT_TRUE(newest_alive.exists()) << "Close must not reach another dialog";
    EXPECT_TRUE(newest->shown());
    // Closing an older dialog must leave the pointer to the newest as it is.
    EXPECT_EQ(about_window, newest);

    close_button_of(newest)->do_callback();
    ASSERT_TRUE(run_events_until([&] { return newest_alive.deleted(); }));
    EXPECT_EQ(about_window, nullptr);

    // A new press after both are gone starts afresh.
    Fl_Window* again = press_about();
    Fl_Widget_Tracker again_alive(again);
    EXPECT_TRUE(again->shown());
    close_button_of(again)->do_callback();
    ASSERT_TRUE(run_events_until([&] { return again_alive.deleted(); }));
}

TEST_F(AppAboutDialog, EnterCloses)
{
    Fl_Window* dialog = press_about();
    Fl_Widget_Tracker alive(dialog);
    // Sets by hand the event fields the toolkit would fill from a real key press: Enter, its one
    // character, no modifier keys. The dialog's return button answers to this shortcut.
    Fl::e_keysym = FL_Enter;
    Fl::e_text = const_cast<char*>("\r");
    Fl::e_length = 1;
    Fl::e_state = 0;
    EXPECT_TRUE(Fl::handle(FL_SHORTCUT, dialog));
    ASSERT_TRUE(run_events_until([&] { return alive.deleted(); }));
    EXPECT_EQ(about_window, nullptr);
}

TEST_F(AppAboutDialog, TitleBarCloseOnlyHides)
{
    Fl_Window* dialog = press_about();
    Fl_Widget_Tracker alive(dialog);
    dialog->do_callback();  // what the window system's close control does
    EXPECT_FALSE(dialog->shown());
    // The condition is never true, so the loop runs for the whole 0.2 seconds and a deletion put
    // off to it would have happened by then.
    run_events_until([] { return false; }, 0.2);
    EXPECT_TRUE(alive.exists());
    EXPECT_EQ(about_window, dialog);
    // A hidden window is not in the toolkit's list of shown windows, so `TearDown` would not find
    // it.
    delete dialog;
}

TEST_F(AppAboutDialog, LinksGoToTheDesktop)
{
    fake_desktop desktop;
    desktop.install("xdg-open");
    desktop.install("xdg-email");
    Fl_Window* dialog = press_about();

    dialog->child(1)->do_callback();
    auto mail = desktop.called("xdg-email");
    ASSERT_TRUE(mail) << "the mail link reached no mail program";
    // The link must carry the plain address, not the doubled form the label needs.
    EXPECT_EQ(*mail, std::string("mailto:") + LAGORIN_CONTACT_ADDRESS + "\n") << "one at sign";

    dialog->child(2)->do_callback();
    auto donate = desktop.called("xdg-open");
    ASSERT_TRUE(donate);
    EXPECT_EQ(*donate, std::string(LAGORIN_DONATION_PAGE) + "\n");

    // Drops the donation call, so that the next check cannot be met by it.
    desktop.forget("xdg-open");
    dialog->child(3)->do_callback();
    auto home = desktop.called("xdg-open");
    ASSERT_TRUE(home);
    EXPECT_EQ(*home, std::string(LAGORIN_HOME_PAGE) + "\n");
    EXPECT_TRUE(recorded_alerts.empty());
}

TEST_F(AppAboutDialog, LinkThatCannotOpenDoesNothingVisible)
{
    fake_desktop desktop;  // no opener programs at all
    Fl_Window* dialog = press_about();
    // Starts at 1 because child 0 is Close, which would hide the dialog.
    for (int i = 1; i <= 3; ++i)
        dialog->child(i)->do_callback();
    Fl::flush();
    EXPECT_TRUE(recorded_alerts.empty());
    EXPECT_EQ(Fl::first_window(), dialog);
    EXPECT_EQ(Fl::next_window(dialog), nullptr) << "no other window came up";
    EXPECT_TRUE(dialog->shown());
}

}  // namespace
