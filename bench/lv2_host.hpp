// A minimal LV2 host for the timing programs: plug-ins found through lilv,
// every port connected, control values in port buffers, a noise input at
// -12 dBFS and the block sizes a host uses.
//
// The built bundle is loaded from the build tree (OSTREVO_BUNDLE_DIR, set by
// the build); the peer plug-ins come from the LV2 path (LV2_PATH, or the
// system's LV2 directories), leaving out every other bundle of ours, such as
// one installed in ~/.lv2.
#pragma once

#include <lilv/lilv.h>
#include <lv2/core/lv2.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "plugin/uri.hpp"

#ifndef OSTREVO_BUNDLE_DIR
#error "OSTREVO_BUNDLE_DIR must name the built bundle directory"
#endif

namespace ostrevo::bench {

inline constexpr double SAMPLE_RATE = 48000.0;
inline constexpr uint32_t MAX_BLOCK = 1024;

// Peer stereo delays from Debian's mda-lv2 package, timed in the same run so
// that the ratios hold on a noisy machine.
inline constexpr const char* MDA_DELAY_URI = "http://drobilla.net/plugins/mda/Delay";
inline constexpr const char* MDA_DUB_DELAY_URI = "http://drobilla.net/plugins/mda/DubDelay";

struct plugin_choice {
    const char* name;  // as used on command lines and in benchmark names
    const char* label;
    const char* uri;
};

inline constexpr plugin_choice PLUGINS[] = {
    {"ostrevo", "ostrevo", PLUGIN_URI},
    {"mda_Delay", "mda Delay", MDA_DELAY_URI},
    {"mda_DubDelay", "mda DubDelay", MDA_DUB_DELAY_URI},
};

inline const plugin_choice* find_plugin_choice(const std::string& name)
{
    for (const plugin_choice& p : PLUGINS) {
        if (name == p.name) {
            return &p;
        }
    }
    return nullptr;
}

struct control_override {
    const char* symbol;
    float value;
};

// One way of setting the plug-in up: port values on top of the declared
// defaults, how much audio to run before timing, and whether the instance
// must be re-activated to stay where it is.
struct setting {
    const char* name;
    const char* label;
    std::vector<control_override> overrides;
    uint32_t warmup_frames;
    // Re-activate before this many frames have run since the last
    // activation; 0 means never.
    uint32_t reactivate_within;
    // Ports left unconnected, by symbol, as a host that has no use for them
    // may leave the level meters.
    std::vector<const char*> unconnected = {};
};

// Two seconds: past the priming (half a second at the default tempo) and
// the 50 ms fade-in or fade-out that follows it.
inline constexpr uint32_t WARMUP_FRAMES = 2 * 48000;

// At 20 bpm a dotted half note (division 2) is 9 s, 432000 frames at
// 48 kHz, and the wet path stays silent until the write position has passed
// it plus the guard. Re-activating well before that keeps the instance in
// priming for as long as it runs.
inline constexpr uint32_t PRIMING_REACTIVATE_WITHIN = 400000;

// The declared defaults, engaged, with the filters and the modulation off.
inline const std::vector<control_override> DEFAULTS_ENGAGED = {
    {"enable", 1.0f},         {"mod_enable", 0.0f},     {"in_lp_enable", 0.0f},
    {"in_hp_enable", 0.0f},   {"loop_lp_enable", 0.0f}, {"loop_hp_enable", 0.0f},
};

inline const std::vector<setting>& ostrevo_settings()
{
    static const std::vector<setting> settings = {
        {"defaults",
         "(a) defaults",
         DEFAULTS_ENGAGED,
         WARMUP_FRAMES,
         0},
        {"heaviest",
         "(b) heaviest",
         {{"enable", 1.0f},
          {"in_lp_enable", 1.0f},
          {"in_hp_enable", 1.0f},
          {"loop_lp_enable", 1.0f},
          {"loop_hp_enable", 1.0f},
          {"mod_enable", 1.0f},
          {"mod_invert", 1.0f},
          {"feedback", 60.0f},
          {"crossfeed", 30.0f}},
         WARMUP_FRAMES,
         0},
        {"ping-pong",
         "(c) ping-pong",
         {{"enable", 1.0f}, {"ping_pong", 1.0f}, {"crossfeed", 60.0f}},
         WARMUP_FRAMES,
         0},
        {"bypassed",
         "(d) bypassed",
         {{"enable", 0.0f}, {"trails", 0.0f}},
         WARMUP_FRAMES,
         0},
        {"priming",
         "(e) priming",
         {{"enable", 1.0f},
          {"tempo_source", 0.0f},
          {"tempo", 20.0f},
          {"division_l", 2.0f},
          {"division_r", 2.0f}},
         8192,
         PRIMING_REACTIVATE_WITHIN},
        // Every Q outside its range: the coefficients are still designed
        // only when a setting moves, so this should cost what (b) costs.
        {"q-out-of-range",
         "(f) Q out of range",
         {{"enable", 1.0f},
          {"in_lp_enable", 1.0f},
          {"in_hp_enable", 1.0f},
          {"loop_lp_enable", 1.0f},
          {"loop_hp_enable", 1.0f},
          {"in_lp_q", 1e-35f},
          {"in_hp_q", 0.0f},
          {"loop_lp_q", 2.0f},
          {"loop_hp_q", 1e-35f},
          {"mod_enable", 1.0f},
          {"mod_invert", 1.0f},
          {"feedback", 60.0f},
          {"crossfeed", 30.0f}},
         WARMUP_FRAMES,
         0},
        // The defaults with the level meters unconnected: what (a) pays for
        // them.
        {"meters-off",
         "(h) meters off",
         DEFAULTS_ENGAGED,
         WARMUP_FRAMES,
         0,
         {"level_in_l", "level_in_r", "level_out_l", "level_out_r"}},
    };
    return settings;
}

// The peers run with their own declared defaults.
inline const setting& peer_setting()
{
    static const setting s = {"defaults", "defaults", {}, WARMUP_FRAMES, 0};
    return s;
}

inline const setting* find_setting(const plugin_choice& plugin, const std::string& name)
{
    if (std::string(plugin.uri) != PLUGIN_URI) {
        return name == peer_setting().name ? &peer_setting() : nullptr;
    }
    for (const setting& s : ostrevo_settings()) {
        if (name == s.name) {
            return &s;
        }
    }
    return nullptr;
}

// Audio memory at the start of a page of its own. Where a buffer falls
// relative to another changes the speed of a loop that streams through both
// by up to half (loads and stores whose addresses share their low bits
// wait for each other), so the heap must not decide it: a plug-in whose
// instance grows by a few bytes would otherwise time differently.
struct page_free {
    void operator()(float* p) const { std::free(p); }
};
using page_buffer = std::unique_ptr<float[], page_free>;

inline page_buffer page_buffer_make(size_t floats)
{
    constexpr size_t PAGE = 4096;
    const size_t bytes = (floats * sizeof(float) + PAGE - 1) / PAGE * PAGE;
    auto* p = static_cast<float*>(std::aligned_alloc(PAGE, bytes));
    for (size_t i = 0; p != nullptr && i < bytes / sizeof(float); ++i) {
        p[i] = 0.0f;
    }
    return page_buffer(p);
}

// Uniform white noise with peaks at -12 dBFS, different on the two sides:
// a signal that never lets a plug-in take a silent or denormal shortcut.
class test_signal {
public:
    static constexpr uint32_t LENGTH = 1u << 16;  // a multiple of every block size

