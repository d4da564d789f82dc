// What an action raised, as one comparable value that tables of cases in every layer can name.
#pragma once

#include "base/Exception.h"
#include "client/IB.h"

#include <ostream>
#include <string>

namespace vantrel::testing {

/// The exception class, number (client error or SQL code) and message of a failure; "none"
/// when nothing was raised.
struct Raised {
    std::string type = "none";
    int number = 0;
    std::string message;
    friend bool operator==(const Raised&, const Raised&) = default;
    friend std::ostream& operator<<(std::ostream& out, const Raised& raised) {
        return out << raised.type << " " << raised.number << " \"" << raised.message << "\"";
    }
};

/// A client error as Raised.
inline Raised ClientErrorRaised(int number, const std::string& message) {
    return {"EIBClientError", number, message};
}

/// Runs `action` and reports what it raised.
template <class F> Raised RaisedBy(F&& action) {
    try {
        action();
    } catch (const EIBClientError& error) {
        // A client error carries no library code; one that does shows as a different kind.
        return {error.LibraryErrorCode() == 0 ? "EIBClientError"
                                              : "EIBClientError with a library code",
                error.SQLErrorCode(), error.Message()};
    } catch (const EIBInterBaseError& error) {
        return {"EIBInterBaseError", error.LibraryErrorCode(), error.Message()};
    } catch (const EIBInterBaseRoleError& error) {
        return {"EIBInterBaseRoleError", error.LibraryErrorCode(), error.Message()};
    } catch (const EConvertError& error) {
        return {"EConvertError", 0, error.Message()};
    } catch (const std::exception& error) {
        return {"other", 0, error.what()};
    }
    return {};
}

} // namespace vantrel::testing
