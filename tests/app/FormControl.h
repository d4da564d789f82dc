// A control of the window found by its objectName, for the tests on the real servers.
#pragma once

#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

namespace vantrel::testing {

/// The control of `form` named `name`; a failed check when there is none.
template <class T> T* Control(const QWidget& form, const char* name) {
    T* control = form.findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
}

} // namespace vantrel::testing
