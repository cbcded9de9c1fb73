// Watches the X window argv[1] (an id) for argv[2] seconds and prints what was repainted in it:
// the rectangles the X server reports through the DAMAGE extension, as a count, the area in
// pixels per second and the largest one, on one line "RECTANGLES AREA_PER_SECOND WIDTHxHEIGHT".
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <time.h>

static double now(void)
{
    struct timespec clock;
    clock_gettime(CLOCK_MONOTONIC, &clock);
    return (double)clock.tv_sec + (double)clock.tv_nsec / 1e9;
}

int main(int argc, char** argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: window_damage WINDOW SECONDS\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "window_damage: no X display\n");
        return 1;
    }
    Window window = (Window)strtoul(argv[1], NULL, 0);
    double seconds = atof(argv[2]);
    int event_base, error_base;
    if (!XDamageQueryExtension(display, &event_base, &error_base)) {
        fprintf(stderr, "window_damage: the X server has no DAMAGE extension\n");
        return 1;
    }
    XDamageCreate(display, window, XDamageReportRawRectangles);
    XSync(display, False);
    // Creating the watch reports the whole window once: not a repaint.
    double start = now();
    while (now() - start < 0.2) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
        }
        struct timeval pause = { 0, 20000 };
        select(0, NULL, NULL, NULL, &pause);
    }

    long rectangles = 0;
    long long area = 0, largest = 0;
    int largest_width = 0, largest_height = 0;
    start = now();
    for (;;) {
        double left = seconds - (now() - start);
        if (left <= 0)
            break;
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != event_base + XDamageNotify)
                continue;
            const XDamageNotifyEvent* damage = (const XDamageNotifyEvent*)&event;
            long long size = (long long)damage->area.width * damage->area.height;
            ++rectangles;
            area += size;
            if (size > largest) {
                largest = size;
                largest_width = damage->area.width;
                largest_height = damage->area.height;
            }
        }
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(display), &readable);
        struct timeval wait = { 0, left < 0.05 ? (long)(left * 1e6) : 50000 };
        select(ConnectionNumber(display) + 1, &readable, NULL, NULL, &wait);
    }
    printf("%ld %.0f %dx%d\n", rectangles, (double)area / seconds, largest_width, largest_height);
    XCloseDisplay(display);
    return 0;
}
