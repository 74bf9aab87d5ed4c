/* The floor under the overlay's showing: what the display takes to put ANY full-screen picture
 * from a minimal X client on the screen, timed as capture_bench times the overlay (from the end
 * of a wait to the picture taken by the X server: its round trip after the picture went out).
 * The window is made and its properties set before the clock starts, as the program does
 * during its wait; the picture lies ready in shared memory.
 *
 *   xwayland_floor map      the window mapped after the wait, full screen and on top, as a
 *                           managed window; the picture put on its first Expose
 *   xwayland_floor mapped   the window mapped (and shown) before the clock starts: only the
 *                           picture's transfer is timed
 *
 * Prints "total T map-to-expose E put P puts N at START END" in milliseconds (START and END on
 * the monotonic clock), on the current $DISPLAY. With "hold MS" after the mode the window stays
 * MS milliseconds more, for a watcher of the compositor's screen (bench/capture_road.py). */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static xcb_atom_t atom(xcb_connection_t* c, const char* name)
{
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
    xcb_atom_t a = r ? r->atom : XCB_ATOM_NONE;
    free(r);
    return a;
}

static void round_trip(xcb_connection_t* c)
{
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));
}

/* The window shows the picture's pixel at (x, y); the reply is also the round trip. */
static int holds_picture(xcb_connection_t* c, xcb_window_t win, int x, int y, uint32_t pixel)
{
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, win, (int16_t)x, (int16_t)y, 1, 1, ~0u),
        NULL);
    int same = 0;
    if (r && xcb_get_image_data_length(r) >= 4) {
        uint32_t got;
        memcpy(&got, xcb_get_image_data(r), 4);
        same = (got & 0xffffff) == (pixel & 0xffffff);
    }
    free(r);
    return same;
}

/* Waits for an event of `type` on the window (the response type without the sent bit). */
static int wait_for(xcb_connection_t* c, uint8_t type)
{
    for (;;) {
        xcb_generic_event_t* e = xcb_wait_for_event(c);
        if (!e)
            return 0;
        const uint8_t got = e->response_type & 0x7f;
        free(e);
        if (got == type)
            return 1;
    }
}

int main(int argc, char** argv)
{
    const int mapped_before = argc > 1 && strcmp(argv[1], "mapped") == 0;
    xcb_connection_t* c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "xwayland_floor: no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const uint16_t w = screen->width_in_pixels, h = screen->height_in_pixels;
    const size_t bytes = (size_t)w * h * 4;

    /* The picture: a pattern in a shared segment, every page touched, as the program's is. */
    const int shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (shmid < 0) {
        perror("shmget");
        return 1;
    }
    uint32_t* pixels = shmat(shmid, NULL, 0);
    shmctl(shmid, IPC_RMID, NULL);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            pixels[(size_t)y * w + x] = ((x * 255 / w) << 16) | ((y * 255 / h) << 8) | 0x40;
    const xcb_shm_seg_t seg = xcb_generate_id(c);
    xcb_shm_attach(c, seg, (uint32_t)shmid, 0);

    const xcb_window_t win = xcb_generate_id(c);
    const uint32_t values[] = {screen->black_pixel,
                               XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, screen->root_depth, win, screen->root, 0, 0, w, h, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const xcb_atom_t state[] = {atom(c, "_NET_WM_STATE_FULLSCREEN"),
                                atom(c, "_NET_WM_STATE_ABOVE")};
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        2, state);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 14,
                        "xwayland floor");
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, win, 0, NULL);
    if (mapped_before) {
        xcb_map_window(c, win);
        xcb_flush(c);
        wait_for(c, XCB_EXPOSE);
    }
    round_trip(c);
    usleep(300 * 1000);

    const double start = now_ms();
    double exposed = start;
    if (!mapped_before) {
        xcb_map_window(c, win);
        xcb_flush(c);
        if (!wait_for(c, XCB_EXPOSE))
            return 1;
        exposed = now_ms();
    }
    /* A window manager may let the first Expose come before the window is viewable (KWin
     * reparents it): the picture counts once a pixel of it reads back from the window. */
    int puts = 0;
    for (;;) {
        xcb_shm_put_image(c, win, gc, w, h, 0, 0, w, h, 0, 0, screen->root_depth,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, seg, 0);
        ++puts;
        if (holds_picture(c, win, w / 2, h / 2, pixels[(size_t)(h / 2) * w + w / 2]) ||
            !wait_for(c, XCB_EXPOSE))
            break;
    }
    const double end = now_ms();
    printf("total %.2f map-to-expose %.2f put %.2f puts %d at %.3f %.3f\n", end - start,
           exposed - start, end - exposed, puts, start, end);
    fflush(stdout);
    if (argc > 3 && strcmp(argv[2], "hold") == 0)
        usleep((useconds_t)atoi(argv[3]) * 1000);
    xcb_shm_detach(c, seg);
    shmdt(pixels);
    xcb_disconnect(c);
    return 0;
}
