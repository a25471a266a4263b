/*
 * Paints a whole frame from the model and the pointer's state, keeping nothing between calls.
 * draw_view fills the surface first, then moves and scales the context so that the rest is drawn
 * in the layout's canvas units. Later parts cover earlier ones, so panels come before their
 * controls, and the open menu and the tooltip come last.
 */
#include "ui/view.hpp"

#include <cstdio>

#include "ui/draw_text.hpp"
#include "ui/echo_map.hpp"
#include "ui/filter_plot.hpp"
#include "ui/level_meter.hpp"
#include "ui/theme.hpp"
#include "ui/tooltip.hpp"
#include "ui/widgets.hpp"

namespace ostrevo::ui {

namespace {

void draw_header(cairo_t* cr, const rect& r, const ui_model& m)
{
    set_colour(cr, ACCENT);
    draw_text(cr, "ostrevo", r.x + 14.0, r.y + 28.0, FONT_SIZE_NAME, align::left, true);
    set_colour(cr, TEXT_DIM);
    draw_text(cr, "tempo-synchronised stereo echo", r.x + 112.0, r.y + 27.0, FONT_SIZE_TITLE,
              align::left);

    char tempo[48];
    std::snprintf(tempo, sizeof tempo, "%.1f bpm", model_tempo_in_use(m));
    const bool host = m.values[PORT_TEMPO_SOURCE] == 1.0f;
    // With both sides in milliseconds the tempo sets no delay; it is still
    // reported, dimmed.
    const bool heard = control_in_use(m, PORT_TEMPO_SOURCE);
    set_colour(cr, heard ? TEXT : TEXT_DIM);
    draw_text(cr, tempo, r.x + r.w - 14.0, r.y + 28.0, FONT_SIZE_TEMPO, align::right, true);
    // Measured at the size it was drawn in. The label then ends 10 units left of the number, at 24
    // + w from the right edge against the number's 14.
    const double w = text_width(cr, tempo, FONT_SIZE_TEMPO, true);
    set_colour(cr, TEXT_DIM);
    const char* label = !heard ? "Tempo (both sides in ms)"
                               : (host ? "Tempo in Use (host)" : "Tempo in Use (manual)");
    draw_text(cr, label, r.x + r.w - 24.0 - w, r.y + 27.0, FONT_SIZE_TITLE, align::right);
}

}  // namespace

void draw_view(cairo_t* cr, int width, int height, const layout& l, const ui_model& m,
               const echo_train& train, const pointer_state& p, const view_extras& e)
{
    set_colour(cr, BACKGROUND);
    cairo_paint(cr);
    const view_transform v = view_for(width, height);
    cairo_save(cr);
    // Moved before it is scaled, so the offsets count in pixels of the surface and not in canvas
    // units.
    cairo_translate(cr, v.offset_x, v.offset_y);
    cairo_scale(cr, v.scale, v.scale);

    draw_header(cr, l.header, m);
    draw_echo_map(cr, l.echo_map, m, train);
    draw_filter_plot(cr, l.filter_plot, m);
    draw_meters(cr, l.meters, m, e.peaks);
    for (uint32_t g = 0; g < GROUP_COUNT; ++g) {
        draw_panel(cr, l.panels[g], group_name(g));
    }
    for (uint32_t i = 0; i < CONTROL_COUNT; ++i) {
        if (!control_shown(m, i)) {
            continue;
        }
        // A control being dragged or with its menu open keeps its full strength even where its
        // value has no effect.
        const bool active = p.dragging == static_cast<int>(i) || p.open_menu == static_cast<int>(i);
        const bool faint = !control_in_use(m, CONTROLS[i].port) && !active;
        if (faint) {
            // The group as large as the control's panel, not the frame: a
            // dozen frame-sized groups were most of the time of a frame.
            const rect& panel = l.panels[static_cast<size_t>(CONTROLS[i].group)];
            // The save confines the clip to this control; without the restore after the group is
            // painted, later controls would be cut to this panel.
            cairo_save(cr);
            cairo_rectangle(cr, panel.x, panel.y, panel.w, panel.h);
            cairo_clip(cr);
            cairo_push_group(cr);
        }
        // The transport's tempo on the Host Tempo knob, said to be so.
        const bool overridden = CONTROLS[i].port == PORT_TEMPO_ALT && host_tempo_overridden(m);
        // Below a time mode switch, whose label names the side.
        const bool under_mode = CONTROLS[i].group == control_group::note_values &&
                                !is_time_mode(CONTROLS[i].port);
        // A null label leaves the control its own name; an empty one shows none.
        draw_control(cr, l.widgets[i], CONTROLS[i], model_shown_value(m, CONTROLS[i].port), active,
                     overridden ? "from host\ntransport" : (under_mode ? "" : nullptr));
        if (faint) {
            // Faded once as a finished picture, so that shapes lying on top of each other do not
            // show through, as they would if each were drawn with the alpha.
            cairo_pop_group_to_source(cr);
            cairo_paint_with_alpha(cr, FAINT_ALPHA);
            cairo_restore(cr);
        }
    }
    // The pad sets Tempo: faint when no delay takes a tempo.
    const bool tap_faint = !control_in_use(m, PORT_TEMPO_SOURCE);
    if (tap_faint) {
        cairo_push_group(cr);
    }
    draw_tap_button(cr, l.tap, e.tap_lit, e.taps);
    if (tap_faint) {
        cairo_pop_group_to_source(cr);
        cairo_paint_with_alpha(cr, FAINT_ALPHA);
    }
    // A list whose control is hidden by its side's time mode is not drawn.
    if (p.open_menu >= 0 && control_shown(m, static_cast<uint32_t>(p.open_menu))) {
        const auto menu = static_cast<uint32_t>(p.open_menu);
        draw_menu_list(cr, menu_popup_rect(l, menu), CONTROLS[menu], m.values[CONTROLS[menu].port]);
    }
    if (e.tooltip != NOTHING) {
        draw_tooltip(cr, l, e.tooltip);
    }
    cairo_restore(cr);
}

}  // namespace ostrevo::ui
