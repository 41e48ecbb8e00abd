// Prints workAreaHeight() of whatever screen DISPLAY names; a process of its own, because GTK opens
// its display once per process.
#include <cstdio>

#include "app/services.h"

int main() {
    std::printf("%d\n", tarven::workAreaHeight());
    return 0;
}
