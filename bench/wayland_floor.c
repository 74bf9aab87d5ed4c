/* The floor under the overlay's showing for a native Wayland client: what the compositor takes
 * to put a full-screen picture from a minimal client on its output, timed from the end of a
 * wait as capture_bench times the overlay. The picture lies ready in shared memory.
 *
 *   wayland_floor map      the full-screen toplevel made after the wait: its configure, the
 *                          picture attached and committed
 *   wayland_floor mapped   the toplevel shown before the clock starts: only a new picture's
 *                          commit is timed
 *
 * Prints "taken T drawn D by HOW" in milliseconds: the compositor's round trip after the commit
 * (as the X server's after the overlay's picture), and the compositor's presentation feedback
 * for that picture (HOW "presented"), or where it gives none its frame callback. */
#define _GNU_SOURCE
#include "presentation-time-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <wayland-client.h>

/* Connects to the compositor, shows a full-screen picture and prints how long that took. Registry
   events fill the globals below, the output's mode sizes the two pictures, and main then walks the
   xdg-shell handshake: role, empty commit, configure, acknowledgement, picture. Listener callbacks
   run only while main dispatches, in a round trip or in dispatch_until, and hand their results
   back through these statics. All of it runs on one thread, so the flags need no locking. */
static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct xdg_wm_base* wm_base;
static struct wl_output* output;
static struct wp_presentation* presentation;
static int presented; /* 1 presented, -1 discarded, 0 not yet */
/* Both are read from this client's clock when the event is dispatched, so they include the event's
   delivery. */
static double frame_at, presented_at;
/* The output's current mode in pixels; both stay 0 until output_mode has run, which main takes as
   "no output". */
static int32_t width, height;
/* Flags that dispatch_until waits on. commit_picture clears frame_done for each picture, while
   configured stays set after the first configure. */
static int configured, frame_done;
static uint32_t configure_serial;

/* The monotonic clock does not jump when the system time is set, so differences hold. 5 s and
   250000000 ns give 5250.0. */
static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

/* Empty, but it must exist: libwayland aborts when an event arrives whose listener entry is NULL.
   The same holds for the other empty handlers here. */
static void output_geometry(void* d, struct wl_output* o, int32_t x, int32_t y, int32_t pw,
                            int32_t ph, int32_t sub, const char* make, const char* model,
                            int32_t transform)
{
    (void)d, (void)o, (void)x, (void)y, (void)pw, (void)ph, (void)sub, (void)make, (void)model,
        (void)transform;
}
static void output_mode(void* d, struct wl_output* o, uint32_t flags, int32_t w, int32_t h,
                        int32_t refresh)
{
    (void)d, (void)o, (void)refresh;
    /* An output may announce several modes; only the one flagged current sets the size. */
    if (flags & WL_OUTPUT_MODE_CURRENT)
        width = w, height = h;
}
static void output_done(void* d, struct wl_output* o)
{
    (void)d, (void)o;
}
static void output_scale(void* d, struct wl_output* o, int32_t s)
{
    (void)d, (void)o, (void)s;
}
static const struct wl_output_listener output_listener = {
    .geometry = output_geometry, .mode = output_mode, .done = output_done, .scale = output_scale};

/* Pings are answered only while events are dispatched; a client that stays silent may be treated
   as hung. */
static void ping(void* d, struct xdg_wm_base* b, uint32_t serial)
{
    (void)d;
    xdg_wm_base_pong(b, serial);
}
static const struct xdg_wm_base_listener wm_base_listener = {ping};

/* Runs once for each global the compositor announces and binds those the benchmark uses. The last
   argument of each bind is the interface version, which also limits the events that can arrive: a
   higher one would need more entries in the matching listener. */
static void global(void* d, struct wl_registry* r, uint32_t name, const char* interface,
                   uint32_t version)
{
    (void)d, (void)version;
    if (strcmp(interface, wl_compositor_interface.name) == 0)
        compositor = wl_registry_bind(r, name, &wl_compositor_interface, 4);
    else if (strcmp(interface, wl_shm_interface.name) == 0)
        shm = wl_registry_bind(r, name, &wl_shm_interface, 1);
    else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        wm_base = wl_registry_bind(r, name, &xdg_wm_base_interface, 1);
        xdg_wm_base_add_listener(wm_base, &wm_base_listener, NULL);
    } else if (strcmp(interface, wp_presentation_interface.name) == 0) {
        presentation = wl_registry_bind(r, name, &wp_presentation_interface, 1);
    } else if (strcmp(interface, wl_output_interface.name) == 0 && !output) {
        /* The first output announced wins, since later ones fail the !output test. Version 2 is
           what brings the done and scale events. */
        output = wl_registry_bind(r, name, &wl_output_interface, 2);
        wl_output_add_listener(output, &output_listener, NULL);
    }
}
static void global_remove(void* d, struct wl_registry* r, uint32_t name)
{
    (void)d, (void)r, (void)name;
}
static const struct wl_registry_listener registry_listener = {global, global_remove};

