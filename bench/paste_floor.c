// The floor of the dictation benchmark: a bare GTK program that makes only the paste's own
// desktop calls, from a worker thread as the program does. Each paste, once xclip owns the
// clipboard as another program would: the text is put on the clipboard by the GTK main thread
// (the worker waits for it), the window in front is read (_NET_ACTIVE_WINDOW), 80 ms, the
// modifier releases through XTest, 15 ms, Ctrl+V. Prints the time of each paste, its 95 ms of
// waits included, in ms, one line each.
//   paste_floor PASTES
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static GMutex mutex;
static GCond written;
static int done;

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void pause_ms(long ms)
{
    struct timespec t = { ms / 1000, (ms % 1000) * 1000000L };
    while (nanosleep(&t, &t) != 0) { }
}

static gboolean write_clipboard(gpointer unused)
{
    (void)unused;
    gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), "dictated words", -1);
    g_mutex_lock(&mutex);
    done = 1;
    g_cond_signal(&written);
    g_mutex_unlock(&mutex);
    return G_SOURCE_REMOVE;
}

static void send_keys(Display* display, const KeySym* keys, const int* up, int count)
{
    for (int i = 0; i < count; ++i)
        XTestFakeKeyEvent(display, XKeysymToKeycode(display, keys[i]), up[i] ? False : True, CurrentTime);
    XFlush(display);
}

static gpointer paste_repeatedly(gpointer pastes)
{
    Display* display = XOpenDisplay(NULL);
    if (!display)
        exit(1);
    Atom active = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    static const KeySym releases[] = { XK_Alt_L, XK_Alt_R, XK_Shift_L, XK_Super_L, XK_Super_R, XK_Control_L };
    static const int all_up[] = { 1, 1, 1, 1, 1, 1 };
    static const KeySym control_v[] = { XK_Control_L, XK_v, XK_v, XK_Control_L };
    static const int v_up[] = { 0, 0, 1, 1 };
    for (int run = 0; run < GPOINTER_TO_INT(pastes); ++run) {
        // As before each dictation: another program owns the clipboard, and nothing is warm.
        if (system("printf 'what the user had copied' | xclip -selection clipboard") != 0)
            exit(1);
        pause_ms(1500);
        double start = now_ms();

        done = 0;
        g_idle_add(write_clipboard, NULL);
        g_mutex_lock(&mutex);
        while (!done)
            g_cond_wait(&written, &mutex);
        g_mutex_unlock(&mutex);

        Atom type;
        int format;
        unsigned long items, after;
        unsigned char* data = NULL;
        XGetWindowProperty(display, DefaultRootWindow(display), active, 0, 1, False, XA_WINDOW, &type,
            &format, &items, &after, &data);
        if (data)
            XFree(data);

        pause_ms(80);
        send_keys(display, releases, all_up, 6);
        pause_ms(15);
        send_keys(display, control_v, v_up, 4);
        printf("%.2f\n", now_ms() - start);
        fflush(stdout);
    }
    XCloseDisplay(display);
    exit(0);
}

int main(int argc, char** argv)
{
    XInitThreads();
    gtk_init(&argc, &argv);
    int pastes = argc > 1 ? atoi(argv[1]) : 15;
    g_thread_new("paste", paste_repeatedly, GINT_TO_POINTER(pastes));
    gtk_main();
    return 0;
}