    test_signal() : left_(page_buffer_make(LENGTH)), right_(page_buffer_make(LENGTH))
    {
        const float peak = std::pow(10.0f, -12.0f / 20.0f);
        uint32_t state_l = 0x9E3779B9u;
        uint32_t state_r = 0x7F4A7C15u;
        for (uint32_t i = 0; i < LENGTH; ++i) {
            left_[i] = peak * uniform(state_l);
            right_[i] = peak * uniform(state_r);
        }
    }

    float* channel(size_t side) { return side == 0 ? left_.get() : right_.get(); }

private:
    // xorshift32 mapped to [-1, 1).
    static float uniform(uint32_t& s)
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<float>(s >> 8) * (2.0f / 16777216.0f) - 1.0f;
    }

    page_buffer left_;
    page_buffer right_;
};

// Where the peers are looked for: LV2_PATH, else the system's directories.
// The user's ~/.lv2 is left out by default: that is where `make install`
// puts a copy of ours.
inline std::vector<std::filesystem::path> peer_directories()
{
    const char* env = std::getenv("LV2_PATH");
    const std::string path = env != nullptr ? env : "/usr/local/lib/lv2:/usr/lib/lv2";
    std::vector<std::filesystem::path> dirs;
    size_t start = 0;
    while (start <= path.size()) {
        const size_t end = std::min(path.find(':', start), path.size());
        if (end > start) {
            dirs.emplace_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return dirs;
}

// A bundle whose manifest names our plug-in: the built one, or a copy.
inline bool names_our_plugin(const std::filesystem::path& bundle)
{
    std::ifstream manifest(bundle / "manifest.ttl");
    const std::string text{std::istreambuf_iterator<char>(manifest), {}};
    return text.find(PLUGIN_URI) != std::string::npos;
}

// The lilv world with our built bundle and the peers' bundles loaded.
class world {
public:
    world() : world_(lilv_world_new())
    {
        lilv_world_load_specifications(world_);
        lilv_world_load_plugin_classes(world_);
        bundle_uri_ = lilv_new_file_uri(world_, nullptr, OSTREVO_BUNDLE_DIR);
        lilv_world_load_bundle(world_, bundle_uri_);
        // Every bundle of the peer directories but a copy of ours, so that
        // only the build tree's library can be timed; checked in find().
        std::error_code ec;
        for (const std::filesystem::path& dir : peer_directories()) {
            for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
                if (!entry.is_directory(ec) || names_our_plugin(entry.path())) {
                    continue;
                }
                const std::string bundle = entry.path().string() + "/";
                LilvNode* uri = lilv_new_file_uri(world_, nullptr, bundle.c_str());
                lilv_world_load_bundle(world_, uri);
                lilv_node_free(uri);
            }
        }
    }
    ~world()
    {
        lilv_node_free(bundle_uri_);
        lilv_world_free(world_);
    }
    world(const world&) = delete;
    world& operator=(const world&) = delete;

    LilvWorld* get() const { return world_; }

    const LilvPlugin* find(const char* uri, std::string& error) const
    {
        LilvNode* node = lilv_new_uri(world_, uri);
        const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), node);
        lilv_node_free(node);
        if (plugin == nullptr) {
            error = std::string("plug-in <") + uri + "> not found";
            if (std::string(uri) != PLUGIN_URI) {
                error += " on the LV2 path (Debian package mda-lv2; see lv2ls)";
            }
            return nullptr;
        }
        if (std::string(uri) == PLUGIN_URI && !library_in_build_tree(plugin)) {
            char* library = lilv_file_uri_parse(
                lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
            error = std::string("<") + uri + "> would be loaded from " + library +
                    ", not from the build tree " OSTREVO_BUNDLE_DIR;
            lilv_free(library);
            return nullptr;
        }
        return plugin;
    }

private:
    // The library that lilv would open lies in the built bundle directory.
    static bool library_in_build_tree(const LilvPlugin* plugin)
    {
        char* library = lilv_file_uri_parse(
            lilv_node_as_uri(lilv_plugin_get_library_uri(plugin)), nullptr);
        std::error_code ec;
        const bool inside =
            library != nullptr &&
            std::filesystem::equivalent(std::filesystem::path(library).parent_path(),
                                        std::filesystem::path(OSTREVO_BUNDLE_DIR), ec);
        lilv_free(library);
        return inside;
    }

    LilvWorld* world_;
    LilvNode* bundle_uri_;
};

