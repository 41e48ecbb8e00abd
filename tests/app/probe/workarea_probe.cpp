// Prints workAreaHeight() of whatever screen DISPLAY names; a process of its own, because GTK opens
// its display once per process.
//   workarea_probe [unregistered]   (unregistered: as a plug-in, without the GTK services)
#include <cstdio>
#include <cstring>

#include "app/services_gtk.h"

int main(int argc, char** argv) {
    if (argc < 2 || std::strcmp(argv[1], "unregistered") != 0)
        tarven::registerSystemServices(tarven::gtkSystemServices());
    std::printf("%d\n", tarven::workAreaHeight());
    return 0;
}
