/*
 * Copies one output's pixels through the wlr screencopy protocol, over a Wayland connection of its
 * own. open() binds the compositor's globals, matches the X screen to an output, asks for a frame
 * and prepares a shared buffer of the offered layout; copy() then has the compositor fill it and
 * hands the mapping to the picture. Answers arrive as events, which callbacks store in Globals,
 * Output and Frame while dispatchUntil() dispatches the connection. copyScreenThroughScreencopy()
 * does both steps in one go; readyScreencopy() runs open() on a worker thread, which copy() joins
 * first.
 */
#include "platform/wayland/ScreenCopyWlr.h"

#include "platform/MappedPicture.h"
#include "platform/ScreenCopy.h"

#include <QGuiApplication>
#include <QScreen>

#include <wayland-client.h>

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace platform {

// Named, so that its helpers meet no namesakes where files are compiled together.
namespace wlr {
namespace {

// The screencopy protocol's interfaces, written out as its generator would write them (the
// protocol's description is not packaged here): requests and events in the protocol's order.
extern const wl_interface FrameInterface;

// One type is looked up per argument, null for plain numbers and strings. This table serves the
// messages without objects: it has seven entries, and the longest message using it has four
// arguments.
const wl_interface* const NoTypes[] = {nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, nullptr};
// One entry for each argument of "nio": the new frame, the cursor flag, the output. FrameInterface
// is declared ahead of its definition because this table needs its address.
const wl_interface* const CaptureTypes[] = {&FrameInterface, nullptr, &wl_output_interface};
const wl_interface* const RegionTypes[] = {
    &FrameInterface, nullptr, &wl_output_interface, nullptr, nullptr, nullptr, nullptr};
const wl_interface* const BufferTypes[] = {&wl_buffer_interface};

// In a signature n is a new object, o an object, i and u are numbers and s a string; a leading
// digit is the protocol version that brought the message. A message's place in its table is its
// number on the wire, so entries that go unused here must stay too.
const wl_message ManagerRequests[] = {
    {"capture_output", "nio", const_cast<const wl_interface**>(CaptureTypes)},
    {"capture_output_region", "nioiiii", const_cast<const wl_interface**>(RegionTypes)},
    {"destroy", "", const_cast<const wl_interface**>(NoTypes)},
};
const wl_interface ManagerInterface = {
    "zwlr_screencopy_manager_v1", 3, 3, ManagerRequests, 0, nullptr};

const wl_message FrameRequests[] = {
    {"copy", "o", const_cast<const wl_interface**>(BufferTypes)},
    {"destroy", "", const_cast<const wl_interface**>(NoTypes)},
    {"copy_with_damage", "2o", const_cast<const wl_interface**>(BufferTypes)},
};
const wl_message FrameEvents[] = {
    {"buffer", "uuuu", const_cast<const wl_interface**>(NoTypes)},
    {"flags", "u", const_cast<const wl_interface**>(NoTypes)},
    {"ready", "uuu", const_cast<const wl_interface**>(NoTypes)},
    {"failed", "", const_cast<const wl_interface**>(NoTypes)},
    {"damage", "2uuuu", const_cast<const wl_interface**>(NoTypes)},
    {"linux_dmabuf", "3uuu", const_cast<const wl_interface**>(NoTypes)},
    {"buffer_done", "3", const_cast<const wl_interface**>(NoTypes)},
};
const wl_interface FrameInterface = {
    "zwlr_screencopy_frame_v1", 3, 3, FrameRequests, 7, FrameEvents};

// The outputs' places on the desktop, as XWayland lays out its screens: wl_output itself gives
// no place (wlroots always says 0, 0).
extern const wl_interface XdgOutputInterface;
const wl_interface* const XdgOutputTypes[] = {&XdgOutputInterface, &wl_output_interface};
const wl_message XdgManagerRequests[] = {
    {"destroy", "", const_cast<const wl_interface**>(NoTypes)},
    {"get_xdg_output", "no", const_cast<const wl_interface**>(XdgOutputTypes)},
};
const wl_interface XdgManagerInterface = {"zxdg_output_manager_v1", 3, 2,
                                          XdgManagerRequests,       0, nullptr};
const wl_message XdgOutputRequests[] = {
    {"destroy", "", const_cast<const wl_interface**>(NoTypes)},
};
const wl_message XdgOutputEvents[] = {
    {"logical_position", "ii", const_cast<const wl_interface**>(NoTypes)},
    {"logical_size", "ii", const_cast<const wl_interface**>(NoTypes)},
    {"done", "", const_cast<const wl_interface**>(NoTypes)},
    {"name", "2s", const_cast<const wl_interface**>(NoTypes)},
    {"description", "2s", const_cast<const wl_interface**>(NoTypes)},
};
const wl_interface XdgOutputInterface = {"zxdg_output_v1",  3, 1,
                                         XdgOutputRequests, 5, XdgOutputEvents};

// Request numbers, being places in the tables above: destroy is third in ManagerRequests, hence
// ManagerDestroy = 2. Each holds for its own interface, so the same value comes up several times.
enum : uint32_t {
    CaptureOutput = 0,
    ManagerDestroy = 2,
    FrameCopy = 0,
    FrameDestroy = 1,
    XdgManagerDestroy = 0,
    GetXdgOutput = 1,
    XdgOutputDestroy = 0
};
// A bit of the frame's flags event: the rows come bottom to top, and copy() flips the picture.
constexpr uint32_t YInvert = 1;
// For each wait on its own: open() waits up to three times and copy() once.
constexpr int CopyLimitMs = 2000;

struct DisplayDeleter
{
    void operator()(wl_display* d) const { wl_display_disconnect(d); }
};
struct ProxyDeleter
{
    void operator()(wl_proxy* p) const { wl_proxy_destroy(p); }
};
using Proxy = std::unique_ptr<wl_proxy, ProxyDeleter>;

// A proxy whose interface has a destroy request: the request first, then the proxy.
struct DestroyingProxy
{
    wl_proxy* proxy = nullptr;
    // Has to be set together with `proxy`: for a frame, a leftover 0 would send copy instead of
    // destroy.
    uint32_t destroyRequest = 0;
    DestroyingProxy() = default;
    DestroyingProxy(wl_proxy* p, uint32_t request) : proxy(p), destroyRequest(request) {}
    DestroyingProxy(const DestroyingProxy&) = delete;
    DestroyingProxy& operator=(const DestroyingProxy&) = delete;
    ~DestroyingProxy()
    {
        if (proxy) {
            wl_proxy_marshal(proxy, destroyRequest);
            wl_proxy_destroy(proxy);
        }
    }
};

struct Output
{
    // Declared before xdgOutput, so it is destroyed after the object made from it.
    Proxy proxy;
    DestroyingProxy xdgOutput;
    int32_t x = 0, y = 0, width = 0, height = 0, transform = WL_OUTPUT_TRANSFORM_NORMAL;
    bool placed = false; // x, y from the output's logical place on the desktop
    std::string name;
};

struct Globals
{
    DestroyingProxy manager;
    DestroyingProxy xdgManager;
    Proxy shm;
    // Held by pointer, so an Output keeps its address while the vector grows: the listeners get
    // that address as their data.
    std::vector<std::unique_ptr<Output>> outputs;
};

void onGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t version)
{
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, ManagerInterface.name) == 0 && !globals->manager.proxy) {
        // Bound at the lower of the offered version and the one the tables describe: an offer of 2
        // gives 2, an offer of 5 gives 3. Asking for more than is offered is a protocol error, and
        // a newer version could send events that the tables lack.
        globals->manager.proxy = static_cast<wl_proxy*>(
            wl_registry_bind(registry, name, &ManagerInterface, std::min(version, 3u)));
        globals->manager.destroyRequest = ManagerDestroy;
    } else if (std::strcmp(interface, XdgManagerInterface.name) == 0 &&
               !globals->xdgManager.proxy) {
        globals->xdgManager.proxy = static_cast<wl_proxy*>(
            wl_registry_bind(registry, name, &XdgManagerInterface, std::min(version, 2u)));
        globals->xdgManager.destroyRequest = XdgManagerDestroy;
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0 && !globals->shm) {
        globals->shm.reset(
            static_cast<wl_proxy*>(wl_registry_bind(registry, name, &wl_shm_interface, 1)));
    } else if (std::strcmp(interface, wl_output_interface.name) == 0) {
        auto output = std::make_unique<Output>();
        output->proxy.reset(static_cast<wl_proxy*>(
            wl_registry_bind(registry, name, &wl_output_interface, std::min(version, 4u))));
        globals->outputs.push_back(std::move(output));
    }
}

