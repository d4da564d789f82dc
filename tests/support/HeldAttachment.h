// An attachment a server test holds open for as long as it lives.
#pragma once

#include "database/IBDatabase.h"

#include <memory>
#include <string>

namespace vantrel::testing {

/// Attaches to `host` + ":" + `path` as `user`; the attachment ends with the returned component.
inline std::unique_ptr<TIBDatabase> HoldAttachment(const std::string& host, const std::string& user,
                                                   const std::string& password,
                                                   const std::string& path) {
    auto database = std::make_unique<TIBDatabase>();
    database->SetLoginPrompt(false);
    database->SetDatabaseName(host + ":" + path);
    database->Params().Add("user_name=" + user);
    database->Params().Add("password=" + password);
    database->SetConnected(true);
    return database;
}

} // namespace vantrel::testing