static void surface_configure(void* d, struct xdg_surface* s, uint32_t serial)
{
    (void)d, (void)s;
    /* Kept for main, which must acknowledge this serial before it commits a picture. */
    configure_serial = serial;
    configured = 1;
}
static const struct xdg_surface_listener surface_listener = {surface_configure};

static void toplevel_configure(void* d, struct xdg_toplevel* t, int32_t w, int32_t h,
                               struct wl_array* states)
{
    (void)d, (void)t, (void)w, (void)h, (void)states;
}
static void toplevel_close(void* d, struct xdg_toplevel* t)
{
    (void)d, (void)t;
}
static const struct xdg_toplevel_listener toplevel_listener = {.configure = toplevel_configure,
                                                               .close = toplevel_close};

/* A frame callback fires once, so it is destroyed here; commit_picture asks for a new one with
   each picture. */
static void frame(void* d, struct wl_callback* cb, uint32_t time)
{
    (void)d, (void)time;
    wl_callback_destroy(cb);
    frame_done = 1;
    frame_at = now_ms();
}
static const struct wl_callback_listener frame_listener = {frame};

static void feedback_sync_output(void* d, struct wp_presentation_feedback* f, struct wl_output* o)
{
    (void)d, (void)f, (void)o;
}
/* Presented and discarded are alternatives, and either one ends the feedback object, so each
   handler destroys it. The compositor's own timestamp in the arguments is not used. */
static void feedback_presented(void* d, struct wp_presentation_feedback* f, uint32_t sec_hi,
                               uint32_t sec_lo, uint32_t nsec, uint32_t refresh, uint32_t seq_hi,
                               uint32_t seq_lo, uint32_t flags)
{
    (void)d, (void)sec_hi, (void)sec_lo, (void)nsec, (void)refresh, (void)seq_hi, (void)seq_lo,
        (void)flags;
    wp_presentation_feedback_destroy(f);
    presented = 1;
    presented_at = now_ms();
}
static void feedback_discarded(void* d, struct wp_presentation_feedback* f)
{
    (void)d;
    wp_presentation_feedback_destroy(f);
    presented = -1;
}
static const struct wp_presentation_feedback_listener feedback_listener = {
    .sync_output = feedback_sync_output,
    .presented = feedback_presented,
    .discarded = feedback_discarded};

/* A full-screen buffer holding a pattern, every page touched. */
static struct wl_buffer* picture(uint32_t shade)
{
    /* Four bytes a pixel without padding: 1920x1080 gives a stride of 7680 and 8294400 bytes. */
    const size_t stride = (size_t)width * 4, bytes = stride * (size_t)height;
    const int fd = memfd_create("wayland-floor", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, (off_t)bytes) != 0)
        return NULL;
    uint32_t* px = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    /* Red grows to the right and green downwards, with shade as the blue byte: at width 1920, x =
       960 gives 960 * 255 / 1920 = 127. Two shades therefore differ in every pixel. */
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            px[(size_t)y * width + x] =
                ((uint32_t)(x * 255 / width) << 16) | ((uint32_t)(y * 255 / height) << 8) | shade;
    munmap(px, bytes);
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, (int32_t)bytes);
    struct wl_buffer* b =
        wl_shm_pool_create_buffer(pool, 0, width, height, (int32_t)stride, WL_SHM_FORMAT_XRGB8888);
    /* The buffer keeps the pool's memory alive, and libwayland duplicated the descriptor when the
       pool was created, so both can be let go here. */
    wl_shm_pool_destroy(pool);
    close(fd);
    return b;
}

/* Dispatches until `*flag` is set or `limit_ms` have passed; false on the time limit. */
static int dispatch_until(struct wl_display* dpy, const int* flag, double limit_ms)
{
    /* A fixed end, so events that do not set the flag cannot prolong the wait. A broken connection
       also returns 0. */
    const double end = now_ms() + limit_ms;
    while (!*flag) {
        const double left = end - now_ms();
        if (left <= 0)
            return 0;
        /* Preparing to read fails while events are still queued; they have to be dispatched first. */
        while (wl_display_prepare_read(dpy) != 0)
            wl_display_dispatch_pending(dpy);
        /* Requests still in the client's buffer must go out before the poll, or the awaited answer
           may never be sent. */
        wl_display_flush(dpy);
        struct pollfd p = {wl_display_get_fd(dpy), POLLIN, 0};
        if (poll(&p, 1, (int)left) <= 0) {
            /* Each successful prepare must end in a read or a cancel. After a timeout or an
               interrupted poll the loop goes round and checks the time left. */
            wl_display_cancel_read(dpy);
            continue;
        }
        if (wl_display_read_events(dpy) < 0 || wl_display_dispatch_pending(dpy) < 0)
            return 0;
    }
    return 1;
}

