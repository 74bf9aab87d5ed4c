// The single-instance claim of a Wayland session: a lock and a socket in the runtime folder.
// `vantelo -capture` sent while the running copy is still starting must run exactly once.
#include "platform/wayland/InstanceClaimRuntimeDir.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace runtime_dir_claim_test {

using testsupport::EnvironmentFor;
using testsupport::waitFor;

class RuntimeDirClaim : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime_.isValid());
        holder_ = platform::claimInstanceInRuntimeDir(nullptr);
        ASSERT_TRUE(holder_ && holder_->held());
        QObject::connect(holder_.get(), &platform::InstanceClaim::captureRequested,
                         [this] { ++captures_; });
        QObject::connect(holder_.get(), &platform::InstanceClaim::showRequested,
                         [this] { ++shows_; });
    }

    std::unique_ptr<platform::InstanceClaim> second()
    {
        auto claim = platform::claimInstanceInRuntimeDir(nullptr);
        EXPECT_TRUE(claim && !claim->held());
        return claim;
    }

    QTemporaryDir runtime_;
    EnvironmentFor env_{"XDG_RUNTIME_DIR", QFile::encodeName(runtime_.path())};
    std::unique_ptr<platform::InstanceClaim> holder_;
    int captures_ = 0;
    int shows_ = 0;
};

TEST_F(RuntimeDirClaim, ACaptureSentWhileTheHolderStartsIsQueuedAtOnceAndRunsOnce)
{
    // The holder is still starting: its event loop does not run, nothing listens yet.
    const auto asker = second();
    ASSERT_TRUE(asker);
    ASSERT_TRUE(asker->askHolderToCapture()) << "the request was not taken";
    // A start slower than the sender's patience (the keyring wait alone can take 4 s).
    waitFor([] { return false; }, 4500);
    EXPECT_EQ(captures_, 0) << "delivered before the program was ready";

    holder_->listen();
    ASSERT_TRUE(waitFor([this] { return captures_ >= 1; }));
    // Requests run in the order they came: once a later one has arrived, a resent capture
    // would have too.
    ASSERT_TRUE(second()->askHolderToShow());
    ASSERT_TRUE(waitFor([this] { return shows_ == 1; }));
    EXPECT_EQ(captures_, 1);
}

TEST_F(RuntimeDirClaim, EachCommandOfARunningHolderRunsOnce)
{
    holder_->listen();
    const auto asker = second();
    ASSERT_TRUE(asker->askHolderToCapture());
    ASSERT_TRUE(asker->askHolderToCapture());
    ASSERT_TRUE(asker->askHolderToShow());
    ASSERT_TRUE(waitFor([this] { return shows_ == 1; }));
    EXPECT_EQ(captures_, 2);
}

TEST_F(RuntimeDirClaim, TheNextStartTakesTheClaimOnceTheHolderHasEnded)
{
    holder_.reset();
    const auto next = platform::claimInstanceInRuntimeDir(nullptr);
    ASSERT_TRUE(next);
    EXPECT_TRUE(next->held());
}

} // namespace runtime_dir_claim_test