// Does nothing, but the slot must be filled: libwayland aborts on an event whose listener entry is
// null.
void onGlobalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener RegistryListener = {onGlobal, onGlobalRemove};

void onGeometry(void* data, wl_output*, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                const char*, const char*, int32_t transform)
{
    auto* output = static_cast<Output*>(data);
    // The two sources may report in either order, and the logical place wins: after
    // onLogicalPosition() gave 1920, 0, a later 0, 0 from here changes nothing.
    if (!output->placed) {
        output->x = x;
        output->y = y;
    }
    output->transform = transform;
}

void onMode(void* data, wl_output*, uint32_t flags, int32_t width, int32_t height, int32_t)
{
    if (!(flags & WL_OUTPUT_MODE_CURRENT))
        return;
    auto* output = static_cast<Output*>(data);
    output->width = width;
    output->height = height;
}

void onName(void* data, wl_output*, const char* name)
{
    static_cast<Output*>(data)->name = name ? name : "";
}

void onLogicalPosition(void* data, wl_proxy*, int32_t x, int32_t y)
{
    auto* output = static_cast<Output*>(data);
    output->x = x;
    output->y = y;
    output->placed = true;
}
void onXdgNothing(void*, wl_proxy*) {}
void onLogicalSize(void*, wl_proxy*, int32_t, int32_t) {}
void onXdgText(void*, wl_proxy*, const char*) {}

