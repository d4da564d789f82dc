// Storage of the installed login dialog.
#include "base/Login.h"

#include <mutex>

namespace vantrel {

namespace {
// Holds one process-wide dialog function behind a mutex; callers run their own copy of it.
std::mutex dialogLock;
TLoginDialog installedDialog;
} // namespace

void SetLoginDialog(TLoginDialog dialog) {
    std::lock_guard guard(dialogLock);
    installedDialog = std::move(dialog);
}

bool RunLoginDialog(const std::string& target, std::string& userName, std::string& password) {
    TLoginDialog dialog;
    {
        // The lock covers only the copy, so a dialog may itself call SetLoginDialog without
        // deadlocking.
        std::lock_guard guard(dialogLock);
        dialog = installedDialog;
    }
    return dialog ? dialog(target, userName, password) : false;
}

} // namespace vantrel
