// Preloaded into the real program by own_stalls (LD_PRELOAD): libmicrohttpd's MHD_run, held up
// inside its own turn. When the file named by STALLED_SERVER_RUN_TRIGGER exists, it is taken and
// the call sleeps the seconds written in it before the real MHD_run; otherwise the real one runs
// at once.
//   cc -shared -fPIC -o stalled_server_run.so stalled_server_run.c -ldl
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <microhttpd.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

typedef enum MHD_Result (*Run)(struct MHD_Daemon*);

enum MHD_Result MHD_run(struct MHD_Daemon* daemon)
{
    // Only the bridge's thread calls it; a second lookup would find the same.
    static Run real;
    if (!real)
        real = (Run)dlsym(RTLD_NEXT, "MHD_run");
    const char* trigger = getenv("STALLED_SERVER_RUN_TRIGGER");
    FILE* file = trigger ? fopen(trigger, "r") : NULL;
    if (file) {
        double seconds = 0;
        if (fscanf(file, "%lf", &seconds) != 1)
            seconds = 0;
        fclose(file);
        // Taken before the sleep: the tool sees when the stall began.
        unlink(trigger);
        struct timespec left = { (time_t)seconds, (long)((seconds - (double)(time_t)seconds) * 1e9) };
        while (nanosleep(&left, &left) != 0 && errno == EINTR) { }
    }
    return real(daemon);
}
