// Start-up: the window shown on a working library; the failure box and exit code 1 without.
#include "app/Startup.h"
#include "app/ErrorBox.h"
#include "app/TestHooks.h"
#include "app/VantrelAboutForm.h"
#include "app/VantrelForm.h"
#include "client/IBIntf.h"
#include "fake/FakeClientControl.h"
#include "support/TestSupport.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

using namespace vantrel;

namespace {

// Runs once the program's application object exists; the program reads no hook of its own.
std::function<void()> onApplicationStarted;

// Qt calls this from the constructor of the application object, so it runs inside RunVantrel,
// before that function builds its window. The check is needed because calling an empty
// std::function throws, and tests other than the window one leave it empty.
void ApplicationStarted() {
    if (onApplicationStarted)
        onApplicationStarted();
}
Q_COREAPP_STARTUP_FUNCTION(ApplicationStarted)

class Startup : public ::testing::Test {
protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        // Stands in for the modal box, so a failing start-up returns instead of waiting for a
        // click. The widgets are counted at the moment of the box, because the window would be
        // gone by the time Run() has returned.
        TTestHooks::SetErrorBoxPresenter([this](const QString& caption, const QString& text) {
            boxes.emplace_back(caption, text);
            for (QWidget* widget : QApplication::topLevelWidgets())
                visibleWhileBox += widget->isVisible() ? 1 : 0;
        });
    }
    // The hook captures a test's locals by reference and the presenter captures this fixture, so
    // both must be dropped here. A later application object or error box would otherwise call into
    // dead objects.
    void TearDown() override {
        onApplicationStarted = nullptr;
        TTestHooks::SetErrorBoxPresenter({});
        UnloadClientLibrary();
    }

    // Goes through the real start-up with a program name and no arguments. The name is a writable
    // array and the list ends in a null pointer, as the argv of a real main does.
    int Run() {
        char name[] = "vantrel";
        char* argv[] = {name, nullptr};
        return RunVantrel(1, argv);
    }

    std::vector<std::pair<QString, QString>> boxes;
    // Adds up over the boxes of one test and is not reset between loop rounds, so a 0 after the
    // last round covers the earlier rounds too.
    int visibleWhileBox = 0;
};

TEST_F(Startup, MissingClientLibraryShowsApplicationErrorAndExitsWith1) {
    UnloadClientLibrary();
    const std::string missing = "/nonexistent/libfbclient-missing.so.2";
    SetClientLibraryFileName(missing);
    EXPECT_EQ(Run(), 1);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].first, "Application Error");
    EXPECT_EQ(boxes[0].second.toStdString(),
              "Exception EIBClientError: InterBase library " + missing +
                  " not found in the path. Please install InterBase to use this functionality.");
    EXPECT_EQ(visibleWhileBox, 0);
}

// The values cover text, a sign, a fraction, a leading space, one past the upper end (86401), a
// number too large for 32 bits, and a variable that is set but empty. The empty one counts as an
// error, unlike an unset variable.
TEST_F(Startup, BadCallTimeoutIsAClearStartupErrorAndTheWindowNeverOpens) {
    for (const char* value : {"abc", "-1", "1.5", " 60", "86401", "99999999999", ""}) {
        SCOPED_TRACE(value);
        vantrel::testing::UseFakeClient();
        boxes.clear();
        setenv("VANTREL_CALL_TIMEOUT", value, 1);
        const int exitCode = Run();
        // Removed before the assertions, because a failing ASSERT leaves the test at once and
        // would hand the bad value to later tests.
        unsetenv("VANTREL_CALL_TIMEOUT");
        EXPECT_EQ(exitCode, 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].first, "Application Error");
        EXPECT_EQ(boxes[0].second, "Exception EConvertError: VANTREL_CALL_TIMEOUT must be a whole "
                                   "number of seconds from 0 (no bound) to 86400.");
        EXPECT_EQ(visibleWhileBox, 0);
    }
}

