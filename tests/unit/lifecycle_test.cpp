// What a host sees around the processing: the descriptor, instantiate with
// its per-rate constants and refused rates, connect_port, activate and the
// release.
#include <gtest/gtest.h>

#include <lv2/core/lv2.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "engine/engagement.hpp"
#include "plugin/delay_instance.hpp"
#include "ports/port_table.hpp"
#include "tests/support/awkward_input.hpp"
#include "tests/support/session.hpp"

namespace ostrevo {
namespace {

using test::busy_settings;
using test::driver;
using test::session;

// Drives the plug-in through its LV2 descriptor and checks the instance record that the calls
// leave behind. Some tests call the descriptor's functions directly, while others go through a
// session, which hands out the same record. Expected constants come from a second calculation in
// this file. Expected side effects come from byte snapshots, taken before a call and compared
// after it. The activate tests first fill or run the record so that a value the reset misses
// stands out. A record filled with markers needs its rate and display pointer put back before
// activate, and it is not run afterwards.
const LV2_Descriptor* descriptor() { return lv2_descriptor(0); }

// A byte copy of a record, for before/after comparisons.
using snapshot = std::vector<unsigned char>;

snapshot take(const delay_instance& self)
{
    // The copy spans the whole record, including padding and both delay lines, which are arrays
    // inside it. What a pointer leads to is not copied, only the pointer itself.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&self);
    return snapshot(bytes, bytes + sizeof(delay_instance));
}

bool same_bytes(const delay_instance& self, const snapshot& before)
{
    // Comparing bytes rather than fields lets NaN match itself. After activate the tempo cache and
    // the filter sections' cached frequency and Q are NaN, and a comparison with == would report
    // them as changed. The snapshot must come from take, as sizeof(delay_instance) bytes are read
    // from it.
    return std::memcmp(&self, before.data(), sizeof(delay_instance)) == 0;
}

// Offset of the first byte that differs, for a readable failure.
std::string first_difference(const delay_instance& self, const snapshot& before)
{
    // Walks the record in the same byte order as the snapshot, so the offset it reports can be
    // looked up against the offsets of the record's members.
    const auto* bytes = reinterpret_cast<const unsigned char*>(&self);
    for (size_t i = 0; i < sizeof(delay_instance); ++i) {
        if (bytes[i] != before[i]) {
            return "first difference at byte offset " + std::to_string(i);
        }
    }
    return "no difference";
}

// The per-rate constants by the stated arithmetic.
struct rate_constants {
    double fade_length;  // before the conversion, to check that it fits
    double guard;
    float lfo_increment_per_hz;
    float env_attack;
    float env_release;
};

rate_constants reference_constants(double sr)
{
    // The tests compare these results for exact equality, so each narrowing to float has to happen
    // at the same step as in the instance. Moving a cast can change the last bit.
    rate_constants c{};
    c.fade_length = std::ceil(sr * 0.05);
    // At 48000 Hz the product is just under 240 and rounds up to 240. At 44100 Hz it is just under
    // 220.5 and gives 221.
    c.guard = std::ceil(sr * 0.004999999888241291);
    // The rate is narrowed to float before the division and widened again. For a rate such as
    // 44100.3, which float can't hold exactly, this gives a slightly different divisor from the
    // double itself.
    c.lfo_increment_per_hz =
        static_cast<float>(6.283185307179586 / static_cast<double>(static_cast<float>(sr)));
    // The product is formed in double and narrowed once. At 48000 Hz it is about 0.0041667, the
    // exponent is about -0.019188, and env_attack comes to about 0.980995.
    const float attack = static_cast<float>((1.0 / sr) * 199.9999905005102);
    c.env_attack = expf(attack * -4.6051702f);
    // The same steps with a factor twenty times smaller: at 48000 Hz the exponent is about
    // -0.00095941 and env_release about 0.999041, so the release coefficient lies closer to 1 than
    // the attack one.
    const float release = static_cast<float>((1.0 / sr) * 9.99999952502551);
    c.env_release = expf(release * -4.6051702f);
    return c;
}

// --- Descriptor -----------------------------------------------------------

TEST(Descriptor, IndexZeroOnly)
{
    const LV2_Descriptor* d = lv2_descriptor(0);
    ASSERT_NE(d, nullptr);
    // A second call has to return the same pointer, not merely an equal descriptor.
    EXPECT_EQ(lv2_descriptor(0), d);
    // The two largest indices would turn negative if the index were handled as a signed 32-bit
    // number, so a test for "less than one" done that way would let them through.
    for (const uint32_t index : {1u, 2u, 33u, 0x80000000u, 0xFFFFFFFFu}) {
        EXPECT_EQ(lv2_descriptor(index), nullptr) << "index " << index;
    }
    // The tests below call through these pointers without checking them again, so a null entry
    // should show up here first.
    EXPECT_NE(d->instantiate, nullptr);
    EXPECT_NE(d->connect_port, nullptr);
    EXPECT_NE(d->activate, nullptr);
    EXPECT_NE(d->run, nullptr);
    EXPECT_NE(d->deactivate, nullptr);
    EXPECT_NE(d->cleanup, nullptr);
    EXPECT_NE(d->extension_data, nullptr);
}

TEST(Descriptor, UriIsAWebUriWithThePluginPath)
{
    ASSERT_NE(descriptor()->URI, nullptr);
    const std::string uri = descriptor()->URI;
    std::string rest;
    // rfind with position 0 can match only at the start, which makes it a prefix test. If neither
    // scheme matches, rest stays empty and the assertion below stops the test.
    for (const char* scheme : {"https://", "http://"}) {
        if (uri.rfind(scheme, 0) == 0) {
            rest = uri.substr(std::strlen(scheme));
        }
    }
    ASSERT_FALSE(rest.empty()) << uri << " is not a web URI";
    // The first slash after the scheme ends the host part. Without one, substr would take the
    // whole remainder as the host and the path check would have nothing to look at.
    const size_t slash = rest.find('/');
    ASSERT_NE(slash, std::string::npos) << uri;
    const std::string host = rest.substr(0, slash);
    EXPECT_FALSE(host.empty()) << uri;
    // A space, query mark or fragment mark before the first slash would mean that the text is not
    // a plain host name. The host itself is left open; the path after it must match exactly.
    EXPECT_EQ(host.find_first_of(" ?#"), std::string::npos) << uri;
    EXPECT_EQ(rest.substr(slash), "/lv2/ostrevo");
}

// The inline display's interface is the only extension data (its own test
// covers it); every other URI gets NULL.
TEST(Descriptor, NoOtherExtensionData)
{
    const char* uris[] = {
        "",
        "http://lv2plug.in/ns/ext/state#interface",
        "http://lv2plug.in/ns/ext/worker#interface",
        "http://lv2plug.in/ns/ext/options#interface",
        "http://lv2plug.in/ns/lv2core#hardRTCapable",
        descriptor()->URI,
        "not a uri at all",
    };
    for (const char* uri : uris) {
        EXPECT_EQ(descriptor()->extension_data(uri), nullptr) << "'" << uri << "'";
    }
}

TEST(Descriptor, CleanupRightAfterInstantiate)
{
    // No port is connected and neither activate nor run is called, so cleanup has to cope with a
    // record just as instantiate left it. The rates are the lowest and highest of the real range
    // tested below, with a common one between.
    for (const double sr : {8000.0, 48000.0, 768000.0}) {
        LV2_Handle h = descriptor()->instantiate(descriptor(), sr, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        descriptor()->cleanup(h);
    }
}

// --- Instantiation --------------------------------------------------------

TEST(Instantiate, ConstantsAtCommonRates)
{
    // The counts are written out as literals here, so they also check reference_constants'
    // rounding rules instead of relying on them. The float constants are compared with the
    // reference bit for bit.
    struct rate_case {
        double sr;
        int32_t fade_length;
        uint32_t guard;
    };
    // 22050 Hz: 1102.5 and 110.25 rounded up.
    const rate_case cases[] = {{48000.0, 2400, 240}, {44100.0, 2205, 221}, {22050.0, 1103, 111}};
    for (const rate_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.sr << " Hz");
        session host(c.sr, false);
        ASSERT_TRUE(host.ok());
        const delay_instance& s = host.state();
        const rate_constants want = reference_constants(c.sr);
        EXPECT_EQ(s.echo.constants.sample_rate, c.sr);
        EXPECT_EQ(s.echo.constants.fade_length, c.fade_length);
        EXPECT_EQ(s.echo.constants.modulation_guard, c.guard);
        EXPECT_EQ(s.echo.carried.fade_pos, 0);
        EXPECT_EQ(s.echo.constants.lfo_increment_per_hz, want.lfo_increment_per_hz);
        EXPECT_EQ(s.echo.constants.env_attack, want.env_attack);
        EXPECT_EQ(s.echo.constants.env_release, want.env_release);
    }

    // The rounded figures for 48 kHz.
    session host(48000.0, false);
    ASSERT_TRUE(host.ok());
    // The tolerances are half a unit in the last digit of each figure: 5e-10 for nine decimals,
    // 5e-7 for six. These figures are independent of reference_constants, so a mistake made alike
    // there and in the instance would still show.
    EXPECT_NEAR(host.state().echo.constants.lfo_increment_per_hz, 0.000130900, 5e-10);
    EXPECT_NEAR(host.state().echo.constants.env_attack, 0.980995, 5e-7);
    EXPECT_NEAR(host.state().echo.constants.env_release, 0.999041, 5e-7);
}

// Every real rate is accepted and gets its constants by the same rules; the
// rest of the record starts at zero.
TEST(Instantiate, EveryRealRate)
{
    // 48000.00001 shows why the guard's factor matters. Times an exact 0.005 it is just above 240
    // and would round up to 241, while the slightly smaller factor keeps it under 240 and gives
    // 240.
    std::vector<double> rates = {8000.0,   11025.0,  16000.0,  22050.0,  24000.0,  32000.0,
                                 44100.0,  47999.5,  48000.0,  88200.0,  96000.0,  176400.0,
                                 192000.0, 352800.0, 384000.0, 705600.0, 768000.0, 44100.3,
                                 // Just above a multiple of 200 Hz: the guard's factor is
                                 // the single-precision 0.005, a little below 0.005.
                                 48000.00001, 96000.00002, 8000.000001};
    // The step of 4999 Hz moves the rates off round numbers, so the products rounded up by ceil
    // land at many different fractions. The sweep ends at 767848 Hz, and 768000 Hz itself is in
    // the list above.
    for (double sr = 8000.0; sr <= 768000.0; sr += 4999.0) {
        rates.push_back(sr);
        // Fractional rates, most of them not representable in single
        // precision.
        rates.push_back(sr + 0.37);
    }
    for (const double sr : rates) {
        SCOPED_TRACE(testing::Message() << sr << " Hz");
        LV2_Handle h = descriptor()->instantiate(descriptor(), sr, "", nullptr);
        ASSERT_NE(h, nullptr);
        auto& s = *static_cast<delay_instance*>(h);
        const rate_constants want = reference_constants(sr);
        EXPECT_EQ(s.echo.constants.sample_rate, sr);
        EXPECT_EQ(s.echo.constants.fade_length, static_cast<int32_t>(want.fade_length));
        EXPECT_EQ(s.echo.constants.modulation_guard, static_cast<uint32_t>(want.guard));
        EXPECT_EQ(s.echo.constants.lfo_increment_per_hz, want.lfo_increment_per_hz);
        EXPECT_EQ(s.echo.constants.env_attack, want.env_attack);
        EXPECT_EQ(s.echo.constants.env_release, want.env_release);

        // Until the host connects them, the control ports read their
        // defaults from storage of the instance's own.
        for (uint32_t p = PORT_ENABLE; p < PORT_CONTROLS_END; ++p) {
            const float* const control = p == PORT_TEMPO_OUT ? s.ports.tempo_out : s.ports.controls[p];
            EXPECT_EQ(control, &s.ports.unconnected[p]) << PORT_TABLE[p].symbol;
            EXPECT_EQ(s.ports.unconnected[p], PORT_TABLE[p].default_value) << PORT_TABLE[p].symbol;
        }

        // Zero everything that instantiate sets; nothing else may be non-zero.
        // The transport port stays unconnected, and without urid:map there
        // is nothing to map.
        EXPECT_EQ(s.ports.transport.sequence, nullptr);
        // The mixer-strip picture's state is its own allocation.
        inline_display* const display = s.display;
        // The pointer is set aside so that it doesn't count as a non-zero byte. It has to be back
        // in place before cleanup, which would otherwise not find the picture's state.
        EXPECT_NE(display, nullptr);
        s.display = nullptr;
        // Only the fields checked above are cleared. The audio and meter pointers, the lines, the
        // caches and the carried state are left as they are, so the count below fails if
        // instantiate put anything in them.
        std::memset(s.ports.controls, 0, sizeof(s.ports.controls));
        s.ports.tempo_out = nullptr;
        std::memset(s.ports.unconnected, 0, sizeof(s.ports.unconnected));
        std::memset(&s.echo.constants, 0, sizeof(s.echo.constants));
        const auto* bytes = reinterpret_cast<const unsigned char*>(&s);
        // Counting first and asserting once gives a single failure per rate, instead of one for
        // every byte of a large record.
        size_t nonzero = 0;
        for (size_t i = 0; i < sizeof(delay_instance); ++i) {
            nonzero += bytes[i] != 0;
        }
        EXPECT_EQ(nonzero, 0u);
        s.display = display;
        descriptor()->cleanup(h);
    }
}

TEST(Instantiate, RefusesUnusableRates)
{
    // NaN needs its own cases because every ordered comparison with it is false, so a check such
    // as "rate <= 0" alone would accept it. Negative zero compares equal to zero and must be
    // refused with it. A refusal returns null, so there is nothing to clean up.
    const double refused[] = {
        0.0,
        -0.0,
        -1.0,
        -48000.0,
        -DBL_MIN,
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        1e12,
        1e300,
        DBL_MAX,
        // 50 ms of it no longer fits a 32-bit signed count.
        42949672960.0,
    };
    for (const double sr : refused) {
        EXPECT_EQ(descriptor()->instantiate(descriptor(), sr, "", nullptr), nullptr)
            << "rate " << sr;
    }
}

// Rates no host uses but that still fit every count: an instance that
// stays within bounds, whose lines the guard no longer fits (the reads go
// silent), and which cleans up.
TEST(Instantiate, ExtremeButUsableRatesRunSafely)
{
    // The smallest rate still gives a fade length of 1, because ceil lifts any positive product to
    // at least one. The largest times 0.05 is 2147483647, exactly INT32_MAX; 20 Hz more is refused
    // in the test above.
    const double usable[] = {1e-300, 0.5, 1.0, 100.0, 1e6, 1e9, 42949672940.0};
    for (const double rate : usable) {
        SCOPED_TRACE(rate);
        session s(rate);
        ASSERT_TRUE(s.ok());
        busy_settings(s);
        driver d(s, 4);
        bool finite = true;
        // The sizes include an empty block and a single frame before the long ones, so state
        // carried between blocks is used at both small and large steps.
        for (const uint32_t n : {0u, 1u, 8192u, 8192u, 100u}) {
            // The call stands on the left of && so that the block is processed even after an
            // earlier one has reported a value that is not finite.
            finite = d.block(n) && finite;
            // A fatal assertion inside a helper returns only from that helper. This check ends the
            // test as well, rather than running more blocks on a record already known to be wrong.
            ASSERT_FALSE(::testing::Test::HasFatalFailure());
        }
        EXPECT_TRUE(finite);
    }
}

// Around the largest rate whose fade length still fits 32 bits, the
// verdict follows the rule exactly.
TEST(Instantiate, LargestRatesFollowTheFitRule)
{
    // INT32_MAX / 0.05 is about 42949672940 Hz. The guard there is only about 214748365, well
    // within 32 unsigned bits, so it is the fade length that decides the verdict.
    const double edge = static_cast<double>(INT32_MAX) / 0.05;
    std::vector<double> rates = {4.2e10, 4.3e10};
    double below = edge;
    double above = edge;
    // Neighbouring doubles here are about 7.6e-6 Hz apart, so the steps test the rounding of the
    // product itself. The first pass adds the edge twice, which does no harm.
    for (int i = 0; i < 3; ++i) {
        rates.push_back(below);
        rates.push_back(above);
        below = std::nextafter(below, 0.0);
        above = std::nextafter(above, DBL_MAX);
    }
    bool saw_accept = false;
    bool saw_refuse = false;
    for (const double sr : rates) {
        const rate_constants want = reference_constants(sr);
        // The comparison is made in double, before any conversion, because converting a value that
        // doesn't fit the integer type is undefined.
        const bool fits = want.fade_length <= static_cast<double>(INT32_MAX) &&
                          want.guard <= static_cast<double>(UINT32_MAX);
        LV2_Handle h = descriptor()->instantiate(descriptor(), sr, "", nullptr);
        EXPECT_EQ(h != nullptr, fits) << "rate " << sr;
        if (h != nullptr) {
            EXPECT_EQ(static_cast<delay_instance*>(h)->echo.constants.fade_length,
                      static_cast<int32_t>(want.fade_length));
            descriptor()->cleanup(h);
        }
        (fits ? saw_accept : saw_refuse) = true;
    }
    // Both flags must be set, or the loop could pass with all its rates on one side of the limit.
    // 4.2e10 gives a fade of 2.1e9, which fits, and 4.3e10 gives 2.15e9, which doesn't.
    EXPECT_TRUE(saw_accept);
    EXPECT_TRUE(saw_refuse);
}

// --- connect_port ---------------------------------------------------------

struct port_field {
    uint32_t port;
    // Counted from the start of delay_instance, so the expected pointer can be written into a
    // snapshot at the same place.
    size_t offset;
};

// Turns a member path into a table row. The control ports use their port number as the index into
// controls, while audio, meter, transport and tempo output ports have named pointers.
#define OSTREVO_FIELD(port, field) \
    port_field { port, offsetof(delay_instance, field) }

const port_field PORT_FIELDS[] = {
    OSTREVO_FIELD(PORT_IN_L, ports.audio.in_l),
    OSTREVO_FIELD(PORT_IN_R, ports.audio.in_r),
    OSTREVO_FIELD(PORT_OUT_L, ports.audio.out_l),
    OSTREVO_FIELD(PORT_OUT_R, ports.audio.out_r),
    OSTREVO_FIELD(PORT_ENABLE, ports.controls[PORT_ENABLE]),
    OSTREVO_FIELD(PORT_TRAILS, ports.controls[PORT_TRAILS]),
    OSTREVO_FIELD(PORT_TEMPO_SOURCE, ports.controls[PORT_TEMPO_SOURCE]),
    OSTREVO_FIELD(PORT_PING_PONG, ports.controls[PORT_PING_PONG]),
    OSTREVO_FIELD(PORT_TEMPO, ports.controls[PORT_TEMPO]),
    OSTREVO_FIELD(PORT_TEMPO_ALT, ports.controls[PORT_TEMPO_ALT]),
    OSTREVO_FIELD(PORT_DIVISION_L, ports.controls[PORT_DIVISION_L]),
    OSTREVO_FIELD(PORT_DIVISION_R, ports.controls[PORT_DIVISION_R]),
    OSTREVO_FIELD(PORT_FEEDBACK, ports.controls[PORT_FEEDBACK]),
    OSTREVO_FIELD(PORT_CROSSFEED, ports.controls[PORT_CROSSFEED]),
    OSTREVO_FIELD(PORT_DRY_LEVEL, ports.controls[PORT_DRY_LEVEL]),
    OSTREVO_FIELD(PORT_WET_LEVEL, ports.controls[PORT_WET_LEVEL]),
    OSTREVO_FIELD(PORT_MOD_ENABLE, ports.controls[PORT_MOD_ENABLE]),
    OSTREVO_FIELD(PORT_MOD_INVERT, ports.controls[PORT_MOD_INVERT]),
    OSTREVO_FIELD(PORT_MOD_DEPTH_MS, ports.controls[PORT_MOD_DEPTH_MS]),
    OSTREVO_FIELD(PORT_MOD_RATE, ports.controls[PORT_MOD_RATE]),
    OSTREVO_FIELD(PORT_IN_LP_ENABLE, ports.controls[PORT_IN_LP_ENABLE]),
    OSTREVO_FIELD(PORT_IN_LP_FREQ, ports.controls[PORT_IN_LP_FREQ]),
    OSTREVO_FIELD(PORT_IN_LP_Q, ports.controls[PORT_IN_LP_Q]),
    OSTREVO_FIELD(PORT_IN_HP_ENABLE, ports.controls[PORT_IN_HP_ENABLE]),
    OSTREVO_FIELD(PORT_IN_HP_FREQ, ports.controls[PORT_IN_HP_FREQ]),
    OSTREVO_FIELD(PORT_IN_HP_Q, ports.controls[PORT_IN_HP_Q]),
    OSTREVO_FIELD(PORT_LOOP_LP_ENABLE, ports.controls[PORT_LOOP_LP_ENABLE]),
    OSTREVO_FIELD(PORT_LOOP_LP_FREQ, ports.controls[PORT_LOOP_LP_FREQ]),
    OSTREVO_FIELD(PORT_LOOP_LP_Q, ports.controls[PORT_LOOP_LP_Q]),
    OSTREVO_FIELD(PORT_LOOP_HP_ENABLE, ports.controls[PORT_LOOP_HP_ENABLE]),
    OSTREVO_FIELD(PORT_LOOP_HP_FREQ, ports.controls[PORT_LOOP_HP_FREQ]),
    OSTREVO_FIELD(PORT_LOOP_HP_Q, ports.controls[PORT_LOOP_HP_Q]),
    OSTREVO_FIELD(PORT_TEMPO_OUT, ports.tempo_out),
    OSTREVO_FIELD(PORT_TRANSPORT, ports.transport.sequence),
    OSTREVO_FIELD(PORT_TIME_MODE_L, ports.controls[PORT_TIME_MODE_L]),
    OSTREVO_FIELD(PORT_TIME_MODE_R, ports.controls[PORT_TIME_MODE_R]),
    OSTREVO_FIELD(PORT_TIME_MS_L, ports.controls[PORT_TIME_MS_L]),
    OSTREVO_FIELD(PORT_TIME_MS_R, ports.controls[PORT_TIME_MS_R]),
    OSTREVO_FIELD(PORT_LEVEL_IN_L, ports.meters.in_l),
    OSTREVO_FIELD(PORT_LEVEL_IN_R, ports.meters.in_r),
    OSTREVO_FIELD(PORT_LEVEL_OUT_L, ports.meters.out_l),
    OSTREVO_FIELD(PORT_LEVEL_OUT_R, ports.meters.out_r),
};

#undef OSTREVO_FIELD

// Each index stores its pointer in its own field and touches nothing else.
TEST(ConnectPort, EachIndexSetsOnlyItsField)
{
    // A port added to the enumeration without a row in the table stops the build here, instead of
    // going untested.
    static_assert(std::size(PORT_FIELDS) == PORT_COUNT);
    session host(48000.0);
    ASSERT_TRUE(host.ok());
    float storage[PORT_COUNT] = {};
    for (const port_field& pf : PORT_FIELDS) {
        SCOPED_TRACE(testing::Message() << "port " << pf.port << " " << PORT_TABLE[pf.port].symbol);
        // The snapshot is taken anew for each port, so it already holds the pointers stored by
        // earlier rounds. Only the pointer for this port is then patched in, and any other changed
        // byte makes the comparison fail.
        snapshot want = take(host.state());
        void* data = &storage[pf.port];
        std::memcpy(want.data() + pf.offset, &data, sizeof(data));
        host.descriptor()->connect_port(host.handle(), pf.port, data);
        EXPECT_TRUE(same_bytes(host.state(), want)) << first_difference(host.state(), want);
    }
}

TEST(ConnectPort, IndicesPastTheLastPortChangeNothing)
{
    session host(48000.0);
    ASSERT_TRUE(host.ok());
    // Running a block first leaves working state in the record, so a stray reset or write has
    // something to disturb.
    host.run_constant(64, 0.25f, -0.25f);
    const snapshot before = take(host.state());
    float other = 1.0f;
    // The values start at the first index past the table. 0x10000 would become port 0 if cut to 16
    // bits, and the last two would be negative as signed numbers. Each is tried with a real
    // pointer and with null.
    for (const uint32_t index : {PORT_COUNT + 0u, PORT_COUNT + 1u, 64u, 255u, 0x10000u, 0x80000000u, 0xFFFFFFFFu}) {
        host.descriptor()->connect_port(host.handle(), index, &other);
        host.descriptor()->connect_port(host.handle(), index, nullptr);
        EXPECT_TRUE(same_bytes(host.state(), before))
            << "index " << index << ": " << first_difference(host.state(), before);
    }
}

// --- activate -------------------------------------------------------------

biquad* sections(delay_instance& s, int i)
{
    // The order is fixed so that the loops can number the eight sections: loop filters first, then
    // input filters, left before right. The index must lie in 0 to 7, as nothing checks it.
    biquad* all[] = {&s.echo.loop_lp_l, &s.echo.loop_lp_r, &s.echo.loop_hp_l, &s.echo.loop_hp_r,
                     &s.echo.in_lp_l,   &s.echo.in_lp_r,   &s.echo.in_hp_l,   &s.echo.in_hp_r};
    return all[i];
}

// Byte ranges of a record, by offset from its start.
struct byte_range {
    const char* what;
    size_t offset;
    size_t size;
};

template <class Field>
byte_range range_of(const char* what, const delay_instance& s, const Field& field)
{
    // The field must be a reference to a member of this very record, or the subtraction is
    // meaningless. Taking it by reference also keeps an array's type, so sizeof covers a whole
    // delay line and not just a pointer.
    return {what, static_cast<size_t>(reinterpret_cast<const unsigned char*>(&field) -
                                      reinterpret_cast<const unsigned char*>(&s)),
            sizeof(Field)};
}

// What activate must keep: the lines, the port pointers, the division
// caches, the per-rate constants, and each section's rate and coefficients.
std::vector<byte_range> kept_ranges(delay_instance& s)
{
    std::vector<byte_range> kept = {
        range_of("line_l", s, s.echo.line_l),
        range_of("line_r", s, s.echo.line_r),
        range_of("ports", s, s.ports),
        range_of("last_division_l", s, s.echo.caches.last_division_l),
        range_of("last_division_r", s, s.echo.caches.last_division_r),
        range_of("constants", s, s.echo.constants),
    };
    for (int i = 0; i < 8; ++i) {
        const biquad& b = *sections(s, i);
        // Only the rate and the coefficients are listed. The cached frequency and Q, the sample
        // history and the warm-up count belong to what activate resets.
        kept.push_back(range_of("section rate", s, b.cached_rate));
        for (const float* c : {&b.a0, &b.a1, &b.a2, &b.b0, &b.b1, &b.b2}) {
            kept.push_back(range_of("section coefficient", s, *c));
        }
    }
    return kept;
}

// Activate on records filled with two different markers, against an
// activation of a fresh instance at the same rate: a byte activate writes
// holds the same in all three (nothing of what was there shows through),
// and a byte it leaves keeps its marker; the ranges it must keep are among
// the bytes it leaves. Which values it writes, the tests below say.
TEST(Activate, WritesTheResetValuesAndNothingElse)
{
    for (const double sr : {48000.0, 44100.0, 22050.0, 44100.3}) {
        SCOPED_TRACE(testing::Message() << sr << " Hz");
        session fresh(sr, false);
        session a(sr, false);
        session b(sr, false);
        ASSERT_TRUE(fresh.ok() && a.ok() && b.ok());
        fresh.activate();
        const snapshot reference = take(fresh.state());
        // The two markers differ in every bit, so a byte that activate leaves alone can never look
        // the same in both records.
        constexpr unsigned char MARK_A = 0xA5;
        constexpr unsigned char MARK_B = 0x5A;
        for (auto [host, mark] : {std::pair<session*, unsigned char>{&a, MARK_A}, {&b, MARK_B}}) {
            delay_instance& s = host->state();
            inline_display* const display = s.display;  // freed by cleanup
            // The fill also overwrites the port pointers, so activate must not read through them
            // here. The rate goes back because the reset target lengths are derived from it.
            std::memset(static_cast<void*>(&s), mark, sizeof(delay_instance));
            s.echo.constants.sample_rate = sr;
            s.display = display;
            host->activate();
        }
        const snapshot after_a = take(a.state());
        const snapshot after_b = take(b.state());
        std::vector<bool> left(sizeof(delay_instance), false);
        size_t written = 0;
        // What the fill put back: each record's own picture, and the rate.
        std::vector<bool> put_back(sizeof(delay_instance), false);
        // Offsets taken from one record hold for the other, as both have the same layout. Without
        // this exemption the two display pointers, differing and not markers, would fail as bytes
        // left alone, and the equal rates would count as written.
        const delay_instance& first = a.state();
        for (const byte_range& r : {range_of("display", first, first.display),
                                    range_of("rate", first, first.echo.constants.sample_rate)}) {
            std::fill_n(put_back.begin() + static_cast<std::ptrdiff_t>(r.offset), r.size, true);
        }
        for (size_t i = 0; i < sizeof(delay_instance); ++i) {
            if (put_back[i]) {
                continue;
            }
            // Equal bytes were written and must match the fresh instance. Unequal ones must still
            // hold their markers; a value computed from the old contents would differ between the
            // records without being a marker, and so fails here.
            if (after_a[i] == after_b[i]) {
                ++written;
                ASSERT_EQ(after_a[i], reference[i]) << "written byte at offset " << i;
            } else {
                ASSERT_EQ(after_a[i], MARK_A) << "byte at offset " << i;
                ASSERT_EQ(after_b[i], MARK_B) << "byte at offset " << i;
                left[i] = true;
            }
        }
        // An activate that did nothing would leave both markers in place and pass the loop above,
        // so at least one written byte is required.
        EXPECT_GT(written, 0u);
        for (const byte_range& r : kept_ranges(a.state())) {
            for (size_t i = r.offset; i < r.offset + r.size; ++i) {
                // The rate lies inside the kept constants but was put back by the test, so it is
                // passed over. The break limits the output to one report per range while the other
                // ranges are still checked.
                if (!left[i] && !put_back[i]) {
                    ADD_FAILURE() << r.what << " written at offset " << i;
                    break;
                }
            }
        }
    }
}

// The reset values as the rules state them, on a record filled with a
// marker before activate.
TEST(Activate, ResetValuesByTheRules)
{
    constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
    for (const double sr : {48000.0, 44100.3}) {
        SCOPED_TRACE(testing::Message() << sr << " Hz");
        session host(sr, false);
        ASSERT_TRUE(host.ok());
        delay_instance& s = host.state();
        inline_display* const display = s.display;
        // Four bytes of 0xA5 read as a float of about -2.9e-16, which is neither zero nor NaN. A
        // float field that activate forgets therefore fails its row in the table below.
        std::memset(static_cast<void*>(&s), 0xA5, sizeof(delay_instance));
        s.echo.constants.sample_rate = sr;
        s.display = display;
        host.activate();
        const echo_state& e = s.echo;
        // At 48000 Hz this is 24000 samples. At 44100.3 Hz the halving is done in double and only
        // the result, near 22050.15, is narrowed.
        const auto half_second = static_cast<float>(sr / 2.0);
        struct value_case {
            const char* what;
            float got;
            float want;  // NaN: must be NaN, no value a block passes equals it
        };
        const value_case values[] = {
            {"tempo cache", e.caches.last_tempo, NaN},
            {"dry dB cache (below the floor)", e.caches.last_dry_db, -97.0f},
            {"wet dB cache (below the floor)", e.caches.last_wet_db, -97.0f},
            {"cross-feed cache", e.caches.last_crossfeed_pct, 0.0f},
            {"feedback cache", e.caches.last_feedback_pct, 0.0f},
            {"dry target", e.caches.dry_target, 0.0f},
            {"wet target", e.caches.wet_target, 0.0f},
            {"cross-feed target", e.caches.crossfeed_target, 0.0f},
            {"feedback target", e.caches.feedback_target, 0.0f},
            {"left target length", e.caches.target_delay_l, half_second},
            {"right target length", e.caches.target_delay_r, half_second},
            {"dry gain", e.carried.dry_gain, 0.0f},
            {"wet gain", e.carried.wet_gain, 0.0f},
            {"send gain", e.carried.send_gain, 0.0f},
            {"feedback gain", e.carried.feedback_gain, 0.0f},
            {"cross-feed gain", e.carried.crossfeed_gain, 0.0f},
            {"left length", e.carried.delay_l, 0.0f},
            {"right length", e.carried.delay_r, 0.0f},
            {"modulation depth", e.carried.mod.mod_depth, 0.0f},
            {"modulation rate", e.carried.mod.last_mod_rate, 0.0f},
            {"latched antiphase", e.carried.mod.mod_invert_latched, 0.0f},
            {"oscillator increment", e.carried.mod.lfo_increment, 0.0f},
            {"oscillator phase", e.carried.mod.lfo_phase, 0.0f},
            {"left envelope", e.carried.env[0], 0.0f},
            {"right envelope", e.carried.env[1], 0.0f},
        };
        for (const value_case& v : values) {
            // NaN is unequal even to itself, so EXPECT_EQ would fail on a correct value and these
            // rows need a test of their own.
            if (std::isnan(v.want)) {
                EXPECT_TRUE(std::isnan(v.got)) << v.what << ": " << v.got;
            } else {
                EXPECT_EQ(v.got, v.want) << v.what;
            }
        }
        EXPECT_EQ(e.carried.engage, ENGAGE_PRIMING);
        EXPECT_EQ(e.carried.fade_pos, 0);
        EXPECT_EQ(e.carried.write_pos, 0);
        EXPECT_TRUE(e.carried.lines_fresh);
        EXPECT_FALSE(s.steady.valid);  // the block before activation no longer stands
        for (int i = 0; i < 8; ++i) {
            SCOPED_TRACE(testing::Message() << "section " << i);
            const biquad& b = *sections(s, i);
            // With NaN in the caches, no frequency or Q compares equal to them, so the kept
            // coefficients can't pass for up to date on the strength of an old match.
            EXPECT_TRUE(std::isnan(b.cached_freq));
            EXPECT_TRUE(std::isnan(b.cached_q));
            EXPECT_EQ(b.x1, 0.0f);
            EXPECT_EQ(b.x2, 0.0f);
            EXPECT_EQ(b.y1, 0.0f);
            EXPECT_EQ(b.y2, 0.0f);
            EXPECT_EQ(b.warmup, 0u);
        }
    }
}

TEST(Activate, ResetValuesAt48kHz)
{
    session host(48000.0);
    ASSERT_TRUE(host.ok());
    // Feedback, modulation and a loop filter are switched on so that the reset has to undo a real
    // run, not just rewrite a record that was barely used.
    host.controls[PORT_FEEDBACK] = 60.0f;
    host.controls[PORT_MOD_ENABLE] = 1.0f;
    host.controls[PORT_LOOP_LP_ENABLE] = 1.0f;
    host.run_constant(40000, 0.5f, -0.5f);
    host.deactivate();
    host.activate();
    const delay_instance& s = host.state();
    EXPECT_EQ(s.echo.caches.target_delay_l, 24000.0f);
    EXPECT_EQ(s.echo.caches.target_delay_r, 24000.0f);
    EXPECT_EQ(s.echo.carried.delay_l, 0.0f);
    EXPECT_EQ(s.echo.carried.delay_r, 0.0f);
    EXPECT_EQ(s.echo.carried.engage, ENGAGE_PRIMING);
    EXPECT_EQ(s.echo.carried.write_pos, 0);
    EXPECT_EQ(s.echo.carried.fade_pos, 0);
    EXPECT_EQ(s.echo.caches.last_dry_db, -97.0f);
    EXPECT_EQ(s.echo.caches.last_wet_db, -97.0f);
    EXPECT_EQ(s.echo.loop_lp_l.warmup, 0u);
    // The record starts at zero, so this rate can only have been stored when the filter ran.
    // Finding it here shows that activate kept it.
    EXPECT_EQ(s.echo.loop_lp_l.cached_rate, 48000.0);
}

// Activating twice leaves the same record as activating once.
TEST(Activate, Idempotent)
{
    session host(48000.0);
    ASSERT_TRUE(host.ok());
    host.controls[PORT_FEEDBACK] = 70.0f;
    host.controls[PORT_CROSSFEED] = 20.0f;
    host.controls[PORT_MOD_ENABLE] = 1.0f;
    host.controls[PORT_IN_HP_ENABLE] = 1.0f;
    host.controls[PORT_LOOP_LP_ENABLE] = 1.0f;
    host.run_constant(30000, 0.3f, 0.6f);
    // This activation follows a run with no deactivate in between. The second starts from values
    // already reset, so a step that adds to or toggles its old value would show as a difference.
    host.activate();
    const snapshot once = take(host.state());
    host.activate();
    EXPECT_TRUE(same_bytes(host.state(), once)) << first_difference(host.state(), once);
}

// The audio of earlier runs and both division caches survive activate.
TEST(Activate, KeepsLinesAndDivisionCaches)
{
    session host(48000.0);
    ASSERT_TRUE(host.ok());
    host.controls[PORT_DIVISION_L] = 5.0f;
    // The two divisions differ, so caches swapped between left and right would not pass.
    host.controls[PORT_DIVISION_R] = 9.5f;
    host.controls[PORT_FEEDBACK] = 50.0f;
    std::vector<float> in_l(4096), in_r(4096), out_l(4096), out_r(4096);
    for (int block = 0; block < 10; ++block) {
        for (size_t k = 0; k < in_l.size(); ++k) {
            // The index runs on across blocks, so the ten blocks form one continuous wave of 40960
            // samples with no jump at the block edges.
            in_l[k] = std::sin(0.01f * static_cast<float>(k + 4096 * block));
            in_r[k] = std::cos(0.013f * static_cast<float>(k + 4096 * block));
        }
        host.run(in_l.data(), in_r.data(), out_l.data(), out_r.data(), 4096);
    }
    // This is a reference to the live record, so the checks after activate see its new state,
    // while the two vectors keep copies of the lines from before.
    const delay_instance& s = host.state();
    const std::vector<float> line_l(s.echo.line_l, s.echo.line_l + DELAY_LINE_LENGTH);
    const std::vector<float> line_r(s.echo.line_r, s.echo.line_r + DELAY_LINE_LENGTH);
    // Guards against an empty comparison: two silent lines would match even if activate had
    // cleared them.
    ASSERT_NE(line_l[1000], 0.0f);
    ASSERT_NE(line_r[1000], 0.0f);
    ASSERT_EQ(s.echo.caches.last_division_l, 5.0f);
    ASSERT_EQ(s.echo.caches.last_division_r, 9.5f);

    host.deactivate();
    host.activate();
    EXPECT_EQ(std::memcmp(s.echo.line_l, line_l.data(), sizeof(s.echo.line_l)), 0);
    EXPECT_EQ(std::memcmp(s.echo.line_r, line_r.data(), sizeof(s.echo.line_r)), 0);
    EXPECT_EQ(s.echo.caches.last_division_l, 5.0f);
    EXPECT_EQ(s.echo.caches.last_division_r, 9.5f);
}

// The caches that activate resets convert to the targets it resets, so the
// first run after it converts every port that differs, even one moved to
// the very value the cache holds while the instance was inactive.
TEST(Activate, FirstRunAfterwardsSeesThePresentPortValues)
{
    session host(48000.0);
    ASSERT_TRUE(host.ok());
    host.controls[PORT_CROSSFEED] = 30.0f;
    host.controls[PORT_FEEDBACK] = 25.0f;
    host.controls[PORT_DRY_LEVEL] = -6.0f;
    host.controls[PORT_WET_LEVEL] = -3.0f;
    host.run_constant(256);
    ASSERT_EQ(host.state().echo.caches.crossfeed_target, 30.0f * 0.01f);

    host.deactivate();
    // Cross-feed 0 and dry level -97 are the very values that activate puts in the caches. If the
    // old target of 0.3 outlived the reset, the port would match its cache, no conversion would
    // follow and 0.3 would stay in force.
    host.controls[PORT_CROSSFEED] = 0.0f;
    host.controls[PORT_FEEDBACK] = 40.0f;
    host.controls[PORT_DRY_LEVEL] = -97.0f;
    host.controls[PORT_WET_LEVEL] = 0.0f;
    host.activate();
    // A run of zero frames is enough: the ports are converted even though no audio is processed.
    host.run_constant(0);
    const delay_instance& s = host.state();
    EXPECT_EQ(s.echo.caches.crossfeed_target, 0.0f);
    // Feedback and wet level differ from their reset caches of 0 and -97, so these two show the
    // ordinary path: 40 percent becomes 0.4 and 0 dB becomes a gain of 1.
    EXPECT_EQ(s.echo.caches.feedback_target, 40.0f * 0.01f);
    EXPECT_EQ(s.echo.caches.dry_target, 0.0f);
    EXPECT_EQ(s.echo.caches.wet_target, 1.0f);
}

TEST(Deactivate, ChangesNothing)
{
    session host(48000.0);
    ASSERT_TRUE(host.ok());
    // The run comes first so that the record holds audio and moving state. Any clearing done by
    // deactivate would then change some bytes.
    host.run_constant(1000, 0.1f, 0.2f);
    const snapshot before = take(host.state());
    host.deactivate();
    EXPECT_TRUE(same_bytes(host.state(), before)) << first_difference(host.state(), before);
}

}  // namespace
}  // namespace ostrevo
