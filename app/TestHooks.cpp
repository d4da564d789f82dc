// Storage of the window's test hooks.
#include "app/TestHooks.h"

#include <utility>

namespace vantrel {

namespace {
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
} // namespace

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