// libwayland reads a listener as an array of function pointers indexed by event number, so the
// fields follow XdgOutputEvents in order and each signature matches its message. FrameListener
// does the same for FrameEvents.
struct XdgOutputListener
{
    decltype(&onLogicalPosition) logicalPosition;
    decltype(&onLogicalSize) logicalSize;
    decltype(&onXdgNothing) done;
    decltype(&onXdgText) name;
    decltype(&onXdgText) description;
};
const XdgOutputListener XdgOutputEventsListener = {onLogicalPosition, onLogicalSize, onXdgNothing,
                                                   onXdgText, onXdgText};

void onOutputNothing(void*, wl_output*) {}
void onScale(void*, wl_output*, int32_t) {}
void onDescription(void*, wl_output*, const char*) {}

const wl_output_listener OutputListener = {onGeometry, onMode, onOutputNothing,
                                           onScale,    onName, onDescription};

// What the compositor says of one frame.
struct Frame
{
    bool bufferKnown = false;
    bool buffersDone = false; // every buffer kind offered (version 3), or the first one (older)
    bool ready = false;
    bool failed = false;
    uint32_t format = 0, width = 0, height = 0, stride = 0, flags = 0;
    uint32_t version = 1;
};

void onBuffer(void* data, wl_proxy*, uint32_t format, uint32_t width, uint32_t height,
              uint32_t stride)
{
    auto* frame = static_cast<Frame*>(data);
    // The first layout offered is the one used, and later offers are ignored. Before version 3 no
    // buffer_done follows, so this event also ends the offers; from version 3 on onBufferDone()
    // does.
    if (frame->bufferKnown)
        return;
    frame->bufferKnown = true;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    frame->stride = stride;
    if (frame->version < 3)
        frame->buffersDone = true;
}
void onFlags(void* data, wl_proxy*, uint32_t flags)
{
    static_cast<Frame*>(data)->flags = flags;
}
void onReady(void* data, wl_proxy*, uint32_t, uint32_t, uint32_t)
{
    static_cast<Frame*>(data)->ready = true;
}
void onFailed(void* data, wl_proxy*)
{
    static_cast<Frame*>(data)->failed = true;
}
void onDamage(void*, wl_proxy*, uint32_t, uint32_t, uint32_t, uint32_t) {}
void onDmabuf(void*, wl_proxy*, uint32_t, uint32_t, uint32_t) {}
void onBufferDone(void* data, wl_proxy*)
{
    static_cast<Frame*>(data)->buffersDone = true;
}

