// The download menu.
#include "app/commands.h"

void download_menu() {}
