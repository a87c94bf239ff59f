// The machine Morvex runs on, for the program, its tests, fuzz targets and benchmarks: the
// PC, DOS over the host's files, and the schedule of the clock it runs on (HOST_SCHEDULE on
// the wall clock, VIRTUAL_SCHEDULE on the tests' clock) with the program's busy rule added.
#pragma once

#include "host/dos_files.h"
#include "pc/clock.h"
#include "pc/dos.h"
#include "pc/machine.h"
#include "pc/schedule.h"

namespace platform {

// The platform's schedule with the program's busy rule: bytes in the driver's ring are work.
Schedule program_schedule(const Schedule& platform_schedule);

class ProgramMachine {
public:
    ProgramMachine(Clock& clock, const Schedule& platform_schedule);
    ProgramMachine(const ProgramMachine&) = delete;
    ProgramMachine& operator=(const ProgramMachine&) = delete;

    Machine& machine() { return machine_; }
    Dos& dos() { return dos_; }

private:
    HostFiles files_;
    Dos dos_{files_};
    Machine machine_;
};

}  // namespace platform
