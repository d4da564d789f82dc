// The root exceptions of the framework layer that every other layer builds on.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vantrel {

/// Root of every exception the program raises; carries the text the user reads.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const std::string& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }
    /// Class name as shown in the start-up failure box.
    virtual const char* ClassName() const noexcept { return "Exception"; }

private:
    std::string message_;
};

/// Base of the database errors.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EDatabaseError"; }
};

/// Text that is not a valid integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
    const char* ClassName() const noexcept override { return "EConvertError"; }
};

/// A failed call of the operating system, such as a missing entry point of a loaded library.
class EWin32Error : public Exception {
public:
    EWin32Error(std::string message, std::uint32_t errorCode)
        : Exception(std::move(message)), errorCode_(errorCode) {}
    std::uint32_t ErrorCode() const noexcept { return errorCode_; }
    const char* ClassName() const noexcept override { return "EWin32Error"; }

private:
    std::uint32_t errorCode_;
};

} // namespace vantrel
