// Setting and removing environment variables in tests, on every platform.
#pragma once

#include <cstdlib>

namespace vantrel::testing {

/// Sets `name` to `value` or, with nullptr, removes it.
inline void SetVariable(const char* name, const char* value) {
#if defined(_WIN32)
    _putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr)
        ::setenv(name, value, 1);
    else
        ::unsetenv(name);
#endif
}

} // namespace vantrel::testing