TEST_F(Startup, BadWarningThresholdIsAClearStartupErrorAndTheWindowNeverOpens) {
    for (const char* name : {"VANTREL_SLOW_STATEMENT", "VANTREL_OLD_TRANSACTION"}) {
        SCOPED_TRACE(name);
        vantrel::testing::UseFakeClient();
        boxes.clear();
        // Starts with valid digits, so a parser that stops at the first other character would
        // accept it as 10. The whole text has to be a number.
        setenv(name, "10 min", 1);
        const int exitCode = Run();
        unsetenv(name);
        EXPECT_EQ(exitCode, 1);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].first, "Application Error");
        EXPECT_EQ(boxes[0].second.toStdString(),
                  std::string("Exception EConvertError: ") + name +
                      " must be a whole number of seconds from 0 to 31536000.");
        EXPECT_EQ(visibleWhileBox, 0);
    }
}

TEST_F(Startup, BadGapWarningOrCollectConnectionsIsAClearStartupErrorAndTheWindowNeverOpens) {
    struct Case {
        const char* variable;
        std::vector<const char*> values;
        const char* message;
    };
    // Each list has values just outside its range: 0 and 1000000000001 for 1 to 1000000000000, and
    // 0 and 17 for 1 to 16.
    const std::vector<Case> cases = {
        {"VANTREL_GAP_WARNING",
         {"abc", "0", "-1", "1.5", " 60", "1000000000001", ""},
         "Exception EConvertError: VANTREL_GAP_WARNING must be a whole number of transactions "
         "from 1 to 1000000000000."},
        {"VANTREL_COLLECT_CONNECTIONS",
         {"0", "17", "four", ""},
         "Exception EConvertError: VANTREL_COLLECT_CONNECTIONS must be a whole number of "
         "databases read side by side from 1 to 16."},
    };
    for (const Case& c : cases)
        for (const char* value : c.values) {
            SCOPED_TRACE(std::string(c.variable) + "=" + value);
            vantrel::testing::UseFakeClient();
            boxes.clear();
            setenv(c.variable, value, 1);
            const int exitCode = Run();
            unsetenv(c.variable);
            EXPECT_EQ(exitCode, 1);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].first, "Application Error");
            EXPECT_EQ(boxes[0].second, c.message);
            EXPECT_EQ(visibleWhileBox, 0);
        }
}

TEST_F(Startup, WorkingLibraryShowsTheTitledWindowUntilItIsClosed) {
    vantrel::testing::UseFakeClient();
    bool shown = false;
    QString title;
    QString applicationName;
    // Starts at -1 so that the final check for 0 also proves the queued lambda ran; a 0 from the
    // start could not tell "none found" from "never looked".
    int aboutBoxes = -1;
    onApplicationStarted = [&] {
        // The hook fires while the application object is still being built, when no window exists.
        // The zero timer puts the look-around off until the event loop runs, and triggering Exit
        // there is what lets Run() return.
        QTimer::singleShot(0, [&] {
            applicationName = QCoreApplication::applicationName();
            aboutBoxes = 0;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (auto* form = qobject_cast<TVantrelFrm*>(widget)) {
                    shown = form->isVisible();
                    title = form->windowTitle();
                    form->findChild<QAction*>(QStringLiteral("ExitItem"))->trigger();
                }
                if (qobject_cast<TVantrelAboutFrm*>(widget) != nullptr)
                    ++aboutBoxes;
            }
        });
    };
    EXPECT_EQ(Run(), 0);
    EXPECT_TRUE(shown);
    EXPECT_EQ(title, "Vantrel");
    EXPECT_EQ(applicationName, "Vantrel");
    EXPECT_EQ(aboutBoxes, 0);
    EXPECT_TRUE(boxes.empty());
    // The window is gone and took its components with it: nothing was attached.
    EXPECT_EQ(fakeclient::CountOf("isc_service_attach"), 0);
}

} // namespace
