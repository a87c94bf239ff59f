// The program whose sending a benchmark measures, started on the device of a line: Morvex in
// tmux with an upload keyed in (it then waits for the receiver), or an lrzsz sender. What
// keeps it running, and its process id for /proc.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace bench {

struct Sender {
    std::shared_ptr<void> hold;
    pid_t pid = -1;  // -1 when it did not start
};

// options go on Morvex's command line ("-b 921600").
Sender morvex_upload(const std::string& device, const std::string& dir, char protocol, const std::string& name,
                     const std::string& options = "");
Sender lrzsz_sender(const std::vector<std::string>& argv, const std::string& device, const std::string& dir);

}  // namespace bench
