/*
 * Builds a dialog with the version, the licence and three link buttons, along with the text
 * functions that fill it. about_pressed makes a new window at each press and puts it in
 * about_window, so older dialogs stay open with no global pointer to them. A link button carries
 * its URI as callback data, which open_link hands to the toolkit; Close finds its dialog through
 * the button itself.
 */
#include "app/about.h"

#include <cstdio>
#include <cstring>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Return_Button.H>
#include <FL/Fl_Window.H>
#include <FL/filename.H>

#include "build_settings.h"

Fl_Window* about_window = nullptr;

static const char* const contact_address = LAGORIN_CONTACT_ADDRESS;
static const char* const donation_page = LAGORIN_DONATION_PAGE;
static const char* const home_page = LAGORIN_HOME_PAGE;
static const char* const maker_notice = LAGORIN_MAKER_NOTICE;

const char licence_notice[] = "Licence: GNU GPL, version 2 or later";

static const char* const month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* build_date()
{
#if LAGORIN_BUILD_DATE_GIVEN
    return LAGORIN_BUILD_DATE_SETTING;
#else
    // The compiler pads a day below 10 with a space, which the sscanf in about_text_for skips.
    return __DATE__;
#endif
}

static int month_number(const char* month)
{
    for (int i = 0; i < 12; ++i) {
        if (std::strcmp(month, month_names[i]) == 0)
            return i + 1;
    }
    return 13;
}

std::string about_text_for(const char* date, const char* notice)
{
    // These start values stand for whatever sscanf does not reach: "Mar  7 2024" gives 20240307,
    // an empty date 01300. The array holds the four characters %4s may store and the null.
    char month[5] = "";
    int day = 0;
    int year = 0;
    std::sscanf(date, "%4s %d %d", month, &day, &year);

    char text[256];
    std::snprintf(text, 254, "Lagorin %s Build %d%02d%02d %dbit\n%s", LAGORIN_VERSION, year,
                  month_number(month), day, 64, notice);
    return text;
}

std::string label_showing(const char* text)
{
    std::string label;
    for (const char* c = text; *c; ++c) {
        label += *c;
        if (*c == '@')
            label += '@';
    }
    return label;
}

std::string host_name(const char* uri)
{
    const char* start = std::strstr(uri, "://");
    start = start ? start + 3 : uri;
    size_t length = std::strcspn(start, "/:?#");
    return std::string(start, length);
}

// Buttons copy their labels; the link targets are static texts that outlive
// every dialog, except the mailto URI, which is built once and kept.
static const char* mailto_uri()
{
    static const std::string uri = std::string("mailto:") + contact_address;
    return uri.c_str();
}

static Fl_Button* add_link_button(int y, const std::string& label, const char* uri)
{
    Fl_Button* button = new Fl_Button(25, y, 295, 25);
    button->copy_label(label.c_str());
    button->callback(open_link, const_cast<char*>(uri));
    return button;
}

void about_pressed(Fl_Widget*, void*)
{
    // The new window becomes the toolkit's current group, so each widget made before end() is its
    // child and is deleted with it.
    about_window = new Fl_Window(341, 252, "About Lagorin");

    Fl_Return_Button* close_button = new Fl_Return_Button(130, 205, 80, 30, "Close");
    close_button->callback(about_close_pressed);

    add_link_button(105, "Questions: " + label_showing(contact_address), mailto_uri());
    add_link_button(135, "Donate", donation_page);
    add_link_button(165, "Homepage: " + label_showing(host_name(home_page).c_str()), home_page);

    Fl_Output* about_text = new Fl_Output(25, 50, 295, 50);
    about_text->type(FL_MULTILINE_OUTPUT);
    about_text->box(FL_FLAT_BOX);
    about_text->color(FL_BACKGROUND_COLOR);
    about_text->labeltype(FL_NO_LABEL);

    about_window->end();
    // The licence is added after about_text_for has cut its text, so a long notice cannot push it
    // out.
    about_text->value((about_text_for(build_date(), maker_notice) + "\n" + licence_notice).c_str());
    about_window->show();
}

void open_link(Fl_Widget*, void* uri)
{
    fl_open_uri(static_cast<const char*>(uri), nullptr, 0);
}

// Each dialog's Close deletes the dialog it stands in. With several dialogs
// open, an older one's Close therefore closes that older dialog, and no
// dialog is ever handed to Fl::delete_widget twice.
void about_close_pressed(Fl_Widget* button, void*)
{
    Fl_Window* dialog = button->window();
    if (dialog == about_window)
        about_window = nullptr;
    // Deletion waits for the event loop, because the button whose callback is running belongs to
    // the dialog.
    Fl::delete_widget(dialog);
}
