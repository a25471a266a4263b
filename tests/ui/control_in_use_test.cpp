// Which controls the UI draws faint: those whose value has no effect in
// the setting shown. The tempo controls depend on the source and on the
// sides' time modes.
#include <gtest/gtest.h>

#include "ui/ui_model.hpp"

namespace ostrevo::ui {
namespace {

TEST(ControlInUse, TheTempoControlsFollowTheSourceAndTheTimeModes)
{
    struct tempo_case {
        float mode_l, mode_r, source;
        bool source_used, tempo_used, host_tempo_used;
    };
    const tempo_case cases[] = {
        {0.0f, 0.0f, 0.0f, true, true, false},   // notes, manual
        {0.0f, 0.0f, 1.0f, true, false, true},   // notes, host
        {1.0f, 0.0f, 0.0f, true, true, false},   // the right side still on a note
        {0.0f, 1.0f, 1.0f, true, false, true},   // the left side still on a note
        {1.0f, 1.0f, 0.0f, false, false, false}, // both in ms: no delay takes a tempo
        {1.0f, 1.0f, 1.0f, false, false, false},
        {2.0f, 0.5f, 0.0f, false, false, false}, // any mode but 0 is milliseconds
    };
    for (const tempo_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.mode_l << " " << c.mode_r << " " << c.source);
        ui_model m = ui_model_default(48000.0);
        m.values[PORT_TIME_MODE_L] = c.mode_l;
        m.values[PORT_TIME_MODE_R] = c.mode_r;
        m.values[PORT_TEMPO_SOURCE] = c.source;
        EXPECT_EQ(control_in_use(m, PORT_TEMPO_SOURCE), c.source_used);
        EXPECT_EQ(control_in_use(m, PORT_TEMPO), c.tempo_used);
        EXPECT_EQ(control_in_use(m, PORT_TEMPO_ALT), c.host_tempo_used);
        // The sides' own controls stay in use.
        EXPECT_TRUE(control_in_use(m, PORT_TIME_MS_L));
        EXPECT_TRUE(control_in_use(m, PORT_DIVISION_R));
    }
}

}  // namespace
}  // namespace ostrevo::ui
