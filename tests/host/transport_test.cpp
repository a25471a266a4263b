// The host's tempo through the transport input: time:Position objects in
// the atom sequence of port 33, forged here byte by byte as a host lays
// them out (and, for the malformed cases, as a broken host might).
#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/time/time.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dsp/tempo_length.hpp"
#include "tests/host/echo_probe.hpp"
#include "tests/host/lilv_host.hpp"

namespace {

using namespace ostrevo::host_test;

using bytes = std::vector<uint8_t>;

constexpr uint32_t BLOCK = 64;

template <typename T>
bytes raw(T value)
{
    bytes out(sizeof value);
    std::memcpy(out.data(), &value, sizeof value);
    return out;
}

bytes join(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

bytes padded(bytes b)
{
    b.resize((b.size() + 7) / 8 * 8, 0);
    return b;
}

// The atoms a host writes into the sequence, each size as the atom says it
// unless a test makes it claim another.
class forge {
public:
    explicit forge(lilv_host& h) : h_(h) {}

    LV2_URID urid(const char* uri) { return h_.urid(uri); }

    bytes atom(const char* type, const bytes& body, std::optional<uint32_t> claimed = {})
    {
        return join({raw(claimed.value_or(static_cast<uint32_t>(body.size()))), raw(urid(type)),
                     body});
    }
    bytes float_atom(float v) { return atom(LV2_ATOM__Float, raw(v)); }
    bytes double_atom(double v) { return atom(LV2_ATOM__Double, raw(v)); }
    bytes int_atom(int32_t v) { return atom(LV2_ATOM__Int, raw(v)); }
    bytes long_atom(int64_t v) { return atom(LV2_ATOM__Long, raw(v)); }

    bytes property(const char* key, const bytes& value)
    {
        return padded(join({raw(urid(key)), raw(uint32_t{0}), value}));
    }
    bytes bpm(const bytes& value) { return property(LV2_TIME__beatsPerMinute, value); }

    // An object of a type (atom:Object or atom:Blank) and a class.
    bytes object(const char* type, const char* otype, std::initializer_list<bytes> properties,
                 std::optional<uint32_t> claimed = {})
    {
        bytes body = join({raw(uint32_t{0}), raw(urid(otype))});
        for (const bytes& p : properties) {
            body.insert(body.end(), p.begin(), p.end());
        }
        return atom(type, body, claimed);
    }
    // A time:Position as a host sends it, the tempo among other fields.
    bytes position(const bytes& tempo)
    {
        return object(LV2_ATOM__Object, LV2_TIME__Position,
                      {property(LV2_TIME__frame, long_atom(4096)),
                       property(LV2_TIME__speed, float_atom(1.0f)), bpm(tempo),
                       property(LV2_TIME__beatsPerBar, float_atom(4.0f))});
    }
    bytes position_without_tempo()
    {
        return object(LV2_ATOM__Object, LV2_TIME__Position,
                      {property(LV2_TIME__speed, float_atom(0.0f))});
    }

    static bytes event(int64_t frames, const bytes& atom)
    {
        return padded(join({raw(frames), atom}));
    }

    // A sequence body in frames: unit, pad, then the events.
    bytes sequence(std::initializer_list<bytes> events)
    {
        bytes body = join({raw(uint32_t{0}), raw(uint32_t{0})});
        for (const bytes& e : events) {
            body.insert(body.end(), e.begin(), e.end());
        }
        return body;
    }

private:
    lilv_host& h_;
};

// A Tempo Source of Host at 120 bpm, a quarter note on the left and a
// dotted eighth on the right.
void host_tempo_setting(lilv_host& h)
{
    plain(h);
    h.set("tempo_source", 1);
    h.set("tempo_alt", 120);
    h.set("division_l", 3);
    h.set("division_r", 8);
}

struct blocks_run {
    stereo out;
    std::vector<float> tempo_out;  // after each block
};

// Runs in in blocks of BLOCK frames; before block number `at` (0 first)
// calls change.
blocks_run run_blocks(lilv_host& h, const stereo& in, size_t at,
                      const std::function<void(lilv_host&)>& change)
{
    blocks_run r{stereo(in.frames()), {}};
    for (size_t from = 0, block = 0; from < in.frames(); from += BLOCK, ++block) {
        if (block == at) {
            change(h);
        }
        const size_t n = std::min<size_t>(BLOCK, in.frames() - from);
        h.process(in.l.data() + from, in.r.data() + from, r.out.l.data() + from,
                  r.out.r.data() + from, n, {BLOCK});
        r.tempo_out.push_back(h.get("tempo_out"));
    }
    return r;
}

// An impulse on both sides once the echoes of the activation are at full
// level for tempos down to 90 bpm, and the silence its echoes need.
struct impulse_signal {
    size_t at;
    stereo in;
};

impulse_signal impulse()
{
    const float longest = 60.0f / 90.0f * static_cast<float>(RATE);
    const size_t at = priming_frames(longest);
    impulse_signal s{at, stereo(at + static_cast<size_t>(longest) + 2000)};
    s.in.l[at] = 0.5f;
    s.in.r[at] = 0.5f;
    return s;
}

void expect_same_output(const blocks_run& a, const blocks_run& b)
{
    EXPECT_EQ(a.tempo_out, b.tempo_out);
    EXPECT_EQ(a.out.l, b.out.l);
    EXPECT_EQ(a.out.r, b.out.r);
}

struct value_case {
    const char* name;
    std::function<bytes(forge&)> tempo;
    float bpm;  // as the Host Tempo control would hold it
};

const value_case VALUE_CASES[] = {
    {"Float", [](forge& f) { return f.float_atom(97.0f); }, 97.0f},
    {"Double", [](forge& f) { return f.double_atom(97.0); }, 97.0f},
    {"Int", [](forge& f) { return f.int_atom(97); }, 97.0f},
    {"Long", [](forge& f) { return f.long_atom(97); }, 97.0f},
    {"Double rounded to single precision", [](forge& f) { return f.double_atom(97.3); }, 97.3f},
};

}  // namespace

// The tempo of a position in the third block, at frame 17, acts from that
// block on exactly as the same value written into Host Tempo before it:
// the same output to the bit and the same Tempo in Use, and the echoes
// come back after the note values at that tempo.
TEST(HostTransport, APositionsTempoActsAsIfWrittenIntoHostTempo)
{
    const impulse_signal sig = impulse();
    for (const value_case& c : VALUE_CASES) {
        SCOPED_TRACE(c.name);
        lilv_host by_transport(OSTREVO_LV2_DIR, RATE);
        lilv_host by_control(OSTREVO_LV2_DIR, RATE);
        host_tempo_setting(by_transport);
        host_tempo_setting(by_control);
        forge f(by_transport);
        const bytes events = f.sequence({f.event(17, f.position(c.tempo(f)))});

        const blocks_run sent =
            run_blocks(by_transport, sig.in, 2, [&](lilv_host& h) { h.send_events(events); });
        const blocks_run set =
            run_blocks(by_control, sig.in, 2, [&](lilv_host& h) { h.set("tempo_alt", c.bpm); });
        expect_same_output(sent, set);
        EXPECT_EQ(sent.tempo_out[1], 120.0f);
        EXPECT_EQ(sent.tempo_out[2], c.bpm);
        EXPECT_EQ(sent.tempo_out.back(), c.bpm);

        // One beat at the tempo is 60 / bpm seconds; left a quarter note,
        // right a dotted eighth.
        const double beat = 60.0 / static_cast<double>(c.bpm) * RATE;
        const struct {
            const std::vector<float>& out;
            double beats;
            int division;
        } sides[] = {{sent.out.l, 1.0, 3}, {sent.out.r, 0.75, 8}};
        for (const auto& side : sides) {
            const float target = ostrevo::tempo_delay_samples(side.division, RATE, c.bpm);
            EXPECT_NEAR(target, beat * side.beats, 1e-5 * beat * side.beats);
            const echo e = measure(side.out, static_cast<double>(sig.at) + target);
            EXPECT_NEAR(e.centroid - static_cast<double>(sig.at), beat * side.beats, 2.0);
            EXPECT_NEAR(e.sum, 0.5, 1e-4);
        }
    }
}

// Of several positions in a run the latest with a tempo counts; positions
// without one change nothing, and the tempo holds through empty runs and
// a new activation until the next tempo arrives.
TEST(HostTransport, LatestTempoHoldsUntilTheNextAcrossActivation)
{
    lilv_host h(OSTREVO_LV2_DIR, RATE);
    host_tempo_setting(h);
    forge f(h);
    const auto tempo_after = [&](const bytes& events) {
        h.send_events(events);
        h.run_constant(BLOCK);
        return h.get("tempo_out");
    };

    EXPECT_EQ(tempo_after(f.sequence({})), 120.0f);
    EXPECT_EQ(tempo_after(f.sequence({f.event(3, f.position(f.float_atom(80.0f))),
                                      f.event(17, f.position(f.float_atom(97.0f))),
                                      f.event(40, f.position_without_tempo())})),
              97.0f);
    // Frame times do not order them: the one written last is the latest.
    EXPECT_EQ(tempo_after(f.sequence({f.event(50, f.position(f.float_atom(80.0f))),
                                      f.event(10, f.position(f.double_atom(133.0)))})),
              133.0f);
    EXPECT_EQ(tempo_after(f.sequence({f.event(0, f.position_without_tempo())})), 133.0f);
    h.set("tempo_alt", 110);  // the control no longer counts
    EXPECT_EQ(tempo_after(f.sequence({})), 133.0f);
    h.deactivate();
    h.activate();
    EXPECT_EQ(tempo_after(f.sequence({})), 133.0f);
    EXPECT_EQ(tempo_after(f.sequence({f.event(0, f.position(f.int_atom(60)))})), 60.0f);
}

// With Tempo Source at Manual a position changes nothing that is heard or
// shown; the tempo it brought counts once the source is switched to Host.
TEST(HostTransport, ManualModeIgnoresPositions)
{
    const impulse_signal sig = impulse();
    lilv_host with(OSTREVO_LV2_DIR, RATE);
    lilv_host without(OSTREVO_LV2_DIR, RATE);
    for (lilv_host* h : {&with, &without}) {
        host_tempo_setting(*h);
        h->set("tempo_source", 0);
        h->set("tempo", 120);
    }
    forge f(with);
    const bytes events = f.sequence({f.event(17, f.position(f.float_atom(97.0f)))});
    const blocks_run sent =
        run_blocks(with, sig.in, 2, [&](lilv_host& h) { h.send_events(events); });
    const blocks_run none = run_blocks(without, sig.in, 2, [](lilv_host&) {});
    expect_same_output(sent, none);
    EXPECT_EQ(sent.tempo_out.back(), 120.0f);

    with.set("tempo_source", 1);
    with.run_constant(BLOCK);
    EXPECT_EQ(with.get("tempo_out"), 97.0f);
}

// Left unconnected, connected to NULL, or without urid:map to read it by,
// the transport input is ignored and Host Tempo counts: the output is the
// one of a host that never sends a position.
TEST(HostTransport, UnconnectedOrUnmappedPortLeavesHostTempo)
{
    struct wiring_case {
        const char* name;
        atom_wiring wiring;
        bool urid_map;
    };
    const wiring_case cases[] = {
        {"never connected", atom_wiring::never, true},
        {"connected to NULL", atom_wiring::null, true},
        {"no urid:map", atom_wiring::sequence, false},
    };
    const impulse_signal sig = impulse();
    lilv_host reference(OSTREVO_LV2_DIR, RATE);
    host_tempo_setting(reference);
    const auto to_110 = [](lilv_host& h) { h.set("tempo_alt", 110); };
    const blocks_run want = run_blocks(reference, sig.in, 2, to_110);
    EXPECT_EQ(want.tempo_out.back(), 110.0f);
    for (const wiring_case& c : cases) {
        SCOPED_TRACE(c.name);
        lilv_host h(OSTREVO_LV2_DIR, RATE, PLUGIN_URI, true, c.wiring, c.urid_map);
        host_tempo_setting(h);
        forge f(h);
        const bytes events = f.sequence({f.event(0, f.position(f.float_atom(97.0f)))});
        const blocks_run got = run_blocks(h, sig.in, 2, [&](lilv_host& host) {
            to_110(host);
            host.send_events(events);
        });
        expect_same_output(got, want);
    }
}

namespace {

// The tempo in use after one block whose sequence body is events, its
// header claiming size bytes (all of them by default).
float tempo_after_events(const std::function<bytes(forge&)>& events,
                         std::optional<uint32_t> size = {})
{
    lilv_host h(OSTREVO_LV2_DIR, RATE);
    host_tempo_setting(h);
    forge f(h);
    const bytes body = events(f);
    h.send_events(body, size.value_or(static_cast<uint32_t>(body.size())));
    h.run_constant(BLOCK);
    return h.get("tempo_out");
}

bytes good_position(forge& f)
{
    return f.event(5, f.position(f.float_atom(80.0f)));
}

}  // namespace

// A malformed or foreign event whose sizes still lead to the next one is
// passed over: a good position at 80 counts whether it comes before or
// after the event, which holds a tempo of 97 in some form.
TEST(HostTransport, MalformedOrForeignEventsArePassedOver)
{
    struct skipped_case {
        const char* name;
        std::function<bytes(forge&)> atom;
    };
    const skipped_case cases[] = {
        {"an object of another class",
         [](forge& f) {
             return f.object(LV2_ATOM__Object, LV2_TIME__Rate, {f.bpm(f.float_atom(97.0f))});
         }},
        {"the tempo under another key",
         [](forge& f) {
             return f.object(LV2_ATOM__Object, LV2_TIME__Position,
                             {f.property(LV2_TIME__beatsPerBar, f.float_atom(97.0f))});
         }},
        {"a position's bytes in a chunk",
         [](forge& f) {
             const bytes pos = f.position(f.float_atom(97.0f));
             return f.atom(LV2_ATOM__Chunk, bytes(pos.begin() + 8, pos.end()));
         }},
        {"a tempo as a string",
         [](forge& f) { return f.position(f.atom(LV2_ATOM__String, {'9', '7', 0})); }},
        {"a tempo as a bool",
         [](forge& f) { return f.position(f.atom(LV2_ATOM__Bool, raw(int32_t{97}))); }},
        {"a Float claiming two bytes",
         [](forge& f) { return f.position(f.atom(LV2_ATOM__Float, raw(97.0f), 2)); }},
        {"a Double of four bytes",
         [](forge& f) { return f.position(f.atom(LV2_ATOM__Double, raw(97.0f))); }},
        {"a Long of four bytes",
         [](forge& f) { return f.position(f.atom(LV2_ATOM__Long, raw(int32_t{97}))); }},
        {"an object too short for its class",
         [](forge& f) { return f.atom(LV2_ATOM__Object, raw(uint32_t{0})); }},
        {"a property running past its object",
         [](forge& f) {
             bytes pos =
                 f.object(LV2_ATOM__Object, LV2_TIME__Position, {f.bpm(f.float_atom(97.0f))});
             // The object claims to end inside the tempo's value: after its
             // id and class, the property's key, context and value header,
             // and two of the value's four bytes.
             const uint32_t cut = 8 + 16 + 2;
             std::memcpy(pos.data(), &cut, 4);
             return pos;
         }},
    };
    for (const skipped_case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tempo_after_events([&](forge& f) {
                      return f.sequence({good_position(f), forge::event(9, c.atom(f))});
                  }),
                  80.0f)
            << "taken";
        EXPECT_EQ(tempo_after_events([&](forge& f) {
                      return f.sequence({forge::event(1, c.atom(f)), good_position(f)});
                  }),
                  80.0f)
            << "not passed over";
    }
}

