// The main window as build_main_window() leaves it, before it is shown: its
// twenty children, their settings and callbacks, scaling, and the two delay
// widgets that always show one value.

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_File_Input.H>
#include <FL/Fl_Light_Button.H>
#include <FL/Fl_Progress.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>
#include <gtest/gtest.h>

#include "app/about.h"
#include "app/controls.h"
#include "app/main_window.h"
#include "audio/play_control.h"
#include "audio/skip_player.h"
#include "interface/own_display.h"

namespace {

// One child as it should be: made the way the toolkit makes a fresh widget of
// its class, then given only the settings listed for it. Everything else must
// stay the toolkit's default, so the built child is compared with this one.
struct child_case {
    const char* what;
    // A factory rather than a finished widget, because the table is built before main() and each
    // comparison needs a fresh widget, made while no group is current.
    std::function<Fl_Widget*()> make;  // class, geometry, label
    std::function<void(Fl_Widget*)> settings;
    // Address of the global pointer, not its value: the table exists before any window is built,
    // so the pointer is read later, inside the test.
    Fl_Widget** kept_in;               // null: not kept
};

// Captures by copy, so the returned factory may outlive this call. The label is copied as a bare
// pointer and must live as long as the factory; the table passes string literals.
template <class W>
std::function<Fl_Widget*()> make(int x, int y, int w, int h, const char* label = nullptr)
{
    return [=] { return new W(x, y, w, h, label); };
}

// Stands in for a row without settings. expected_child() calls `settings` unconditionally, and an
// empty std::function would throw there.
void no_settings(Fl_Widget*) {}

// Without FL_ALIGN_INSIDE the label is drawn outside the box, above its top left corner.
void frame(Fl_Widget* w)
{
    w->box(FL_EMBOSSED_FRAME);
    w->align(FL_ALIGN_TOP_LEFT);
}

void device_list(Fl_Widget* w)
{
    static_cast<Fl_Choice*>(w)->down_box(FL_BORDER_BOX);
    w->labeltype(FL_NO_LABEL);
}

void meter(Fl_Widget* w)
{
    w->selection_color(FL_SELECTION_COLOR);
    w->align(FL_ALIGN_LEFT);
}

// Shared by slider and number field, so both start with the same limits, step and value. The step
// of 0.01 also decides how the field formats its number: two decimals.
void range(Fl_Valuator* v)
{
    v->minimum(0.01);
    v->maximum(3240);
    v->step(0.01);
    v->value(1.0);
}

// Sets the callback alone and leaves the user data null, which expect_same() requires of each
// child.
std::function<void(Fl_Widget*)> calls(Fl_Callback* callback)
{
    return [=](Fl_Widget* w) { w->callback(callback); };
}

// A T** does not convert to Fl_Widget** by itself, even where T derives from Fl_Widget, hence the
// cast. The stored address is read back unadjusted, so Fl_Widget must be at the start of T.
template <class T>
Fl_Widget** kept(T** variable)
{
    return reinterpret_cast<Fl_Widget**>(variable);
}

// Row i describes main_window->child(i), so the rows must stay in the order in which the window
// adds its children. A widget added or moved in the builder needs the same change here.
const child_case children[] = {
    {"Input Device frame", make<Fl_Box>(15, 25, 670, 110, "Input Device"), frame, nullptr},
    {"input_choice", make<Fl_Choice>(25, 40, 650, 25), device_list, kept(&input_choice)},
    {"in_left_meter", make<Fl_Progress>(65, 75, 610, 25, "Left:"), meter, kept(&in_left_meter)},
    {"in_right_meter", make<Fl_Progress>(65, 100, 610, 25, "Right:"), meter, kept(&in_right_meter)},
    {"Delay frame", make<Fl_Box>(15, 155, 670, 75, "Delay in seconds"), frame, nullptr},
    {"delay_slider", make<Fl_Slider>(25, 165, 565, 25),
     [](Fl_Widget* w) {
         auto* s = static_cast<Fl_Slider*>(w);
         // Set on a plain Fl_Slider instead of using the toolkit's Fl_Hor_Nice_Slider class:
         // expect_same() compares the exact class, and a subclass would not match.
         s->type(FL_HOR_NICE_SLIDER);
         s->box(FL_FLAT_BOX);
         range(s);
         s->callback(slider_changed);
     },
     kept(&delay_slider)},
    {"delay_input", make<Fl_Value_Input>(595, 165, 80, 25),
     [](Fl_Widget* w) {
         w->labeltype(FL_NO_LABEL);
         range(static_cast<Fl_Valuator*>(w));
         w->callback(delay_input_changed);
     },
     kept(&delay_input)},
    {"fill_bar", make<Fl_Progress>(25, 195, 650, 25),
     [](Fl_Widget* w) { w->selection_color(FL_SELECTION_COLOR); }, kept(&fill_bar)},
    {"Output Device frame", make<Fl_Box>(15, 250, 670, 110, "Output Device"), frame, nullptr},
    {"output_choice", make<Fl_Choice>(25, 265, 650, 25), device_list, kept(&output_choice)},
    {"out_left_meter", make<Fl_Progress>(65, 300, 610, 25, "Left:"), meter, kept(&out_left_meter)},
    {"out_right_meter", make<Fl_Progress>(65, 325, 610, 25, "Right:"), meter, kept(&out_right_meter)},
    {"Skip frame", make<Fl_Box>(15, 380, 670, 70, "Skip audio file"), frame, nullptr},
    {"skip_file_input", make<Fl_File_Input>(30, 395, 540, 35), no_settings, kept(&skip_file_input)},
    {"Browse", make<Fl_Button>(580, 405, 95, 25, "Browse"), calls(browse_pressed), nullptr},
    {"play_button", make<Fl_Light_Button>(15, 460, 85, 60, "Play"), calls(play_pressed), kept(&play_button)},
    {"skip_button", make<Fl_Light_Button>(110, 460, 85, 60, "Skip"), calls(skip_pressed), kept(&skip_button)},
    {"mixer_button", make<Fl_Button>(475, 495, 100, 25, "Mixer"), calls(mixer_pressed), kept(&mixer_button)},
    {"exit_button", make<Fl_Button>(585, 495, 100, 25, "Exit"), calls(exit_pressed), kept(&exit_button)},
    {"About...", make<Fl_Button>(585, 460, 100, 25, "About..."), calls(about_pressed), nullptr},
};
// Follows the table by itself. The literal 20 in the Window and ScalesWithTheWindow tests does
// not, and has to be changed by hand when a row is added.
const int child_count = sizeof children / sizeof children[0];

// The expected widget, made outside any group.
std::unique_ptr<Fl_Widget> expected_child(const child_case& c)
{
    // The toolkit adds each new widget to the current group. With none current, the expected
    // widget has no parent and the unique_ptr is its sole owner; the previous group is put back
    // before returning.
    Fl_Group* current = Fl_Group::current();
    Fl_Group::current(nullptr);
    std::unique_ptr<Fl_Widget> w(c.make());
    c.settings(w.get());
    Fl_Group::current(current);
    return w;
}

// Compares labels by text, not by pointer, and keeps a null label apart from an empty one: null
// gives (none), an empty string gives a pair of quotes.
std::string label_of(const Fl_Widget* w)
{
    return w->label() ? "\"" + std::string(w->label()) + "\"" : "(none)";
}

// Every property that the window's code could have set, compared with the
// expected widget.
void expect_same(const Fl_Widget* got, const Fl_Widget* want)
{
    // Must come first and must stop on failure: the casts of `want` further down are not checked
    // for null and rely on both widgets having the same class. The ASSERT leaves this function,
    // not the calling test.
    ASSERT_EQ(typeid(*got), typeid(*want)) << "class";
    EXPECT_EQ(got->x(), want->x());
    EXPECT_EQ(got->y(), want->y());
    EXPECT_EQ(got->w(), want->w());
    EXPECT_EQ(got->h(), want->h());
    EXPECT_EQ(label_of(got), label_of(want));
    EXPECT_EQ(got->box(), want->box()) << "box";
    EXPECT_EQ(got->align(), want->align()) << "align";
    EXPECT_EQ(got->type(), want->type()) << "type";
    EXPECT_EQ(got->labeltype(), want->labeltype()) << "labeltype";
    EXPECT_EQ(got->labelfont(), want->labelfont());
    EXPECT_EQ(got->labelsize(), want->labelsize());
    EXPECT_EQ(got->labelcolor(), want->labelcolor());
    EXPECT_EQ(got->color(), want->color()) << "color";
    EXPECT_EQ(got->selection_color(), want->selection_color()) << "selection_color";
    EXPECT_EQ(got->when(), want->when()) << "when";
    EXPECT_EQ(got->callback(), want->callback()) << "callback";
    EXPECT_EQ(got->user_data(), nullptr) << "user data";
    EXPECT_EQ(got->visible(), want->visible());
    EXPECT_EQ(got->active(), want->active());
    // A comparison of pointers. The table sets no tooltip, so this passes when the built child has
    // none either.
    EXPECT_EQ(got->tooltip(), want->tooltip());
    EXPECT_EQ(got->image(), nullptr);

    // Applies to delay_slider and delay_input. Exact comparison of doubles is fine here, as both
    // sides are expected to be given the same constants.
    if (auto* v = dynamic_cast<const Fl_Valuator*>(got)) {
        auto* e = dynamic_cast<const Fl_Valuator*>(want);
        EXPECT_EQ(v->minimum(), e->minimum()) << "minimum";
        EXPECT_EQ(v->maximum(), e->maximum()) << "maximum";
        EXPECT_EQ(v->step(), e->step()) << "step";
        EXPECT_EQ(v->value(), e->value()) << "value";
    }
    // No entries are added to the expected list, so the built one must be empty too, with nothing
    // selected.
    if (auto* c = dynamic_cast<const Fl_Choice*>(got)) {
        auto* e = dynamic_cast<const Fl_Choice*>(want);
        EXPECT_EQ(c->down_box(), e->down_box()) << "down_box";
        EXPECT_EQ(c->size(), e->size()) << "entries";
        EXPECT_EQ(c->value(), -1) << "selected entry";
    }
    if (auto* p = dynamic_cast<const Fl_Progress*>(got)) {
        auto* e = dynamic_cast<const Fl_Progress*>(want);
        EXPECT_EQ(p->minimum(), e->minimum());
        EXPECT_EQ(p->maximum(), e->maximum());
        EXPECT_EQ(p->value(), 0.0f);
    }
    // Fl_Light_Button derives from Fl_Button, so the Play and Skip buttons are checked here along
    // with the plain ones.
    if (auto* b = dynamic_cast<const Fl_Button*>(got)) {
        auto* e = dynamic_cast<const Fl_Button*>(want);
        EXPECT_EQ(b->down_box(), e->down_box()) << "down_box";
        EXPECT_EQ(b->value(), 0);
        EXPECT_EQ(b->shortcut(), e->shortcut());
    }
    // Reaches the file field. Fl_Value_Input holds its text field as a member instead of deriving
    // from it, so delay_input does not come through here.
    if (auto* i = dynamic_cast<const Fl_Input_*>(got)) {
        EXPECT_STREQ(i->value(), "");
    }
}

// Each test gets a newly built window, so changed values and swapped callbacks do not carry over
// to the next one.
class AppMainWindow : public ::testing::Test {
protected:
    void SetUp() override { build_main_window(); }
    void TearDown() override
    {
        // Deleting the window deletes its children too. The other global widget pointers, such as
        // delay_input, then hold old addresses until the next build sets them again.
        delete main_window;
        main_window = nullptr;
    }
};

// The callback a window gets from the toolkit; closing such a window hides it.
Fl_Callback* default_window_callback()
{
    // Constructing a window makes it the current group. The old group is restored so that later
    // widgets are not added to this local one, which is gone after the return.
    Fl_Group* current = Fl_Group::current();
    Fl_Double_Window fresh(1, 1);
    Fl_Group::current(current);
    return fresh.callback();
}

TEST_F(AppMainWindow, Window)
{
    ASSERT_NE(main_window, nullptr);
    EXPECT_EQ(Fl_Group::current(), nullptr) << "the window's group must be ended";
    EXPECT_EQ(typeid(*main_window), typeid(Fl_Double_Window));
    EXPECT_EQ(main_window->w(), 702);
    EXPECT_EQ(main_window->h(), 531);
    EXPECT_STREQ(main_window->label(), "Lagorin");
    EXPECT_EQ(main_window->align(), FL_ALIGN_CLIP | FL_ALIGN_INSIDE);
    EXPECT_EQ(main_window->resizable(), main_window) << "the window itself scales its children";
    EXPECT_EQ(main_window->callback(), default_window_callback()) << "closing only hides it";
    EXPECT_EQ(main_window->user_data(), nullptr);
    EXPECT_FALSE(main_window->shown()) << "start-up shows it, not the builder";
    EXPECT_EQ(main_window->children(), 20);
}

TEST_F(AppMainWindow, ChildrenInOrder)
{
    // Stops the test on a mismatch, since the loop indexes both the table and the window's
    // children with the same i.
    ASSERT_EQ(main_window->children(), child_count);
    for (int i = 0; i < child_count; ++i) {
        SCOPED_TRACE(std::to_string(i + 1) + ": " + children[i].what);
        Fl_Widget* got = main_window->child(i);
        auto want = expected_child(children[i]);
        expect_same(got, want.get());
        EXPECT_EQ(got->parent(), main_window) << "a direct child, frames are no groups";
        if (children[i].kept_in) {
            // Read here, after SetUp() has built the window, so it holds this window's widget.
            EXPECT_EQ(*children[i].kept_in, got) << "the process-wide reference";
        }
    }
}

TEST_F(AppMainWindow, ScalesWithTheWindow)
{
    int before[20][4];
    for (int i = 0; i < 20; ++i) {
        Fl_Widget* c = main_window->child(i);
        before[i][0] = c->x(), before[i][1] = c->y(), before[i][2] = c->w(), before[i][3] = c->h();
    }
    // An exact doubling leaves no rounding in the expected values: exit_button goes from x 585 and
    // width 100 to 1170 and 200. The window's own position is passed unchanged; children are
    // placed relative to the window.
    main_window->resize(main_window->x(), main_window->y(), 2 * 702, 2 * 531);
    for (int i = 0; i < 20; ++i) {
        Fl_Widget* c = main_window->child(i);
        SCOPED_TRACE(children[i].what);
        EXPECT_EQ(c->x(), 2 * before[i][0]);
        EXPECT_EQ(c->y(), 2 * before[i][1]);
        EXPECT_EQ(c->w(), 2 * before[i][2]);
        EXPECT_EQ(c->h(), 2 * before[i][3]);
    }
    // And back: nothing drifts.
    main_window->resize(main_window->x(), main_window->y(), 702, 531);
    // The numbers are those of the exit_button row in the table. Scaling works from the sizes
    // first recorded, not from the doubled ones, so the return is exact.
    EXPECT_EQ(exit_button->x(), 585);
    EXPECT_EQ(exit_button->y(), 495);
    EXPECT_EQ(exit_button->w(), 100);
    EXPECT_EQ(exit_button->h(), 25);
}

// --- the two delay widgets ------------------------------------------------------

int input_callbacks = 0;
// Counters at namespace scope, because a toolkit callback is a plain function pointer and cannot
// capture a local variable.
int slider_callbacks = 0;
void count_input(Fl_Widget*, void*) { ++input_callbacks; }
void count_slider(Fl_Widget*, void*) { ++slider_callbacks; }

TEST_F(AppMainWindow, SliderMovesTheNumber)
{
    // Mixes values inside the range of 0.01 to 3240 with some outside it: 5000 lies above, 0.005
    // and 0 below.
    const double values[] = {12.34, 0.01, 3240, 5000, 0.005, 0, 1.0, 2.5};
    delay_input->callback(count_input);  // counts an echo, if there were one
    input_callbacks = 0;
    for (double v : values) {
        // Setting the value runs no callback, so do_callback() plays the part of the person's drag
        // and runs the window's own slider_changed.
        delay_slider->value(v);
        delay_slider->do_callback();
        EXPECT_EQ(delay_input->value(), v) << "neither clamped nor rounded";
        EXPECT_EQ(delay_slider->value(), v);
    }
    EXPECT_EQ(input_callbacks, 0) << "a value set from code calls no callback";
}

TEST_F(AppMainWindow, NumberMovesTheSlider)
{
    // 12.345 has one decimal more than the field shows; the slider must still receive all three.
    const double values[] = {5, 5000, 0.005, 0, 12.345, 3240};
    // Replaces slider_changed, so if moving the number ran the slider's callback as well, it would
    // be counted here instead of passing back to the field.
    delay_slider->callback(count_slider);
    slider_callbacks = 0;
    for (double v : values) {
        delay_input->value(v);
        delay_input->do_callback();
        EXPECT_EQ(delay_slider->value(), v) << "neither clamped nor rounded";
        EXPECT_EQ(delay_input->value(), v);
    }
    EXPECT_EQ(slider_callbacks, 0) << "a value set from code calls no callback";
}

TEST_F(AppMainWindow, NumberFieldShowsTwoDecimals)
{
    delay_slider->value(2.5);
    delay_slider->do_callback();
    // `input` is the text field inside the number widget. The step of 0.01 gives two decimals, so
    // 2.5 reads 2.50.
    EXPECT_STREQ(delay_input->input.value(), "2.50");
}

// What a keystroke into the focused widget does, as the event loop delivers it.
void press_key(int key, const char* text)
{
    // The toolkit reads a key event from these globals, so they must be filled before
    // Fl::handle(). A state of 0 means no modifier keys; Backspace comes with empty text and so a
    // length of 0.
    Fl::e_keysym = key;
    Fl::e_text = const_cast<char*>(text);
    Fl::e_length = static_cast<int>(std::strlen(text));
    Fl::e_state = 0;
    Fl::handle(FL_KEYBOARD, main_window);
}

int typed_changes = 0;
// Takes the place of the field's callback but still calls the real one; without that the slider
// would no longer follow and the steps' check of its value would fail.
void count_and_pass_on(Fl_Widget* w, void* data)
{
    ++typed_changes;
    delay_input_changed(w, data);
}

// On a display: the field is edited by key events, as a person does it.
TEST_F(AppMainWindow, TypingIntoTheNumberField)
{
    ASSERT_TRUE(use_own_display()) << "Xvfb could not be started";
    main_window->show();
    Fl::flush();
    delay_input->callback(count_and_pass_on);
    // Focus goes to the inner text field, which does the editing. If it were refused, the keys
    // would go elsewhere, so the next line stops the test.
    Fl::focus(&delay_input->input);
    ASSERT_EQ(Fl::focus(), &delay_input->input);

    struct step {
        int key;
        const char* text;
        const char* field;  // the text after the key
        double value;       // both widgets, after the key
        int changes;        // callbacks so far
    };
    // Selects the whole text, so that the first Backspace removes all of it and not a single
    // character.
    delay_input->input.position(0, delay_input->input.size());
    // Each row continues from the text the previous one left, so the order matters. The callback
    // runs when the parsed number changes, not at each key: 1 to 1. is still 1 and the count stays
    // at 2, then 1.5 makes it 3.
    const step steps[] = {
        {FL_BackSpace, "", "", 0, 1},       // emptied: 0, below the range
        {'1', "1", "1", 1, 2},
        {'.', ".", "1.", 1, 2},             // the same number: nothing is called
        {'5', "5", "1.5", 1.5, 3},
        {FL_BackSpace, "", "1.", 1, 4},
        {FL_BackSpace, "", "1", 1, 4},
        {'0', "0", "10", 10, 5},
        {'0', "0", "100", 100, 6},
        {'0', "0", "1000", 1000, 7},
        {'0', "0", "10000", 10000, 8},      // beyond the range: not corrected
    };
    for (const auto& s : steps) {
        press_key(s.key, s.text);
        SCOPED_TRACE(std::string("after typing to '") + s.field + "'");
        EXPECT_STREQ(delay_input->input.value(), s.field);
        EXPECT_EQ(delay_input->value(), s.value);
        EXPECT_EQ(delay_slider->value(), s.value);
        EXPECT_EQ(typed_changes, s.changes);
    }
    main_window->hide();
}

}  // namespace
