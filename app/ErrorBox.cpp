// The error boxes and the one place that turns an escaped exception into one.
#include "app/ErrorBox.h"

#include "app/TestHooks.h"
#include "base/Exception.h"
#include "client/FailureRules.h"

#include <QMessageBox>

#include <deque>

#include <typeinfo>
#if defined(__GNUG__)
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#endif

namespace vantrel {

namespace {

int openBoxes = 0;

// Failures reported while a box is open; whoever closes the last box shows them, one at a time.
std::deque<QString>& Waiting() {
    static std::deque<QString> waiting;
    return waiting;
}

void ShowWaiting() {
    std::deque<QString>& waiting = Waiting();
    while (!waiting.empty() && openBoxes == 0) {
        const QString text = waiting.front();
        waiting.pop_front();
        ShowErrorBox(QString::fromLatin1(ApplicationTitle), text);
    }
}

// Counts the box as open for as long as it is shown, also when showing it throws.
class OpenBox {
public:
    OpenBox() { ++openBoxes; }
    ~OpenBox() { --openBoxes; }
    OpenBox(const OpenBox&) = delete;
    OpenBox& operator=(const OpenBox&) = delete;
};

QString TypeName(const std::type_info& type) {
#if defined(__GNUG__)
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    if (status == 0 && name)
        return QString::fromUtf8(name.get());
#endif
    return QString::fromUtf8(type.name());
}

} // namespace

QString ErrorBoxText(const QString& message) {
    return QString::fromStdString(FailureSentence(message.toStdString()));
}

QString ExceptionMessage(const std::exception_ptr& failure) {
    return QString::fromStdString(FailureMessage(failure));
}

QString ExceptionClassName(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Exception& error) {
        return QString::fromUtf8(error.ClassName());
    } catch (const std::exception& error) {
        return TypeName(typeid(error));
    } catch (...) {
        return QStringLiteral("unknown exception");
    }
}

void ShowErrorBox(const QString& caption, const QString& text) {
    const OpenBox open;
    const TTestHooks::TErrorBoxPresenter presenter = TTestHooks::ErrorBoxPresenter();
    if (presenter) {
        presenter(caption, text);
        return;
    }
    QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok);
    // The text is a server's or library's message: markup in it is shown, never obeyed.
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

bool AskQuestion(const QString& caption, const QString& text) {
    bool yes = false;
    {
        const OpenBox open;
        const TTestHooks::TQuestionPresenter presenter = TTestHooks::QuestionPresenter();
        if (presenter) {
            yes = presenter(caption, text);
        } else {
            QMessageBox box(QMessageBox::Question, caption, text,
                            QMessageBox::Yes | QMessageBox::No);
            box.setDefaultButton(QMessageBox::No);
            // Names and processes come from the server's clients: shown, never obeyed.
            box.setTextFormat(Qt::PlainText);
            box.setWindowModality(Qt::ApplicationModal);
            yes = box.exec() == QMessageBox::Yes;
        }
    }
    // What failed while the question was open is shown now, before the answer is acted on.
    ShowWaiting();
    return yes;
}

bool ErrorBoxOpen() {
    return openBoxes > 0;
}

void HandleException(const std::exception_ptr& failure) noexcept {
    try {
        ShowInErrorBox(ErrorBoxText(ExceptionMessage(failure)));
    } catch (...) {
        // Nothing is left to report a failure of the report itself with.
    }
}

void ShowInErrorBox(const QString& text) noexcept {
    try {
        Waiting().push_back(text);
        ShowWaiting();
    } catch (...) {
        // Nothing is left to report a failure of the report itself with.
    }
}

void ShowStartupFailure(const std::exception_ptr& failure) noexcept {
    try {
        ShowErrorBox(
            QString::fromLatin1(StartupFailureCaption),
            QStringLiteral("Exception %1: %2")
                .arg(ExceptionClassName(failure), ErrorBoxText(ExceptionMessage(failure))));
    } catch (...) {
    }
}

} // namespace vantrel