// Nothing is read past the sequence's size, or past an event that claims
// more than the sequence holds; what came before still counts. Each
// sequence holds a whole position at 97 beyond where its sizes end.
TEST(HostTransport, NothingPastTheSequenceIsRead)
{
    const auto good_then_97 = [](forge& f) {
        return f.sequence({good_position(f), f.event(9, f.position(f.float_atom(97.0f)))});
    };
    const auto only_97 = [](forge& f) {
        return f.sequence({f.event(9, f.position(f.float_atom(97.0f)))});
    };
    lilv_host sizes(OSTREVO_LV2_DIR, RATE);
    forge f(sizes);
    const auto whole = static_cast<uint32_t>(good_then_97(f).size());
    const auto first = static_cast<uint32_t>(f.sequence({good_position(f)}).size());

    EXPECT_EQ(tempo_after_events(good_then_97, whole - 8), 80.0f) << "ending inside the event";
    EXPECT_EQ(tempo_after_events(good_then_97, first + 12), 80.0f)
        << "ending inside an event header";
    EXPECT_EQ(tempo_after_events(only_97, 4), 120.0f) << "shorter than its own header";
    EXPECT_EQ(tempo_after_events(only_97, 0), 120.0f) << "no size at all";
    EXPECT_EQ(tempo_after_events([](forge& g) {
                  bytes pos = g.position(g.float_atom(97.0f));
                  const uint32_t huge = 0xFFFFFFF0u;
                  std::memcpy(pos.data(), &huge, 4);
                  return g.sequence({good_position(g), g.event(9, pos)});
              }),
              80.0f)
        << "an event claiming more than the sequence holds";
}

// A sequence whose header names another type is not read at all; an old
// host's atom:Blank position counts like an atom:Object one.
TEST(HostTransport, OnlySequencesAreReadAndBlankObjectsCount)
{
    lilv_host h(OSTREVO_LV2_DIR, RATE);
    host_tempo_setting(h);
    forge f(h);
    const bytes blank = f.object(LV2_ATOM__Blank, LV2_TIME__Position, {f.bpm(f.float_atom(91.0f))});
    h.send_events(f.sequence({f.event(0, blank)}));
    h.run_constant(BLOCK);
    EXPECT_EQ(h.get("tempo_out"), 91.0f);

    lilv_host chunk(OSTREVO_LV2_DIR, RATE);
    host_tempo_setting(chunk);
    forge g(chunk);
    const bytes events = g.sequence({g.event(0, g.position(g.float_atom(97.0f)))});
    chunk.send_events(events, static_cast<uint32_t>(events.size()), g.urid(LV2_ATOM__Chunk));
    chunk.run_constant(BLOCK);
    EXPECT_EQ(chunk.get("tempo_out"), 120.0f);
}
