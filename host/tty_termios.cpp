/*
 * Translates between a UART's speed, data bits, parity and stop bits and the kernel's termios2
 * flags, and puts a terminal in raw mode. The functions that change a device read its settings,
 * alter their own fields and write the whole struct back; the fields of raw mode and of the line
 * format do not overlap, so either can be set without undoing the other. Nothing is kept between
 * calls, and a failed ioctl leaves its errno for the caller.
 */
#include "host/tty_termios.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace platform {

namespace {

struct Rate {
    int32_t bps;
    unsigned code;
};

// The classic table: a device shows these as their B-constants to every program.
constexpr Rate RATES[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
};

constexpr unsigned DATA_BITS[4] = {CS5, CS6, CS7, CS8};

}  // namespace

unsigned tty_speed_code(int32_t bps) {
    for (const Rate& r : RATES)
        if (r.bps == bps) return r.code;
    // BOTHER makes the kernel take the rate from c_ospeed: 9600 gives B9600, but 14400 ends here.
    return BOTHER;
}

bool tty_speed_taken(int32_t asked, int32_t got) {
    int64_t off = int64_t{got} - asked;
    // Two per cent without a division: 923077 for 921600 is off by 1477, and 73850 is within
    // 921600. 64 bits keep the product from overflowing.
    return (off < 0 ? -off : off) * 50 <= asked;
}

unsigned tty_format_flags(const LineParams& params) {
    // The mask keeps the index inside the table: 8 gives 3, CS8.
    unsigned flags = DATA_BITS[(params.data_bits - 5) & 3];
    if (params.stop_bits == 2) flags |= CSTOPB;
    switch (params.parity) {
    case Parity::NONE: break;
    case Parity::EVEN: flags |= PARENB; break;
    case Parity::ODD: flags |= PARENB | PARODD; break;
    case Parity::MARK: flags |= PARENB | CMSPAR | PARODD; break;
    case Parity::SPACE: flags |= PARENB | CMSPAR; break;
    }
    return flags;
}

int tty_get_params(int fd, LineParams& params) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return -1;
    // The kernel reports the rate as a number here, so no table lookup is needed.
    params.speed = static_cast<int32_t>(t.c_ospeed);
    unsigned size = t.c_cflag & CSIZE;
    params.data_bits = size == CS5 ? 5 : size == CS6 ? 6 : size == CS7 ? 7 : 8;
    params.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    if (!(t.c_cflag & PARENB))
        params.parity = Parity::NONE;
    else if (t.c_cflag & CMSPAR)
        params.parity = (t.c_cflag & PARODD) ? Parity::MARK : Parity::SPACE;
    else
        params.parity = (t.c_cflag & PARODD) ? Parity::ODD : Parity::EVEN;
    return 0;
}

int tty_make_raw(int fd) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return -1;
    t.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON |
                                        IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    t.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    t.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | HUPCL);
    t.c_cflag |= CLOCAL | CREAD;
    // With VMIN 0 an empty read would return 0, as a hang-up does.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ::ioctl(fd, TCSETS2, &t);
}

int tty_set_params(int fd, const LineParams& params) {
    termios2 t{};
    if (::ioctl(fd, TCGETS2, &t) != 0) return -1;
    // Cleared first because the new flags are ORed in: CS5 is zero and would leave an old CS8
    // standing.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB);
    t.c_cflag |= tty_format_flags(params);
    if (params.speed > 0) {
        // One speed both ways: an input field of 0 means "as the output".
        t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
        t.c_cflag |= tty_speed_code(params.speed);
        t.c_ispeed = t.c_ospeed = static_cast<speed_t>(params.speed);
    }
    return ::ioctl(fd, TCSETS2, &t);
}

}  // namespace platform
