// The keys on the controls, without a window: the order Tab visits them in,
// what each key does to each kind of control, the entry of a typed value,
// and the Host Tempo knob that refuses them while the transport has it.
#include "ui/keyboard.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <algorithm>
#include <string>

namespace ostrevo::ui {
namespace {

// Sends keys, presses and the loss of the keys to the keyboard code and checks where the focus
// goes, what opens or closes, and which edits come out. The model, keyboard state, pointer state
// and layout live together in one fixture, so each key acts on what the keys before it left. An
// edit goes into the model as well as into the edit list, and the tests read both. Ports and
// controls are numbered apart: values and edits go by port, while focus, open menu, entry and
// widgets go by control index, which this function gives.
constexpr uint32_t control_of(uint32_t port)
{
    return control_index_of(port);
}

key_press pressed(key_name name, bool shift = false)
{
    return {name, 0, shift};
}

// The state a run of keys works on. It starts from the default model at 48 kHz, with its own
// layout, so a test that needs another setting writes it into `m.values` first.
struct keys_fixture {
    layout l = make_layout();
    ui_model m = ui_model_default(48000.0);
    keyboard_state k{};
    pointer_state p{};
    edit_list out{};

    // Empties the edit list before the key goes in, so `out` holds the edits of this one key. The
    // model and the focus carry over.
    key_outcome press(key_name name, bool shift = false)
    {
        out = {};
        return key_down(m, k, p, l, pressed(name, shift), out);
    }
    // Sends the text one key at a time, a blank as the space key and not as a character. The list
    // is emptied before each, so after a longer text `out` tells of its last character alone.
    void type(const char* text)
    {
        for (const char* ch = text; *ch != '\0'; ++ch) {
            out = {};
            key_down(m, k, p, l, {*ch == ' ' ? key_name::space : key_name::character, *ch, false}, out);
        }
    }
    // Sets the focus directly, past Tab and the pointer. It takes a port, and neither opens nor
    // closes an entry or a menu.
    void focus(uint32_t port) { k.focus = static_cast<int>(control_of(port)); }
    std::string entry_text() const { return k.entry.text.data(); }
};

// In milliseconds a side's knob takes the Tab stop of its note value menu;
// the hidden control takes no keys: they go to the one in its place.
TEST(Keyboard, TabVisitsTheControlATimeModeShows)
{
    keys_fixture f;
    f.m.values[PORT_TIME_MODE_L] = 1.0f;
    // The focus is put on the hidden menu on purpose, as when the mode changes under a focused
    // control: the next key must move it to the knob and step that.
    f.focus(PORT_DIVISION_L);
    f.press(key_name::up);
    ASSERT_EQ(f.out.count, 1);
    EXPECT_EQ(f.out.items[0].port, PORT_TIME_MS_L) << "the hidden menu takes no keys";
    EXPECT_EQ(f.k.focus, static_cast<int>(control_of(PORT_TIME_MS_L)));
    f.m.values[PORT_TIME_MODE_L] = 0.0f;
    f.press(key_name::up);
    ASSERT_EQ(f.out.count, 1);
    EXPECT_EQ(f.out.items[0].port, PORT_DIVISION_L) << "and back with the mode";
    f.m.values[PORT_TIME_MODE_L] = 1.0f;
    // The Up above has already stepped this value, so it is set again for the exact result checked
    // at the end.
    f.m.values[PORT_TIME_MS_L] = 500.0f;
    std::vector<int> visited;
    // Two controls are hidden, so this many presses go past the last one and round again. The
    // repeats do no harm, as the checks ask just whether a control was visited.
    for (uint32_t i = 0; i < CONTROL_COUNT; ++i) {
        f.press(key_name::tab);
        visited.push_back(f.k.focus);
    }
    const auto visits = [&](uint32_t port) {
        return std::find(visited.begin(), visited.end(), static_cast<int>(control_of(port))) != visited.end();
    };
    EXPECT_TRUE(visits(PORT_TIME_MS_L));
    EXPECT_FALSE(visits(PORT_DIVISION_L));
    EXPECT_TRUE(visits(PORT_DIVISION_R));
    EXPECT_FALSE(visits(PORT_TIME_MS_R));
    f.focus(PORT_TIME_MS_L);
    f.press(key_name::up);
    ASSERT_EQ(f.out.count, 1);
    EXPECT_EQ(f.out.items[0].port, PORT_TIME_MS_L);
    // 500 ms times 2^(1/12) is 529.73, which comes out as the whole number 530.
    EXPECT_EQ(f.out.items[0].value, 530.0f) << "a twelfth of an octave up from 500 ms";
}

TEST(Keyboard, TabVisitsEveryControlRowByRowAndShiftTabGoesBack)
{
    keys_fixture f;
    std::vector<int> visited;
    // Both sides on their note values: their milliseconds knobs are not shown.
    const uint32_t shown = CONTROL_COUNT - 2;
    for (uint32_t i = 0; i < shown; ++i) {
        f.press(key_name::tab);
        visited.push_back(f.k.focus);
    }
    // As many different controls as presses: a set drops repeats, so one visited twice would make
    // it smaller.
    EXPECT_EQ(std::set<int>(visited.begin(), visited.end()).size(), shown);
    EXPECT_EQ(visited[0], static_cast<int>(control_of(PORT_ENABLE))) << "the top left first";
    for (size_t i = 1; i < visited.size(); ++i) {
        const rect& a = f.l.widgets[static_cast<size_t>(visited[i - 1])];
        const rect& b = f.l.widgets[static_cast<size_t>(visited[i])];
        // Reading order: a later control lies lower, or at the same height and further right.
        // Heights are compared exactly, so the widgets of one row must share the same y.
        EXPECT_TRUE(a.y < b.y || (a.y == b.y && a.x < b.x)) << "from " << visited[i - 1] << " to " << visited[i];
    }
    f.press(key_name::tab);
    EXPECT_EQ(f.k.focus, visited[0]) << "round again";
    // The focus is on the first control again, so the first Shift+Tab wraps to the last one, and
    // the rest walk back to the first.
    for (size_t i = visited.size(); i-- > 0;) {
        f.press(key_name::tab, true);
        EXPECT_EQ(f.k.focus, visited[i]);
    }
    EXPECT_TRUE(f.out.count == 0);
}

struct step_case {
    uint32_t port;
    float from;
    key_name key;
    bool shift;
    float to;  // NaN: a frequency an octave on, see `octaves`
    double octaves;
};

TEST(Keyboard, EachKeyStepsTheFocusedControl)
{
    // A mark, not a value: a NaN in `to` sends the case to the comparison in octaves.
    const float octave = std::nanf("");
    // A plain step lands on the control's grid: Q goes from 0.707 to 0.71, not to 0.717. With
    // Shift the step is a tenth of that, from 0.707 to 0.708. A page is ten plain steps, so the
    // wet level falls from -6 to -11 in halves of a decibel. Home gives the default, and on a list
    // Down raises the value, since the entries run downwards.
    const step_case cases[] = {
        {PORT_TEMPO, 120.0f, key_name::up, false, 121.0f, 0.0},
        {PORT_TEMPO, 120.0f, key_name::right, false, 121.0f, 0.0},
        {PORT_TEMPO, 120.0f, key_name::down, false, 119.0f, 0.0},
        {PORT_TEMPO, 120.0f, key_name::left, false, 119.0f, 0.0},
        {PORT_TEMPO, 120.0f, key_name::up, true, 120.1f, 0.0},
        {PORT_TEMPO, 120.0f, key_name::page_up, false, 130.0f, 0.0},
        {PORT_TEMPO, 120.4f, key_name::page_down, false, 111.0f, 0.0},  // ten notches, 120 the first
        {PORT_TEMPO, 25.0f, key_name::page_down, false, 20.0f, 0.0},  // held at the end
        {PORT_TEMPO, 150.0f, key_name::home, false, 120.0f, 0.0},
        {PORT_FEEDBACK, 95.0f, key_name::page_up, false, 100.0f, 0.0},
        {PORT_WET_LEVEL, -6.0f, key_name::page_down, false, -11.0f, 0.0},
        {PORT_IN_LP_Q, 0.707f, key_name::up, false, 0.71f, 0.0},
        {PORT_IN_LP_Q, 0.707f, key_name::up, true, 0.708f, 0.0},
        {PORT_MOD_DEPTH_MS, 2.0f, key_name::page_up, false, 3.0f, 0.0},
        {PORT_IN_LP_FREQ, 12000.0f, key_name::page_down, false, octave, -1.0},
        {PORT_IN_HP_FREQ, 60.0f, key_name::page_up, false, octave, 1.0},
        {PORT_IN_LP_FREQ, 15000.0f, key_name::page_up, false, 20000.0f, 0.0},
        {PORT_TEMPO_SOURCE, 0.0f, key_name::down, false, 1.0f, 0.0},  // down the list
        {PORT_TEMPO_SOURCE, 1.0f, key_name::up, false, 0.0f, 0.0},
        {PORT_TEMPO_SOURCE, 1.0f, key_name::home, false, 0.0f, 0.0},
        {PORT_PING_PONG, 0.0f, key_name::up, false, 1.0f, 0.0},
        {PORT_PING_PONG, 1.0f, key_name::left, false, 0.0f, 0.0},
    };
    for (const step_case& sc : cases) {
        SCOPED_TRACE(std::string(PORT_TABLE[sc.port].symbol) + " from " + std::to_string(sc.from) +
                     " key " + std::to_string(static_cast<int>(sc.key)));
        // A fresh fixture for each case, so that the other controls are at their defaults and no
        // entry or menu is open.
        keys_fixture f;
        f.m.values[sc.port] = sc.from;
        f.focus(sc.port);
        const key_outcome o = f.press(sc.key, sc.shift);
        EXPECT_TRUE(o.taken && o.redraw);
        ASSERT_EQ(f.out.count, 1);
        EXPECT_EQ(f.out.items[0].port, sc.port);
        const float v = f.out.items[0].value;
        if (std::isnan(sc.to)) {
            // The result may be rounded, so it is compared as a ratio. A page down from 12000 Hz
            // should give about 6000 Hz, and 0.02 octaves allow roughly 1.4 % either way.
            EXPECT_NEAR(std::log2(v / sc.from), sc.octaves, 0.02) << v;
        } else {
            // Values such as 120.1 have no exact float, so this allows the last few bits to
            // differ.
            EXPECT_FLOAT_EQ(v, sc.to);
        }
    }
}

TEST(Keyboard, EnterFlipsASwitchOpensAListAndAnEntry)
{
    keys_fixture f;
    f.focus(PORT_PING_PONG);
    f.press(key_name::enter);
    ASSERT_EQ(f.out.count, 1);
    EXPECT_EQ(f.out.items[0].value, 1.0f);
    f.press(key_name::space);
    // Back to 0 because Enter stored its 1 in the model: each flip starts from the value held
    // there.
    EXPECT_EQ(f.out.items[0].value, 0.0f);

    f.focus(PORT_DIVISION_L);
    f.press(key_name::enter);
    // `open_menu` holds the index of the control whose list is open, and -1 when there is none.
    EXPECT_EQ(f.p.open_menu, static_cast<int>(control_of(PORT_DIVISION_L)));
    f.press(key_name::enter);
    EXPECT_EQ(f.p.open_menu, -1);
    f.press(key_name::space);
    f.press(key_name::escape);
    EXPECT_EQ(f.p.open_menu, -1);
    EXPECT_EQ(f.k.entry.control, -1) << "no typing on a list";

    f.focus(PORT_FEEDBACK);
    f.press(key_name::space);
    EXPECT_EQ(f.k.entry.control, -1) << "Space is no Enter on a knob";
    f.press(key_name::enter);
    EXPECT_EQ(f.k.entry.control, static_cast<int>(control_of(PORT_FEEDBACK)));
    // The entry opens on the value as the knob writes it, unit included; the default feedback is
    // 35.
    EXPECT_EQ(f.entry_text(), "35 %");
}

// A key the UI has no use for goes back to the host: its shortcuts keep
// working once a click has given the UI the keys.
TEST(Keyboard, KeysTheUiHasNoUseForAreLeftToTheHost)
{
    // Port numbers start at 0, so no focus needs a negative number, and the field is an int to
    // hold it.
    constexpr int NONE = -1;
    struct taken_case {
        const char* what;
        int focus_port;  // NONE: no control has the focus
        bool entry_open;
        key_press key;
        bool taken;
    };
    const taken_case cases[] = {
        {"space, nothing focused", NONE, false, {key_name::space, 0, false}, false},
        {"a letter, nothing focused", NONE, false, {key_name::character, 'q', false}, false},
        {"an arrow, nothing focused", NONE, false, {key_name::left, 0, false}, false},
        {"Tab, nothing focused", NONE, false, {key_name::tab, 0, false}, true},
        {"space on a knob", PORT_FEEDBACK, false, {key_name::space, 0, false}, false},
        {"a letter on a knob", PORT_FEEDBACK, false, {key_name::character, 'q', false}, false},
        {"a digit on a knob", PORT_FEEDBACK, false, {key_name::character, '4', false}, true},
        {"Ctrl or Alt on a knob", PORT_FEEDBACK, false, {key_name::other, 0, false}, false},
        {"Up on a knob at its top", PORT_FEEDBACK, false, {key_name::up, 0, false}, true},
        {"space on a switch", PORT_PING_PONG, false, {key_name::space, 0, false}, true},
        {"Escape, no list open", PORT_PING_PONG, false, {key_name::escape, 0, false}, false},
        {"an arrow in the entry", PORT_FEEDBACK, true, {key_name::left, 0, false}, true},
        {"space in the entry", PORT_FEEDBACK, true, {key_name::space, 0, false}, true},
        {"Ctrl or Alt in the entry", PORT_FEEDBACK, true, {key_name::other, 0, false}, false},
    };
    for (const taken_case& c : cases) {
        SCOPED_TRACE(c.what);
        keys_fixture f;
        // At the top of its range, so that Up has nothing left to raise and must still be taken:
        // otherwise the host would get the key whenever a knob reached its end.
        f.m.values[PORT_FEEDBACK] = 100.0f;
        if (c.focus_port != NONE) {
            f.focus(static_cast<uint32_t>(c.focus_port));
        }
        if (c.entry_open) {
            // Enter opens an entry on a knob only, so the cases that ask for one focus Feedback.
            f.press(key_name::enter);
            ASSERT_GE(f.k.entry.control, 0);
        }
        f.out = {};
        // Called directly, since the fixture's `press` passes no character. That is why the list
        // is emptied by hand just before.
        const bool taken = key_down(f.m, f.k, f.p, f.l, c.key, f.out).taken;
        EXPECT_EQ(taken, c.taken);
        if (!taken) {
            EXPECT_EQ(f.out.count, 0) << "a key left to the host sets nothing";
        }
    }
}

// The entry's caret: Left, Right, Home and End move it, what is typed goes
// in at it, Backspace and Delete take the character before or after it.
// On the value's own text ("35 %") the first move keeps the text to edit.
TEST(Keyboard, TheEntryEditsAtItsCaret)
{
    struct edit_case {
        const char* keys;  // < > ^ $: Left, Right, Home, End; B, D: Backspace, Delete
        const char* text;
        size_t caret;
    };
    // The opened text counts as a whole until the caret moves: Backspace clears all of it, while
    // any of the four moves keeps it. In "$<<B" End puts the caret at 4 and two Lefts at 2, so
    // Backspace takes the 5 and leaves "3 %" with the caret at 1. In "12<<<0" the 1 replaces the
    // text, the third Left stays at 0, and the 0 goes in front.
    const edit_case cases[] = {
        {"^9", "935 %", 1},
        {"<9", "935 %", 1},
        {"$B", "35 ", 3},
        {">B", "35 ", 3},
        {"$<<B", "3 %", 1},
        {"^D", "5 %", 0},
        {"^>>>>>>>>", "35 %", 4},  // held at the end
        {"$<<<<<<<<", "35 %", 0},  // and at the start
        {"B", "", 0},              // the whole text cleared
        {"D", "", 0},
        {"12<<<0", "012", 1},      // typing replaces it, then edits
        {"12<D", "1", 1},
        {"12<B9", "92", 1},
        {"$<<<<D", "5 %", 0},
    };
    for (const edit_case& c : cases) {
        SCOPED_TRACE(c.keys);
        keys_fixture f;
        f.focus(PORT_FEEDBACK);
        f.press(key_name::enter);
        ASSERT_EQ(f.entry_text(), "35 %");
        for (const char* k = c.keys; *k != '\0'; ++k) {
            switch (*k) {
            case '<': f.press(key_name::left); break;
            case '>': f.press(key_name::right); break;
            case '^': f.press(key_name::home); break;
            case '$': f.press(key_name::end); break;
            case 'B': f.press(key_name::backspace); break;
            case 'D': f.press(key_name::del); break;
            // Any other character of the script is typed as it stands; `type` wants a terminated
            // string, so the one character is wrapped in one.
            default: f.type(std::string(1, *k).c_str()); break;
            }
        }
        EXPECT_EQ(f.entry_text(), c.text);
        EXPECT_EQ(f.k.entry.caret, c.caret);
        EXPECT_TRUE(f.out.count == 0) << "editing applies nothing";
    }
    // What was edited applies; a text typed past its room stays whole.
    keys_fixture f;
    f.focus(PORT_FEEDBACK);
    f.press(key_name::enter);
    f.press(key_name::end);
    f.press(key_name::left);
    f.press(key_name::left);
    f.press(key_name::backspace);  // "3 %"
    f.press(key_name::enter);
    ASSERT_EQ(f.out.count, 1);
    EXPECT_EQ(f.out.items[0].value, 3.0f);
    f.press(key_name::enter);
    // These 28 digits must be more than the entry has room for, or at least fill it. With a larger
    // buffer the string has to grow too, or the size check below fails.
    f.type("1234567890123456789012345678");
    // One place of the buffer is kept for the terminator; the characters that find no room are
    // dropped.
    EXPECT_EQ(f.entry_text().size(), f.k.entry.text.size() - 1);
    EXPECT_EQ(f.k.entry.caret, f.entry_text().size());
}

TEST(Keyboard, TheEntryAppliesWhatIsTypedOnly)
{
    keys_fixture f;
    // A value the text cannot show in full: the entry reads "35 %", and applying that would turn
    // 35.4 into 35 though nobody typed anything.
    f.m.values[PORT_FEEDBACK] = 35.4f;
    f.focus(PORT_FEEDBACK);
    f.press(key_name::enter);
    f.press(key_name::enter);
    EXPECT_EQ(f.out.count, 0) << "its own text, rounded, is not applied";
    EXPECT_EQ(f.k.entry.control, -1);

    f.press(key_name::enter);
    f.type("123");  // replaces the value's text
    f.press(key_name::backspace);
    EXPECT_EQ(f.entry_text(), "12");
    // The blank arrives as the space key and must go into the text here, though on a closed knob
    // that key is left to the host.
    f.type(" %");
    f.press(key_name::enter);
    ASSERT_EQ(f.out.count, 1);
    EXPECT_EQ(f.out.items[0].value, 12.0f);

    f.type("7");  // a number typed on the knob opens its entry
    EXPECT_EQ(f.entry_text(), "7");
    f.type("x");
    f.press(key_name::enter);
    // "7x" reads as 7 with a unit x, which feedback does not have, so nothing is set and the text
    // stays there to be corrected.
    EXPECT_EQ(f.out.count, 0);
    EXPECT_EQ(f.k.entry.control, static_cast<int>(control_of(PORT_FEEDBACK))) << "kept open";
    EXPECT_STREQ(f.k.entry.error.data(), "unknown unit \"x\"");
    // Tab tries to apply as Enter does, and it moves the focus only when that works.
    f.press(key_name::tab);
    EXPECT_EQ(f.k.focus, static_cast<int>(control_of(PORT_FEEDBACK))) << "Tab does not leave it";
    f.press(key_name::backspace);
    EXPECT_STREQ(f.k.entry.error.data(), "") << "the reason goes with an edit";
    // Backspace took the x and left "7", so this makes it "70".
    f.type("0");
    f.press(key_name::tab);
    ASSERT_EQ(f.out.count, 1) << "Tab applies";
    EXPECT_EQ(f.out.items[0].value, 70.0f);
    EXPECT_NE(f.k.focus, static_cast<int>(control_of(PORT_FEEDBACK))) << "and moves on";

    f.focus(PORT_FEEDBACK);
    f.type("5");
    f.press(key_name::escape);
    EXPECT_EQ(f.out.count, 0);
    EXPECT_EQ(f.k.entry.control, -1);
    // Still the 70 that Tab applied; the 5 was dropped with the entry.
    EXPECT_EQ(f.m.values[PORT_FEEDBACK], 70.0f);
}

TEST(Keyboard, APressOnTheValueTextOpensTheEntryAndOneElsewhereClosesIt)
{
    keys_fixture f;
    const rect widget = f.l.widgets[control_of(PORT_TEMPO)];
    const rect text = value_text_rect(widget);
    // False hands the press on to the pointer's own handling, so a drag can start on the knob. The
    // focus moves to it all the same.
    EXPECT_FALSE(entry_press(f.m, f.k, f.p, f.l, widget.cx(), widget.cy(), BUTTON_LEFT))
        << "the knob itself is the pointer's";
    EXPECT_EQ(f.k.focus, static_cast<int>(control_of(PORT_TEMPO)));
    EXPECT_EQ(f.k.entry.control, -1);
    EXPECT_TRUE(entry_press(f.m, f.k, f.p, f.l, text.cx(), text.cy(), BUTTON_LEFT));
    EXPECT_EQ(f.k.entry.control, static_cast<int>(control_of(PORT_TEMPO)));
    f.type("99");
    // Near the left edge of the text rather than at its middle: a press inside the open entry is
    // taken and must not start it afresh from the value.
    EXPECT_TRUE(entry_press(f.m, f.k, f.p, f.l, text.x + 2.0, text.cy(), BUTTON_LEFT)) << "in it";
    EXPECT_EQ(f.entry_text(), "99");
    EXPECT_FALSE(entry_press(f.m, f.k, f.p, f.l, f.l.header.cx(), f.l.header.cy(), BUTTON_LEFT));
    EXPECT_EQ(f.k.entry.control, -1) << "closed";
    EXPECT_EQ(f.m.values[PORT_TEMPO], 120.0f) << "and nothing applied";

    // The rectangle can be worked out for a switch as well, so it is the kind of control, not a
    // missing area, that keeps the entry shut.
    const rect toggle_text = value_text_rect(f.l.widgets[control_of(PORT_PING_PONG)]);
    EXPECT_FALSE(entry_press(f.m, f.k, f.p, f.l, toggle_text.cx(), toggle_text.cy(), BUTTON_LEFT));
    EXPECT_EQ(f.k.entry.control, -1) << "a switch has no entry";
}

TEST(Keyboard, TheOverriddenHostTempoKnobRefusesKeysAndTyping)
{
    keys_fixture f;
    f.m.values[PORT_TEMPO_SOURCE] = 1.0f;
    f.m.values[PORT_TEMPO_ALT] = 120.0f;
    // The knob is overridden when the host is the source and the tempo reported back is known and
    // differs from the knob's value, here 90 against 120.
    f.m.values[TEMPO_OUT_PORT] = 90.0f;
    f.m.tempo_out_known = true;
    f.focus(PORT_TEMPO_ALT);
    for (const key_name k : {key_name::up, key_name::page_down, key_name::home, key_name::enter}) {
        f.press(k);
        EXPECT_EQ(f.out.count, 0);
    }
    f.type("99");
    // On a free knob the first digit would have opened an entry.
    EXPECT_EQ(f.k.entry.control, -1);
    const rect text = value_text_rect(f.l.widgets[control_of(PORT_TEMPO_ALT)]);
    // The return value is left unchecked; what counts is that no entry opens.
    entry_press(f.m, f.k, f.p, f.l, text.cx(), text.cy(), BUTTON_LEFT);
    EXPECT_EQ(f.k.entry.control, -1);

    // The source is still the host: equal values alone are enough to give the knob back its keys.
    f.m.values[TEMPO_OUT_PORT] = 120.0f;  // in step with the control again
    f.press(key_name::up);
    EXPECT_EQ(f.out.count, 1);
}

TEST(Keyboard, LosingTheKeysClosesTheEntryUnapplied)
{
    keys_fixture f;
    f.focus(PORT_FEEDBACK);
    f.type("50");
    // True because an entry was open and has gone, which changes the picture.
    EXPECT_TRUE(keys_lost(f.k));
    EXPECT_EQ(f.k.entry.control, -1);
    EXPECT_FALSE(f.k.has_keys);
    // The default, untouched by the typed 50: losing the keys acts as Escape does, not as Enter or
    // Tab.
    EXPECT_EQ(f.m.values[PORT_FEEDBACK], 35.0f);
}

}  // namespace
}  // namespace ostrevo::ui
