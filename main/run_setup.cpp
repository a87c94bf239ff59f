/*
 * Applies parsed options to a machine in a fixed order: the log file is opened, the ports are
 * wired, and last the global host_options record is filled for the program. The settings file
 * decides which port LINE and the speed act on. While wire_ports runs, it hands lines to the
 * prepare callback, which sets the speed and wraps the chosen line in the session log. Failures
 * return before host_options is touched.
 */
#include "main/run_setup.h"

#include <unistd.h>

#include <cstdio>

#include "app/config.h"
#include "host/tty_line.h"
#include "main/uart_clock.h"

namespace platform {

int settings_port(const std::string& dir) {
    std::FILE* file = std::fopen((dir + "/" + CONFIG_FILE_NAME).c_str(), "rb");
    if (!file) return 2;
    // A short file fills the record from its start, as the program reads it; an empty or
    // unreadable one leaves it all zero.
    uint8_t bytes[CONFIG_FILE_SIZE] = {};
    size_t got = std::fread(bytes, 1, sizeof bytes, file);
    std::fclose(file);
    if (got == 0) return 0;
    config_rec record{};
    config_decode(bytes, record);
    return record.port;
}

namespace {

host_options_rec::pace_rec pace_of(const Options& options) {
    host_options_rec::pace_rec pace{};
    pace.set = options.pace;
    pace.char_ms = options.pace_char_ms;
    pace.line_ms = options.pace_line_ms;
    pace.wait_echo = options.pace_wait_echo;
    // snprintf cuts the text to the record's array and always terminates it.
    std::snprintf(pace.wait_text, sizeof pace.wait_text, "%s", options.pace_wait_text.c_str());
    pace.timeout_ms = options.pace_timeout_ms;
    return pace;
}

}  // namespace

// Closes the log file only if no SessionLog took it over, for instance when wiring failed first.
RunSetup::~RunSetup() {
    if (log_fd >= 0) ::close(log_fd);
}

bool set_up_run(Machine& machine, const Options& options, const std::string& dir, RunSetup& setup,
                std::string& error) {
    if (!options.log_path.empty() && (setup.log_fd = SessionLog::open_file(options.log_path, error)) < 0)
        return false;
    LineOverride override;
    override.port = setup.port = settings_port(dir);
    override.line = options.line;
    override.text = options.line_text;
    std::string refused;
    // The callback captures locals by reference, so it must not be called after this function
    // returns.
    override.prepare = [&](int port, std::unique_ptr<SerialLine> line) {
        if (port != override.port) return line;
        if (options.speed) {
            // The device starts at this run's speed, so that a line already up is at it too.
            if (std::optional<LineParams> params = line->wired_params()) {
                params->speed = options.speed;
                line->set_params(*params, 0);
            }
            // The callback can only return a line, so a refused speed is kept in refused and
            // reported once wire_ports is back.
            if (auto* tty = dynamic_cast<TtyLine*>(line.get())) refused = tty->refusal();
        }
        if (setup.log_fd < 0) return line;
        auto log = std::make_unique<SessionLog>(std::move(line), setup.log_fd, options.log_path, options.log_style);
        // The descriptor now belongs to the log; -1 keeps the destructor from closing it too.
        // setup.log merely points at the object, which the returned line owns.
        setup.log_fd = -1;
        setup.log = log.get();
        return std::unique_ptr<SerialLine>(std::move(log));
    };
    // A speed the PC's clock cannot name gets a board whose clock can.
    if (options.speed) override.base_rate = uart_base_for(options.speed);
    if (!wire_ports(machine, override, setup.wiring, error)) return false;
    if (!refused.empty()) {
        error = refused;
        return false;
    }
    uint8_t direct = setup.wiring.direct_ports;
    if (options.direct && override.port >= 1 && override.port <= 4) {
        // Bit 0 stands for COM1, so COM2 gives 1 << 1 = 2.
        auto bit = static_cast<uint8_t>(1u << (override.port - 1));
        if (setup.wiring.modem_ports & bit) {
            error = "--direct: COM" + std::to_string(override.port) + " is the virtual modem";
            return false;
        }
        direct |= bit;
    }
    // Starting from a fresh record clears an earlier run's values and puts pulse_count at 0 for
    // the loop below.
    host_options = host_options_rec{};
    host_options.speed = options.speed;
    host_options.direct_ports = direct;
    static_assert(MAX_PULSES <= MAX_START_PULSES, "the parser keeps within the program's record");
    for (const LinePulse& pulse : options.pulses) {
        host_options.pulses[host_options.pulse_count++] =
            start_pulse{pulse.pin == LinePulse::Pin::RTS ? PULSE_RTS : PULSE_DTR, static_cast<int16_t>(pulse.ms)};
    }
    host_options.cr_feeds_line = options.cr_feeds_line;
    host_options.enter = options.enter;
    host_options.local_echo = options.echo ? 1 : 0;
    host_options.no_zmodem_autostart = options.no_zmodem_autostart ? 1 : 0;
    host_options.zmodem_escape_all = options.zmodem_escape_all ? 1 : 0;
    host_options.pace = pace_of(options);
    return true;
}

}  // namespace platform
