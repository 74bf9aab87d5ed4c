#include "platform/ScreenCopyRoutes.h"

#include <gtest/gtest.h>

#include <string>

namespace screen_copy_routes_test {

// Each route notes its call in `calls` and gives what its row of `answers` says.
std::string calls;
std::string answers; // "y" gives a picture, "n" none, per call in order

bool answer(char name, QImage& picture, QString* reason)
{
    calls += name;
    const bool yes = !answers.empty() && answers.front() == 'y';
    if (!answers.empty())
        answers.erase(0, 1);
    if (yes)
        picture = QImage(2, 2, QImage::Format_RGB32);
    else if (reason)
        *reason = QStringLiteral("refused by %1").arg(QLatin1Char(name));
    return yes;
}
bool fast(const QScreen*, QImage& p, QString* r, const platform::ScreenCopyAbandon*)
{
    return answer('f', p, r);
}
bool faster(const QScreen*, QImage& p, QString* r, const platform::ScreenCopyAbandon*)
{
    return answer('F', p, r);
}
bool portal(const QScreen*, QImage& p, QString* r, const platform::ScreenCopyAbandon*)
{
    return answer('p', p, r);
}

// Three captures in a row over the routes fastest, fast, portal: which routes each one asks,
// and what the user is told.
TEST(ScreenCopyRoutes, AFailedWayIsLeftForTheRunAndTheLastWaySpeaksForThemAll)
{
    const struct
    {
        const char* answers; // in the order the routes are asked
        const char* calls;
        const char* copied; // per capture
        const char* reason; // of the last capture
    } cases[] = {
        {"yyy", "FFF", "yyy", ""},                 // the fastest serves every time
        {"nyyy", "Ffff", "yyy", ""},               // one fault leaves it for the run
        {"nnyyy", "Ffppp", "yyy", ""},             // both direct ways gone: the portal alone
        {"nnnnn", "Ffppp", "nnn", "refused by p"}, // only the portal's reason reaches the user
        {"nnynyy", "Ffppp", "yny", ""},            // the portal is asked again after a refusal
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answers);
        calls.clear();
        answers = c.answers;
        platform::ScreenCopyRoutes routes({faster, fast, portal});
        std::string copied;
        QString reason;
        for (int i = 0; i < 3; ++i) {
            QImage picture;
            reason.clear();
            copied += routes.copy(nullptr, picture, &reason) ? 'y' : 'n';
            EXPECT_EQ(picture.isNull(), copied.back() == 'n');
        }
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(copied, c.copied);
        EXPECT_EQ(reason.toStdString(), c.reason);
        EXPECT_EQ(routes.usable(faster), c.calls[2] == 'F');
        EXPECT_TRUE(routes.usable(portal));
    }
}

} // namespace screen_copy_routes_test
