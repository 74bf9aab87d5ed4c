// The overlay's way to the X server, seen from a connection of the test's own: the mapping
// sends the whole picture once, and an Expose the server sends later is still painted.
#include "capture/TForm2.h"
#include "capture/TImage.h"
#include "platform/ScreenCopy.h"
#include "support/MainFormFixture.h"
#include "support/TestSupport.h"

#include <QCoreApplication>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using testsupport::waitFor;

namespace overlay_showing_test {

// A second client of the test desktop's X server: what the server holds and was asked to draw.
class Server
{
public:
    Server() : c_(xcb_connect(nullptr, nullptr)) {}
    ~Server() { xcb_disconnect(c_); }
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    bool ok() const { return !xcb_connection_has_error(c_); }
    xcb_connection_t* get() const { return c_; }
    xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
    void roundTrip() const
    {
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    // From now on, one event for every drawing into `window`.
    bool watchDrawing(xcb_window_t window)
    {
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(c_, &xcb_damage_id);
        if (!damage || !damage->present)
            return false;
        damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
        std::free(xcb_damage_query_version_reply(c_, xcb_damage_query_version(c_, 1, 1), nullptr));
        xcb_damage_create(c_, xcb_generate_id(c_), window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        roundTrip();
        return true;
    }
    // The drawings seen so far that covered the whole of `size`.
    int wholeDrawings(QSize size)
    {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
            if ((event->response_type & 0x7f) == damageEvent_) {
                const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
                if (notify->area.x == 0 && notify->area.y == 0 &&
                    notify->area.width == size.width() && notify->area.height == size.height())
                    ++wholeDrawings_;
            }
            std::free(event);
        }
        return wholeDrawings_;
    }

    // The screen's pixel at (x, y), RGB.
    QRgb pixel(int x, int y) const
    {
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            c_,
            xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, root(), int16_t(x), int16_t(y), 1, 1, ~0u),
            nullptr);
        quint32 value = 0;
        if (reply && xcb_get_image_data_length(reply) >= 4)
            std::memcpy(&value, xcb_get_image_data(reply), 4);
        std::free(reply);
        return value & 0xffffffu;
    }

private:
    xcb_connection_t* c_;
    uint8_t damageEvent_ = 0;
    int wholeDrawings_ = 0;
};

class OverlayShowing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fixture_.start());
        fixture_.form().setForms(nullptr, &form2_);
        ASSERT_TRUE(server_.ok());
        // The window is made during the capture's wait; it is watched before its showing.
        form2_.PrepareCapture();
        ASSERT_TRUE(server_.watchDrawing(static_cast<xcb_window_t>(form2_.winId())));
    }
    void TearDown() override { form2_.close(); }

    QRgb shown(QPoint at) const { return form2_.Image1->picture().pixel(at) & 0xffffffu; }
    QSize screen() const { return form2_.Image1->picture().size(); }
    // The overlay, until its picture has gone to the server.
    void showOverlay()
    {
        form2_.ShowOverlay();
        ASSERT_TRUE(waitFor([&] {
            QCoreApplication::processEvents();
            return form2_.isVisible() && server_.wholeDrawings(screen()) > 0;
        }));
        // Whatever the program sent with it has been drawn, and its damage has reached us.
        QCoreApplication::processEvents();
        platform::waitForDisplay();
        server_.roundTrip();
    }

    testsupport::MainFormFixture fixture_;
    TForm2 form2_;
    Server server_;
};

TEST_F(OverlayShowing, TheMappingSendsTheWholePictureOnce)
{
    ASSERT_NO_FATAL_FAILURE(showOverlay());
    EXPECT_EQ(server_.wholeDrawings(screen()), 1);
}

TEST_F(OverlayShowing, AnExposeAfterTheMappingIsPaintedAgain)
{
    const QRect covered(100, 80, 240, 160);
    ASSERT_NO_FATAL_FAILURE(showOverlay());
    // A window of another client over the overlay, in a colour the picture has not there.
    const QRgb cover = ~shown(covered.center()) & 0xffffffu;
    xcb_connection_t* c = server_.get();
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {cover, 1};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, server_.root(), int16_t(covered.x()),
                      int16_t(covered.y()), uint16_t(covered.width()), uint16_t(covered.height()),
                      0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c, window);
    server_.roundTrip();
    ASSERT_EQ(server_.pixel(covered.center().x(), covered.center().y()), cover);
    // Gone again: the server asks the overlay to paint what it covered.
    xcb_destroy_window(c, window);
    server_.roundTrip();
    EXPECT_TRUE(waitFor([&] {
        QCoreApplication::processEvents();
        for (const QPoint p : {covered.topLeft(), covered.center(), covered.bottomRight()}) {
            if (server_.pixel(p.x(), p.y()) != shown(p))
                return false;
        }
        return true;
    })) << "the covered area keeps the other window's colour";
}

} // namespace overlay_showing_test
