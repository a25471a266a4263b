// libFuzzer target: the input becomes a whole host session of the plug-in,
// driven through its descriptor as a host would drive it.
//
// Layout of an input (every read past the end gives zeros, so any input is
// a session):
//   byte 0        sample rate: below 192 an entry of RATES, else the next 8
//                 bytes are the rate as a raw double (unusable ones must give
//                 no instance)
//   then ops, each one selector byte (value % OP_COUNT) and its operands:
//   SET      control input (byte % 32, in index order), value (byte < 160: VALUES entry, else a
//            raw float from the next 4 bytes)
//   SET_ALL  one value, as SET, for every control input at once
//   RUN      frames (2 bytes, % 8193), buffer layout (byte), audio (byte)
//   RUN_FEW  frames (byte % 64), layout, audio
//   ACTIVATE, DEACTIVATE, CYCLE (deactivate then activate)
//   BAD_PORT connect_port with an index past the last port (4 bytes) and a pointer
//            that must never be used
//   REWIRE   a control input or the tempo output (byte % 33): connect it to
//            the spare control storage or back
//
// Besides the sanitizers' findings it traps when the state leaves its
// ranges, when a run leaves the tempo output without the tempo in use, and
// when an output is not finite although every control value so
// far was finite and every input sample so far within +-1000 (a NaN or
// infinite input sample is allowed: only its own frame may be non-finite).
//
// Every session runs twice, on two instances: through the descriptor, and
// with the plain per-sample flow in place of the dispatched loop (a twin
// driven through the same ports). It traps unless the outputs of every run
// agree bit for bit (any NaN matching any other), and the tempo outputs,
// the level meters and the engagement too.
#include <lv2/core/lv2.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/engagement.hpp"
#include "plugin/delay_instance.hpp"
#include "ports/port_table.hpp"
#include "fuzz/plain_run.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

using namespace ostrevo;

constexpr float F_NAN = std::numeric_limits<float>::quiet_NaN();
// A NaN with a payload of its own: each run must write over it.
const float MARK = [] {
    const uint32_t bits = 0x7fc0beefu;
    float f;
    std::memcpy(&f, &bits, sizeof(f));
    return f;
}();
constexpr float F_INF = std::numeric_limits<float>::infinity();

const double RATES[] = {
    8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 44100.0, 48000.0, 88200.0, 96000.0,
    176400.0, 192000.0, 352800.0, 384000.0, 705600.0, 768000.0,
    // Unusable or absurd; instantiate may refuse them.
    0.0, -0.0, -48000.0, std::numeric_limits<double>::quiet_NaN(),
    std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
    std::numeric_limits<double>::denorm_min(), 1e-300, 0.5, 1.0, 1e9, 42949672940.0,
    42949672960.0, 1e300,
};
constexpr size_t REAL_RATES = 15;

const float VALUES[] = {
    0.0f, -0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 3.0f, 5.0f, 0.1f, 0.05f, 0.001f, 0.0005f, 1.4f,
    12.0f, 12.5f, -96.0f, -96.5f, -97.0f, 99.0f, 99.5f, 100.0f, 14.0f, 14.99f, 15.0f, 3.2f,
    3.7f, 40.0f, 60.0f, 120.0f, 240.0f, 300.0f, 20.0f, 1000.0f, 20000.0f, 24000.0f, 1e9f,
    -1e9f, FLT_MAX, -FLT_MAX, FLT_MIN, std::numeric_limits<float>::denorm_min(), F_NAN,
    F_INF, -F_INF, 1e-30f, 0.999f, 1.01f, 4.0f,
};

const float AMPLITUDES[] = {0.0f, 1e-38f, 1e-6f, 0.5f, 1.0f, 1000.0f, 1e30f, FLT_MAX};

enum op : uint8_t {
    OP_SET,
    OP_SET_ALL,
    OP_RUN,
    OP_RUN_FEW,
    OP_ACTIVATE,
    OP_DEACTIVATE,
    OP_CYCLE,
    OP_BAD_PORT,
    OP_REWIRE,
    OP_COUNT,
};

