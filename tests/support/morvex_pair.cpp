/*
 * Runs a file transfer between two forked processes and judges what arrived. run_pair writes the
 * file, starts a sender and a receiver joined by a socket pair, and gets one fixed-size Report
 * from each through a pipe. In each child, run_side builds a machine and calls run_transfer, whose
 * progress callback, count_events, writes through g_side and g_last_event_us. Those globals are
 * separate in each process after the fork, so the sides do not disturb each other.
 */
#include "tests/support/morvex_pair.h"

#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>

#include "main/program_machine.h"
#include "pc/machine.h"
#include "serial/com.h"
#include "tests/support/lockstep_link.h"
#include "tests/support/scratch_dir.h"
#include "xfer/xfer.h"

namespace testing_support {

namespace {

// Null until count_events_into sets it; count_events writes through it unchecked, so the target
// must be set first and outlive the events.
SideOutcome* g_side = nullptr;
uint64_t g_last_event_us = 0;

std::string read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What a side's process tells the parent at its end.
struct Report {
    // The report crosses the pipe as raw bytes, so its members must hold their data inline: a
    // std::string or a pointer would mean nothing to the parent.
    SideOutcome side;
    NoiseCount to_uart, from_uart;
};

struct Side {
    bool sending;
    std::string dir;
    int link_fd;
    int report_fd;
};

// One side, in its own process: its machine, its end of the link, its transfer.
[[noreturn]] void run_side(const PairTransfer& t, const Side& side) {
    Report report;
    {
        // This scope ends before the report is written, so the machine and its lines are torn down
        // first. The process then leaves through _exit, which skips the destructors of objects
        // copied by the fork, such as the parent's scratch directories.
        LockstepLink link(side.link_fd);
        platform::ProgramMachine program(link, platform::VIRTUAL_SCHEDULE);
        platform::Machine& machine = program.machine();
        std::unique_ptr<NoisyLine> noisy;
        if (side.sending) {
            machine.wire_com(2, link);
        } else {
            // One noisy line on this side strikes both directions; a second at the sender would
            // hit each byte twice.
            noisy = std::make_unique<NoisyLine>(link, t.noise, t.seed);
            machine.wire_com(2, *noisy);
        }
        program.dos().set_files_root(side.dir);
        link.stop_at(t.limit_us);
        report.side = run_transfer(side.sending, t.protocol, link);
        link.leave();
        if (noisy) {
            report.to_uart = noisy->to_uart();
            report.from_uart = noisy->from_uart();
        }
    }
    ::_exit(::write(side.report_fd, &report, sizeof report) == static_cast<ssize_t>(sizeof report) ? 0 : 1);
}

// The child closes its copies of the other side's descriptors. If it kept the other report pipe's
// write end, the parent would see no end of file there while this child lived, even if the other
// side had died.
pid_t start_side(const PairTransfer& t, const Side& side, int other_link_fd, int other_report_fd) {
    pid_t pid = ::fork();
    if (pid < 0) std::abort();
    if (pid == 0) {
        ::close(other_link_fd);
        ::close(other_report_fd);
        run_side(t, side);
    }
    return pid;
}

}  // namespace

ReasonLine reason_line(const char* text) {
    ReasonLine line = {};
    // The bound leaves the last of the 61 places at zero, so the text stays terminated after at
    // most 60 characters.
    for (size_t i = 0; text[i] != '\0' && i + 1 < line.size(); ++i)
        line[i] = text[i] >= ' ' && text[i] <= '~' ? text[i] : '?';
    return line;
}

void count_events_into(SideOutcome& side) { g_side = &side; }

SideOutcome run_transfer(bool sending, int16_t protocol, const platform::Clock& clock) {
    SideOutcome out;
    count_events_into(out);
    com_open(2, 4096);
    com_set_port(115200, 8, 0, 1);
    com_set_cts_flow(1);  // the switches start-up turns on
    com_set_xon_flow(1);
    com_set_rts_flow(1);
    com_set_xoff_flow(1);
    const char* const files[] = {SENT_NAME, nullptr};
    // Starting both times together makes quiet_us cover the whole run when no event ever comes.
    uint64_t start = g_last_event_us = clock.now_us();
    try {
        // XMODEM carries no file name, so the receiver is given one; a batch protocol brings its
        // own and gets the directory.
        out.result = sending ? xfer_send(protocol, count_events, files)
                             : xfer_receive(protocol, count_events, protocol <= XMODEM_1K ? XMODEM_NAME : ".");
        if (!sending && xfer_failure) out.reason = reason_line(xfer_failure);
        out.port_restored =
            com_get_data_bits() == 8 && com_get_parity() == 0 && com_get_stop_bits() == 1 && com_get_xon_flow() == 1;
    } catch (const platform::MachineHalt&) {
        // result stays -1 and port_restored false here, as the halt skipped both assignments; the
        // times below are still taken.
        out.stopped = true;
    }
    out.took_us = clock.now_us() - start;
    out.quiet_us = clock.now_us() - g_last_event_us;
    com_close();
    return out;
}

std::string received_file(const std::string& dir, int16_t protocol) {
    return read_whole(dir + "/" + (protocol <= XMODEM_1K ? XMODEM_NAME : SENT_NAME));
}

int16_t count_events(int16_t event, int64_t, const char* text) {
    // Returning before the time is noted keeps a side that merely waits from looking active in
    // quiet_us.
    if (event == XS_WAITING) return 1;  // a wait's ask for the keyboard is no event
    g_last_event_us = platform::Machine::current().now_us();
    if (event == XS_ERROR) {
        ++g_side->errors;
        std::snprintf(g_side->last_error, sizeof g_side->last_error, "%s", text);
    }
    // Only the last word says why a transfer ended: one followed by progress did not end it.
    g_side->reason = event == XS_ERROR || event == XS_NOTE ? reason_line(text) : ReasonLine{};
    if (event == XS_MESSAGE && std::strcmp(text, "Transfer Successfully Completed") == 0) ++g_side->completed;
    return 1;
}

PairOutcome run_pair(const PairTransfer& t) {
    const ScratchDir sender_scratch("pair"), receiver_scratch("pair");
    const std::string &sender_dir = sender_scratch.path(), &receiver_dir = receiver_scratch.path();
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // sender is forked.
    std::ofstream(sender_dir + "/" + SENT_NAME, std::ios::binary) << t.bytes;
    int link[2], sender_report[2], receiver_report[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0 || ::pipe(sender_report) != 0 ||
        ::pipe(receiver_report) != 0)
        std::abort();
    std::fflush(nullptr);  // nothing buffered is written twice by the children
    pid_t sender = start_side(t, Side{true, sender_dir, link[0], sender_report[1]}, link[1], receiver_report[1]);
    pid_t receiver = start_side(t, Side{false, receiver_dir, link[1], receiver_report[1]}, link[0], sender_report[1]);
    // With the parent's write ends closed, a child that dies without reporting gives collect an
    // end of file instead of an endless wait.
    for (int fd : {link[0], link[1], sender_report[1], receiver_report[1]}) ::close(fd);

    auto collect = [](int fd) {
        Report r;
        if (::read(fd, &r, sizeof r) != static_cast<ssize_t>(sizeof r)) r = Report{};  // it died before it could say
        ::close(fd);
        return r;
    };
    PairOutcome out;
    out.sender = collect(sender_report[0]).side;
    Report receiving = collect(receiver_report[0]);
    out.receiver = receiving.side;
    out.to_receiver = receiving.to_uart;
    out.from_receiver = receiving.from_uart;
    ::waitpid(sender, nullptr, 0);
    ::waitpid(receiver, nullptr, 0);
    // Both children have been waited for, so the file is final; it must be read before the scratch
    // directories go at return.
    out.received = received_file(receiver_dir, t.protocol);
    return out;
}

bool delivered_whole(const std::string& sent, const std::string& got, int16_t protocol) {
    if (protocol >= YMODEM) return got == sent;
    // XMODEM sends whole blocks and no length, so 300 bytes may arrive as 384, the last 84 of them
    // SUB. The checks want the sent bytes as a prefix, a multiple of 128, less than a block of
    // padding, and nothing but SUB in it.
    if (got.size() < sent.size() || got.compare(0, sent.size(), sent) != 0) return false;
    if (got.size() % 128 != 0 || got.size() - sent.size() >= XFER_BLOCK_SIZE) return false;
    return got.find_first_not_of(static_cast<char>(SUB), sent.size()) == std::string::npos;
}

}  // namespace testing_support