// One activated instance with every port connected. Control inputs hold
// the declared default, then the setting's value; outputs of any kind get
// a buffer of their own. The audio inputs are connected to the test signal
// afresh for every block, as a host connects its buffers.
class host_instance {
public:
    host_instance(const world& w, const LilvPlugin* plugin, const setting& config,
                  test_signal& signal, std::string& error)
        : signal_(signal)
    {
        LilvWorld* lw = w.get();
        const uint32_t ports = lilv_plugin_get_num_ports(plugin);
        controls_.assign(ports, 0.0f);
        buffers_.resize(ports);
        unconnected_.assign(ports, false);

        std::vector<float> minimum(ports), maximum(ports), fallback(ports);
        lilv_plugin_get_port_ranges_float(plugin, minimum.data(), maximum.data(), fallback.data());

        LilvNode* audio = lilv_new_uri(lw, LILV_URI_AUDIO_PORT);
        LilvNode* control = lilv_new_uri(lw, LILV_URI_CONTROL_PORT);
        LilvNode* input = lilv_new_uri(lw, LILV_URI_INPUT_PORT);
        LilvNode* optional = lilv_new_uri(lw, LV2_CORE__connectionOptional);

        for (uint32_t i = 0; i < ports && error.empty(); ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(plugin, i);
            symbols_.emplace_back(lilv_node_as_string(lilv_port_get_symbol(plugin, port)));
            const bool is_input = lilv_port_is_a(plugin, port, input);
            if (lilv_port_is_a(plugin, port, control)) {
                if (is_input) {
                    controls_[i] = !std::isnan(fallback[i])  ? fallback[i]
                                   : !std::isnan(minimum[i]) ? minimum[i]
                                                             : 0.0f;
                }
            } else if (lilv_port_is_a(plugin, port, audio)) {
                (is_input ? audio_in_ : audio_out_).push_back(i);
                buffers_[i] = page_buffer_make(MAX_BLOCK);
            } else if (lilv_port_has_property(plugin, port, optional)) {
                unconnected_[i] = true;  // as the plug-in allows
            } else {
                error = std::string("port ") +
                        lilv_node_as_string(lilv_port_get_symbol(plugin, port)) +
                        " is of a type this host does not provide";
            }
        }
        lilv_node_free(optional);
        lilv_node_free(input);
        lilv_node_free(control);
        lilv_node_free(audio);
        if (!error.empty()) {
            return;
        }
        if (audio_in_.size() != 2 || audio_out_.size() != 2) {
            error = "not a stereo plug-in (two audio inputs and two audio outputs)";
            return;
        }

        for (const control_override& o : config.overrides) {
            LilvNode* symbol = lilv_new_string(lw, o.symbol);
            const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
            lilv_node_free(symbol);
            if (port == nullptr) {
                error = std::string("no port with the symbol ") + o.symbol;
                return;
            }
            controls_[lilv_port_get_index(plugin, port)] = o.value;
        }
        for (const char* name : config.unconnected) {
            LilvNode* symbol = lilv_new_string(lw, name);
            const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, symbol);
            lilv_node_free(symbol);
            if (port == nullptr) {
                error = std::string("no port with the symbol ") + name;
                return;
            }
            unconnected_[lilv_port_get_index(plugin, port)] = true;
        }

