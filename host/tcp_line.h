// A raw TCP connection behind the UART, the way a serial-to-network box wires one: DCD is
// on while the connection stands (CTS and DSR always), and dropping DTR hangs up, which
// here closes the connection for good. A far end that closes it is a lost carrier too, and
// the line says so on the notice board, since nothing on the design's screen would.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "host/fd_line.h"

namespace platform {

class TcpLine : public FdLine {
public:
    static constexpr int CONNECT_TIMEOUT_MS = 10'000;

    // Connects to host and port; null with the reason in error.
    static std::unique_ptr<TcpLine> open(const std::string& host, const std::string& port, std::string& error);

    size_t receive_some(uint8_t* out, size_t room, uint64_t now_us) override;
    size_t send_some(const uint8_t* data, size_t count, uint64_t now_us) override;
    void set_control(bool dtr, bool rts, uint64_t now_us) override;
    ModemStatus status(uint64_t now_us) override;
    int wait_fd(short& events) override;

protected:
    void far_end_lost() override;

private:
    TcpLine(int fd, std::string where) : FdLine(fd), where_(std::move(where)) {}
    void hang_up();

    std::string where_;  // tcp:HOST:PORT
    bool connected_ = true;
    bool dtr_ = false;
};

}  // namespace platform