struct FrameListener
{
    decltype(&onBuffer) buffer;
    decltype(&onFlags) flags;
    decltype(&onReady) ready;
    decltype(&onFailed) failed;
    decltype(&onDamage) damage;
    decltype(&onDmabuf) linuxDmabuf;
    decltype(&onBufferDone) bufferDone;
};
const FrameListener FrameEventsListener = {onBuffer, onFlags,  onReady,     onFailed,
                                           onDamage, onDmabuf, onBufferDone};

// Dispatches the connection's events until `done` holds, the compositor goes away or the time
// is up; never blocks beyond the limit, so a compositor that stops answering costs a fallback,
// not a frozen program.
template <typename Done> bool dispatchUntil(wl_display* display, Done done, int limitMs)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        // Callbacks run in this call, on this thread. `done` is looked at again right after it,
        // because the awaited event may have been queued already and polling would then wait for
        // nothing.
        if (wl_display_dispatch_pending(display) < 0)
            return false;
        if (done())
            break;
        // A read can be announced only while the queue is empty, so leftovers are dispatched
        // first. Once it is announced, each way out must read or cancel, or another reader of the
        // connection would wait forever.
        while (wl_display_prepare_read(display) != 0) {
            if (wl_display_dispatch_pending(display) < 0)
                return false;
        }
        // Requests sit in a local buffer until flushed; without this the compositor might never
        // see what is being waited for. EAGAIN means the socket is full, and the next turn tries
        // again.
        if (wl_display_flush(display) < 0 && errno != EAGAIN) {
            wl_display_cancel_read(display);
            return false;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        pollfd fd{wl_display_get_fd(display), POLLIN, 0};
        const int ready = left > 0 ? ::poll(&fd, 1, static_cast<int>(left)) : 0;
        if (ready <= 0) {
            wl_display_cancel_read(display);
            if (ready < 0 && errno == EINTR)
                continue;
            return false;
        }
        // This only queues the events; the dispatch at the top of the next turn runs their
        // callbacks.
        if (wl_display_read_events(display) < 0)
            return false;
    }
    return true;
}

// The compositor works through requests in order, so the answer to this sync comes after the
// events it sent for the requests before it. False when no answer comes within CopyLimitMs.
bool roundtrip(wl_display* display)
{
    bool done = false;
    wl_callback* callback = wl_display_sync(display);
    static const wl_callback_listener listener = {
        [](void* data, wl_callback*, uint32_t) { *static_cast<bool*>(data) = true; }};
    wl_callback_add_listener(callback, &listener, &done);
    const bool answered = dispatchUntil(
        display, [&] { return done; }, CopyLimitMs);
    // Also after a timeout: `done` is on this stack frame, and a late answer must not write to it.
    wl_callback_destroy(callback);
    return answered;
}

// The screen to copy as the X side calls it, read on the GUI thread.
struct ScreenPlace
{
    std::string name;
    QPoint place;
    QSize pixels;
};

// The output of that screen: by its name (newer XWayland names its screens after the outputs),
// by its place on the desktop (where XWayland puts its screen), or the only one.
const Output* outputOf(const Globals& globals, const ScreenPlace& screen)
{
    for (const auto& output : globals.outputs) {
        // An output bound below version 4 sends no wl_output name, and an empty name must not
        // match a screen without one.
        if (!output->name.empty() && output->name == screen.name)
            return output.get();
    }
    const Output* atPlace = nullptr;
    for (const auto& output : globals.outputs) {
        if (output->x == screen.place.x() && output->y == screen.place.y())
            atPlace = atPlace ? nullptr : output.get();
    }
    if (atPlace)
        return atPlace;
    // A single output needs no match. With two or more and no match the answer is null, and open()
    // fails rather than copying the wrong screen.
    return globals.outputs.size() == 1 ? globals.outputs.front().get() : nullptr;
}

