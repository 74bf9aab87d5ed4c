#include <QGuiApplication>

#include <gtest/gtest.h>

#include <vector>

// The tests read pictures and talk over the session bus; they show nothing of their own. The
// platform is chosen on the command line, so the programs they start inherit the desktop's
// environment untouched.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    std::vector<char*> args(argv, argv + argc);
    char platform[] = "-platform";
    char offscreen[] = "offscreen";
    args.push_back(platform);
    args.push_back(offscreen);
    int count = static_cast<int>(args.size());
    QGuiApplication app(count, args.data());
    return RUN_ALL_TESTS();
}
