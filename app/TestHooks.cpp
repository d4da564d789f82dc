// Storage of the window's test hooks.
#include "app/TestHooks.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace vantrel {

namespace {
// The static is built on the first call and starts empty, which callers take as no hook installed.
// Setter and getter share this one reference without a lock, so both belong on the GUI thread.
TTestHooks::TErrorBoxPresenter& Presenter() {
    static TTestHooks::TErrorBoxPresenter presenter;
    return presenter;
}

TTestHooks::TQuestionPresenter& Asker() {
    static TTestHooks::TQuestionPresenter presenter;
    return presenter;
}

TTestHooks::TUrlOpener& Opener() {
    static TTestHooks::TUrlOpener opener;
    return opener;
}
// Worker threads tell it, so it is guarded.
struct TPostedObserver {
    std::mutex Lock;
    TTestHooks::TResultPosted Observer;
};

TPostedObserver& Posted() {
    static TPostedObserver posted;
    return posted;
}

std::atomic<int> threadStartRefusals = 0;

std::optional<bool>& Tray() {
    static std::optional<bool> available;
    return available;
}

TTestHooks::TNotificationPresenter& Notifier() {
    static TTestHooks::TNotificationPresenter presenter;
    return presenter;
}
} // namespace

void TTestHooks::SetTrayAvailability(std::optional<bool> available) {
    Tray() = available;
}

std::optional<bool> TTestHooks::TrayAvailability() {
    return Tray();
}

void TTestHooks::SetNotificationPresenter(TNotificationPresenter presenter) {
    Notifier() = std::move(presenter);
}

TTestHooks::TNotificationPresenter TTestHooks::NotificationPresenter() {
    return Notifier();
}

void TTestHooks::SetResultPosted(TResultPosted observer) {
    TPostedObserver& posted = Posted();
    const std::lock_guard guard(posted.Lock);
    posted.Observer = std::move(observer);
}

void TTestHooks::ResultPosted() {
    TPostedObserver& posted = Posted();
    const std::lock_guard guard(posted.Lock);
    // The observer runs with the lock held, so it cannot be replaced halfway through a call, and
    // it must not itself call SetResultPosted or ResultPosted.
    if (posted.Observer)
        posted.Observer();
}

void TTestHooks::RefuseThreadStarts(int count) {
    // Replaces what was left of an earlier count instead of adding to it.
    threadStartRefusals = count;
}

bool TTestHooks::TakeThreadStartRefusal() {
    int left = threadStartRefusals.load();
    while (left > 0) {
        // A failed exchange reloads `left`, so the loop tests a fresh count. With one refusal left
        // and two threads asking, one swaps 1 for 0 and gets true; the other then reads 0 and gets
        // false.
        if (threadStartRefusals.compare_exchange_weak(left, left - 1))
            return true;
    }
    return false;
}

void TTestHooks::SetErrorBoxPresenter(TErrorBoxPresenter presenter) {
    Presenter() = std::move(presenter);
}

void TTestHooks::SetQuestionPresenter(TQuestionPresenter presenter) {
    Asker() = std::move(presenter);
}

void TTestHooks::SetUrlOpener(TUrlOpener opener) {
    Opener() = std::move(opener);
}

TTestHooks::TErrorBoxPresenter TTestHooks::ErrorBoxPresenter() {
    return Presenter();
}

TTestHooks::TQuestionPresenter TTestHooks::QuestionPresenter() {
    return Asker();
}

TTestHooks::TUrlOpener TTestHooks::UrlOpener() {
    return Opener();
}

} // namespace vantrel
