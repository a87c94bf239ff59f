// What is plugged into the emulated PC's COM ports, read from MORVEX_COM1 to MORVEX_COM4
// the way an emulator reads its configuration:
//   /dev/ttyUSB0   a real serial device (any absolute path)
//   pty:PATH       a new pseudo-terminal whose slave is linked at PATH
//   tcp:HOST:PORT  a raw TCP connection
//   modem          the built-in virtual modem, which dials TCP and telnet hosts; its
//                  phonebook is MORVEX_PHONEBOOK, and with MORVEX_MODEM_LISTEN=[ADDR:]PORT it
//                  answers incoming calls
//   none           nothing: the port is absent
//   direct:LINE    any of the first three as a direct connection: a console, no modem
// With MORVEX_COM2 unset, COM2 (the port of a new settings file) is the virtual modem.
// A wiring that cannot be made is one line on standard error, and the port stays absent.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/notice_board.h"
#include "pc/line.h"
#include "pc/machine.h"

namespace platform {

struct WiringSpec {
    enum class Kind { DEVICE, PTY, TCP, MODEM, NONE } kind;
    std::string path;  // DEVICE and PTY
    std::string host;  // TCP
    std::string port;  // TCP, a number from 1 to 65535
    bool direct = false;  // a direct connection (DEVICE, PTY and TCP)
    bool operator==(const WiringSpec&) const = default;
};

// Reads one variable's value; none with the reason in error.
std::optional<WiringSpec> parse_wiring(std::string_view value, std::string& error);

struct Wiring {
    std::vector<std::unique_ptr<SerialLine>> lines;  // a pty's link goes with its line
    uint8_t direct_ports = 0;  // bit n-1 set: COMn's line is a direct connection
    uint8_t modem_ports = 0;   // bit n-1 set: COMn is the virtual modem
    // Where lines say what became of their far ends; the screen shows it.
    std::unique_ptr<NoticeBoard> notices = std::make_unique<NoticeBoard>();
};

// Opens what the plan names; null with the reason in error.
std::unique_ptr<SerialLine> open_line(const WiringSpec& plan, std::string& error);

Wiring wire_from_environment(Machine& machine);

// The command line's say in the wiring: LINE in place of one port's variable, and what the
// host does to a line before it is wired (a speed, a tap).
struct LineOverride {
    int port = 0;  // where LINE goes
    std::optional<WiringSpec> line;
    std::string text;  // LINE as typed
    std::function<std::unique_ptr<SerialLine>(int port, std::unique_ptr<SerialLine>)> prepare;
    // The base rate of the UART at that port (its clock / 16); 0 for a PC's own.
    uint32_t base_rate = 0;
};

// Wires the ports from the variables, with the override's LINE in place of its port's. A
// LINE that cannot be opened is an error: false, the reason in error. A variable's wiring
// that cannot be made is reported and leaves its port absent, as ever.
bool wire_ports(Machine& machine, const LineOverride& override, Wiring& wiring, std::string& error);

}  // namespace platform
