// A small LV2 host for tests, built on lilv: it finds a plug-in by URI in a
// directory of bundles, instantiates it at a sample rate and connects every
// port, as a real host does. Control inputs start from the defaults that the
// bundle declares and are set through their port buffers; audio runs in
// blocks of any size, with separate or in-place buffers.
//
//   lilv_host h(OSTREVO_LV2_DIR, 48000.0);  // found, instantiated, activated
//   h.set("feedback", 50);
//   stereo out = h.process(in, {64, 7});    // blocks of 64, 7, 64, 7, ...
//   float tempo = h.get("tempo_out");
//
// Like a real host it offers urid:map and connects an atom input to a
// sequence that is empty in every block unless a test gives it the events
// of the next block (send_events); it can also leave that port unconnected
// or connect it to NULL, and instantiate without urid:map.
//
// A missing plug-in or a failed instantiation throws std::runtime_error.
#pragma once

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/urid_map.hpp"

namespace ostrevo::host_test {

inline constexpr const char* PLUGIN_URI = "https://ostrevo.org/lv2/ostrevo";

// A stereo signal: one buffer per side.
struct stereo {
    std::vector<float> l;
    std::vector<float> r;

    stereo() = default;
    explicit stereo(size_t frames, float value_l = 0.0f, float value_r = 0.0f)
        : l(frames, value_l), r(frames, value_r)
    {
    }
    size_t frames() const { return l.size(); }
};

// How an atom input is connected.
enum class atom_wiring { sequence, null, never };

class lilv_host {
public:
    enum class port_kind { audio_in, audio_out, control_in, control_out, atom_in };

    struct port {
        std::string symbol;
        port_kind kind;
        float default_value;  // NaN when the bundle declares none
    };

    // lv2_dir: a directory of bundles, searched as LV2_PATH would be.
    lilv_host(const std::string& lv2_dir, double sample_rate, const char* uri = PLUGIN_URI,
              bool activate_now = true, atom_wiring wiring = atom_wiring::sequence,
              bool offer_urid_map = true)
        : sample_rate_(sample_rate)
    {
        world_ = lilv_world_new();
        if (world_ == nullptr) {
            throw std::runtime_error("lilv_world_new failed");
        }
        LilvNode* path = lilv_new_string(world_, lv2_dir.c_str());
        lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, path);
        lilv_node_free(path);
        lilv_world_load_all(world_);

