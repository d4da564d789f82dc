// The window's test hooks: what tests put in place of modal boxes and the web browser.
#pragma once

#include <QString>

#include <functional>
#include <optional>

class QUrl;

namespace vantrel {

/// Process-wide hooks for tests only; the program installs none. An empty function brings back
/// the real behaviour. Install them on the GUI thread, while no box is shown.
class TTestHooks {
public:
    /// Shows an error box in place of the modal one, and returns when the test is done with it.
    using TErrorBoxPresenter = std::function<void(const QString& caption, const QString& text)>;
    /// Opens a web address in place of the desktop's browser.
    using TUrlOpener = std::function<void(const QUrl& address)>;

    /// Asks a yes-or-no question in place of the modal box; true for yes.
    using TQuestionPresenter = std::function<bool(const QString& caption, const QString& text)>;
    /// Told on a worker's thread each time a result has been handed to the window's event queue.
    using TResultPosted = std::function<void()>;
    /// Shows a tray notification in place of the desktop's.
    using TNotificationPresenter = std::function<void(const QString& title, const QString& text)>;

    static void SetErrorBoxPresenter(TErrorBoxPresenter presenter);
    static void SetQuestionPresenter(TQuestionPresenter presenter);
    static void SetUrlOpener(TUrlOpener opener);
    /// May be installed and called from any thread.
    static void SetResultPosted(TResultPosted observer);
    /// The next `count` worker threads fail to start, as when the system has none to give.
    static void RefuseThreadStarts(int count);
    /// Whether the desktop has a tray, in place of asking it; nothing asks it again.
    static void SetTrayAvailability(std::optional<bool> available);
    static void SetNotificationPresenter(TNotificationPresenter presenter);

    /// The installed hooks (copies, so a hook that replaces itself is not destroyed while it runs).
    static TErrorBoxPresenter ErrorBoxPresenter();
    static TQuestionPresenter QuestionPresenter();
    static TUrlOpener UrlOpener();
    static void ResultPosted();
    /// True, and one refusal used up, when a thread start is to fail.
    static bool TakeThreadStartRefusal();
    static std::optional<bool> TrayAvailability();
    static TNotificationPresenter NotificationPresenter();
};

} // namespace vantrel
