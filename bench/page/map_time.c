// Waits until a top-level window titled argv[1] is viewable on the X display and prints the
// wall clock at that moment in nanoseconds (CLOCK_REALTIME), so a script can subtract the
// moment it started a program. Polls every 2 ms; gives up after argv[2] seconds (default 60).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int ignore_errors(Display* display, XErrorEvent* error)
{
    (void)display;
    (void)error;
    return 0; // windows come and go while the tree is read
}

static int viewable_with_title(Display* display, Window window, const char* title, int depth)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
        return 0;
    char* name = NULL;
    if (XFetchName(display, window, &name) && name) {
        int same = strcmp(name, title) == 0;
        XFree(name);
        if (same)
            return 1;
    }
    if (depth == 0)
        return 0;
    // The window manager's frame holds the program's window one level down.
    Window root, parent, *children = NULL;
    unsigned int count = 0;
    int found = 0;
    if (XQueryTree(display, window, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !found; i++)
            found = viewable_with_title(display, children[i], title, depth - 1);
        if (children)
            XFree(children);
    }
    return found;
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: map_time TITLE [SECONDS]\n");
        return 2;
    }
    double limit = argc > 2 ? atof(argv[2]) : 60.0;
    Display* display = XOpenDisplay(NULL);
    if (!display)
        return 2;
    XSetErrorHandler(ignore_errors);
    Window root = DefaultRootWindow(display);
    struct timespec start, now, pause = { 0, 2000000 };
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        Window r, p, *children = NULL;
        unsigned int count = 0;
        int found = 0;
        if (XQueryTree(display, root, &r, &p, &children, &count)) {
            for (unsigned int i = 0; i < count && !found; i++)
                found = viewable_with_title(display, children[i], argv[1], 2);
            if (children)
                XFree(children);
        }
        clock_gettime(CLOCK_REALTIME, &now);
        if (found) {
            printf("%lld\n", (long long)now.tv_sec * 1000000000LL + now.tv_nsec);
            return 0;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 > limit)
            return 1;
        nanosleep(&pause, NULL);
    }
}
