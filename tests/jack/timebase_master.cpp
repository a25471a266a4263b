// A JACK client that acts as the transport's timebase master: it reports a
// steady tempo with bar, beat and tick, starts the transport, and holds it
// until it is stopped by a signal or its time is up.
//
//   timebase_master BPM SECONDS
//
// Prints "rolling" once the transport rolls with the tempo. The server is
// the one JACK picks for any client (JACK_DEFAULT_SERVER); none is started.
#include <jack/jack.h>
#include <jack/transport.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

constexpr double BEATS_PER_BAR = 4.0;
constexpr double TICKS_PER_BEAT = 1920.0;

std::atomic<bool> stop_requested{false};

void on_signal(int)
{
    stop_requested = true;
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
    std::signal(SIGTERM, on_signal);
    std::signal(SIGINT, on_signal);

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
    jack_transport_start(client);

    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    bool announced = false;
    while (!stop_requested && std::chrono::steady_clock::now() < end) {
        jack_position_t pos;
        if (!announced && jack_transport_query(client, &pos) == JackTransportRolling &&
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
