// What the keys do to the controls, free of any window system. Tab and
// Shift-Tab move the focus through the controls as they are laid out, row
// by row; the arrows step the focused control as the wheel does (Up and
// Right up, Down and Left down, Shift finer), Page Up and Page Down ten
// times as far (a frequency an octave), Home sets the default. Enter opens
// the entry that takes a typed value of a knob (so does a click on its
// value text, or a digit typed on it), opens or closes a menu's list and
// flips a switch; Space does the same, except on a knob. In the entry,
// Enter applies the value and Escape leaves it as it was.
#pragma once

#include <array>
#include <cstdint>

#include "ui/entry_edit.hpp"
#include "ui/interaction.hpp"
#include "ui/layout.hpp"
#include "ui/ui_model.hpp"

namespace ostrevo::ui {

enum class key_name : uint8_t {
    other,
    character,  // a printable character, typed
    tab,
    enter,
    escape,
    space,
    up,
    down,
    left,
    right,
    page_up,
    page_down,
    home,
    end,
    backspace,
    del,  // Delete
};

struct key_press {
    key_name name;
    char character;  // of key_name::character: printable ASCII
    bool shift;
};

// Page Up and Page Down on a linear knob or a menu, in wheel steps; on a
// frequency they go an octave (OCTAVE_NOTCHES steps), which is what ten
// steps are to a linear knob: a move that a few presses cross the range in.
inline constexpr int COARSE_STEPS = 10;

struct keyboard_state {
    int focus = -1;          // the control the keys go to; -1 for none
    bool has_keys = false;   // the window has them: the focus is drawn
    text_entry entry;
};

// True when the control takes neither keys nor typing: the Host Tempo
// knob overridden by the transport, and a control its side's time mode
// hides.
bool keys_refused(const ui_model& m, uint32_t control);

struct key_outcome {
    // The UI used the key. One it has no use for (a host's shortcut, the
    // space bar on a knob, a key with no control focused) goes back to the
    // host, which would have had it but for the UI's focus.
    bool taken;
    bool redraw;  // the picture changes
};

key_outcome key_down(ui_model& m, keyboard_state& k, pointer_state& p, const layout& l,
                     const key_press& key, edit_list& out);

// The keys have gone to another window: an open entry closes without
// applying its text, as with Escape. Returns true when the picture changes.
bool keys_lost(keyboard_state& k);

// A press of the pointer, before pointer_press sees it: the focus goes to
// the control under it, a press on a knob's value text opens its entry and
// a press anywhere else closes an open entry without applying it. Returns
// true when the press is taken here, and pointer_press is not to see it.
bool entry_press(const ui_model& m, keyboard_state& k, const pointer_state& p, const layout& l,
                 double x, double y, int button);

}  // namespace ostrevo::ui