// The page in front of the pixels holds the mapping's head.
constexpr size_t HeadBytes = 4096;

bool fail(QString* reason, const char* why)
{
    if (reason)
        *reason = QString::fromLatin1(why);
    return false;
}

// One capture of an output, made ready up to the copy: the connection, the output,
// the frame and a shared buffer of the layout the compositor asked for, every page present.
class Screencopy final : public ReadiedScreenCopy
{
public:
    explicit Screencopy(ScreenPlace screen) : screen_(std::move(screen)) {}
    Screencopy(const Screencopy&) = delete;
    Screencopy& operator=(const Screencopy&) = delete;
    ~Screencopy() override
    {
        // This body runs before the members go, so the connection is still open when the buffer is
        // destroyed.
        if (buffer_)
            wl_buffer_destroy(buffer_);
        if (base_ != MAP_FAILED)
            ::munmap(base_, length_);
    }

    bool open(QString* reason);
    bool copy(QImage& picture, QString* reason) override;

private:
    ScreenPlace screen_;
    // Declared before all that lives on the connection: members go in reverse order, so the
    // disconnect comes last.
    std::unique_ptr<wl_display, DisplayDeleter> display_;
    std::unique_ptr<wl_registry, void (*)(wl_registry*)> registry_{nullptr, wl_registry_destroy};
    Globals globals_;
    Frame frame_;
    DestroyingProxy frameProxy_;
    bool rgbOrder_ = true;
    // MAP_FAILED stands for no mapping of ours: before open() makes one, and again after copy()
    // gave it to the picture.
    void* base_ = MAP_FAILED;
    size_t length_ = 0;
    wl_buffer* buffer_ = nullptr;
};

