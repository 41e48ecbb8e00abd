#pragma once
// The system services on GTK 3: the file dialogs and the primary monitor's work area. Only for
// programs that may load GTK; a plug-in module links none of it.
#include "app/services.h"

namespace tarven {

SystemServices gtkSystemServices();

} // namespace tarven