class reader {
public:
    reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool done() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
    uint32_t u32() { return u16() | (static_cast<uint32_t>(u16()) << 16); }
    float raw_float()
    {
        const uint32_t bits = u32();
        float f;
        std::memcpy(&f, &bits, sizeof f);
        return f;
    }
    double raw_double()
    {
        const uint64_t bits = u32() | (static_cast<uint64_t>(u32()) << 32);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
    }
    float value()
    {
        const uint8_t b = byte();
        return b < 160 ? VALUES[b % std::size(VALUES)] : raw_float();
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

constexpr uint32_t FREE_TIME_PORTS[] = {PORT_TIME_MODE_L, PORT_TIME_MODE_R, PORT_TIME_MS_L,
                                        PORT_TIME_MS_R};

uint32_t control_input(uint8_t selector)
{
    return CONTROL_INPUT_PORTS[selector % CONTROL_INPUT_PORT_COUNT];
}

[[noreturn]] void finding()
{
    __builtin_trap();
}

class host {
public:
    host(const LV2_Descriptor* d, LV2_Handle h, LV2_Handle twin) : d_(d), h_(h), twin_(twin)
    {
        controls_.fill(0.0f);
        spare_.fill(0.0f);
        controls_[PORT_ENABLE] = 1.0f;
        controls_[PORT_TEMPO] = 120.0f;
        controls_[PORT_TEMPO_ALT] = 120.0f;
        controls_[PORT_DIVISION_L] = 3.0f;
        controls_[PORT_DIVISION_R] = 3.0f;
        controls_[PORT_MOD_DEPTH_MS] = 2.0f;
        controls_[PORT_MOD_RATE] = 0.5f;
        for (uint32_t p : {PORT_IN_LP_Q, PORT_IN_HP_Q, PORT_LOOP_LP_Q, PORT_LOOP_HP_Q}) {
            controls_[p] = 0.707f;
        }
        controls_[PORT_IN_LP_FREQ] = 8000.0f;
        controls_[PORT_IN_HP_FREQ] = 100.0f;
        controls_[PORT_LOOP_LP_FREQ] = 5000.0f;
        controls_[PORT_LOOP_HP_FREQ] = 150.0f;
        for (uint32_t p : FREE_TIME_PORTS) {
            controls_[p] = PORT_TABLE[p].default_value;
        }
        for (uint32_t p = PORT_ENABLE; p < PORT_CONTROLS_END; ++p) {
            connect(p, &controls_[p]);
        }
        for (uint32_t p : FREE_TIME_PORTS) {
            connect(p, &controls_[p]);
        }
        // Each instance its own meters, so that the two can be compared.
        for (uint32_t i = 0; i < METER_PORT_COUNT; ++i) {
            d_->connect_port(h_, PORT_METERS_BEGIN + i, &meters_[i]);
            d_->connect_port(twin_, PORT_METERS_BEGIN + i, &twin_meters_[i]);
        }
        activate();
    }
    ~host()
    {
        d_->cleanup(h_);
        d_->cleanup(twin_);
    }

    void set(uint32_t port, float v)
    {
        controls_[port] = v;
        spare_[port] = v;
        tainted_ = tainted_ || !std::isfinite(v);
    }

    void rewire(uint32_t port)
    {
        on_spare_[port] = !on_spare_[port];
        connect(port, on_spare_[port] ? &spare_[port] : &controls_[port]);
    }

    void bad_port(uint32_t index, uint8_t kind)
    {
        // Never to be dereferenced: the index is not a port.
        void* junk = kind % 2 == 0 ? nullptr : reinterpret_cast<void*>(uintptr_t{16});
        connect(index, junk);
    }

    void activate()
    {
        d_->activate(h_);
        d_->activate(twin_);
    }
    void deactivate()
    {
        d_->deactivate(h_);
        d_->deactivate(twin_);
    }

    void run(uint32_t n, uint8_t layout, uint8_t audio, reader& in)
    {
        // Exactly n samples per buffer: ASan sees any access beyond.
        std::vector<float> a(n), b(n), c(n), e(n);
        fill(a, audio, in, 0);
        fill(b, audio, in, 1);
        // The twin's buffers: the same input, in the same layout.
        std::vector<float> twin_a = a, twin_b = b, twin_c(n), twin_e(n);
        buffers io = arrange(layout, a, b, c, e);
        const buffers twin_io = arrange(layout, twin_a, twin_b, twin_c, twin_e);
        float* in_l = io.in_l;
        float* in_r = io.in_r;
        float* out_l = io.out_l;
        float* out_r = io.out_r;
        // The dry path keeps a non-finite sample as it is: such frames may
        // come out non-finite (on both sides when the buffers are shared).
        std::vector<bool> passes_bad(n);
        for (uint32_t k = 0; k < n; ++k) {
            passes_bad[k] = !std::isfinite(in_l[k]) || !std::isfinite(in_r[k]);
        }
        d_->connect_port(h_, PORT_IN_L, in_l);
        d_->connect_port(h_, PORT_IN_R, in_r);
        d_->connect_port(h_, PORT_OUT_L, out_l);
        d_->connect_port(h_, PORT_OUT_R, out_r);
        // A mark that every run must overwrite with the tempo in use.
        float& tempo_out = on_spare_[PORT_TEMPO_OUT] ? spare_[PORT_TEMPO_OUT] : controls_[PORT_TEMPO_OUT];
        tempo_out = MARK;
        d_->run(h_, n);

        const auto& s = static_cast<const delay_instance*>(h_)->echo;
        if (std::memcmp(&tempo_out, &s.caches.last_tempo, sizeof(float)) != 0) {
            finding();  // the tempo output was not written, or not with the tempo in use
        }
        const echo_carried& run = s.carried;
        if (run.engage < ENGAGE_FADE_IN || run.engage > ENGAGE_RUNNING || run.write_pos < 0 ||
            run.write_pos >= DELAY_LINE_LENGTH || run.fade_pos < 0 ||
            run.fade_pos > s.constants.fade_length) {
            finding();
        }

        // The twin, through the same control ports.
        const float tempo_written = tempo_out;
        tempo_out = MARK;
        auto& twin = *static_cast<delay_instance*>(twin_);
        d_->connect_port(twin_, PORT_IN_L, twin_io.in_l);
        d_->connect_port(twin_, PORT_IN_R, twin_io.in_r);
        d_->connect_port(twin_, PORT_OUT_L, twin_io.out_l);
        d_->connect_port(twin_, PORT_OUT_R, twin_io.out_r);
        test::plain_run(twin, n);
        const echo_carried& t = twin.echo.carried;
        if (!same(tempo_out, tempo_written) || t.engage != run.engage ||
            t.write_pos != run.write_pos || t.fade_pos != run.fade_pos) {
            finding();
        }
        for (uint32_t k = 0; k < n; ++k) {
            if (!same(out_l[k], twin_io.out_l[k]) || !same(out_r[k], twin_io.out_r[k])) {
                finding();  // the fast loop parts from the plain flow
            }
        }
        for (uint32_t i = 0; i < METER_PORT_COUNT; ++i) {
            if (!same(meters_[i], twin_meters_[i]) || !(meters_[i] >= -90.0f)) {
                finding();  // a meter reads what the audio does not say
            }
        }
        if (!tainted_ && !loud_) {
            for (uint32_t k = 0; k < n; ++k) {
                if (!passes_bad[k] && (!std::isfinite(out_l[k]) || !std::isfinite(out_r[k]))) {
                    finding();
                }
            }
        }
    }

private:
    struct buffers {
        float* in_l;
        float* in_r;
        float* out_l;
        float* out_r;
    };

    static buffers arrange(uint8_t layout, std::vector<float>& a, std::vector<float>& b,
                           std::vector<float>& c, std::vector<float>& e)
    {
        switch (layout % 4) {
        case 0: return {a.data(), b.data(), c.data(), e.data()};  // separate buffers
        case 1: return {a.data(), b.data(), a.data(), b.data()};  // in place
        case 2: return {a.data(), b.data(), b.data(), a.data()};  // crossed
        default: return {a.data(), a.data(), a.data(), a.data()};  // one buffer
        }
    }

    static bool same(float x, float y)
    {
        return std::memcmp(&x, &y, sizeof x) == 0 || (std::isnan(x) && std::isnan(y));
    }

    void connect(uint32_t port, void* data)
    {
        d_->connect_port(h_, port, data);
        d_->connect_port(twin_, port, data);
    }

    void fill(std::vector<float>& buf, uint8_t audio, reader& in, int side)
    {
        const float amplitude = AMPLITUDES[(audio >> 3) % std::size(AMPLITUDES)];
        uint32_t state = static_cast<uint32_t>(audio) * 2654435761u + static_cast<uint32_t>(side);
        const uint8_t kind = audio % 8;
        for (size_t k = 0; k < buf.size(); ++k) {
            state = state * 1664525u + 1013904223u;
            const float unit = static_cast<float>(state >> 8) * (1.0f / 8388608.0f) - 1.0f;
            switch (kind) {
            case 0: buf[k] = 0.0f; break;
            case 1: buf[k] = amplitude; break;
            case 2:
            case 3: buf[k] = unit * amplitude; break;
            case 4: buf[k] = k % 97 == 0 ? amplitude : 0.0f; break;
            case 5:
                // Noise with bursts of NaN and infinities.
                buf[k] = (state >> 28) == 0 ? VALUES[41 + (state >> 24) % 4] : unit * amplitude;
                break;
            case 6: buf[k] = in.raw_float(); break;
            default: buf[k] = (k / 64) % 2 == 0 ? amplitude : -amplitude; break;
            }
            // Outside the bounds under which the outputs must stay finite.
            if (!(std::fabs(buf[k]) <= 1000.0f)) {
                loud_ = loud_ || std::isfinite(buf[k]) || kind == 6;
            }
        }
    }

    const LV2_Descriptor* d_;
    LV2_Handle h_;
    LV2_Handle twin_;
    std::array<float, PORT_COUNT> controls_{};
    std::array<float, PORT_COUNT> spare_{};
    std::array<bool, PORT_COUNT> on_spare_{};
    // Meter values no run writes read as -90 dB and silence.
    std::array<float, METER_PORT_COUNT> meters_{-90.0f, -90.0f, -90.0f, -90.0f};
    std::array<float, METER_PORT_COUNT> twin_meters_{-90.0f, -90.0f, -90.0f, -90.0f};
    // Outputs must stay finite unless a control value was not finite, or an
    // input sample was finite but beyond +-1000 (or raw bytes of the input).
    bool tainted_ = false;
    bool loud_ = false;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    reader in(data, size);
    const uint8_t rate_byte = in.byte();
    const bool raw_rate = rate_byte >= 192;
    const double rate = raw_rate ? in.raw_double() : RATES[rate_byte % std::size(RATES)];

    const LV2_Descriptor* d = lv2_descriptor(0);
    if (d == nullptr || lv2_descriptor(1) != nullptr) {
        finding();
    }
    LV2_Handle h = d->instantiate(d, rate, "", nullptr);
    if (h == nullptr) {
        // Refusing is fine for an unusable rate, never for a real one.
        if (!raw_rate && rate_byte % std::size(RATES) < REAL_RATES) {
            finding();
        }
        return 0;
    }
    if (!(rate > 0.0) || !std::isfinite(rate)) {
        finding();  // an instance for a rate that is no rate
    }
    LV2_Handle twin = d->instantiate(d, rate, "", nullptr);
    if (twin == nullptr) {
        d->cleanup(h);
        return 0;  // out of memory: nothing to compare with
    }
    host session(d, h, twin);
    // Bounded work per input: at most this many frames in all.
    uint64_t frames = 0;
    constexpr uint64_t MAX_FRAMES = 1u << 17;
    while (!in.done() && frames < MAX_FRAMES) {
        switch (in.byte() % OP_COUNT) {
        case OP_SET: {
            session.set(control_input(in.byte()), in.value());
            break;
        }
        case OP_SET_ALL: {
            const float v = in.value();
            for (uint32_t p : CONTROL_INPUT_PORTS) {
                session.set(p, v);
            }
            break;
        }
        case OP_RUN: {
            const uint32_t n = in.u16() % 8193u;
            const uint8_t layout = in.byte();
            session.run(n, layout, in.byte(), in);
            frames += n;
            break;
        }
        case OP_RUN_FEW: {
            const uint32_t n = in.byte() % 64u;
            const uint8_t layout = in.byte();
            session.run(n, layout, in.byte(), in);
            frames += n;
            break;
        }
        case OP_ACTIVATE: session.activate(); break;
        case OP_DEACTIVATE: session.deactivate(); break;
        case OP_CYCLE:
            session.deactivate();
            session.activate();
            break;
        case OP_BAD_PORT: {
            const uint32_t index = PORT_COUNT + in.u32() % (UINT32_MAX - PORT_COUNT);
            session.bad_port(index, in.byte());
            break;
        }
        case OP_REWIRE: {
            // A control input, or the tempo output.
            const uint8_t which = in.byte() % (CONTROL_INPUT_PORT_COUNT + 1);
            session.rewire(which == CONTROL_INPUT_PORT_COUNT ? PORT_TEMPO_OUT : control_input(which));
            break;
        }
        default: break;
        }
    }
    return 0;
}
