// An attachment a server test keeps busy: a transaction held open and a long statement running in
// it.
#pragma once

#include "client/IB.h"
#include "client/IBExternals.h"
#include "client/IBIntf.h"
#include "client/SqlDescriptor.h"
#include "database/IBDatabase.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace vantrel::testing {

/// The statement a busy attachment runs: a loop that ends by itself after two minutes at most, so
/// a test that fails to end it still ends.
inline constexpr char BusyLoopStatement[] =
    "EXECUTE BLOCK AS DECLARE i BIGINT = 0; DECLARE t0 TIMESTAMP = 'NOW'; "
    "BEGIN WHILE (CAST('NOW' AS TIMESTAMP) < DATEADD(120 SECOND TO t0)) DO i = i + 1; END";

/// Attaches to `host` + ":" + `path` as `user`, starts a read-only snapshot transaction and, on
/// a thread of its own, runs BusyLoopStatement in it. The statement's end (a cancel, the
/// attachment ended) is kept as the error code it returned with. The destructor cancels a loop
/// still running through an attachment of `admin` (a user allowed to), waits for the thread,
/// then lets everything go.
class BusyAttachment {
public:
    BusyAttachment(const std::string& host, const std::string& path, const std::string& user,
                   const std::string& password, const std::string& admin,
                   const std::string& adminPassword)
        : name_(host + ":" + path), admin_(admin), adminPassword_(adminPassword) {
        database_ = Attach(name_, user, password);
        // The attachment's number: isc_info_attachment_id.
        const char item = 22;
        unsigned char reply[16] = {};
        if (client::EntryPoints().isc_database_info(ThreadStatusVector(), &database_, 1, &item,
                                                    sizeof reply,
                                                    reinterpret_cast<char*>(reply)) > 0 ||
            reply[0] != 22)
            RaiseStatusVectorError();
        id_ = reply[3] | reply[4] << 8 | reply[5] << 16 | std::int64_t{reply[6]} << 24;
        // Snapshot (isc_tpb_concurrency), read-only, waiting on locks.
        static const char tpb[] = {3, 2, 8, 6};
        client::TTransactionDatabase start;
        start.database = &database_;
        start.parameterBlockLength = sizeof tpb;
        start.parameterBlock = tpb;
        if (client::EntryPoints().isc_start_multiple(ThreadStatusVector(), &transaction_, 1,
                                                     &start) > 0)
            RaiseStatusVectorError();
        thread_ = std::thread([this] {
            ISC_STATUS* status = ThreadStatusVector();
            const ISC_STATUS result = client::EntryPoints().isc_dsql_execute_immediate(
                status, &database_, &transaction_, 0, BusyLoopStatement, 3, nullptr);
            errorCode_ = result > 0 ? static_cast<std::int64_t>(status[1]) : 0;
            ended_ = true;
        });
    }
    ~BusyAttachment() {
        if (!ended_)
            CancelAsAdmin();
        if (thread_.joinable())
            thread_.join();
        if (transaction_ != 0)
            client::EntryPoints().isc_rollback_transaction(ThreadStatusVector(), &transaction_);
        if (database_ != 0)
            client::EntryPoints().isc_detach_database(ThreadStatusVector(), &database_);
    }
    BusyAttachment(const BusyAttachment&) = delete;
    BusyAttachment& operator=(const BusyAttachment&) = delete;

private:
    static client::isc_handle Attach(const std::string& name, const std::string& user,
                                     const std::string& password) {
        client::isc_handle handle = 0;
        std::vector<char> dpb{1};
        const auto add = [&](char item, const std::string& text) {
            dpb.push_back(item);
            dpb.push_back(static_cast<char>(text.size()));
            dpb.insert(dpb.end(), text.begin(), text.end());
        };
        add(0x1C, user);
        add(0x1D, password);
        if (client::EntryPoints().isc_attach_database(
                ThreadStatusVector(), static_cast<short>(name.size()), name.c_str(), &handle,
                static_cast<short>(dpb.size()), dpb.data()) > 0)
            RaiseStatusVectorError();
        return handle;
    }

    // The test's own cancel, so a failed test does not leave the loop running: the number is
    // the server's own, never outside text.
    void CancelAsAdmin() noexcept {
        try {
            client::isc_handle admin = Attach(name_, admin_, adminPassword_);
            client::isc_handle transaction = 0;
            client::TTransactionDatabase start;
            start.database = &admin;
            client::EntryPoints().isc_start_multiple(ThreadStatusVector(), &transaction, 1, &start);
            const std::string sql =
                "DELETE FROM MON$STATEMENTS WHERE MON$ATTACHMENT_ID = " + std::to_string(id_);
            client::EntryPoints().isc_dsql_execute_immediate(
                ThreadStatusVector(), &admin, &transaction, 0, sql.c_str(), 3, nullptr);
            if (transaction != 0)
                client::EntryPoints().isc_commit_transaction(ThreadStatusVector(), &transaction);
            client::EntryPoints().isc_detach_database(ThreadStatusVector(), &admin);
        } catch (...) {
        }
    }

public:
    /// The attachment's number, MON$ATTACHMENT_ID.
    std::int64_t Id() const { return id_; }
    /// Whether the statement returned, and the error code it returned with (0 when it ran to
    /// its end).
    bool Ended() const { return ended_; }
    std::int64_t ErrorCode() const { return errorCode_; }
    /// The error code of a call made now on the attachment (0 when it works): asks the server
    /// for the attachment's number again. Only once the statement has ended.
    std::int64_t NextCallError() {
        const char item = 22;
        char reply[16] = {};
        if (client::EntryPoints().isc_database_info(ThreadStatusVector(), &database_, 1, &item,
                                                    sizeof reply, reply) > 0)
            return static_cast<std::int64_t>(ThreadStatusVector()[1]);
        return 0;
    }

private:
    std::string name_;
    std::string admin_;
    std::string adminPassword_;
    client::isc_handle database_ = 0;
    client::isc_handle transaction_ = 0;
    std::int64_t id_ = 0;
    std::atomic<bool> ended_{false};
    std::atomic<std::int64_t> errorCode_{0};
    std::thread thread_;
};

} // namespace vantrel::testing
