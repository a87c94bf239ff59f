// The configuration menu.
#include "app/commands.h"

void config_menu() {}
