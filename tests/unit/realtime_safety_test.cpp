// run, connect_port, activate and deactivate are called on the host's audio
// thread: they must never allocate, free or take a lock. This binary counts
// every call of the allocator and of the mutex functions made by the
// calling thread while one of those operations runs, over sessions that
// pass through every engagement state and every switch.
//
// Without a sanitizer the allocator itself is replaced here (malloc and
// friends forward to glibc's own entry points; operator new and delete to
// them). AddressSanitizer owns the allocator, so under it the counting uses
// its allocation hooks instead, which see every malloc and new as well.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <lv2/atom/forge.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <new>
#include <set>
#include <vector>

#include "engine/engagement.hpp"
#include "plugin/delay_instance.hpp"
#include "ports/port_table.hpp"
#include "tests/support/urid_map.hpp"

extern "C" const LV2_Descriptor* lv2_descriptor(uint32_t index);

#if defined(__SANITIZE_ADDRESS__)
#define OSTREVO_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OSTREVO_ASAN 1
#endif
#endif

namespace {

// Only the thread inside a counted call counts; the test framework's own
// allocations on other threads, or outside the window, do not.
thread_local bool counting = false;
std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> releases{0};
std::atomic<uint64_t> locks{0};

inline void note(std::atomic<uint64_t>& counter)
{
    if (counting) {
        counter.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

// --- Interposed functions ---------------------------------------------------

extern "C" {

using mutex_fn = int (*)(pthread_mutex_t*);
mutex_fn next_mutex_lock = nullptr;
mutex_fn next_mutex_trylock = nullptr;

int pthread_mutex_lock(pthread_mutex_t* m)
{
    note(locks);
    if (next_mutex_lock == nullptr) {
        next_mutex_lock = reinterpret_cast<mutex_fn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    }
    return next_mutex_lock(m);
}

int pthread_mutex_trylock(pthread_mutex_t* m)
{
    note(locks);
    if (next_mutex_trylock == nullptr) {
        next_mutex_trylock =
            reinterpret_cast<mutex_fn>(dlsym(RTLD_NEXT, "pthread_mutex_trylock"));
    }
    return next_mutex_trylock(m);
}

#if defined(OSTREVO_ASAN)

int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, size_t),
                                              void (*free_hook)(const volatile void*));

static void on_asan_malloc(const volatile void*, size_t)
{
    note(allocations);
}
static void on_asan_free(const volatile void*)
{
    note(releases);
}

#else

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);

void* malloc(size_t size)
{
    note(allocations);
    return __libc_malloc(size);
}

void* calloc(size_t count, size_t size)
{
    note(allocations);
    return __libc_calloc(count, size);
}

void* realloc(void* p, size_t size)
{
    note(allocations);
    return __libc_realloc(p, size);
}

void free(void* p)
{
    note(releases);
    __libc_free(p);
}

void* memalign(size_t alignment, size_t size)
{
    note(allocations);
    return __libc_memalign(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size)
{
    note(allocations);
    return __libc_memalign(alignment, size);
}

int posix_memalign(void** out, size_t alignment, size_t size)
{
    note(allocations);
    void* p = __libc_memalign(alignment, size);
    if (p == nullptr) {
        return ENOMEM;
    }
    *out = p;
    return 0;
}

#endif

}  // extern "C"

#if !defined(OSTREVO_ASAN)

namespace {

void* counted_new(size_t size)
{
    note(allocations);
    void* p = __libc_malloc(size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void* counted_new_aligned(size_t size, std::align_val_t alignment)
{
    note(allocations);
    void* p = __libc_memalign(static_cast<size_t>(alignment), size == 0 ? 1 : size);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void counted_delete(void* p) noexcept
{
    note(releases);
    __libc_free(p);
}

}  // namespace

void* operator new(size_t size) { return counted_new(size); }
void* operator new[](size_t size) { return counted_new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    note(allocations);
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept
{
    note(allocations);
    return __libc_malloc(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t a) { return counted_new_aligned(size, a); }
void* operator new[](size_t size, std::align_val_t a) { return counted_new_aligned(size, a); }
void operator delete(void* p) noexcept { counted_delete(p); }
void operator delete[](void* p) noexcept { counted_delete(p); }
void operator delete(void* p, size_t) noexcept { counted_delete(p); }
void operator delete[](void* p, size_t) noexcept { counted_delete(p); }
void operator delete(void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { counted_delete(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_delete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_delete(p); }

#endif

namespace {

using namespace ostrevo;

struct tally {
    uint64_t allocations = 0;
    uint64_t releases = 0;
    uint64_t locks = 0;

    bool clean() const { return allocations == 0 && releases == 0 && locks == 0; }
    tally& operator+=(const tally& o)
    {
        allocations += o.allocations;
        releases += o.releases;
        locks += o.locks;
        return *this;
    }
};

// Counts what the calling thread does between construction and stop().
class counted_window {
public:
    counted_window()
        : a_(allocations.load()), r_(releases.load()), l_(locks.load())
    {
        counting = true;
    }
    tally stop()
    {
        counting = false;
        return {allocations.load() - a_, releases.load() - r_, locks.load() - l_};
    }

private:
    uint64_t a_, r_, l_;
};

void install_counters()
{
#if defined(OSTREVO_ASAN)
    static const bool installed = [] {
        __sanitizer_install_malloc_and_free_hooks(on_asan_malloc, on_asan_free);
        return true;
    }();
    (void)installed;
#endif
}

// A host without any convenience that could allocate inside a counted call:
// every buffer exists before the first one. Its urid:map works only before
// the first run (it may allocate); the transport port is read in every run,
// from a sequence made by the LV2 forge with a position in every block.
class bare_host {
public:
    static constexpr uint32_t MAX_BLOCK = 8192;

    explicit bare_host(double rate)
        : d_(lv2_descriptor(0)), in_l_(MAX_BLOCK), in_r_(MAX_BLOCK), out_l_(MAX_BLOCK),
          out_r_(MAX_BLOCK), spare_(MAX_BLOCK)
    {
        h_ = d_->instantiate(d_, rate, "", features_);
        forge_positions();
        c.fill(0.0f);
        c[PORT_ENABLE] = 1.0f;
        c[PORT_TEMPO] = 240.0f;
        c[PORT_TEMPO_ALT] = TRANSPORT_BPM;  // the same tempo either way
        c[PORT_DIVISION_L] = 13.0f;
        c[PORT_DIVISION_R] = 12.0f;
        c[PORT_FEEDBACK] = 50.0f;
        c[PORT_CROSSFEED] = 20.0f;
        c[PORT_MOD_DEPTH_MS] = 4.0f;
        c[PORT_MOD_RATE] = 2.5f;
        c[PORT_IN_LP_FREQ] = 9000.0f;
        c[PORT_IN_HP_FREQ] = 80.0f;
        c[PORT_LOOP_LP_FREQ] = 4000.0f;
        c[PORT_LOOP_HP_FREQ] = 200.0f;
        for (uint32_t p : {PORT_IN_LP_Q, PORT_IN_HP_Q, PORT_LOOP_LP_Q, PORT_LOOP_HP_Q}) {
            c[p] = 0.707f;
        }
        for (uint32_t k = 0; k < MAX_BLOCK; ++k) {
            in_l_[k] = std::sin(0.01f * static_cast<float>(k)) * 0.5f;
            in_r_[k] = std::cos(0.013f * static_cast<float>(k)) * 0.5f;
        }
        // Connecting the controls is counted too.
        counted_window w;
        for (uint32_t p = PORT_ENABLE; p < PORT_CONTROLS_END; ++p) {
            d_->connect_port(h_, p, &c[p]);
        }
        d_->connect_port(h_, PORT_TRANSPORT, transport_.data());
        total_ += w.stop();
    }
    ~bare_host() { d_->cleanup(h_); }
    bare_host(const bare_host&) = delete;
    bare_host& operator=(const bare_host&) = delete;

    bool ok() const { return h_ != nullptr; }
    const delay_instance& state() const { return *static_cast<const delay_instance*>(h_); }

    // One block; in place when asked, with the outputs on the input buffers.
    void run(uint32_t n, bool in_place = false)
    {
        counted_window w;
        if (in_place) {
            d_->connect_port(h_, PORT_IN_L, in_l_.data());
            d_->connect_port(h_, PORT_IN_R, in_r_.data());
            d_->connect_port(h_, PORT_OUT_L, in_l_.data());
            d_->connect_port(h_, PORT_OUT_R, in_r_.data());
        } else {
            d_->connect_port(h_, PORT_IN_L, in_l_.data());
            d_->connect_port(h_, PORT_IN_R, in_r_.data());
            d_->connect_port(h_, PORT_OUT_L, out_l_.data());
            d_->connect_port(h_, PORT_OUT_R, out_r_.data());
        }
        // An index the plug-in does not have is ignored, without a trace.
        d_->connect_port(h_, PORT_COUNT, spare_.data());
        d_->connect_port(h_, std::numeric_limits<uint32_t>::max(), nullptr);
        d_->run(h_, n);
        total_ += w.stop();
        states_seen.insert(state().echo.carried.engage);
    }

    void activate()
    {
        counted_window w;
        d_->activate(h_);
        total_ += w.stop();
    }

    void deactivate()
    {
        counted_window w;
        d_->deactivate(h_);
        total_ += w.stop();
    }

    // Runs blocks of n until the engagement state is `wanted` (or a limit).
    bool run_until(int32_t wanted, uint32_t n, int max_blocks = 4000)
    {
        for (int b = 0; b < max_blocks; ++b) {
            run(n);
            if (state().echo.carried.engage == wanted) {
                return true;
            }
        }
        return false;
    }

    const tally& total() const { return total_; }

    // The tempo that a position brought, once one has.
    static constexpr float TRANSPORT_BPM = 180.0f;

    std::array<float, PORT_COUNT> c{};
    std::set<int32_t> states_seen;

private:
    const LV2_Descriptor* d_;
    LV2_Handle h_ = nullptr;
    // Two positions: a Double tempo, then the Float one that counts.
    void forge_positions()
    {
        LV2_Atom_Forge forge;
        lv2_atom_forge_init(&forge, urids_.map());
        lv2_atom_forge_set_buffer(&forge, reinterpret_cast<uint8_t*>(transport_.data()),
                                  transport_.size() * sizeof(uint64_t));
        LV2_Atom_Forge_Frame sequence;
        lv2_atom_forge_sequence_head(&forge, &sequence, 0);
        for (int at : {0, 1}) {
            lv2_atom_forge_frame_time(&forge, 7 + at);
            LV2_Atom_Forge_Frame position;
            lv2_atom_forge_object(&forge, &position, 0, urids_(LV2_TIME__Position));
            lv2_atom_forge_key(&forge, urids_(LV2_TIME__speed));
            lv2_atom_forge_float(&forge, 1.0f);
            lv2_atom_forge_key(&forge, urids_(LV2_TIME__beatsPerMinute));
            if (at == 0) {
                lv2_atom_forge_double(&forge, 97.0);
            } else {
                lv2_atom_forge_float(&forge, TRANSPORT_BPM);
            }
            lv2_atom_forge_pop(&forge, &position);
        }
        lv2_atom_forge_pop(&forge, &sequence);
    }

    std::vector<float> in_l_, in_r_, out_l_, out_r_, spare_;
    tally total_;
    ostrevo::test::urid_map urids_;
    const LV2_Feature* features_[2] = {urids_.feature(), nullptr};
    std::vector<uint64_t> transport_ = std::vector<uint64_t>(64, 0);
};

void expect_clean(const tally& t, const char* what)
{
    EXPECT_EQ(t.allocations, 0u) << what;
    EXPECT_EQ(t.releases, 0u) << what;
    EXPECT_EQ(t.locks, 0u) << what;
}

// The counters must see what they are meant to see, or the tests below
// prove nothing.
TEST(RealtimeSafety, CountersSeeAllocationsAndLocks)
{
    install_counters();
    static void* volatile sink;
    std::mutex m;
    counted_window w;
    sink = std::malloc(24);
    std::free(sink);
    sink = new int(3);
    delete static_cast<int*>(sink);
    sink = std::calloc(4, 8);
    sink = std::realloc(sink, 4096);
    std::free(sink);
    m.lock();
    m.unlock();
    const tally t = w.stop();
    EXPECT_GE(t.allocations, 4u);
    EXPECT_GE(t.releases, 3u);
    EXPECT_GE(t.locks, 1u);
}

TEST(RealtimeSafety, EveryEngagementStateWithoutAllocationOrLock)
{
    install_counters();
    bare_host h(48000.0);
    ASSERT_TRUE(h.ok());
    h.activate();
    h.states_seen.insert(h.state().echo.carried.engage);
    h.run(0);
    h.run(1);
    ASSERT_TRUE(h.run_until(ENGAGE_FADE_IN, 64));
    ASSERT_TRUE(h.run_until(ENGAGE_RUNNING, 333));
    h.run(8192);
    // Trails: the send stops, the echoes ring on.
    h.c[PORT_ENABLE] = 0.0f;
    h.c[PORT_TRAILS] = 1.0f;
    h.run(4096);
    EXPECT_EQ(h.state().echo.carried.engage, ENGAGE_RUNNING);
    // Fade-out and bypass.
    h.c[PORT_TRAILS] = 0.0f;
    h.run(100);
    EXPECT_EQ(h.state().echo.carried.engage, ENGAGE_FADE_OUT);
    ASSERT_TRUE(h.run_until(ENGAGE_BYPASSED, 256));
    h.run(8192, true);
    // Leaving the bypass: priming again, then a fade-in interrupted by a
    // fade-out, then back on.
    h.c[PORT_ENABLE] = 1.0f;
    h.run(1);
    EXPECT_EQ(h.state().echo.carried.engage, ENGAGE_PRIMING);
    ASSERT_TRUE(h.run_until(ENGAGE_FADE_IN, 128));
    h.run(500);
    h.c[PORT_ENABLE] = 0.0f;
    h.run(64);
    // Switched on again during the fade-out: it runs to its end, one silent
    // sample, then priming.
    h.c[PORT_ENABLE] = 1.0f;
    ASSERT_TRUE(h.run_until(ENGAGE_PRIMING, 64));
    ASSERT_TRUE(h.run_until(ENGAGE_RUNNING, 1024));
    h.deactivate();
    h.activate();
    h.run(2048, true);
    EXPECT_EQ(h.states_seen, (std::set<int32_t>{ENGAGE_FADE_IN, ENGAGE_FADE_OUT, ENGAGE_BYPASSED,
                                                ENGAGE_PRIMING, ENGAGE_RUNNING}));
    expect_clean(h.total(), "engagement states");
    // Every run read the forged positions; the latest tempo counts.
    EXPECT_TRUE(h.state().ports.tempo_from_transport.arrived);
    EXPECT_EQ(h.state().ports.tempo_from_transport.bpm, bare_host::TRANSPORT_BPM);
}

// Each filter, the modulation with and without inversion and ping-pong,
// one at a time and together, switched between blocks: coefficients are
// designed, the oscillator starts and stops, the loop takes each of its
// shapes.
TEST(RealtimeSafety, EverySwitchWithoutAllocationOrLock)
{
    install_counters();
    bare_host h(44100.0);
    ASSERT_TRUE(h.ok());
    h.activate();
    ASSERT_TRUE(h.run_until(ENGAGE_RUNNING, 512));
    const uint32_t switches[] = {PORT_IN_LP_ENABLE, PORT_IN_HP_ENABLE, PORT_LOOP_LP_ENABLE,
                                 PORT_LOOP_HP_ENABLE, PORT_MOD_ENABLE,    PORT_MOD_INVERT,
                                 PORT_PING_PONG,      PORT_TEMPO_SOURCE};
    constexpr unsigned combos = 1u << std::size(switches);
    for (unsigned mask = 0; mask < combos; mask += 7) {
        for (size_t i = 0; i < std::size(switches); ++i) {
            h.c[switches[i]] = (mask >> i) & 1u ? 1.0f : 0.0f;
        }
        // New cutoffs and tempo now and then: new coefficients and targets.
        h.c[PORT_IN_LP_FREQ] = 5000.0f + static_cast<float>(mask);
        h.c[PORT_LOOP_HP_Q] = (mask & 8u) ? 2.0f : 0.5f;  // out of range: redesigned each call
        h.c[PORT_TEMPO] = 200.0f + static_cast<float>(mask % 50);
        h.c[PORT_WET_LEVEL] = -static_cast<float>(mask % 13);
        h.run(mask % 3 == 0 ? 1 : 700, (mask & 1u) != 0);
    }
    // Awkward values take their own paths: NaN rate and depth, a NaN tempo,
    // a cutoff at 0 Hz that needs a second design.
    h.c[PORT_MOD_ENABLE] = 1.0f;
    h.c[PORT_MOD_RATE] = std::numeric_limits<float>::quiet_NaN();
    h.run(512);
    h.c[PORT_MOD_DEPTH_MS] = std::numeric_limits<float>::quiet_NaN();
    h.c[PORT_TEMPO] = std::numeric_limits<float>::quiet_NaN();
    h.c[PORT_LOOP_LP_ENABLE] = 1.0f;
    h.c[PORT_LOOP_LP_FREQ] = 0.0f;
    h.c[PORT_LOOP_LP_Q] = 0.1f;
    h.run(512);
    h.deactivate();
    h.activate();
    h.run(0);
    h.run(8192);
    expect_clean(h.total(), "switches");
}

}  // namespace
