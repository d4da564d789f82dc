// The components' timers ticking from Qt's event loop.
#include "app/ErrorBox.h"
#include "app/QtTimerBackend.h"
#include "app/TestHooks.h"
#include "base/Timer.h"

#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace vantrel;

namespace {

TEST(QtTimerBackend, TicksFromTheEventLoopUntilDisabled) {
    auto backend = std::make_shared<TQtTimerBackend>();
    // Installed before the timer is made and removed only after the inner scope has destroyed it,
    // so the timer has this backend for its whole life.
    SetTimerBackend(backend);
    int ticks = 0;
    {
        TTimer timer;
        timer.SetInterval(5);
        timer.SetOnTimer([&](TComponent*) { ++ticks; });
        EXPECT_EQ(backend->RunningCount(), 1u);
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 2; }, 2000));
        timer.SetEnabled(false);
        EXPECT_EQ(backend->RunningCount(), 0u);
        const int stopped = ticks;
        // Thirty milliseconds are six intervals of 5, enough for a timer that was still running to
        // raise the count.
        QTest::qWait(30);
        EXPECT_EQ(ticks, stopped);
    }
    SetTimerBackend(nullptr);
}

TEST(QtTimerBackend, ATimerMayStopItselfAndAFailingTickGoesToTheErrorBox) {
    auto backend = std::make_shared<TQtTimerBackend>();
    SetTimerBackend(backend);
    std::vector<QString> shown;
    TTestHooks::SetErrorBoxPresenter(
        [&](const QString&, const QString& text) { shown.push_back(text); });
    int ticks = 0;
    {
        TTimer timer;
        timer.SetInterval(5);
        // The handler switches its own timer off from inside the tick and then throws. The count
        // staying at 1 shows that the stop held, and the exception must end in the presenter
        // instead of escaping through the event loop.
        timer.SetOnTimer([&](TComponent* sender) {
            ++ticks;
            static_cast<TTimer*>(sender)->SetEnabled(false);
            throw std::runtime_error("tick failed");
        });
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticks == 1; }, 2000));
        QTest::qWait(30);
        EXPECT_EQ(ticks, 1);
        EXPECT_EQ(backend->RunningCount(), 0u);
    }
    TTestHooks::SetErrorBoxPresenter({});
    SetTimerBackend(nullptr);
    ASSERT_EQ(shown.size(), 1u);
    // The box text is the exception's message with a full stop added.
    EXPECT_EQ(shown[0], "tick failed.");
}

} // namespace