bool Screencopy::open(QString* reason)
{
    if (screen_.pixels.isEmpty())
        return fail(reason, "no screen");
    display_.reset(wl_display_connect(nullptr));
    if (!display_)
        return fail(reason, "no Wayland display to connect to");
    registry_.reset(wl_display_get_registry(display_.get()));
    // The listener must be in place before roundtrip() dispatches, as events for a proxy without
    // one are dropped.
    wl_registry_add_listener(registry_.get(), &RegistryListener, &globals_);
    if (!roundtrip(display_.get()))
        return fail(reason, "the compositor did not answer");
    // The xdg manager may be missing: the name and place from wl_output then have to do.
    if (!globals_.manager.proxy || !globals_.shm)
        return fail(reason, "the compositor offers no screencopy");
    for (const auto& output : globals_.outputs) {
        wl_output_add_listener(reinterpret_cast<wl_output*>(output->proxy.get()), &OutputListener,
                               output.get());
        if (globals_.xdgManager.proxy) {
            output->xdgOutput.proxy =
                wl_proxy_marshal_constructor(globals_.xdgManager.proxy, GetXdgOutput,
                                             &XdgOutputInterface, nullptr, output->proxy.get());
            output->xdgOutput.destroyRequest = XdgOutputDestroy;
            wl_proxy_add_listener(output->xdgOutput.proxy,
                                  reinterpret_cast<void (**)(void)>(
                                      const_cast<XdgOutputListener*>(&XdgOutputEventsListener)),
                                  output.get());
        }
    }
    // Waits for the place, transform and name that outputOf() and the check after it rely on.
    if (!roundtrip(display_.get()))
        return fail(reason, "the compositor did not describe its outputs");
    const Output* output = outputOf(globals_, screen_);
    if (!output)
        return fail(reason, "the screen's output is not known to the compositor");
    // Nothing below rotates pixels, so a turned output is refused.
    if (output->transform != WL_OUTPUT_TRANSFORM_NORMAL)
        return fail(reason, "the screen's output is turned");

    // Set before a frame event can be dispatched, since onBuffer() decides by it whether more
    // offers follow.
    frame_.version = wl_proxy_get_version(globals_.manager.proxy);
    frameProxy_.proxy = wl_proxy_marshal_constructor(
        globals_.manager.proxy, CaptureOutput, &FrameInterface, nullptr, 0, output->proxy.get());
    frameProxy_.destroyRequest = FrameDestroy;
    wl_proxy_add_listener(
        frameProxy_.proxy,
        reinterpret_cast<void (**)(void)>(const_cast<FrameListener*>(&FrameEventsListener)),
        &frame_);
    if (!dispatchUntil(
            display_.get(),
            [&] { return frame_.failed || (frame_.bufferKnown && frame_.buffersDone); },
            CopyLimitMs) ||
        frame_.failed)
        return fail(reason, "the compositor offered no buffer");

    // Little-endian words: 0xAARRGGBB as RGB32 holds them, or red and blue the other way round.
    rgbOrder_ = frame_.format == WL_SHM_FORMAT_XRGB8888 || frame_.format == WL_SHM_FORMAT_ARGB8888;
    const bool bgrOrder =
        frame_.format == WL_SHM_FORMAT_XBGR8888 || frame_.format == WL_SHM_FORMAT_ABGR8888;
    // Both orders take 4 bytes a pixel. The stride may be larger than width * 4, with padding, but
    // not smaller, or a row would run into the next.
    if ((!rgbOrder_ && !bgrOrder) || frame_.width == 0 || frame_.height == 0 ||
        frame_.stride < frame_.width * 4 || frame_.width > 32768 || frame_.height > 32768)
        return fail(reason, "the compositor offers an unknown pixel layout");

    // Every page present now, while the capture waits, not when the pixels are read.
    const size_t length = HeadBytes + size_t(frame_.stride) * frame_.height;
    const int fd = ::memfd_create("vantelo-screen", MFD_CLOEXEC);
    if (fd < 0)
        return fail(reason, "no shared memory");
    // A fresh memfd is empty, so it is sized first; touching a mapping beyond the file's end would
    // raise SIGBUS. If sizing fails, base_ is still MAP_FAILED and the check below catches both
    // cases.
    if (::ftruncate(fd, static_cast<off_t>(length)) == 0)
        base_ = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (base_ == MAP_FAILED) {
        ::close(fd);
        return fail(reason, "no shared memory");
    }
    length_ = length;
    // QImage's cleanup function gets a single pointer, base_, so base and length are handed to the
    // head here.
    writeMappingHead(base_, base_, length_);
    // libwayland duplicates the descriptor when it queues the request, so ours can be closed at
    // once; the mapping stays without it.
    wl_shm_pool* pool = wl_shm_create_pool(reinterpret_cast<wl_shm*>(globals_.shm.get()), fd,
                                           static_cast<int32_t>(length_));
    ::close(fd);
    buffer_ = wl_shm_pool_create_buffer(
        pool, static_cast<int32_t>(HeadBytes), static_cast<int32_t>(frame_.width),
        static_cast<int32_t>(frame_.height), static_cast<int32_t>(frame_.stride), frame_.format);
    // The buffer keeps the pool's memory in use on the compositor's side, so the pool itself can
    // go.
    wl_shm_pool_destroy(pool);
    // The compositor has seen the buffer before the copy is asked for.
    return wl_display_flush(display_.get()) >= 0 || fail(reason, "the compositor went away");
}

