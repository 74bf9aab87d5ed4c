/* Keys and a pointer for the headless KDE test desktop, through KWin's fake-input interface, which
 * KWin offers only to a program named by a desktop file with
 * X-KDE-Wayland-Interfaces=org_kde_kwin_fake_input.
 * Told on standard input:   key CODE      (a Linux key code: pressed, then released)
 *                           chord CODE CODE (the first held while the second is pressed)
 *                           down CODE / up CODE (a key pressed or released alone)
 *                           move X Y      (the pointer to a place of the screen, in its pixels)
 *                           press / release (the left button)
 * it answers "done" after each; "ready" once the interface is bound. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <wayland-client.h>

/* The interface as its generator would write it, up to keyboard_key (version 4). */
static const struct wl_interface* no_types[] = {NULL, NULL, NULL, NULL, NULL};
static const struct wl_message fake_requests[] = {
    {"authenticate", "ss", no_types},  {"pointer_motion", "ff", no_types},
    {"button", "uu", no_types},        {"axis", "uf", no_types},
    {"touch_down", "2uff", no_types},  {"touch_motion", "2uff", no_types},
    {"touch_up", "2u", no_types},      {"touch_cancel", "2", no_types},
    {"touch_frame", "2", no_types},    {"pointer_motion_absolute", "3ff", no_types},
    {"keyboard_key", "4uu", no_types},
};
const struct wl_interface org_kde_kwin_fake_input_interface = {
    "org_kde_kwin_fake_input", 4, 11, fake_requests, 0, NULL};

enum { AUTHENTICATE = 0, BUTTON = 2, POINTER_MOTION_ABSOLUTE = 9, KEYBOARD_KEY = 10 };
#define BTN_LEFT 0x110

static struct wl_proxy* fake;

static void global(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                   uint32_t version)
{
    (void)data;
    if (strcmp(interface, "org_kde_kwin_fake_input") == 0 && version >= 4)
        fake = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void global_remove(void* data, struct wl_registry* registry, uint32_t name)
{
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {global, global_remove};

static void key(struct wl_display* display, uint32_t code, uint32_t pressed)
{
    wl_proxy_marshal(fake, KEYBOARD_KEY, code, pressed);
    wl_display_roundtrip(display);
    usleep(30 * 1000);
}

static void button(struct wl_display* display, uint32_t pressed)
{
    wl_proxy_marshal(fake, BUTTON, (uint32_t)BTN_LEFT, pressed);
    wl_display_roundtrip(display);
    usleep(30 * 1000);
}

int main(void)
{
    struct wl_display* display = wl_display_connect(NULL);
    if (!display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (!fake) {
        fprintf(stderr, "the compositor offers no fake input to this program\n");
        return 1;
    }
    wl_proxy_marshal(fake, AUTHENTICATE, "vantelo tests", "keys for the tests");
    wl_display_roundtrip(display);
    printf("ready\n");
    fflush(stdout);

    char line[128];
    while (fgets(line, sizeof line, stdin)) {
        unsigned first, second;
        int x, y;
        if (sscanf(line, "chord %u %u", &first, &second) == 2) {
            key(display, first, 1);
            key(display, second, 1);
            key(display, second, 0);
            key(display, first, 0);
        } else if (sscanf(line, "key %u", &first) == 1) {
            key(display, first, 1);
            key(display, first, 0);
        } else if (sscanf(line, "down %u", &first) == 1) {
            key(display, first, 1);
        } else if (sscanf(line, "up %u", &first) == 1) {
            key(display, first, 0);
        } else if (sscanf(line, "move %d %d", &x, &y) == 2) {
            wl_proxy_marshal(fake, POINTER_MOTION_ABSOLUTE, wl_fixed_from_int(x),
                             wl_fixed_from_int(y));
            wl_display_roundtrip(display);
            usleep(30 * 1000);
        } else if (strncmp(line, "press", 5) == 0) {
            button(display, 1);
        } else if (strncmp(line, "release", 7) == 0) {
            button(display, 0);
        } else {
            continue;
        }
        printf("done\n");
        fflush(stdout);
    }
    wl_display_disconnect(display);
    return 0;
}