        instance_ = lilv_plugin_instantiate(plugin, SAMPLE_RATE, nullptr);
        if (instance_ == nullptr) {
            error = "instantiate failed";
            return;
        }
        for (uint32_t i = 0; i < ports; ++i) {
            if (unconnected_[i]) {
                continue;
            }
            if (buffers_[i] != nullptr) {
                lilv_instance_connect_port(instance_, i, buffers_[i].get());
            } else {
                lilv_instance_connect_port(instance_, i, &controls_[i]);
            }
        }
        lilv_instance_activate(instance_);
    }

    ~host_instance()
    {
        if (instance_ != nullptr) {
            lilv_instance_deactivate(instance_);
            lilv_instance_free(instance_);
        }
    }
    host_instance(const host_instance&) = delete;
    host_instance& operator=(const host_instance&) = delete;

    bool ok() const { return instance_ != nullptr; }

    // One block of the test signal, frames at most MAX_BLOCK.
    void run(uint32_t frames)
    {
        if (position_ + frames > test_signal::LENGTH) {
            position_ = 0;
        }
        lilv_instance_connect_port(instance_, audio_in_[0], signal_.channel(0) + position_);
        lilv_instance_connect_port(instance_, audio_in_[1], signal_.channel(1) + position_);
        lilv_instance_run(instance_, frames);
        position_ += frames;
        since_activate_ += frames;
    }

    void reactivate()
    {
        lilv_instance_deactivate(instance_);
        lilv_instance_activate(instance_);
        since_activate_ = 0;
    }

    // A control input's value from the next block on, as a host sets it;
    // false if the plug-in has no such port.
    bool set_control(const std::string& symbol, float value)
    {
        const auto it = std::find(symbols_.begin(), symbols_.end(), symbol);
        if (it == symbols_.end()) {
            return false;
        }
        controls_[static_cast<size_t>(it - symbols_.begin())] = value;
        return true;
    }

    uint64_t frames_since_activate() const { return since_activate_; }

    // Keeps a setting where it is measured: re-activates when the next
    // block would run past the setting's limit.
    bool needs_reactivation(const setting& s, uint32_t frames) const
    {
        return s.reactivate_within != 0 && since_activate_ + frames > s.reactivate_within;
    }

    void warm_up(const setting& s, uint32_t frames)
    {
        for (uint32_t done = 0; done < s.warmup_frames; done += frames) {
            if (needs_reactivation(s, frames)) {
                reactivate();
            }
            run(frames);
        }
    }

    const float* output(size_t side) const { return buffers_[audio_out_[side]].get(); }