/* Sends one picture and returns without waiting. The surface must already have an acknowledged
   configure, because xdg-shell forbids a buffer before that. */
static void commit_picture(struct wl_display* dpy, struct wl_surface* surface, struct wl_buffer* b)
{
    frame_done = 0;
    presented = 0;
    /* The frame callback and the feedback are tied to the next commit, so both are requested
       before it. */
    wl_callback_add_listener(wl_surface_frame(surface), &frame_listener, NULL);
    if (presentation)
        wp_presentation_feedback_add_listener(wp_presentation_feedback(presentation, surface),
                                              &feedback_listener, NULL);
    wl_surface_attach(surface, b, 0, 0);
    /* Without damage the compositor need not repaint from the new buffer. */
    wl_surface_damage(surface, 0, 0, width, height);
    wl_surface_commit(surface);
    wl_display_flush(dpy);
}

int main(int argc, char** argv)
{
    const int mapped_before = argc > 1 && strcmp(argv[1], "mapped") == 0;
    struct wl_display* dpy = wl_display_connect(NULL);
    if (!dpy) {
        fprintf(stderr, "wayland_floor: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(dpy);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(dpy);
    /* The first round trip brings the globals, which are bound as they arrive; the second brings
       the events of those new objects, above all the output's mode. */
    wl_display_roundtrip(dpy);
    /* The output is checked through its width. Presentation is optional and not checked. */
    if (!compositor || !shm || !wm_base || width <= 0) {
        fprintf(stderr, "wayland_floor: no compositor, shm, xdg_wm_base or output\n");
        return 1;
    }
    /* Both pictures are drawn before the clock starts, so filling them is never part of the time. */
    struct wl_buffer* first = picture(0x40);
    struct wl_buffer* second = picture(0x80);
    struct wl_surface* surface = wl_compositor_create_surface(compositor);
    struct xdg_surface* xs = NULL;
    if (mapped_before) {
        xs = xdg_wm_base_get_xdg_surface(wm_base, surface);
        xdg_surface_add_listener(xs, &surface_listener, NULL);
        struct xdg_toplevel* top = xdg_surface_get_toplevel(xs);
        xdg_toplevel_add_listener(top, &toplevel_listener, NULL);
        xdg_toplevel_set_fullscreen(top, output);
        /* A commit without a buffer asks for the first configure. */
        wl_surface_commit(surface);
        dispatch_until(dpy, &configured, 2000);
        xdg_surface_ack_configure(xs, configure_serial);
        commit_picture(dpy, surface, first);
        /* Waits for the first picture's frame callback, so that its showing does not run into the
           timed one. */
        dispatch_until(dpy, &frame_done, 2000);
    }
    /* Has the compositor work through the setup requests before the pause, so they do not count in
       the timing. */
    wl_display_roundtrip(dpy);
    usleep(300 * 1000);

    const double start = now_ms();
    if (!mapped_before) {
        /* The bare surface exists already; its role, the configure wait and the acknowledgement
           fall inside the measured time. */
        xs = xdg_wm_base_get_xdg_surface(wm_base, surface);
        xdg_surface_add_listener(xs, &surface_listener, NULL);
        struct xdg_toplevel* top = xdg_surface_get_toplevel(xs);
        xdg_toplevel_add_listener(top, &toplevel_listener, NULL);
        xdg_toplevel_set_fullscreen(top, output);
        wl_surface_commit(surface);
        dispatch_until(dpy, &configured, 2000);
        xdg_surface_ack_configure(xs, configure_serial);
    }
    /* In mapped mode the second picture gives the compositor new content in a buffer it does not
       yet hold. */
    commit_picture(dpy, surface, mapped_before ? second : first);
    /* Requests are handled in order, so the reply shows that the commit has been processed, not
       that the picture is visible. */
    wl_display_roundtrip(dpy);
    const double taken = now_ms();
    /* The frame callback: the compositor is ready for the next picture. Presented: its word
     * that this one is on the output, where it gives that word (headless outputs may not). */
    const int framed = dispatch_until(dpy, &frame_done, 2000);
    /* A discarded picture sets -1, which also ends this wait, and "none" is printed as it is for a
       timeout or a missing protocol. */
    if (presentation)
        dispatch_until(dpy, &presented, 200);
    char shown[32] = "none";
    if (presented > 0)
        snprintf(shown, sizeof shown, "%.2f", presented_at - start);
    /* A frame callback that did not come within its limit prints as -1.00. */
    printf("taken %.2f frame %.2f presented %s\n", taken - start, framed ? frame_at - start : -1.0,
           shown);
    wl_display_disconnect(dpy);
    return 0;
}
