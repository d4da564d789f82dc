// An attachment a server test holds open for as long as it lives.
#pragma once

#include "client/IB.h"
#include "client/IBExternals.h"
#include "client/IBIntf.h"
#include "database/IBDatabase.h"

#include <memory>
#include <string>
#include <vector>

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

/// One attachment to a test database, made directly through the client library and detached when
/// it goes out of scope. `config`, when given, is the parameter block's configuration item
/// (isc_dpb_config, 87), for instance "WireCrypt = Disabled".
class DatabaseAttachment {
public:
    DatabaseAttachment(const std::string& host, const std::string& path, const std::string& user,
                       const std::string& password, const std::string& config = {}) {
        const std::string name = host + ":" + path;
        std::vector<char> dpb{1};
        const auto add = [&](char item, const std::string& text) {
            dpb.push_back(item);
            dpb.push_back(static_cast<char>(text.size()));
            dpb.insert(dpb.end(), text.begin(), text.end());
        };
        add(0x1C, user);
        add(0x1D, password);
        if (!config.empty())
            add(87, config);
        const auto result = client::EntryPoints().isc_attach_database(
            ThreadStatusVector(), static_cast<short>(name.size()), name.c_str(), &handle_,
            static_cast<short>(dpb.size()), dpb.data());
        if (result > 0) {
            handle_ = 0;
            RaiseStatusVectorError();
        }
    }
    ~DatabaseAttachment() {
        if (handle_ != 0)
            client::EntryPoints().isc_detach_database(ThreadStatusVector(), &handle_);
    }
    DatabaseAttachment(const DatabaseAttachment&) = delete;
    DatabaseAttachment& operator=(const DatabaseAttachment&) = delete;

private:
    client::isc_handle handle_ = 0;
};

} // namespace vantrel::testing
