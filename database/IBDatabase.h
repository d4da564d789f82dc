// The database component: one attachment to one database, its parameter block and its linked
// transactions.
#pragma once

#include "base/Component.h"
#include "base/StringList.h"
#include "client/IB.h"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

class TIBTransaction;
class TIBDatabase;
class TIBDatabaseInfo;
class TIBDatabaseTestAccess;

namespace detail {
/// A non-owning reference to a component that also keeps its TComponent address, so a free
/// notification from the component's base destructor can be matched without touching the
/// already destroyed derived part.
template <class T> class ComponentLink {
public:
    ComponentLink(T* component = nullptr) : typed_(component), base_(component) {}
    T* Get() const { return typed_; }
    bool Is(const TComponent* component) const {
        return component != nullptr && component == base_;
    }
    explicit operator bool() const { return typed_ != nullptr; }

private:
    T* typed_;
    TComponent* base_;
};
} // namespace detail

/// Supplies the user name and password before an attach. LoginParams starts with the
/// "user_name=" line of Params; the "user_name=" and "password=" lines the handler leaves are
/// written into Params. Throwing refuses the login with that exception.
using TIBDatabaseLoginEvent = std::function<void(TIBDatabase* Database, TStrings& LoginParams)>;

/// How a transaction is ended when its database detaches.
enum class TTransactionAction { TARollback, TACommit, TARollbackRetaining, TACommitRetaining };

/// Holds at most one attachment to one database at a time.
///
/// Not copyable. The destructor detaches by force and never throws; every failure elsewhere
/// is an EIBError (client errors and refused library calls) or EConvertError.
class TIBDatabase : public TComponent {
public:
    /// Loads the client library first (client error 1 when it cannot be loaded).
    explicit TIBDatabase(TComponent* owner = nullptr);
    ~TIBDatabase() override;

    /// True exactly while the attachment handle is not 0; writing it attaches or detaches.
    bool Connected() const;
    void SetConnected(bool value);

    /// The connection string handed to the client library.
    const std::string& DatabaseName() const;
    void SetDatabaseName(const std::string& value);

    /// The parameter list; every change of it while attached raises client error 16.
    TStrings& Params();
    const TStrings& Params() const;
    void SetParams(const TStrings& value);

    /// Whether the login step runs before an attach; true after construction, so a component
    /// with neither OnLogin nor a login dialog refuses to attach (client error 10). The program
    /// turns it off; the login step and OnLogin stay as the component's published behaviour.
    bool LoginPrompt() const;
    void SetLoginPrompt(bool value);

    /// The transaction linked to this database by default; may be empty.
    TIBTransaction* DefaultTransaction() const;
    void SetDefaultTransaction(TIBTransaction* value);

    /// Idle time-out in milliseconds; below 0 raises client error 20. Kept as a checked setting
    /// only: the program never sets one, and nothing times an attachment out.
    std::int32_t IdleTimer() const;
    void SetIdleTimer(std::int32_t value);

    /// The SQL dialect the client works in; client error 87 when invalid.
    std::int32_t SQLDialect() const;
    void SetSQLDialect(std::int32_t value);
    /// The dialect the attached database reported; 1 when detached.
    std::int32_t DBSQLDialect() const;

    /// Trace categories; nothing is traced here, the set is only kept.
    TTraceFlags TraceFlags() const;
    void SetTraceFlags(TTraceFlags value);

    /// Whether a connected state read with a stored form connects once loading ends. The
    /// program loads no stored form; this and Loaded stay as the component's published behaviour.
    bool AllowStreamedConnected() const;
    void SetAllowStreamedConnected(bool value);

    /// The events; the program sets none, they stay as the component's published behaviour.
    void SetBeforeConnect(TNotifyEvent handler);
    void SetAfterConnect(TNotifyEvent handler);
    void SetBeforeDisconnect(TNotifyEvent handler);
    void SetAfterDisconnect(TNotifyEvent handler);
    void SetOnDialectDowngradeWarning(TNotifyEvent handler);
    void SetOnLogin(TIBDatabaseLoginEvent handler);

    /// The attach routine: checks, login, parameter block, attach call, dialect request.
    void AttachDatabase();
    /// The detach routine: ends the attachment (not forced) and resets DBSQLDialect.
    void DetachDatabase();
    /// Ends linked transactions and detaches; with Force a refused detach still detaches.
    void EndAttachment(bool Force);
    /// EndAttachment(true) framed by the disconnect events, when attached.
    void DetachForced();

    /// Client error 15 when not attached.
    void RequireAttached() const;
    /// Client error 16 when attached.
    void RequireDetached() const;
    /// Client error 17 when DatabaseName is empty.
    void RequireDatabaseName() const;

    /// The attachment handle; 0 when not attached.
    std::uint32_t DatabaseHandle() const;

    /// Raises from the status vector when `raiseOnError` is set and the result is above 0;
    /// otherwise returns the result. The component's own calls go through client::Call, which
    /// checks them the same way, so nothing here calls it.
    std::int32_t CheckCallResult(ISC_STATUS result, bool raiseOnError);