        LilvNode* plugin_uri = lilv_new_uri(world_, uri);
        plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), plugin_uri);
        lilv_node_free(plugin_uri);
        if (plugin_ == nullptr) {
            fail(std::string("plug-in not found: ") + uri + " in " + lv2_dir);
        }

        describe_ports();
        features_[0] = offer_urid_map ? urids_.feature() : nullptr;
        instance_ = lilv_plugin_instantiate(plugin_, sample_rate, features_);
        if (instance_ == nullptr) {
            fail("instantiation failed");
        }
        // Every port is connected before anything runs: controls to their
        // values, audio to a scratch buffer until a block brings its own.
        for (uint32_t i = 0; i < ports_.size(); ++i) {
            if (is_audio(i)) {
                lilv_instance_connect_port(instance_, i, scratch_.data());
            } else if (ports_[i].kind == port_kind::atom_in) {
                if (wiring != atom_wiring::never) {
                    lilv_instance_connect_port(
                        instance_, i, wiring == atom_wiring::null ? nullptr : atom_in_.data());
                }
            } else {
                lilv_instance_connect_port(instance_, i, &values_[i]);
            }
        }
        if (activate_now) {
            activate();
        }
    }

    ~lilv_host() { release(); }
    lilv_host(const lilv_host&) = delete;
    lilv_host& operator=(const lilv_host&) = delete;

    double sample_rate() const { return sample_rate_; }
    const std::vector<port>& ports() const { return ports_; }

    void activate()
    {
        if (!active_) {
            lilv_instance_activate(instance_);
            active_ = true;
        }
    }
    void deactivate()
    {
        if (active_) {
            lilv_instance_deactivate(instance_);
            active_ = false;
        }
    }
    bool active() const { return active_; }

    // Sets a control input; the plug-in sees it from the next block on.
    void set(const std::string& symbol, float value) { values_[control_index(symbol)] = value; }
    // A control port's buffer: what was set, or what the plug-in last wrote.
    float get(const std::string& symbol) const { return values_[control_index(symbol)]; }
    // Puts every control input back to the bundle's default.
    void reset_controls()
    {
        for (uint32_t i = 0; i < ports_.size(); ++i) {
            if (ports_[i].kind == port_kind::control_in) {
                values_[i] = initial_value(ports_[i]);
            }
        }
    }

    // The id that the host's urid:map gives a URI (mapping it if new).
    LV2_URID urid(const char* uri) { return urids_(uri); }

    // The body of the atom input's sequence (unit, pad and events, as
    // LV2_Atom_Sequence_Body and what follows it) for the next block only;
    // the blocks after it get an empty sequence again. size goes into the
    // sequence's header as it is, so a test may make it claim less (or
    // more, up to the buffer) than it holds, and so may another type in
    // place of atom:Sequence.
    void send_events(const std::vector<uint8_t>& body, uint32_t size, LV2_URID type = 0)
    {
        if (body.size() > ATOM_BUFFER_BYTES - sizeof(LV2_Atom) ||
            size > ATOM_BUFFER_BYTES - sizeof(LV2_Atom)) {
            fail("send_events: too large for the atom buffer");
        }
        reset_sequence();
        auto* bytes = reinterpret_cast<uint8_t*>(atom_in_.data());
        std::memcpy(bytes + sizeof(LV2_Atom), body.data(), body.size());
        reinterpret_cast<LV2_Atom*>(bytes)->size = size;
        if (type != 0) {
            reinterpret_cast<LV2_Atom*>(bytes)->type = type;
        }
    }
    void send_events(const std::vector<uint8_t>& body)
    {
        send_events(body, static_cast<uint32_t>(body.size()));
    }

    // Runs frames samples of a stereo plug-in in blocks of the given sizes,
    // taken in turn and repeated (a size of 0 runs an empty block). Passing
    // out_l == in_l and out_r == in_r processes in place.
    void process(const float* in_l, const float* in_r, float* out_l, float* out_r, size_t frames,
                 const std::vector<uint32_t>& block_sizes = {4096})
    {
        if (audio_in_.size() != 2 || audio_out_.size() != 2) {
            fail("process() is for a plug-in with two audio inputs and two outputs");
        }
        if (!active_) {
            fail("process() before activate()");
        }
        bool progress = false;
        for (uint32_t n : block_sizes) {
            progress = progress || n > 0;
        }
        if (block_sizes.empty() || !progress) {
            fail("process() needs a block size above 0");
        }
        size_t done = 0;
        size_t turn = 0;
        while (done < frames) {
            const size_t wanted = block_sizes[turn];
            turn = (turn + 1) % block_sizes.size();
            const auto n = static_cast<uint32_t>(wanted < frames - done ? wanted : frames - done);
            // The plug-in only reads its inputs; LV2 passes them as void*.
            lilv_instance_connect_port(instance_, audio_in_[0], const_cast<float*>(in_l + done));
            lilv_instance_connect_port(instance_, audio_in_[1], const_cast<float*>(in_r + done));
            lilv_instance_connect_port(instance_, audio_out_[0], out_l + done);
            lilv_instance_connect_port(instance_, audio_out_[1], out_r + done);
            lilv_instance_run(instance_, n);
            reset_sequence();
            done += n;
        }
        // Leave no port pointing into the caller's buffers.
        for (uint32_t i : audio_in_) {
            lilv_instance_connect_port(instance_, i, scratch_.data());
        }
        for (uint32_t i : audio_out_) {
            lilv_instance_connect_port(instance_, i, scratch_.data());
        }
    }

    stereo process(const stereo& in, const std::vector<uint32_t>& block_sizes = {4096})
    {
        stereo out(in.frames());
        process(in.l.data(), in.r.data(), out.l.data(), out.r.data(), in.frames(), block_sizes);
        return out;
    }

    // Processes the buffers in place: the output replaces the input.
    void process_in_place(stereo& io, const std::vector<uint32_t>& block_sizes = {4096})
    {
        process(io.l.data(), io.r.data(), io.l.data(), io.r.data(), io.frames(), block_sizes);
    }

    // Runs frames samples of a constant input (silence by default) and
    // returns the output.
    // A run of no samples, with the audio ports as they stand.
    void run_no_samples() { lilv_instance_run(instance_, 0); }

    stereo run_constant(size_t frames, float value_l = 0.0f, float value_r = 0.0f,
                        const std::vector<uint32_t>& block_sizes = {4096})
    {
        return process(stereo(frames, value_l, value_r), block_sizes);
    }

