// Dialing and hang-up.
#include "app/commands.h"

void dial_number() {}
void hang_up() {}
