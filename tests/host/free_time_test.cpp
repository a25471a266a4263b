// The free times and the level meters, as a host sees them through lilv:
// a side in milliseconds mode comes back after its time whatever the tempo,
// and the meters read each block's peaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/host/echo_probe.hpp"

namespace ostrevo::host_test {
namespace {

constexpr size_t THREE_SECONDS = 3 * 48000;

struct side_setting {
    float mode;
    float ms;
    float division;
    float target;  // samples at 120 bpm, 48000 Hz
};

struct free_time_case {
    const char* name;
    side_setting left;
    side_setting right;
};

const free_time_case FREE_TIME_CASES[] = {
    {"left 250 ms, right on 1/8.", {1, 250, 3, 12000}, {0, 375, 8, 18000}},
    {"left on 1/2, right 62.5 ms", {0, 500, 0, 48000}, {1, 62.5f, 3, 3000}},
    {"both free, 1 s and 40 ms", {1, 1000, 9, 48000}, {1, 40, 9, 1920}},
};

void set_side(lilv_host& h, const char* side, const side_setting& s)
{
    h.set(std::string("time_mode_") + side, s.mode);
    h.set(std::string("time_ms_") + side, s.ms);
    h.set(std::string("division_") + side, s.division);
}

TEST(FreeTime, EachSideComesBackAfterItsOwnTime)
{
    for (const free_time_case& c : FREE_TIME_CASES) {
        SCOPED_TRACE(c.name);
        lilv_host h(OSTREVO_LV2_DIR, RATE);
        plain(h);
        set_side(h, "l", c.left);
        set_side(h, "r", c.right);
        const size_t t0 = THREE_SECONDS;
        const float amp = 0.8f;
        stereo in(t0 + 50000);
        in.l[t0] = amp;
        in.r[t0] = amp;
        const stereo out = h.process(in, {512});
        EXPECT_EQ(h.get("tempo_out"), 120.0f);
        const struct {
            const char* name;
            const std::vector<float>& out;
            float target;
        } sides[] = {{"left", out.l, c.left.target}, {"right", out.r, c.right.target}};
        for (const auto& side : sides) {
            SCOPED_TRACE(side.name);
            // The length settles just short of its target, as every length
            // does (smoothing), the impulse spread over two samples.
            const double delay = glide(0.0f, side.target);
            ASSERT_GT(delay, side.target - 2.0);
            const echo e = measure(side.out, static_cast<double>(t0) + delay);
            EXPECT_EQ(e.peak_index, std::lround(static_cast<double>(t0) + delay));
            EXPECT_NEAR(e.centroid - static_cast<double>(t0), delay, 0.01);
            EXPECT_NEAR(e.sum, amp, 1e-4);
            size_t stray = 0;
            for (size_t t = t0 + 1; t < side.out.size(); ++t) {
                stray += std::fabs(static_cast<double>(t) - (static_cast<double>(t0) + delay)) > 8 &&
                         side.out[t] != 0.0f;
            }
            EXPECT_EQ(stray, 0u) << "output besides the one echo";
            std::printf("[measured] %s, %s: echo peak at +%ld, centroid %.4f samples after the "
                        "impulse\n",
                        c.name, side.name, e.peak_index - static_cast<long>(t0),
                        e.centroid - static_cast<double>(t0));
        }
    }
}

// 250 ms at 48 kHz is exactly the length of an eighth note at 120 bpm: a
// free side and a note side of that length give the same output, bit for
// bit.
TEST(FreeTime, AFreeSideIsTheNoteSideOfTheSameLength)
{
    lilv_host h(OSTREVO_LV2_DIR, RATE);
    plain(h);
    h.set("feedback", 60);
    set_side(h, "l", {1, 250, 3, 0});
    set_side(h, "r", {0, 500, 6, 0});
    stereo in(THREE_SECONDS + 60000);
    for (size_t t = THREE_SECONDS; t < THREE_SECONDS + 480; ++t) {
        in.l[t] = in.r[t] = 0.5f * std::sin(static_cast<float>(t) * 0.05f);
    }
    const stereo out = h.process(in, {256, 77});
    EXPECT_EQ(out.l, out.r);
    EXPECT_GT(measure(out.l, THREE_SECONDS + 12000, 400).max_abs, 0.1f);
}

// After a change of tempo the note side glides to its new length; the free
// side stays where it was.
TEST(FreeTime, ATempoChangeMovesOnlyTheNoteSide)
{
    lilv_host h(OSTREVO_LV2_DIR, RATE);
    plain(h);
    h.set("tempo", 80);
    set_side(h, "l", {1, 500, 3, 0});  // 24000 samples at any tempo
    set_side(h, "r", {0, 500, 3, 0});  // a quarter: 36000 at 80 bpm, 24000 at 120
    const double free_length = glide(0.0f, 24000.0f);
    const double slow = glide(0.0f, 36000.0f);
    const double fast = glide(static_cast<float>(slow), 24000.0f);

    const size_t t0 = priming_frames(36000);
    const size_t change = t0 + 40000;
    const size_t t1 = change + 30000;
    stereo in(t1 + 26000);
    in.l[t0] = in.r[t0] = 0.5f;
    in.l[t1] = in.r[t1] = 0.5f;
    stereo out(in.frames());
    h.process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), change, {1000, 333});
    h.set("tempo", 120);
    h.process(in.l.data() + change, in.r.data() + change, out.l.data() + change,
              out.r.data() + change, in.frames() - change, {1000, 333});
    EXPECT_EQ(h.get("tempo_out"), 120.0f);

