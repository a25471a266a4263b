// A JACK client that acts as the transport's timebase master: it reports a
// steady tempo with bar, beat and tick, and holds the transport until it is
// stopped by SIGTERM or its time is up.
//
//   timebase_master BPM SECONDS
//
// Prints "ready PID" once it is the master, with the transport stopped. The
// first SIGUSR1 starts the transport, and it prints "rolling at BPM bpm"
// once the transport rolls with the tempo. Each later SIGUSR1 moves the
// transport on by a second: a change that a host passes on as a new
// position. The server is the one JACK picks for any client
// (JACK_DEFAULT_SERVER); none is started.
#include <jack/jack.h>
#include <jack/transport.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

namespace {

constexpr double BEATS_PER_BAR = 4.0;
constexpr double TICKS_PER_BEAT = 1920.0;

std::atomic<bool> stop_requested{false};
std::atomic<int> nudges_requested{0};

void on_stop(int)
{
    stop_requested = true;
}

void on_nudge(int)
{
    nudges_requested.fetch_add(1);
}

// Bar, beat and tick at the frame, for a tempo that never changes. Runs in
// the server's process cycle.
void timebase(jack_transport_state_t, jack_nframes_t, jack_position_t* pos, int, void* arg)
{
    const double bpm = *static_cast<const double*>(arg);
    const double beats = static_cast<double>(pos->frame) / pos->frame_rate * bpm / 60.0;
    const auto whole_beats = static_cast<long>(beats);
    pos->valid = JackPositionBBT;
    pos->beats_per_minute = bpm;
    pos->beats_per_bar = static_cast<float>(BEATS_PER_BAR);
    pos->beat_type = 4.0f;
    pos->ticks_per_beat = TICKS_PER_BEAT;
    pos->bar = static_cast<int32_t>(whole_beats / static_cast<long>(BEATS_PER_BAR)) + 1;
    pos->beat = static_cast<int32_t>(whole_beats % static_cast<long>(BEATS_PER_BAR)) + 1;
    pos->tick = static_cast<int32_t>((beats - static_cast<double>(whole_beats)) * TICKS_PER_BEAT);
    pos->bar_start_tick = 0.0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s BPM SECONDS\n", argv[0]);
        return 2;
    }
    double bpm = std::atof(argv[1]);  // outlives the client
    const double seconds = std::atof(argv[2]);
    if (!(bpm > 0.0) || !(seconds > 0.0)) {
        std::fprintf(stderr, "BPM and SECONDS must be above 0\n");
        return 2;
    }
    std::signal(SIGTERM, on_stop);
    std::signal(SIGINT, on_stop);
    std::signal(SIGUSR1, on_nudge);

    jack_status_t status;
    jack_client_t* client = jack_client_open("timebase_master", JackNoStartServer, &status);
    if (client == nullptr) {
        std::fprintf(stderr, "cannot connect to the JACK server (status 0x%x)\n",
                     static_cast<unsigned>(status));
        return 1;
    }
    if (jack_set_timebase_callback(client, 0, timebase, &bpm) != 0 || jack_activate(client) != 0) {
        std::fprintf(stderr, "cannot become the timebase master\n");
        jack_client_close(client);
        return 1;
    }
    jack_transport_stop(client);
    std::printf("ready %ld\n", static_cast<long>(getpid()));
    std::fflush(stdout);

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool announced = false;
    int nudges_done = 0;  // the first one started the transport
    while (!stop_requested && std::chrono::steady_clock::now() < end) {
        jack_position_t pos;
        const jack_transport_state_t state = jack_transport_query(client, &pos);
        if (nudges_requested.load() > nudges_done) {
            if (nudges_done == 0) {
                jack_transport_start(client);
            } else {
                jack_transport_locate(client, pos.frame + pos.frame_rate);
            }
            ++nudges_done;
        }
        if (nudges_done > 0 && !announced && state == JackTransportRolling &&
            (pos.valid & JackPositionBBT) != 0 && pos.beats_per_minute == bpm) {
            std::printf("rolling at %g bpm\n", pos.beats_per_minute);
            std::fflush(stdout);
            announced = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    jack_transport_stop(client);
    jack_release_timebase(client);
    jack_client_close(client);
    return 0;
}
