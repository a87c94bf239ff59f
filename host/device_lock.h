// Devices are locked the way picocom and tio lock them: an exclusive flock on the open
// device, which another program asking for it is refused. The lock lasts while the
// descriptor is open.
#pragma once

#include <string>

namespace platform {

// Takes the lock on the open device fd without waiting. False with the reason in error,
// naming the program that holds it where the host tells.
bool lock_device(int fd, std::string& error);

}  // namespace platform
