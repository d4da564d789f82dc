// The default error box's text, the start-up failure box and the open-box flag.
#include "app/ErrorBox.h"
#include "app/TestHooks.h"

#include "base/Exception.h"
#include "client/IB.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

using namespace vantrel;

namespace {

class ErrorBox : public ::testing::Test {
protected:
    void SetUp() override { RecordBoxes(); }
    void RecordBoxes() {
        TTestHooks::SetErrorBoxPresenter([this](const QString& caption, const QString& text) {
            shown.emplace_back(caption, text);
            openWhileShown = ErrorBoxOpen();
        });
    }
    void TearDown() override { TTestHooks::SetErrorBoxPresenter({}); }

    std::vector<std::pair<QString, QString>> shown;
    bool openWhileShown = false;
};

TEST(ErrorBoxText, AppendsAFullStopAfterCharactersBeyondTheDot) {
    // The cases fit a comparison of the last character's code with the dot's 46: a slash is 47 and
    // gains a full stop, a dash is 45 and does not. An empty message stays empty.
    const std::vector<std::pair<QString, QString>> cases = {
        {"Server Name Missing", "Server Name Missing."},
        {"ends in a digit 7", "ends in a digit 7."},
        {"already a sentence.", "already a sentence."},
        {"a question?", "a question?."},
        {"closing )", "closing )"},
        {"a dash -", "a dash -"},
        {"a slash /", "a slash /."},
        {"quoted \"x\"", "quoted \"x\""},
        {"", ""},
        {QString::fromUtf8("caf\u00e9"), QString::fromUtf8("caf\u00e9.")},
    };
    for (const auto& [message, text] : cases)
        EXPECT_EQ(ErrorBoxText(message), text) << message.toStdString();
}

TEST_F(ErrorBox, HandleExceptionShowsTheMessageUnderTheApplicationTitle) {
    try {
        RaiseClientError(ClientError::ServerNameMissing);
    } catch (...) {
        HandleException(std::current_exception());
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Vantrel");
    EXPECT_EQ(shown[0].second, "Server Name Missing.");
    EXPECT_TRUE(openWhileShown);
    EXPECT_FALSE(ErrorBoxOpen());
}

TEST_F(ErrorBox, GuardedHandsEveryKindOfFailureToTheBox) {
    Guarded([] { throw std::runtime_error("plain failure"); });
    Guarded([] { throw 42; });
    // A body that returns normally shows nothing, so three calls leave two boxes.
    Guarded([] {});
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].second, "plain failure.");
    EXPECT_EQ(shown[1].second, "Unknown exception.");
}

TEST_F(ErrorBox, StartupFailureNamesTheExceptionClass) {
    try {
        RaiseClientError(ClientError::LibraryNotFound);
    } catch (...) {
        ShowStartupFailure(std::current_exception());
    }
    try {
        throw std::out_of_range("index 9");
    } catch (...) {
        ShowStartupFailure(std::current_exception());
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].first, "Application Error");
    EXPECT_EQ(shown[0].second.toStdString(),
              "Exception EIBClientError: " +
                  std::string(ClientErrorMessages()[ClientError::LibraryNotFound]) + ".");
    EXPECT_EQ(shown[1].first, "Application Error");
    EXPECT_EQ(shown[1].second, "Exception std::out_of_range: index 9.");
}

// A question is a box like the others: a failure while it is open waits for it to close, and
// is shown then, without waiting for a later failure to bring it out.
TEST_F(ErrorBox, AFailureWhileAQuestionIsOpenIsShownOnceTheQuestionCloses) {
    // Starts at a count the test cannot produce, so the zero expected below also proves that the
    // question presenter ran.
    std::size_t shownDuringQuestion = 99;
    TTestHooks::SetQuestionPresenter([&](const QString&, const QString&) {
        Guarded([] { throw Exception("Lost while asking"); });
        shownDuringQuestion = shown.size();
        return true;
    });
    EXPECT_TRUE(AskQuestion("Vantrel", "End it?"));
    TTestHooks::SetQuestionPresenter({});
    EXPECT_EQ(shownDuringQuestion, 0u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].second, "Lost while asking.");
    EXPECT_FALSE(ErrorBoxOpen());
}

// Guarded cannot throw, so an escaping exception would end the run rather than fail a check:
// what is checked is that the box was tried, counts as closed, and the next one still shows.
TEST_F(ErrorBox, APresenterThatThrowsDoesNotEscapeTheHandler) {
    std::vector<QString> tried;
    TTestHooks::SetErrorBoxPresenter([&tried](const QString&, const QString& text) {
        tried.push_back(text);
        throw std::runtime_error("box");
    });
    Guarded([] { throw std::runtime_error("first"); });
    EXPECT_EQ(tried, std::vector<QString>{"first."});
    EXPECT_FALSE(ErrorBoxOpen());

    RecordBoxes();
    Guarded([] { throw std::runtime_error("second"); });
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].second, "second.");
    EXPECT_EQ(tried.size(), 1u);
}

// A text already made of sentences is shown as it stands, and waits its turn like a failure.
TEST_F(ErrorBox, ATextShownAsItStandsWaitsForTheOpenBox) {
    std::size_t shownDuringQuestion = 99;
    TTestHooks::SetQuestionPresenter([&](const QString&, const QString&) {
        ShowInErrorBox("First line.\nno stop");
        shownDuringQuestion = shown.size();
        return false;
    });
    EXPECT_FALSE(AskQuestion("Vantrel", "End it?"));
    TTestHooks::SetQuestionPresenter({});
    EXPECT_EQ(shownDuringQuestion, 0u);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].first, "Vantrel");
    EXPECT_EQ(shown[0].second, "First line.\nno stop");
    EXPECT_FALSE(ErrorBoxOpen());
}

} // namespace
