/*
 * Turns wiring descriptions into open serial lines and attaches them to the machine's COM ports 1
 * to 4. For each port, wire_ports takes the command line's plan or has parse_wiring read the
 * environment variable; open_line then builds the line, and the Wiring keeps ownership of it.
 * Failure travels as an empty optional or a null pointer, with the reason in an error string. A
 * variable that fails costs just its own port, while a failed command line choice ends the loop.
 */
#include "main/wiring.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/pty_line.h"
#include "host/tcp_line.h"
#include "host/tty_line.h"
#include "modem/virtual_modem.h"

namespace platform {

namespace {

constexpr std::string_view PTY_PREFIX = "pty:", TCP_PREFIX = "tcp:", DIRECT_PREFIX = "direct:";

// Five digits at most keep the value within 99999, so neither the sum here nor a later std::stoi
// can overflow. Leading zeros pass: "00080" counts as 80.
bool valid_port(std::string_view port) {
    if (port.empty() || port.size() > 5) return false;
    unsigned value = 0;
    for (char c : port) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

std::optional<WiringSpec> parse_wiring(std::string_view value, std::string& error) {
    if (value.starts_with(DIRECT_PREFIX)) {
        // The remainder goes through this same function, so a bad inner value keeps its own error
        // text. "direct:direct:/dev/x" is refused below because the inner plan already has direct
        // set.
        std::optional<WiringSpec> plan = parse_wiring(value.substr(DIRECT_PREFIX.size()), error);
        if (!plan) return std::nullopt;
        if (plan->direct || plan->kind == WiringSpec::Kind::MODEM || plan->kind == WiringSpec::Kind::NONE) {
            error = "direct: goes before a device path, pty:PATH or tcp:HOST:PORT";
            return std::nullopt;
        }
        plan->direct = true;
        return plan;
    }
    if (value.starts_with(PTY_PREFIX)) {
        std::string_view path = value.substr(PTY_PREFIX.size());
        if (!path.empty()) return WiringSpec{WiringSpec::Kind::PTY, std::string(path), {}, {}};
        error = "pty: needs a path for the link";
    } else if (value.starts_with(TCP_PREFIX)) {
        std::string_view rest = value.substr(TCP_PREFIX.size());
        // The last colon separates the port, so an IPv6 host keeps its own colons: "[::1]:2323"
        // gives "[::1]" and "2323", and the brackets come off below. Without a colon the port is
        // empty, which valid_port refuses.
        size_t colon = rest.rfind(':');
        std::string_view host = colon == std::string_view::npos ? rest : rest.substr(0, colon);
        std::string_view port = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        if (!host.empty() && valid_port(port))
            return WiringSpec{WiringSpec::Kind::TCP, {}, std::string(host), std::string(port)};
        error = "tcp: needs HOST:PORT with a port from 1 to 65535";
    } else if (value.starts_with('/')) {
        return WiringSpec{WiringSpec::Kind::DEVICE, std::string(value), {}, {}};
    } else if (value == "modem") {
        return WiringSpec{WiringSpec::Kind::MODEM, {}, {}, {}};
    } else if (value == "none") {
        return WiringSpec{WiringSpec::Kind::NONE, {}, {}, {}};
    } else {
        error = "unknown wiring (a device path, pty:PATH, tcp:HOST:PORT, modem or none)";
    }
    return std::nullopt;
}

// The modem's answering socket from MORVEX_MODEM_LISTEN ("PORT" or "ADDR:PORT"; the address
// defaults to the loopback, so that a caller from elsewhere is a choice the user makes).
std::unique_ptr<SerialLine> open_modem(std::string& error) {
    const char* book = std::getenv("MORVEX_PHONEBOOK");
    const char* listen = std::getenv("MORVEX_MODEM_LISTEN");
    // Stays -1 when the variable is unset or empty, and goes to make_virtual_modem like that.
    int listen_fd = -1;
    if (listen && *listen) {
        std::string_view text(listen);
        size_t colon = text.rfind(':');
        std::string address = colon == std::string_view::npos ? "127.0.0.1" : std::string(text.substr(0, colon));
        std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
        if (!valid_port(port)) {
            error = "MORVEX_MODEM_LISTEN needs [ADDR:]PORT with a port from 1 to 65535";
            return nullptr;
        }
        // valid_port has passed, so std::stoi cannot throw and the cast to 16 bits loses nothing.
        listen_fd = listen_tcp(address, static_cast<uint16_t>(std::stoi(std::string(port))));
        if (listen_fd < 0) {
            error = "cannot listen on " + std::string(text) + ": " + std::strerror(errno);
            return nullptr;
        }
    }
    return make_virtual_modem(book ? book : "", listen_fd);
}

std::unique_ptr<SerialLine> open_line(const WiringSpec& plan, std::string& error) {
    switch (plan.kind) {
    case WiringSpec::Kind::MODEM: return open_modem(error);
    case WiringSpec::Kind::NONE: return nullptr;
    case WiringSpec::Kind::DEVICE: return TtyLine::open(plan.path, error);
    case WiringSpec::Kind::TCP: return TcpLine::open(plan.host, plan.port, error);
    case WiringSpec::Kind::PTY: return PtyLine::open(plan.path, error);
    }
    return nullptr;
}

Wiring wire_from_environment(Machine& machine) {
    Wiring wiring;
    std::string unused;
    // An empty override holds no line, so no port counts as coming from the command line and
    // wire_ports cannot return false. Failures go to standard error and the string stays empty.
    wire_ports(machine, LineOverride{}, wiring, unused);
    return wiring;
}

bool wire_ports(Machine& machine, const LineOverride& override, Wiring& wiring, std::string& error) {
    for (int port = 1; port <= 4; ++port) {
        std::string name = "MORVEX_COM" + std::to_string(port);
        const char* value = std::getenv(name.c_str());
        bool from_command_line = override.line && port == override.port;
        std::string why;
        std::optional<WiringSpec> plan;
        if (from_command_line) {
            plan = override.line;
        } else {
            if (!value || !*value) {
                // An empty variable counts as unset. COM2 then gets the text "modem", which is
                // parsed like a typed value and also appears in the failure message.
                if (port != 2) continue;
                value = "modem";
            }
            plan = parse_wiring(value, why);
        }
        // Has to come before open_line, which returns null for NONE: a port left empty on purpose
        // would otherwise be handled as a failure.
        if (plan && plan->kind == WiringSpec::Kind::NONE) continue;
        std::unique_ptr<SerialLine> line = plan ? open_line(*plan, why) : nullptr;
        if (!line) {
            if (from_command_line) {
                // Ports wired earlier in the loop stay wired and remain in wiring when this
                // returns.
                error = override.text + ": " + why;
                return false;
            }
            std::fprintf(stderr, "morvex: COM%d (%s=%s): %s\n", port, name.c_str(), value, why.c_str());
            continue;
        }
        // COM3 gives 1 << 2, so its bit has the value 4.
        auto bit = static_cast<uint8_t>(1u << (port - 1));
        if (plan->direct) wiring.direct_ports |= bit;
        if (plan->kind == WiringSpec::Kind::MODEM) wiring.modem_ports |= bit;
        // Before any tap goes in front of it: the line itself says what became of its far end.
        if (auto* host_line = dynamic_cast<FdLine*>(line.get()))
            host_line->announce_to(*wiring.notices, "COM" + std::to_string(port));
        if (override.prepare) line = override.prepare(port, std::move(line));
        // The override's rate depends on the port number alone, so it applies even when that
        // port's line comes from its variable. The default port 0 matches none of the four.
        uint32_t base_rate = port == override.port && override.base_rate ? override.base_rate : uart::CLOCK_DIVIDEND;
        // The machine gets a reference, so the line must not be destroyed while it is in use.
        // Moving the unique_ptr into wiring.lines leaves the object itself in place.
        machine.wire_com(port, *line, base_rate);
        wiring.lines.push_back(std::move(line));
    }
    return true;
}

}  // namespace platform
