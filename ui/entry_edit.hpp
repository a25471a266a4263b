// The text of a value's entry as it is edited: a caret, what is typed going
// in at it, Backspace and Delete on either side of it, and the caret's
// moves. Pure: the keyboard logic calls it, and the view draws the caret.
#pragma once

#include <array>
#include <cstddef>

namespace ostrevo::ui {

struct text_entry {
    int control = -1;  // whose value is being typed; -1 when there is no entry
    std::array<char, 24> text{};
    bool replacing = false;        // the text is the value's own: typing replaces it
    size_t caret = 0;              // characters of the text before the caret
    std::array<char, 40> error{};  // why the last Enter applied nothing; "" when it did not fail
};

enum class entry_move { left, right, start, end, erase_before, erase_after };

// A character in at the caret. While the value's own text stands, it is
// replaced.
void entry_type(text_entry& e, char ch);

// The caret moved, or a character beside it erased. On the value's own
// text, Left and Home go to its start, Right and End to its end, and it
// stays to be edited; Backspace and Delete clear it.
void entry_edit(text_entry& e, entry_move move);

}  // namespace ostrevo::ui