private:
    // Audio ports rest on this buffer between blocks; nothing runs on it.
    static constexpr size_t SCRATCH_FRAMES = 64;
    static constexpr size_t ATOM_BUFFER_BYTES = 8192;

    // An empty sequence in frames, what a host hands over in a block without
    // events; the rest of the buffer is garbage to be never read.
    void reset_sequence()
    {
        std::memset(atom_in_.data(), 0xA5, ATOM_BUFFER_BYTES);
        auto* seq = reinterpret_cast<LV2_Atom_Sequence*>(atom_in_.data());
        seq->atom.type = urid(LV2_ATOM__Sequence);
        seq->atom.size = sizeof(LV2_Atom_Sequence_Body);
        seq->body.unit = 0;
        seq->body.pad = 0;
    }

    // A control input without a declared default starts at 0.
    static float initial_value(const port& p)
    {
        return std::isnan(p.default_value) ? 0.0f : p.default_value;
    }

    [[noreturn]] void fail(const std::string& message)
    {
        release();
        throw std::runtime_error("lilv_host: " + message);
    }

    void release()
    {
        if (instance_ != nullptr) {
            deactivate();
            lilv_instance_free(instance_);
            instance_ = nullptr;
        }
        if (world_ != nullptr) {
            lilv_world_free(world_);
            world_ = nullptr;
        }
        plugin_ = nullptr;
    }

    bool is_audio(uint32_t i) const
    {
        return ports_[i].kind == port_kind::audio_in || ports_[i].kind == port_kind::audio_out;
    }

    size_t control_index(const std::string& symbol) const
    {
        for (size_t i = 0; i < ports_.size(); ++i) {
            const port_kind kind = ports_[i].kind;
            if (ports_[i].symbol == symbol &&
                (kind == port_kind::control_in || kind == port_kind::control_out)) {
                return i;
            }
        }
        throw std::runtime_error("lilv_host: no control port " + symbol);
    }

    void describe_ports()
    {
        LilvNode* audio = lilv_new_uri(world_, LILV_URI_AUDIO_PORT);
        LilvNode* control = lilv_new_uri(world_, LILV_URI_CONTROL_PORT);
        LilvNode* input = lilv_new_uri(world_, LILV_URI_INPUT_PORT);
        LilvNode* output = lilv_new_uri(world_, LILV_URI_OUTPUT_PORT);
        LilvNode* atom_port = lilv_new_uri(world_, LV2_ATOM__AtomPort);

        const uint32_t count = lilv_plugin_get_num_ports(plugin_);
        std::vector<float> defaults(count, NAN);
        lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());

        std::string unsupported;
        for (uint32_t i = 0; i < count; ++i) {
            const LilvPort* p = lilv_plugin_get_port_by_index(plugin_, i);
            const bool is_in = lilv_port_is_a(plugin_, p, input);
            const bool is_out = lilv_port_is_a(plugin_, p, output);
            const std::string symbol = lilv_node_as_string(lilv_port_get_symbol(plugin_, p));
            port_kind kind = port_kind::control_in;
            if (lilv_port_is_a(plugin_, p, audio) && is_in) {
                kind = port_kind::audio_in;
                audio_in_.push_back(i);
            } else if (lilv_port_is_a(plugin_, p, audio) && is_out) {
                kind = port_kind::audio_out;
                audio_out_.push_back(i);
            } else if (lilv_port_is_a(plugin_, p, control) && is_in) {
                kind = port_kind::control_in;
            } else if (lilv_port_is_a(plugin_, p, control) && is_out) {
                kind = port_kind::control_out;
            } else if (lilv_port_is_a(plugin_, p, atom_port) && is_in) {
                kind = port_kind::atom_in;
            } else {
                unsupported += " " + symbol;
            }
            ports_.push_back({symbol, kind, defaults[i]});
        }
        lilv_node_free(atom_port);
        lilv_node_free(output);
        lilv_node_free(input);
        lilv_node_free(control);
        lilv_node_free(audio);
        if (!unsupported.empty()) {
            fail("ports of a kind this host cannot connect:" + unsupported);
        }

        values_.assign(count, 0.0f);
        for (uint32_t i = 0; i < count; ++i) {
            if (ports_[i].kind == port_kind::control_in) {
                values_[i] = initial_value(ports_[i]);
            }
        }
        scratch_.assign(SCRATCH_FRAMES, 0.0f);
        atom_in_.assign(ATOM_BUFFER_BYTES / sizeof(uint64_t), 0);
        reset_sequence();
    }

    double sample_rate_;
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    bool active_ = false;
    std::vector<port> ports_;
    std::vector<float> values_;  // one buffer per port; audio slots unused
    std::vector<uint32_t> audio_in_;
    std::vector<uint32_t> audio_out_;
    std::vector<float> scratch_;
    std::vector<uint64_t> atom_in_;  // 64-bit aligned, as LV2 asks
    ostrevo::test::urid_map urids_;
    const LV2_Feature* features_[2] = {nullptr, nullptr};
};

}  // namespace ostrevo::host_test