private:
    test_signal& signal_;
    LilvInstance* instance_ = nullptr;
    std::vector<float> controls_;
    std::vector<std::string> symbols_;  // by port index
    std::vector<page_buffer> buffers_;
    std::vector<bool> unconnected_;  // optional ports of a kind not provided
    std::vector<uint32_t> audio_in_;
    std::vector<uint32_t> audio_out_;
    uint32_t position_ = 0;
    uint64_t since_activate_ = 0;
};

// The processor as the kernel names it, with its family, model and
// stepping (a virtual machine may give no more than a brand name).
inline std::string cpu_model()
{
    std::FILE* f = std::fopen("/proc/cpuinfo", "r");
    if (f == nullptr) {
        return "unknown";
    }
    std::string name;
    std::string family;
    std::string model;
    std::string stepping;
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        const std::string l(line);
        if (l == "\n") {
            break;  // the first processor is enough
        }
        const size_t colon = l.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = l.substr(0, colon);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
            key.pop_back();
        }
        std::string value = l.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') {
            value.erase(value.begin());
        }
        while (!value.empty() && (value.back() == '\n' || value.back() == ' ')) {
            value.pop_back();
        }
        if (key == "model name") {
            name = value;
        } else if (key == "cpu family") {
            family = value;
        } else if (key == "model") {
            model = value;
        } else if (key == "stepping") {
            stepping = value;
        }
    }
    std::fclose(f);
    if (name.empty()) {
        return "unknown";
    }
    if (!family.empty() && !model.empty()) {
        name += " (family " + family + ", model " + model;
        if (!stepping.empty()) {
            name += ", stepping " + stepping;
        }
        name += ")";
    }
    return name;
}

}  // namespace ostrevo::bench
