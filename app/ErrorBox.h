// The application-wide error handler: default error box and start-up failure box.
#pragma once

#include <QString>

#include <exception>

namespace vantrel {

/// The application's title, the caption of the default error box.
inline constexpr char ApplicationTitle[] = "Vantrel";

/// The caption of the box that reports a failed start-up.
inline constexpr char StartupFailureCaption[] = "Application Error";

/// The message with a full stop appended when its last character comes after "." in
/// character-code order.
QString ErrorBoxText(const QString& message);

/// The message of an exception: Message() of the project's exceptions, what() of others.
QString ExceptionMessage(const std::exception_ptr& failure);

/// The class name of an exception as the start-up failure box names it.
QString ExceptionClassName(const std::exception_ptr& failure);

/// Shows a critical box with one OK button (or hands it to the test hook) and returns when
/// it is closed.
void ShowErrorBox(const QString& caption, const QString& text);

/// Asks `text` with Yes and No (No the default), or hands it to the test hook; true for Yes.
/// Counts as an open box while it is shown, so no error box comes on top of it.
bool AskQuestion(const QString& caption, const QString& text);

/// True while an error box (or a question) is open.
bool ErrorBoxOpen();

/// The default error box for `failure`: caption "Vantrel", the full-stop rule. At most one box
/// is open at a time: a failure reported while one is open waits and is shown once it closes.
/// Never throws.
void HandleException(const std::exception_ptr& failure) noexcept;

/// The default error box with `text` as it stands (its sentences already formed), one box at a
/// time as for HandleException. Never throws.
void ShowInErrorBox(const QString& text) noexcept;

/// The start-up failure box: the exception's class and message. Never throws.
void ShowStartupFailure(const std::exception_ptr& failure) noexcept;

/// Runs an event handler; whatever it throws goes to HandleException, so no exception crosses
/// Qt's frames.
template <class Handler> void Guarded(Handler&& handler) noexcept {
    try {
        handler();
    } catch (...) {
        HandleException(std::current_exception());
    }
}

} // namespace vantrel
