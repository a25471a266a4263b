// Runs one plug-in in one setting for a fixed number of frames, after the
// setting's warm-up, and nothing else: the program that bench/callgrind.sh
// counts instructions of. Run it once with the frames wanted and once with
// 0; the difference is the cost of those frames alone.
//
//   ostrevo_frames PLUGIN SETTING FRAMES [BLOCK]
//
// PLUGIN is ostrevo, mda_Delay or mda_DubDelay; SETTING one of ostrevo's
// settings (defaults, heaviest, ping-pong, bypassed, priming,
// q-out-of-range, meters-off) or, for the peers, defaults. BLOCK defaults to 256.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/lv2_host.hpp"

namespace {

void usage()
{
    std::fprintf(stderr, "usage: ostrevo_frames PLUGIN SETTING FRAMES [BLOCK]\n  PLUGIN:");
    for (const auto& p : ostrevo::bench::PLUGINS) {
        std::fprintf(stderr, " %s", p.name);
    }
    std::fprintf(stderr, "\n  SETTING for ostrevo:");
    for (const auto& s : ostrevo::bench::ostrevo_settings()) {
        std::fprintf(stderr, " %s", s.name);
    }
    std::fprintf(stderr, "\n  SETTING for the others: %s\n", ostrevo::bench::peer_setting().name);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace ostrevo::bench;

    if (argc < 4 || argc > 5) {
        usage();
        return 2;
    }
    const plugin_choice* choice = find_plugin_choice(argv[1]);
    const setting* config = choice != nullptr ? find_setting(*choice, argv[2]) : nullptr;
    char* end = nullptr;
    const unsigned long long frames = std::strtoull(argv[3], &end, 10);
    const bool frames_ok = end != argv[3] && *end == '\0';
    unsigned long block = 256;
    bool block_ok = true;
    if (argc == 5) {
        block = std::strtoul(argv[4], &end, 10);
        block_ok = end != argv[4] && *end == '\0' && block >= 1 && block <= MAX_BLOCK;
    }
    if (config == nullptr || !frames_ok || !block_ok) {
        usage();
        return 2;
    }

    world w;
    test_signal signal;
    std::string error;
    const LilvPlugin* plugin = w.find(choice->uri, error);
    if (plugin == nullptr) {
        std::fprintf(stderr, "ostrevo_frames: %s\n", error.c_str());
        return 1;
    }
    host_instance host(w, plugin, *config, signal, error);
    if (!host.ok()) {
        std::fprintf(stderr, "ostrevo_frames: %s\n", error.c_str());
        return 1;
    }
    const auto n = static_cast<uint32_t>(block);
    host.warm_up(*config, n);

    // A checksum of the output, so the runs can be told apart and nothing
    // of them is dead.
    double sum = 0.0;
    for (unsigned long long done = 0; done < frames;) {
        const auto this_block = static_cast<uint32_t>(frames - done < n ? frames - done : n);
        if (host.needs_reactivation(*config, this_block)) {
            host.reactivate();
        }
        host.run(this_block);
        sum += host.output(0)[this_block - 1] + host.output(1)[this_block - 1];
        done += this_block;
    }
    std::printf("%s %s: %llu frames in blocks of %lu, checksum %.9g\n", choice->name, config->name,
                frames, block, sum);
    return 0;
}
