// Morvex on this host: the emulated PC runs for real, its screen and keyboard the user's
// terminal, its COM ports wired as the machine's settings say.
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <exception>
#include <string>

#include "app/commands.h"
#include "app/config.h"
#include "host/curses_screen.h"
#include "host/host_clock.h"
#include "host/host_signals.h"
#include "host/terminal_input.h"
#include "main/wiring.h"
#include "pc/machine.h"
#include "serial/com.h"

namespace {

struct Ending {
    int status = 0;
    int signo = 0;      // the signal that ended the program
    std::string fatal;  // what went wrong, when something did
};

// Runs the program with the terminal taken over; by the time this returns the terminal
// is back as it was.
Ending run_program(platform::Machine& machine, platform::HostClock& clock, platform::HostSignals& signals,
                   platform::NoticeBoard& notices) {
    std::string error;
    std::unique_ptr<platform::CursesScreen> screen = platform::CursesScreen::open(error);
    if (!screen) return Ending{1, 0, error};
    notices.show_on([&](const std::string& text) { screen->notice(text); });
    platform::TerminalInput keys(STDIN_FILENO, screen->utf8(), clock, signals, [&] { screen->resize(); });
    machine.set_screen(screen.get());
    machine.set_key_source(&keys);
    Ending ending;
    try {
        morvex_main();
    } catch (const platform::MachineExit& e) {
        ending.status = e.status;
    } catch (const platform::SignalExit& e) {
        ending.signo = e.signo;
    } catch (const platform::MachineHalt& e) {
        ending = Ending{1, 0, "the machine stopped: " + e.why};
    } catch (const std::exception& e) {
        ending = Ending{1, 0, e.what()};
    }
    notices.show_on(nullptr);
    machine.set_key_source(nullptr);
    machine.set_screen(nullptr);
    return ending;
}

// A first run whose port is not wired says, after the program's own message, how to wire it.
void explain_absent_port(const platform::Machine& machine) {
    if (machine.stdout_text.find("Invalid port number!") == std::string::npos) return;
    if (config.port >= 1 && config.port <= 4)
        std::fprintf(stderr, "morvex: wire COM%d by MORVEX_COM%d=DEVICE, pty:PATH, tcp:HOST:PORT or modem\n",
                     config.port, config.port);
    else
        std::fprintf(stderr, "morvex: MORVEX.CFG names port %d; remove it to start again on COM2\n", config.port);
}

}  // namespace

int main() {
    std::setlocale(LC_CTYPE, "");  // the screen draws UTF-8 where the user's locale is
    std::string error;
    std::unique_ptr<platform::HostSignals> signals = platform::HostSignals::open(error);
    if (!signals) {
        std::fprintf(stderr, "morvex: %s\n", error.c_str());
        return 1;
    }
    Ending ending;
    {
        platform::HostClock clock;
        clock.also_wake_on(signals->fd());
        platform::Machine machine(clock);
        // DOS's current directory is the one Morvex was started in, as a full path.
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) machine.set_files_root(cwd);
        platform::Wiring wiring = platform::wire_from_environment(machine);
        machine.set_busy_probe([] { return com_ready() != 0; });
        ending = run_program(machine, clock, *signals, *wiring.notices);
        // What the program wrote on standard output is the last thing the user sees.
        std::fputs(machine.stdout_text.c_str(), stdout);
        std::fflush(stdout);
        explain_absent_port(machine);
    }
    if (!ending.fatal.empty()) std::fprintf(stderr, "morvex: %s\n", ending.fatal.c_str());
    if (ending.signo) platform::HostSignals::die_by(ending.signo);
    return ending.status;
}
