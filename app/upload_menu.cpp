// The upload menu.
#include "app/commands.h"

void upload_menu() {}