bool Screencopy::copy(QImage& picture, QString* reason)
{
    // Holds on a second call too, once a successful one gave base_ away.
    if (!buffer_ || base_ == MAP_FAILED)
        return fail(reason, "the copy was not readied");
    // Only queued here; dispatchUntil() flushes it. The compositor ends the copy with ready or
    // failed, and the pixels are not touched before ready.
    wl_proxy_marshal(frameProxy_.proxy, FrameCopy, buffer_);
    const bool copied = dispatchUntil(
        display_.get(), [&] { return frame_.ready || frame_.failed; }, CopyLimitMs);
    if (!copied || !frame_.ready)
        return fail(reason, "the compositor did not copy the screen");

    uchar* pixels = static_cast<uchar*>(base_) + HeadBytes;
    // The padding byte is the compositor's to leave undefined; RGB32 wants it opaque.
    for (uint32_t y = 0; y < frame_.height; ++y) {
        auto* row = reinterpret_cast<quint32*>(pixels + size_t(y) * frame_.stride);
        for (uint32_t x = 0; x < frame_.width; ++x)
            row[x] |= 0xff000000u;
    }
    // Wraps the mapping without copying it; QImage calls unmapPicture with base_ when the last
    // picture sharing the memory is gone.
    QImage copy(pixels, static_cast<int>(frame_.width), static_cast<int>(frame_.height),
                static_cast<qsizetype>(frame_.stride), QImage::Format_RGB32, unmapPicture, base_);
    base_ = MAP_FAILED; // the picture's now
    // A word 0xff3366cc in the other order has blue 0x33 and red 0xcc; swapped it is 0xffcc6633,
    // as RGB32 holds it.
    if (!rgbOrder_)
        copy.rgbSwap();
    if (frame_.flags & YInvert)
        copy.mirror(false, true);
    // A scaled output: the windows here count the screen's own pixels, so the picture does too.
    if (copy.size() != screen_.pixels)
        copy = copy.scaled(screen_.pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    copy.setDevicePixelRatio(1.0);
    picture = std::move(copy);
    return true;
}

// Takes all that is needed from the QScreen, so the worker never touches it. A null screen gives
// an empty size, which open() turns down.
ScreenPlace placeOf(const QScreen* screen)
{
    if (!screen)
        return {};
    return {screen->name().toStdString(), screen->geometry().topLeft(),
            screenPixels(screen).size()};
}

// A screencopy readied on a worker thread while the capture waits; the copy joins it.
class ReadiedScreencopy final : public ReadiedScreenCopy
{
public:
    explicit ReadiedScreencopy(const QScreen* screen) : screencopy_(placeOf(screen))
    {
        // The screen was read in the initializer above, on the caller's thread. The worker passes
        // no `reason`, so a failed open() leaves no text behind.
        thread_ = std::thread([this] { opened_ = screencopy_.open(nullptr); });
    }
    ReadiedScreencopy(const ReadiedScreencopy&) = delete;
    ReadiedScreencopy& operator=(const ReadiedScreencopy&) = delete;
    ~ReadiedScreencopy() override
    {
        // Without a copy() the thread is still joinable here, and destroying a joinable
        // std::thread ends the program. The join can last as long as the waits in open().
        if (thread_.joinable())
            thread_.join();
    }

    bool copy(QImage& picture, QString* reason) override
    {
        // The join makes what the worker wrote, opened_ and screencopy_, visible here without a
        // lock. It allows one call per object: join() throws on a thread already joined. When
        // open() failed, `reason` stays as it was.
        thread_.join();
        return opened_ && screencopy_.copy(picture, reason);
    }

private:
    Screencopy screencopy_;
    bool opened_ = false;
    std::thread thread_; // last: it starts once the rest is made
};

} // namespace
} // namespace wlr

bool copyScreenThroughScreencopy(const QScreen* screen, QImage& picture, QString* reason,
                                 const ScreenCopyAbandon* /*abandon*/)
{
    wlr::Screencopy screencopy(wlr::placeOf(screen));
    // Both steps run on the calling thread; the one that fails sets `reason`, and copy() is not
    // tried after a failed open().
    return screencopy.open(reason) && screencopy.copy(picture, reason);
}

std::unique_ptr<ReadiedScreenCopy> readyScreencopy(const QScreen* screen)
{
    // Returns while the worker may still be opening. The object is built in place and can be
    // neither copied nor moved, so the `this` that the thread holds stays valid.
    return std::make_unique<wlr::ReadiedScreencopy>(screen);
}

} // namespace platform
