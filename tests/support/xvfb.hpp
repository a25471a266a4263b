// A private X server for one test program: Xvfb on a display number it
// picks itself (-displayfd), stopped when the object goes in the process
// that started it (a child that the test forks, and that exits, leaves it).
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace ostrevo::test {

class xvfb_server {
public:
    // Empty display() when Xvfb could not be started. `screen` is
    // WIDTHxHEIGHTxDEPTH.
    explicit xvfb_server(const char* screen = "1280x800x24")
    {
        int fds[2];
        if (pipe(fds) != 0) {
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            // A test that dies takes its server with it.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            close(fds[0]);
            const std::string fd = std::to_string(fds[1]);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen,
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            stop();
            return;
        }
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
    }
    ~xvfb_server() { stop(); }
    xvfb_server(const xvfb_server&) = delete;
    xvfb_server& operator=(const xvfb_server&) = delete;

    const std::string& display() const { return display_; }

private:
    void stop()
    {
        if (pid_ > 0 && getpid() == owner_) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid_ = -1;
    pid_t owner_ = getpid();
    std::string display_;
};

}  // namespace ostrevo::test
