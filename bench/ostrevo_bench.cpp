// Per-frame cost of the plug-in in each of its typical settings, against
// peer stereo delays timed in the same run, everything loaded through lilv
// and driven block by block as a host drives it.
//
// Each benchmark is one plug-in, one setting and one block size; an
// iteration is one run() of one block. Counters:
//   ns_per_frame  CPU time per frame in nanoseconds
//   rt_factor     seconds of audio at 48 kHz per second of CPU time
// The benchmarks are repeated and interleaved at random, so that a slow
// patch of the machine does not fall on one plug-in only; the console shows
// the median, the coefficient of variation and the minimum of each, and the
// closing table is made of the fastest repetition of each: on a shared
// machine other work only ever slows a repetition down, so the fastest is
// the one nearest to the plug-in's own cost, for every plug-in alike.
//
// Defaults that the usual Google Benchmark flags override:
// --benchmark_min_time=0.2 (seconds per repetition)
// --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench/lv2_host.hpp"
#include "bench/restart_blocks.hpp"

namespace ostrevo::bench {
namespace {

constexpr uint32_t BLOCK_SIZES[] = {64, 256, 1024};

world* the_world = nullptr;
test_signal* the_signal = nullptr;

struct bench_case {
    const plugin_choice* plugin;
    const setting* config;
    uint32_t block;
};

std::string case_name(const plugin_choice& p, const setting& s, uint32_t block)
{
    return std::string(p.name) + "/" + s.name + "/" + std::to_string(block);
}

void run_case(benchmark::State& state, const bench_case& c)
{
    std::string error;
    const LilvPlugin* plugin = the_world->find(c.plugin->uri, error);
    if (plugin == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    host_instance host(*the_world, plugin, *c.config, *the_signal, error);
    if (!host.ok()) {
        state.SkipWithError(error.c_str());
        return;
    }
    host.warm_up(*c.config, c.block);

    for (auto _ : state) {
        if (host.needs_reactivation(*c.config, c.block)) {
            state.PauseTiming();
            host.reactivate();
            state.ResumeTiming();
        }
        host.run(c.block);
    }

    const double frames = static_cast<double>(state.iterations()) * c.block;
    state.SetItemsProcessed(static_cast<int64_t>(frames));
    state.counters["ns_per_frame"] =
        benchmark::Counter(frames * 1e-9, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rt_factor"] = benchmark::Counter(frames / SAMPLE_RATE, benchmark::Counter::kIsRate);
}

// Setting (g) on top of one of the others: one run of the restart timer,
// which repeats within itself.
void run_restart(benchmark::State& state, const setting& s)
{
    std::string error;
    const LilvPlugin* plugin = the_world->find(PLUGIN_URI, error);
    if (plugin == nullptr) {
        state.SkipWithError(error.c_str());
        return;
    }
    host_instance host(*the_world, plugin, s, *the_signal, error);
    if (!host.ok()) {
        state.SkipWithError(error.c_str());
        return;
    }
    host.warm_up(s, RESTART_BLOCK);
    restart_timer timer(host);
    restart_figures figures{};
    for (auto _ : state) {
        figures = timer.measure(RESTART_REPETITIONS);
    }
    for (int p = 0; p < PHASE_STEADY; ++p) {
        state.counters[RESTART_PHASE_NAMES[p]] = figures.slowest_over_steady[p];
    }
    state.counters["steady_ns_per_frame"] = figures.steady_ns_per_frame;
}

std::string restart_name(const setting& s)
{
    return std::string(PLUGINS[0].name) + "/restart-" + s.name + "/" +
           std::to_string(RESTART_BLOCK);
}

double minimum(const std::vector<double>& v)
{
    return v.empty() ? 0.0 : *std::min_element(v.begin(), v.end());
}

// The console reporter, showing the median, the coefficient of variation
// and the minimum of repeated benchmarks (every run when they are not
// repeated), and keeping the figures for the closing table.
class table_reporter : public benchmark::ConsoleReporter {
public:
    table_reporter() : ConsoleReporter(console_options()) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        bool aggregated = false;
        for (const Run& r : runs) {
            aggregated = aggregated || r.run_type == Run::RT_Aggregate;
        }
        std::vector<Run> shown;
        for (const Run& r : runs) {
            const std::string name = r.run_name.function_name;
            const auto ns = r.counters.find("ns_per_frame");
            if (r.run_type == Run::RT_Iteration) {
                if (r.counters.count(RESTART_PHASE_NAMES[0]) != 0) {
                    restarts_[name] = r.counters;
                }
                if (ns != r.counters.end()) {
                    ns_samples_[name].push_back(ns->second.value);
                }
                if (!aggregated) {
                    shown.push_back(plain(r));
                }
            } else if (r.aggregate_name == "median" || r.aggregate_name == "cv" ||
                       r.aggregate_name == "min") {
                shown.push_back(plain(r));
                // With --benchmark_report_aggregates_only the repetitions
                // never arrive; their minimum then stands for them.
                if (r.aggregate_name == "min" && ns != r.counters.end()) {
                    min_runs_[name] = {ns->second.value, static_cast<size_t>(r.repetitions)};
                }
            }
        }
        if (!shown.empty()) {
            ConsoleReporter::ReportRuns(shown);
        }
    }

    // The fastest repetition's ns per frame, or 0 when not measured.
    double ns_per_frame(const std::string& name) const
    {
        return has_samples(name) ? minimum(ns_samples_.at(name)) : reported(name).ns_per_frame;
    }
    // Seconds of audio per second of CPU time at that speed.
    double rt_factor(const std::string& name) const
    {
        const double ns = ns_per_frame(name);
        return ns > 0.0 ? 1e9 / (SAMPLE_RATE * ns) : 0.0;
    }
    // A counter of setting (g), or 0 when not measured.
    double restart(const std::string& name, const char* counter) const
    {
        const auto it = restarts_.find(name);
        if (it == restarts_.end() || it->second.count(counter) == 0) {
            return 0.0;
        }
        return it->second.at(counter).value;
    }
    size_t repetitions(const std::string& name) const
    {
        return has_samples(name) ? ns_samples_.at(name).size() : reported(name).repetitions;
    }

private:
    static OutputOptions console_options()
    {
        const char* term = std::getenv("TERM");
        const bool colour = isatty(fileno(stdout)) != 0 && term != nullptr &&
                            std::string(term) != "dumb";
        return colour ? OO_ColorTabular : OO_Tabular;
    }

    // The run as shown: the two counters as the plain numbers they are (the
    // rates they were computed as would print with units of time).
    static Run plain(Run r)
    {
        for (const char* name : {"ns_per_frame", "rt_factor"}) {
            const auto it = r.counters.find(name);
            if (it != r.counters.end()) {
                it->second.flags = benchmark::Counter::kDefaults;
            }
        }
        return r;
    }

    struct min_run {
        double ns_per_frame = 0.0;
        size_t repetitions = 0;
    };

    bool has_samples(const std::string& name) const
    {
        const auto it = ns_samples_.find(name);
        return it != ns_samples_.end() && !it->second.empty();
    }
    min_run reported(const std::string& name) const
    {
        const auto it = min_runs_.find(name);
        return it == min_runs_.end() ? min_run{} : it->second;
    }

    std::map<std::string, std::vector<double>> ns_samples_;
    std::map<std::string, min_run> min_runs_;
    std::map<std::string, benchmark::UserCounters> restarts_;
};

// A figure, or a dash where nothing was measured.
void print_cell(double value, int width, int decimals)
{
    if (value > 0.0) {
        std::printf(" %*.*f", width, decimals, value);
    } else {
        std::printf(" %*s", width, "-");
    }
}

void print_ratio(const char* label, double num[3], double den[3], const char* target, double limit,
                 bool strict)
{
    std::printf("  %-26s", label);
    bool all_met = true;
    int measured = 0;
    for (int b = 0; b < 3; ++b) {
        if (num[b] > 0.0 && den[b] > 0.0) {
            const double r = num[b] / den[b];
            std::printf(" %7.2f", r);
            all_met = all_met && (strict ? r < limit : r <= limit);
            ++measured;
        } else {
            std::printf(" %7s", "-");
        }
    }
    const char* verdict = measured == 0 ? "not measured" : all_met ? "met" : "NOT MET";
    std::printf("   %-8s %s%s\n", target, verdict,
                measured > 0 && measured < 3 ? " (where measured)" : "");
}

void print_table(const table_reporter& rep)
{
    const plugin_choice& ours = PLUGINS[0];
    const plugin_choice& mda_delay = PLUGINS[1];
    const plugin_choice& mda_dub = PLUGINS[2];
    const setting& peer = peer_setting();

    auto ns = [&](const plugin_choice& p, const setting& s, int b) {
        return rep.ns_per_frame(case_name(p, s, BLOCK_SIZES[b]));
    };
    auto rt = [&](const plugin_choice& p, const setting& s, int b) {
        return rep.rt_factor(case_name(p, s, BLOCK_SIZES[b]));
    };

    size_t reps = 0;
    for (uint32_t block : BLOCK_SIZES) {
        reps = std::max(reps, rep.repetitions(case_name(mda_delay, peer, block)));
    }
    std::printf("\nostrevo against mda Delay, 48000 Hz, CPU time per frame, fastest of %zu "
                "repetition%s\nCPU: %s\n\n",
                reps, reps == 1 ? "" : "s", cpu_model().c_str());

    std::printf("  %-16s %29s %29s %23s\n", "", "ns per frame", "real-time factor",
                "ratio to mda Delay");
    std::printf("  %-16s", "block size");
    for (int col = 0; col < 3; ++col) {
        const int w = col == 2 ? 7 : 9;
        for (uint32_t block : BLOCK_SIZES) {
            std::printf(" %*u", w, block);
        }
        std::printf("  ");
    }
    std::printf("\n");

    auto row = [&](const char* label, const plugin_choice& p, const setting& s) {
        std::printf("  %-16s", label);
        for (int b = 0; b < 3; ++b) {
            print_cell(ns(p, s, b), 9, 2);
        }
        std::printf("  ");
        for (int b = 0; b < 3; ++b) {
            print_cell(rt(p, s, b), 9, 0);
        }
        std::printf("  ");
        for (int b = 0; b < 3; ++b) {
            const double d = ns(mda_delay, peer, b);
            const double v = ns(p, s, b);
            if (d > 0.0 && v > 0.0) {
                std::printf(" %7.2f", v / d);
            } else {
                std::printf(" %7s", "-");
            }
        }
        std::printf("\n");
    };
    row("mda Delay", mda_delay, peer);
    row("mda DubDelay", mda_dub, peer);
    for (const setting& s : ostrevo_settings()) {
        row(s.label, ours, s);
    }

    const std::vector<setting>& settings = ostrevo_settings();
    const setting& defaults = settings[0];
    const setting& heaviest = settings[1];
    const setting& bypassed = settings[3];
    const setting& q_out_of_range = settings[5];
    const setting& meters_off = settings[6];
    double a[3], b[3], d[3], f[3], h[3], delay[3], dub[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = ns(ours, defaults, i);
        b[i] = ns(ours, heaviest, i);
        d[i] = ns(ours, bypassed, i);
        f[i] = ns(ours, q_out_of_range, i);
        h[i] = ns(ours, meters_off, i);
        delay[i] = ns(mda_delay, peer, i);
        dub[i] = ns(mda_dub, peer, i);
    }
    std::printf("\n  %-26s %7u %7u %7u   %s\n", "targets", BLOCK_SIZES[0], BLOCK_SIZES[1],
                BLOCK_SIZES[2], "target");
    print_ratio("(a) / mda Delay", a, delay, "<= 1.5", 1.5, false);
    print_ratio("(a) / mda DubDelay", a, dub, "< 1", 1.0, true);
    print_ratio("(b) / mda Delay", b, delay, "<= 6", 6.0, false);
    print_ratio("(d) / (a)", d, a, "<= 0.5", 0.5, false);
    print_ratio("(f) / (b)", f, b, "<= 2", 2.0, false);
    print_ratio("(a) / (h), the meters", a, h, "<= 1.03", 1.03, false);

    std::printf("\n  (g) restart at %u frames: slowest block / steady block, fastest of %d\n",
                RESTART_BLOCK, RESTART_REPETITIONS);
    std::printf("  %-16s %9s %10s %9s %9s   %-8s\n", "", "activate", "Enable off", "Enable on",
                "steady ns", "target");
    for (const setting* s : {&defaults, &heaviest}) {
        const std::string name = restart_name(*s);
        std::printf("  %-16s", s->label);
        bool all_met = true;
        bool measured = false;
        for (int p = 0; p < PHASE_STEADY; ++p) {
            const double r = rep.restart(name, RESTART_PHASE_NAMES[p]);
            print_cell(r, p == 1 ? 10 : 9, 2);
            all_met = all_met && r <= 1.5;
            measured = measured || r > 0.0;
        }
        print_cell(rep.restart(name, "steady_ns_per_frame"), 9, 2);
        std::printf("   %-8s %s\n", "<= 1.5", !measured ? "not measured" : all_met ? "met" : "NOT MET");
    }
    std::printf("\nostrevo sets its own floating-point mode (flush-to-zero) inside run; the "
                "peers run in the\nhost thread's mode, which this program leaves at the "
                "default.\n");
}

}  // namespace
}  // namespace ostrevo::bench

int main(int argc, char** argv)
{
    using namespace ostrevo::bench;

    // Our defaults first, so that the same flags on the command line win.
    std::vector<char*> args;
    args.push_back(argv[0]);
    // From version 1.8 the minimum time takes a unit.
#if OSTREVO_BENCHMARK_MIN_TIME_UNIT
    std::string min_time = "--benchmark_min_time=0.2s";
#else
    std::string min_time = "--benchmark_min_time=0.2";
#endif
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(min_time.data());
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
    for (int i = 1; i < argc; ++i) {
        args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) {
        return 1;
    }

    world w;
    test_signal signal;
    the_world = &w;
    the_signal = &signal;

    // Every plug-in must be there: a table without its reference is no use.
    for (const plugin_choice& p : PLUGINS) {
        std::string error;
        if (w.find(p.uri, error) == nullptr) {
            std::fprintf(stderr, "ostrevo_bench: %s\n", error.c_str());
            return 1;
        }
    }

    static std::vector<bench_case> cases;
    for (uint32_t block : BLOCK_SIZES) {
        cases.push_back({&PLUGINS[1], &peer_setting(), block});
        cases.push_back({&PLUGINS[2], &peer_setting(), block});
        for (const setting& s : ostrevo_settings()) {
            cases.push_back({&PLUGINS[0], &s, block});
        }
    }
    for (const bench_case& c : cases) {
        benchmark::RegisterBenchmark(case_name(*c.plugin, *c.config, c.block).c_str(),
                                     [&c](benchmark::State& state) { run_case(state, c); })
            ->ComputeStatistics("min", minimum);
    }

    const std::vector<setting>& settings = ostrevo_settings();
    for (const setting* s : {&settings[0], &settings[1]}) {
        benchmark::RegisterBenchmark(restart_name(*s).c_str(),
                                     [s](benchmark::State& state) { run_restart(state, *s); })
            ->Iterations(1)
            ->Repetitions(1);
    }

    table_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_table(reporter);
    benchmark::Shutdown();
    return 0;
}