    /// The transaction slot list: slots keep their place, an unlinked one is empty (nullptr).
    int LinkedTransactionCount() const;
    TIBTransaction* LinkedTransaction(int index) const;
    /// Slot index of `transaction`, or -1.
    int FindTransaction(const TIBTransaction* transaction) const;
    /// Links `transaction` into the first empty slot, or appends it; nothing when linked.
    void AddTransaction(TIBTransaction* transaction);
    /// Unlinks the transaction in slot `index`, on both sides; an empty slot is left alone.
    void RemoveTransaction(int index);
    /// Unlinks every linked transaction.
    void RemoveTransactions();

protected:
    void Notification(TComponent* component, TOperation operation) override;
    /// Connects when the stored form said Connected; the program loads none.
    void Loaded() override;

private:
    friend class TIBTransaction;
    // The information calls, the read-only query and the change statement pass the handle's
    // address to the client library.
    friend class TIBDatabaseInfo;
    friend class TReadOnlyQuery;
    friend class TChangeStatement;
    friend class TIBDatabaseTestAccess;

    std::uint32_t* DatabaseHandleAddress();
    void Login();
    void BuildParameterBlockIfNeeded();
    void FireEvent(const TNotifyEvent& event);

    std::uint32_t FDatabaseHandle = 0;
    std::string FDatabaseName;
    // The owner's watch over its list is fixed when the list is built.
    TStringList FParams{[this] { RequireDetached(); }, [this] { FRebuildParameterBlock = true; }};
    std::vector<std::uint8_t> FParameterBlock;
    std::int16_t FParameterBlockLength = 0;
    bool FRebuildParameterBlock = true;
    bool FLoginPrompt = true;
    bool FStreamedConnected = false;
    bool FAllowStreamedConnected = true;
    std::int32_t FIdleTimer = 0;
    std::int32_t FSQLDialect = 1;
    std::int32_t FDBSQLDialect = 1;
    TTraceFlags FTraceFlags;
    detail::ComponentLink<TIBTransaction> FDefaultTransaction;
    std::vector<detail::ComponentLink<TIBTransaction>> FLinkedTransactions;
    TNotifyEvent FBeforeConnect;
    TNotifyEvent FAfterConnect;
    TNotifyEvent FBeforeDisconnect;
    TNotifyEvent FAfterDisconnect;
    TNotifyEvent FOnDialectDowngradeWarning;
    TIBDatabaseLoginEvent FOnLogin;
};

/// A transaction as far as the database uses it: its links, its settings and its ending.
/// Nothing in this program starts one, so Active stays false and the ending is never reached;
/// they stay for the detach, which ends whatever a linked transaction still runs.
class TIBTransaction : public TComponent {
public:
    /// Loads the client library first (client error 1 when it cannot be loaded).
    explicit TIBTransaction(TComponent* owner = nullptr);
    ~TIBTransaction() override;

    /// True only while a transaction runs.
    bool Active() const;

    /// Ends the running transaction with `Action` (a retaining action keeps it running).
    /// Client error 18 when none runs; a refused call raises from the status vector and
    /// leaves it running, unless `Force` is set, which drops it all the same.
    void EndTransaction(TTransactionAction Action, bool Force);

    /// The database this transaction belongs to by default; may be empty.
    TIBDatabase* DefaultDatabase() const;
    void SetDefaultDatabase(TIBDatabase* value);

    /// Idle time-out in milliseconds; below 0 raises client error 20. A checked setting only,
    /// like the database's.
    std::int32_t IdleTimer() const;
    void SetIdleTimer(std::int32_t value);

    /// How the transaction ends when its database detaches; TACommit by default. Choosing
    /// TARollbackRetaining with a generation-5 library raises client error 3 naming
    /// isc_rollback_retaining and keeps the previous action.
    TTransactionAction DefaultAction() const;
    void SetDefaultAction(TTransactionAction value);

    /// The transaction's parameter list.
    TStrings& Params();
    const TStrings& Params() const;

    /// The database slot list; behaves like the database's transaction slot list.
    int LinkedDatabaseCount() const;
    TIBDatabase* LinkedDatabase(int index) const;
    int FindDatabase(const TIBDatabase* database) const;
    void AddDatabase(TIBDatabase* database);
    void RemoveDatabase(int index);
    void RemoveDatabases();

protected:
    void Notification(TComponent* component, TOperation operation) override;

private:
    friend class TIBDatabase;
    friend class TIBDatabaseTestAccess;

    std::uint32_t FTransactionHandle = 0;
    detail::ComponentLink<TIBDatabase> FDefaultDatabase;
    std::int32_t FIdleTimer = 0;
    TTransactionAction FDefaultAction = TTransactionAction::TACommit;
    TStringList FParams;
    std::vector<detail::ComponentLink<TIBDatabase>> FLinkedDatabases;
};

/// The names of the database parameter items; an item's code is its position plus 1.
extern const std::array<std::string_view, 67> DatabaseParameterNames;

/// The DPB for a parameter list (pure); connect_timeout goes in as a 4-byte integer. Raises
/// client error 11 (unsupported item), 114 (unknown item), 119 (text over 255 bytes, or a
/// block over 32767 bytes) and EConvertError for a number that is not valid integer text.
std::vector<std::uint8_t> BuildDatabaseParameterBlock(const TStrings& params);

} // namespace vantrel
