/*
 * Sets the recheck interval from HOST_SCHEDULE, until follow takes another schedule's.
 */
#include "host/recheck.h"

#include "pc/schedule.h"

namespace platform {

Recheck::Recheck() : every_us_(HOST_SCHEDULE.recheck_us) {}

void Recheck::follow(const Schedule& schedule) { every_us_ = schedule.recheck_us; }

}  // namespace platform