    const struct {
        const char* name;
        const std::vector<float>& out;
        double before;
        double after;
    } sides[] = {{"free left", out.l, free_length, free_length}, {"note right", out.r, slow, fast}};
    for (const auto& side : sides) {
        SCOPED_TRACE(side.name);
        const echo before = measure(side.out, static_cast<double>(t0) + side.before);
        const echo after = measure(side.out, static_cast<double>(t1) + side.after);
        EXPECT_NEAR(before.centroid - static_cast<double>(t0), side.before, 0.01);
        EXPECT_NEAR(before.sum, 0.5, 1e-4);
        EXPECT_NEAR(after.centroid - static_cast<double>(t1), side.after, 0.01);
        EXPECT_NEAR(after.sum, 0.5, 1e-4);
    }
}

// ---------------------------------------------------------------------------
// Level meters.

constexpr const char* METERS[] = {"level_in_l", "level_in_r", "level_out_l", "level_out_r"};

float peak_db(const std::vector<float>& x)
{
    double peak = 0;
    for (float v : x) {
        if (!std::isfinite(v)) {
            return 0.0f;
        }
        peak = std::fmax(peak, std::fabs(static_cast<double>(v)));
    }
    return peak > 0 ? std::fmax(static_cast<float>(20.0 * std::log10(peak)), -90.0f) : -90.0f;
}

struct meter_case {
    const char* name;
    float amplitude_l;  // of a 1 kHz sine
    float amplitude_r;
    float nan_at;  // where the left input is NaN; negative for nowhere
    float want_in_l;  // dBFS
    float want_in_r;
};

const meter_case METER_CASES[] = {
    {"a 0.5 sine", 0.5f, 0.5f, -1, -6.0206f, -6.0206f},
    {"silence", 0.0f, 0.0f, -1, -90.0f, -90.0f},
    {"a quiet sine and silence", 1e-3f, 0.0f, -1, -60.0f, -90.0f},
    {"a NaN sample", 0.5f, 0.25f, 100, 0.0f, -12.0412f},
};

// Each block's peaks: the inputs' as given, the outputs' as the plug-in
// wrote them, in place as well as in separate buffers.
TEST(LevelMeters, ReadEachBlocksPeakInDbfs)
{
    constexpr uint32_t BLOCK = 480;  // 10 periods of 1 kHz
    for (const bool in_place : {false, true}) {
        for (const meter_case& c : METER_CASES) {
            SCOPED_TRACE(std::string(c.name) + (in_place ? ", in place" : ""));
            lilv_host h(OSTREVO_LV2_DIR, RATE);
            plain(h);
            h.run_constant(THREE_SECONDS, 0.0f, 0.0f, {BLOCK});  // primed and faded in
            stereo io(BLOCK);
            for (uint32_t t = 0; t < BLOCK; ++t) {
                const double s = std::sin(2.0 * 3.141592653589793 * 1000.0 * t / RATE);
                io.l[t] = static_cast<float>(c.amplitude_l * s);
                io.r[t] = static_cast<float>(c.amplitude_r * s);
            }
            if (c.nan_at >= 0) {
                io.l[static_cast<size_t>(c.nan_at)] = std::numeric_limits<float>::quiet_NaN();
            }
            stereo out;
            if (in_place) {
                h.process_in_place(io, {BLOCK});
                out = io;
            } else {
                out = h.process(io, {BLOCK});
            }
            EXPECT_NEAR(h.get("level_in_l"), c.want_in_l, 0.01);
            EXPECT_NEAR(h.get("level_in_r"), c.want_in_r, 0.01);
            EXPECT_NEAR(h.get("level_out_l"), peak_db(out.l), 0.01);
            EXPECT_NEAR(h.get("level_out_r"), peak_db(out.r), 0.01);
        }
    }
}

// A run of no samples leaves every meter as it was.
TEST(LevelMeters, ARunOfNoSamplesLeavesThem)
{
    lilv_host h(OSTREVO_LV2_DIR, RATE);
    h.run_constant(256, 0.5f, 0.25f, {256});
    EXPECT_NEAR(h.get("level_in_l"), -6.0206f, 0.01);
    for (const char* m : METERS) {
        h.set(m, 123.0f);
    }
    h.run_no_samples();
    for (const char* m : METERS) {
        EXPECT_EQ(h.get(m), 123.0f) << m;
    }
}

}  // namespace
}  // namespace ostrevo::host_test
