/*
 * Edits a fixed, zero-terminated buffer in place. The caret must stay between 0 and the text's
 * length, as the moves of memory count from it. Typing and erasing both pass through
 * start_editing, which drops the replaced text and the old error; caret moves leave the error
 * standing.
 */
#include "ui/entry_edit.hpp"

#include <cstring>

namespace ostrevo::ui {

namespace {

void erase_at(text_entry& e, size_t at)
{
    const size_t length = std::strlen(e.text.data());
    if (at < length) {
        // For "abc" with at = 1, two bytes move: the "c" and the zero.
        std::memmove(&e.text[at], &e.text[at + 1], length - at);  // the terminator too
    }
}

// What is typed or erased no longer replaces the whole text.
void start_editing(text_entry& e)
{
    if (e.replacing) {
        e.text[0] = '\0';
        e.caret = 0;
        e.replacing = false;
    }
    e.error[0] = '\0';
}

}  // namespace

void entry_type(text_entry& e, char ch)
{
    start_editing(e);
    const size_t length = std::strlen(e.text.data());
    // One place is kept for the terminator, so 24 bytes hold 23 characters.
    if (length + 1 >= e.text.size()) {
        return;  // full
    }
    std::memmove(&e.text[e.caret + 1], &e.text[e.caret], length - e.caret + 1);
    e.text[e.caret] = ch;
    ++e.caret;
}

void entry_edit(text_entry& e, entry_move move)
{
    const size_t length = std::strlen(e.text.data());
    if (move == entry_move::erase_before || move == entry_move::erase_after) {
        // Read before start_editing resets the flag. Clearing the whole text is then the entire
        // edit.
        const bool whole = e.replacing;
        start_editing(e);
        if (whole) {
            return;
        }
        if (move == entry_move::erase_before && e.caret > 0) {
            --e.caret;
            erase_at(e, e.caret);
        } else if (move == entry_move::erase_after) {
            // At the end of the text erase_at finds nothing to remove.
            erase_at(e, e.caret);
        }
        return;
    }
    if (e.replacing) {
        e.replacing = false;
        e.caret = move == entry_move::left || move == entry_move::start ? 0 : length;
        return;
    }
    switch (move) {
    case entry_move::left: e.caret = e.caret > 0 ? e.caret - 1 : 0; break;
    case entry_move::right: e.caret = e.caret < length ? e.caret + 1 : length; break;
    case entry_move::start: e.caret = 0; break;
    case entry_move::end: e.caret = length; break;
    default: break;
    }
}

}  // namespace ostrevo::ui
