// Morvex on this host: the emulated PC runs for real, its screen and keyboard the user's
// terminal, its COM ports wired as the machine's settings say.
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>

#include "app/commands.h"
#include "app/config.h"
#include "host/curses_screen.h"
#include "host/hex_dump.h"
#include "host/history_view.h"
#include "host/host_clock.h"
#include "host/host_signals.h"
#include "host/key_translation.h"
#include "host/terminal_check.h"
#include "host/terminal_input.h"
#include "host/xterm_emulation.h"
#include "main/far_terminal.h"
#include "main/options.h"
#include "main/program_machine.h"
#include "main/run_setup.h"

namespace {

// The way in and out for someone new to the keys, over the bottom row for a moment: long
// enough to be read, gone before it is in the way.
constexpr const char* KEYS_HINT = "F1 help  Alt-X exit";
constexpr const char* XTERM_KEYS_HINT = "Ctrl-A ? help  Ctrl-A x exit  (Ctrl-A: commands)";
constexpr uint64_t KEYS_HINT_US = 1'000'000;
// A notice of the program's (what a key did) stays as long, or until the next key.
constexpr uint64_t PROGRAM_NOTICE_US = 3'000'000;

struct Ending {
    int status = 0;
    int signo = 0;      // the signal that ended the program
    std::string fatal;  // what went wrong, when something did
};

// Runs the program with the terminal taken over; by the time this returns the terminal
// is back as it was.
Ending run_program(platform::Machine& machine, platform::HostSignals& signals,
                   const platform::Options& options, platform::NoticeBoard& notices, platform::HexDump& hex,
                   const platform::History* history, platform::XtermEmulation& xterm,
                   const std::vector<std::unique_ptr<platform::SerialLine>>& lines) {
    const bool start_in_xterm = options.xterm;
    std::string error;
    std::unique_ptr<platform::CursesScreen> screen = platform::CursesScreen::open(error);
    if (!screen) return Ending{1, 0, error};
    notices.show_on([&](const std::string& text) { screen->notice(text); });
    xterm.set_on(start_in_xterm);
    xterm.seed_when_shown(machine.console());
    screen->attach(&xterm);
    platform::FarTerminal far(lines);
    auto tell_far = [&] { far.tell(xterm.on(), xterm.rows(), xterm.cols()); };
    tell_far();
    platform::TerminalInput keys(STDIN_FILENO, screen->utf8(), signals, [&] {
        screen->resize();
        tell_far();
    });
    platform::HistoryView history_view(history, machine.console(), &xterm);
    // The keys are the line's (translated, or an xterm's) while the main loop reads them and
    // the history, which takes every key, is not shown.
    keys.set_key_options({options.backspace_del, options.vt100_keys},
                         [&] { return key_command_running == 0 && screen->pane() != &history_view; });
    keys.set_xterm(xterm, notices, PROGRAM_NOTICE_US, tell_far);
    keys.hint(notices, start_in_xterm ? XTERM_KEYS_HINT : KEYS_HINT, KEYS_HINT_US);
    // Alt-V is the host's: the view changes, and the program never knows.
    auto switch_view = [&] { screen->show_pane(screen->pane() ? nullptr : &hex); };
    // Alt-K is the host's too, and while the history is shown every key is its own.
    auto open_history = [&] {
        history_view.open();
        screen->show_pane(&history_view);
    };
    auto history_keys = [&](uint8_t code, uint8_t scan) {
        if (screen->pane() != &history_view) return false;
        if (!history_view.key(code, scan)) screen->show_pane(nullptr);
        return true;
    };
    keys.set_host_keys({{platform::HISTORY_KEY, open_history, history_keys},
                        {platform::scan::ALT_LETTER['V' - 'A'], switch_view}});
    std::optional<platform::HistoryAbove> above;
    if (history && options.history_above) screen->show_above(&above.emplace(*history));
    if (options.hex) screen->show_pane(&hex);
    machine.set_screen(screen.get());
    machine.set_emulation(&xterm);
    machine.set_key_source(&keys);
    machine.set_notice_sink([&](const std::string& text) { keys.hint(notices, text, PROGRAM_NOTICE_US); });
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
    keys.set_host_keys({});
    machine.set_notice_sink(nullptr);
    machine.set_key_source(nullptr);
    machine.set_emulation(nullptr);
    machine.set_screen(nullptr);
    screen->attach(nullptr);
    return ending;
}

// A first run whose port is not wired says, after the program's own message, how to wire it.
void explain_absent_port(const platform::Dos& dos) {
    if (dos.stdout_text().find("Invalid port number!") == std::string::npos) return;
    if (config.port >= 1 && config.port <= 4)
        std::fprintf(stderr, "morvex: wire COM%d by MORVEX_COM%d=DEVICE, pty:PATH, tcp:HOST:PORT or modem\n",
                     config.port, config.port);
    else
        std::fprintf(stderr, "morvex: MORVEX.CFG names port %d; remove it to start again on COM2\n", config.port);
}

// --capture: the whole history and the last screen, in the form the name says; why not, if not.
std::string save_capture(const std::string& path, const platform::History& history,
                         const platform::LiveScreen& screen) {
    std::vector<platform::CellRow> rows = platform::capture_rows(&history, screen, true);
    std::string why;
    switch (platform::write_new_file(path, platform::capture(platform::capture_form(path), rows), false, why)) {
    case platform::WriteResult::WRITTEN: return {};
    case platform::WriteResult::EXISTS: return "--capture: " + path + " exists; nothing saved";
    case platform::WriteResult::FAILED: break;
    }
    return "--capture: " + path + ": " + why;
}

}  // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<platform::Options> options =
        platform::parse_options({argv + (argc > 0 ? 1 : 0), static_cast<size_t>(argc > 0 ? argc - 1 : 0)}, error);
    if (!options) {
        std::fprintf(stderr, "morvex: %s\n", error.c_str());
        return 2;
    }
    if (options->help || options->version) {
        std::fputs((options->help ? platform::usage_text() : platform::version_text()).c_str(), stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    // Before anything is wired: a device opened only to be given up again would have seen
    // its DTR rise and fall, and a pty link made for nothing.
    if (!platform::check_terminal(error)) {
        std::fprintf(stderr, "morvex: %s\n", error.c_str());
        return 2;
    }
    // A session's capture is refused now rather than lost at the end.
    if (struct stat st {}; !options->capture_path.empty() && ::lstat(options->capture_path.c_str(), &st) == 0) {
        std::fprintf(stderr, "morvex: --capture: %s exists\n", options->capture_path.c_str());
        return 2;
    }
    std::setlocale(LC_CTYPE, "");  // the screen draws UTF-8 where the user's locale is
    std::unique_ptr<platform::HostSignals> signals = platform::HostSignals::open(error);
    if (!signals) {
        std::fprintf(stderr, "morvex: %s\n", error.c_str());
        return 1;
    }
    Ending ending;
    std::string log_failure, capture_failure;
    {
        platform::HostClock clock;
        clock.also_wake_on(signals->fd(), [&s = *signals] { s.note_ready(); });
        platform::ProgramMachine program(clock, platform::HOST_SCHEDULE);
        // DOS's current directory is the one Morvex was started in, as a full path.
        char cwd[4096];
        if (::getcwd(cwd, sizeof cwd)) program.dos().set_files_root(cwd);
        // The home directory, for "~" in a typed file name; nothing else of the host's
        // environment reaches the PC's.
        if (const char* home = std::getenv("HOME"); home && *home)
            program.dos().env_put((std::string("HOME=") + home).c_str());
        platform::RunSetup setup;
        if (!platform::set_up_run(program.machine(), *options, program.dos().files_root(), setup, error)) {
            std::fprintf(stderr, "morvex: %s\n", error.c_str());
            return 2;  // what the command line names cannot be had: as wrong as a wrong option
        }
        // The hex view shows what the UART of LINE's port takes from its line.
        platform::HexDump hex;
        platform::Uart16550* hex_uart =
            setup.port >= 1 && setup.port <= 4 ? program.machine().uart(setup.port) : nullptr;
        if (hex_uart) hex_uart->set_receive_tap([&hex](const uint8_t* bytes, size_t n) { hex.append(bytes, n); });
        // What scrolls off the console's top is kept for the history view and the capture.
        platform::History history(static_cast<size_t>(options->history_lines));
        platform::History* kept = options->history_lines > 0 ? &history : nullptr;
        program.machine().console().keep_scrolled_off(kept);
        // The xterm emulation is always there for Alt-M; it is on from the start with the option.
        platform::XtermEmulation xterm(platform::MIN_ROWS, platform::MIN_COLS);
        xterm.keep_scrolled_off(kept);
        ending = run_program(program.machine(), *signals, *options, *setup.wiring.notices, hex, kept, xterm,
                             setup.wiring.lines);
        program.machine().console().keep_scrolled_off(nullptr);
        if (hex_uart) hex_uart->set_receive_tap(nullptr);
        if (!options->capture_path.empty()) capture_failure = save_capture(options->capture_path, history,
                                                                           platform::LiveScreen(program.machine().console(), &xterm));
        if (setup.log) {
            setup.log->finish();
            log_failure = setup.log->failure();
        }
        // What the program wrote on standard output is the last thing the user sees.
        std::fputs(program.dos().stdout_text().c_str(), stdout);
        std::fflush(stdout);
        explain_absent_port(program.dos());
    }
    if (!ending.fatal.empty()) std::fprintf(stderr, "morvex: %s\n", ending.fatal.c_str());
    if (!log_failure.empty()) std::fprintf(stderr, "morvex: %s\n", log_failure.c_str());
    if (!capture_failure.empty()) std::fprintf(stderr, "morvex: %s\n", capture_failure.c_str());
    if (ending.signo) platform::HostSignals::die_by(ending.signo);
    return ending.status;
}
