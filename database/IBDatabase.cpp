// The database component's attach and detach, and the links between databases and transactions.
#include "database/IBDatabase.h"

#include "base/Login.h"
#include "client/ClientCall.h"
#include "client/IBIntf.h"
#include "client/ParameterItems.h"
#include "database/IBDatabaseInfo.h"

#include <algorithm>
#include <limits>

namespace vantrel {

namespace {

// Attaches to and detaches from a database through the client library, and keeps the links that
// let databases and transactions find each other. A nonzero handle is the only record of being
// attached or active, so every path that ends one must clear it. Attaching runs login, parameter
// block, library call and dialect query in that order; detaching first ends the active linked
// transactions through the link list. A link is held on both sides, and each class clears the
// other's half directly. Removed links leave empty slots, so indexes stay valid while a loop is
// removing.
constexpr std::size_t maxNameLength = std::numeric_limits<std::int16_t>::max();

// The item key of a parameter line as the block builder reads it, or "" without "=".
std::string LineKey(const std::string& line) {
    return ParameterKey(SplitParameterLine(line).name, "isc_dpb_");
}

// The first line with the key wins, and its value is everything after the first "=", so
// "password=a=b" gives "a=b". The key must not be empty: a line without "=" has the key "" and
// would be returned whole. An absent key and an empty value both give "".
std::string ParameterValue(const TStrings& params, const std::string& key) {
    for (const std::string& line : params.Lines())
        if (LineKey(line) == key)
            return line.substr(line.find('=') + 1);
    return {};
}

// Tells an absent key from one whose value is empty, which ParameterValue cannot; Login needs the
// difference for the password.
bool HasParameter(const TStrings& params, const std::string& key) {
    return std::any_of(params.Lines().begin(), params.Lines().end(),
                       [&key](const std::string& line) { return LineKey(line) == key; });
}

// Leaves exactly one line for `key`, holding `value`, where the first such line was.
void SetParameter(TStrings& params, const std::string& key, const std::string& value) {
    const std::string line = key + "=" + value;
    int first = -1;
    // Going backwards keeps the indexes still to be visited valid when a later duplicate is
    // deleted. With matches at 1 and 4, first becomes 4; at 1 the line at 4 is deleted and first
    // becomes 1.
    for (int i = params.Count() - 1; i >= 0; --i) {
        if (LineKey(params[i]) != key)
            continue;
        if (first >= 0)
            params.Delete(first);
        first = i;
    }
    if (first < 0)
        params.Add(line);
    else if (params[first] != line)
        params.Put(first, line);
}

// Null is turned away first because an empty slot also yields null and would otherwise count as a
// match.
template <class T> int FindSlot(const std::vector<detail::ComponentLink<T>>& slots, const T* item) {
    if (item == nullptr)
        return -1;
    for (std::size_t i = 0; i < slots.size(); ++i)
        if (slots[i].Get() == item)
            return static_cast<int>(i);
    return -1;
}

// Fills the first empty slot before growing the list, so repeated linking and unlinking does not
// lengthen it. It does not look for duplicates; the callers do that with FindSlot beforehand.
template <class T> void AddToSlots(std::vector<detail::ComponentLink<T>>& slots, T* item) {
    const auto empty =
        std::find_if(slots.begin(), slots.end(), [](const auto& slot) { return !slot; });
    if (empty != slots.end())
        *empty = item;
    else
        slots.emplace_back(item);
}

// Clears this side's links to a component that is being destroyed. It calls nothing on that
// component, and it empties slots instead of erasing them, so the indexes of the other links do
// not move.
template <class T>
void ForgetDestroyed(std::vector<detail::ComponentLink<T>>& slots,
                     detail::ComponentLink<T>& defaultLink, const TComponent* component) {
    for (auto& slot : slots)
        if (slot.Is(component))
            slot = nullptr;
    if (defaultLink.Is(component))
        defaultLink = nullptr;
}

} // namespace

// ---- TIBDatabase ----

TIBDatabase::TIBDatabase(TComponent* owner) : TComponent(RequireClientLibraryFor(owner)) {}

// The order matters: the detach reaches the active transactions through the links, so the links
// may go only afterwards. No exception may leave here, which is why both detach attempts swallow
// theirs.
TIBDatabase::~TIBDatabase() {
    if (Connected()) {
        // A destructor must not throw: a refused detach or a failing event is dropped here.
        try {
            DetachForced();
        } catch (...) {
        }
        // A disconnect event that threw stopped DetachForced before the detach itself.
        if (Connected()) {
            try {
                // Called directly and not through DetachForced, so the event that threw is not
                // fired a second time.
                EndAttachment(true);
            } catch (...) {
            }
        }
    }
    // Also clears the transactions' half of each link, so none of them keeps pointing at this
    // database.
    RemoveTransactions();
    ResizeZeroed(FParameterBlock, 0);
}

bool TIBDatabase::Connected() const {
    return FDatabaseHandle != 0;
}

// While the component is loading, the wish is only stored and Loaded acts on it. Setting the
// present state again does nothing and fires no event. A Before handler that throws prevents the
// change, and an After handler runs only once the attach or detach has succeeded.
void TIBDatabase::SetConnected(bool value) {
    if (Loading()) {
        FStreamedConnected = value;
        return;
    }
    if (value == Connected())
        return;
    if (value) {
        FireEvent(FBeforeConnect);
        AttachDatabase();
        FireEvent(FAfterConnect);
    } else {
        FireEvent(FBeforeDisconnect);
        DetachDatabase();
        FireEvent(FAfterDisconnect);
    }
}

void TIBDatabase::Loaded() {
    TComponent::Loaded();
    const bool connect = FStreamedConnected && FAllowStreamedConnected;
    // Cleared before connecting, so the stored wish is used up even when connecting is not allowed
    // or SetConnected throws.
    FStreamedConnected = false;
    if (connect)
        SetConnected(true);
}

const std::string& TIBDatabase::DatabaseName() const {
    return FDatabaseName;
}

void TIBDatabase::SetDatabaseName(const std::string& value) {
    if (value == FDatabaseName)
        return;
    // Comes after the comparison, so assigning the present name is accepted even while attached;
    // only a real change requires a detached database.
    RequireDetached();
    FDatabaseName = value;
}

TStrings& TIBDatabase::Params() {
    return FParams;
}
const TStrings& TIBDatabase::Params() const {
    return FParams;
}
void TIBDatabase::SetParams(const TStrings& value) {
    FParams.Assign(value);
}

bool TIBDatabase::LoginPrompt() const {
    return FLoginPrompt;
}
void TIBDatabase::SetLoginPrompt(bool value) {
    FLoginPrompt = value;
}

TIBTransaction* TIBDatabase::DefaultTransaction() const {
    return FDefaultTransaction.Get();
}

// Makes `value` the default and links it on both sides. Null just clears the default, apart from
// the unlinking of the previous one.
void TIBDatabase::SetDefaultTransaction(TIBTransaction* value) {
    TIBTransaction* previous = FDefaultTransaction.Get();
    if (previous != nullptr && previous != value) {
        const int slot = FindTransaction(previous);
        // The previous default is unlinked only when this database is not its default database.
        // Otherwise the link stays, because the transaction still relies on it.
        if (slot >= 0 && previous->DefaultDatabase() != this)
            RemoveTransaction(slot);
    }
    if (value != nullptr && value != previous) {
        value->AddDatabase(this);
        AddTransaction(value);
    }
    // Set last, because RemoveTransaction clears the default when it unlinks the previous one.
    FDefaultTransaction = value;
}

std::int32_t TIBDatabase::IdleTimer() const {
    return FIdleTimer;
}

void TIBDatabase::SetIdleTimer(std::int32_t value) {
    if (value < 0)
        RaiseClientError(ClientError::TimeoutNegative);
    FIdleTimer = value;
}

std::int32_t TIBDatabase::SQLDialect() const {
    return FSQLDialect;
}

void TIBDatabase::SetSQLDialect(std::int32_t value) {
    // FDBSQLDialect limits the value only while attached: with a dialect 1 database attached, 3 is
    // refused. Detached, 3 is accepted, and AttachDatabase lowers it if the database reports less.
    if (value < 1 || (Connected() && value > FDBSQLDialect))
        RaiseClientError(ClientError::SqlDialectInvalid);
    FSQLDialect = value;
}

std::int32_t TIBDatabase::DBSQLDialect() const {
    return FDBSQLDialect;
}

TTraceFlags TIBDatabase::TraceFlags() const {
    return FTraceFlags;
}
void TIBDatabase::SetTraceFlags(TTraceFlags value) {
    FTraceFlags = value;
}

bool TIBDatabase::AllowStreamedConnected() const {
    return FAllowStreamedConnected;
}
void TIBDatabase::SetAllowStreamedConnected(bool value) {
    FAllowStreamedConnected = value;
}

void TIBDatabase::SetBeforeConnect(TNotifyEvent handler) {
    FBeforeConnect = std::move(handler);
}
void TIBDatabase::SetAfterConnect(TNotifyEvent handler) {
    FAfterConnect = std::move(handler);
}
void TIBDatabase::SetBeforeDisconnect(TNotifyEvent handler) {
    FBeforeDisconnect = std::move(handler);
}
void TIBDatabase::SetAfterDisconnect(TNotifyEvent handler) {
    FAfterDisconnect = std::move(handler);
}
void TIBDatabase::SetOnDialectDowngradeWarning(TNotifyEvent handler) {
    FOnDialectDowngradeWarning = std::move(handler);
}
void TIBDatabase::SetOnLogin(TIBDatabaseLoginEvent handler) {
    FOnLogin = std::move(handler);
}

// Each check comes before the library call, so a missing name or an open attachment never reaches
// it. Login must precede the block build, because it writes the user name and password into
// FParams, from which the block is built.
void TIBDatabase::AttachDatabase() {
    RequireDetached();
    RequireDatabaseName();
    if (FLoginPrompt)
        Login();
    BuildParameterBlockIfNeeded();
    // The call takes the name's length as a 16-bit number.
    if (FDatabaseName.size() > maxNameLength)
        RaiseClientError(ClientError::StringTooLong, {static_cast<long long>(FDatabaseName.size()),
                                                      static_cast<int>(maxNameLength)});
    // A refused attach leaves no handle behind.
    client::Call(client::OnFailure([this] { FDatabaseHandle = 0; }),
                 client::entry::isc_attach_database, static_cast<short>(FDatabaseName.size()),
                 FDatabaseName.c_str(), &FDatabaseHandle, FParameterBlockLength,
                 reinterpret_cast<const char*>(FParameterBlock.data()));
    {
        // The query needs the handle that the attach has just filled in. The inner scope destroys
        // `info` before the downgrade event can run a handler.
        TIBDatabaseInfo info;
        info.SetDatabase(this);
        FDBSQLDialect = info.ReportedSQLDialect();
    }
    // Only ever lowers the dialect: 3 wanted and 1 reported gives 1 and the warning, while 1
    // wanted and 3 reported stays 1 without one.
    if (FDBSQLDialect < FSQLDialect) {
        FSQLDialect = FDBSQLDialect;
        FireEvent(FOnDialectDowngradeWarning);
    }
}

// The unforced way out. If EndAttachment throws, the reported dialect is kept, since the database
// is still attached; it returns to 1 only once there is no attachment.
void TIBDatabase::DetachDatabase() {
    if (Connected())
        EndAttachment(false);
    FDBSQLDialect = 1;
}

// Ends the active linked transactions, then the attachment. Without Force the first failure stops
// everything and is thrown, though transactions ended before it stay ended. With Force it goes
// through to the end.
void TIBDatabase::EndAttachment(bool Force) {
    RequireAttached();
    for (int i = 0; i < LinkedTransactionCount(); ++i) {
        TIBTransaction* transaction = LinkedTransaction(i);
        if (transaction == nullptr || !transaction->Active())
            continue;
        // Forced only when the attachment goes whatever happens: an unforced refusal keeps
        // both the transaction and the attachment.
        try {
            // A transaction has one handle for all its databases, so ending it here also ends its
            // work in any other database linked to it.
            transaction->EndTransaction(transaction->DefaultAction(), Force);
        } catch (...) {
            // Forced, a failure is dropped so that the remaining transactions and the detach still
            // get their turn.
            if (!Force)
                throw;
        }
    }
    // Refused without Force, the attachment stays; forced, it goes whatever the library said.
    client::Call(client::OnFailure([Force] { return !Force; }), client::entry::isc_detach_database,
                 &FDatabaseHandle);
    // Reached after a successful detach or a forced one that failed; from here on Connected
    // answers false.
    FDatabaseHandle = 0;
}

// Does nothing when not attached, unlike EndAttachment, which raises an error then. The After
// event fires even if the library refused the detach, because the handle is gone either way.
void TIBDatabase::DetachForced() {
    if (!Connected())
        return;
    FireEvent(FBeforeDisconnect);
    EndAttachment(true);
    FireEvent(FAfterDisconnect);
}

void TIBDatabase::RequireAttached() const {
    if (!Connected())
        RaiseClientError(ClientError::DatabaseClosed);
}

void TIBDatabase::RequireDetached() const {
    if (Connected())
        RaiseClientError(ClientError::DatabaseOpen);
}

void TIBDatabase::RequireDatabaseName() const {
    if (FDatabaseName.empty())
        RaiseClientError(ClientError::DatabaseNameMissing);
}

std::uint32_t TIBDatabase::DatabaseHandle() const {
    return FDatabaseHandle;
}
// Gives out the field itself, so a library call that writes through this address also changes what
// Connected answers.
std::uint32_t* TIBDatabase::DatabaseHandleAddress() {
    return &FDatabaseHandle;
}

std::int32_t TIBDatabase::CheckCallResult(ISC_STATUS result, bool raiseOnError) {
    // The namespace qualifier is needed: without it the name would find this member and not the
    // free function.
    return NarrowCallResult(vantrel::CheckCallResult(result, raiseOnError));
}

// Counts empty slots too, so it is a loop bound and not the number of transactions linked.
int TIBDatabase::LinkedTransactionCount() const {
    return static_cast<int>(FLinkedTransactions.size());
}

TIBTransaction* TIBDatabase::LinkedTransaction(int index) const {
    // A bad index and an empty slot both give null, so callers need only the one test.
    if (index < 0 || index >= LinkedTransactionCount())
        return nullptr;
    return FLinkedTransactions[static_cast<std::size_t>(index)].Get();
}

int TIBDatabase::FindTransaction(const TIBTransaction* transaction) const {
    return FindSlot(FLinkedTransactions, transaction);
}

// Records only this database's half of the link; callers pair it with AddDatabase on the
// transaction. Null and an already linked transaction are ignored.
void TIBDatabase::AddTransaction(TIBTransaction* transaction) {
    if (transaction == nullptr || FindTransaction(transaction) >= 0)
        return;
    // Asks to be told when the transaction is destroyed, so that Notification can clear the link
    // before it dangles.
    FreeNotification(transaction);
    AddToSlots(FLinkedTransactions, transaction);
}

// Undoes a link completely: the slot on each side, and each side's default where it names the
// other. An empty slot or a bad index is ignored.
void TIBDatabase::RemoveTransaction(int index) {
    TIBTransaction* transaction = LinkedTransaction(index);
    if (transaction == nullptr)
        return;
    FLinkedTransactions[static_cast<std::size_t>(index)] = nullptr;
    // The slot numbers on the two sides are unrelated, so the transaction's own list has to be
    // searched.
    const int slot = transaction->FindDatabase(this);
    if (slot >= 0)
        transaction->FLinkedDatabases[static_cast<std::size_t>(slot)] = nullptr;
    if (transaction->FDefaultDatabase.Get() == this)
        transaction->FDefaultDatabase = nullptr;
    if (FDefaultTransaction.Get() == transaction)
        FDefaultTransaction = nullptr;
}

void TIBDatabase::RemoveTransactions() {
    // Counting upwards is sound because RemoveTransaction empties a slot and never shortens the
    // list.
    for (int i = 0; i < LinkedTransactionCount(); ++i)
        RemoveTransaction(i);
}

void TIBDatabase::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == TOperation::Remove)
        ForgetDestroyed(FLinkedTransactions, FDefaultTransaction, component);
}

// Gets the user name and password from the login handler, or from the dialog when there is no
// handler, and stores them in FParams. A cancelled dialog raises before anything is stored, so
// FParams stays as it was and no attach is tried.
void TIBDatabase::Login() {
    std::string userName = ParameterValue(FParams, "user_name");
    std::string password;
    if (FOnLogin) {
        TStringList loginParams{"user_name=" + userName};
        FOnLogin(this, loginParams);
        userName = ParameterValue(loginParams, "user_name");
        password = ParameterValue(loginParams, "password");
        // A handler that leaves out the password line gets the stored password. One that returns
        // "password=" has chosen an empty password, and that is kept.
        if (!HasParameter(loginParams, "password"))
            password = ParameterValue(FParams, "password");
    } else if (!RunLoginDialog(FDatabaseName, userName, password)) {
        RaiseClientError(ClientError::OperationCancelled);
    }
    SetParameter(FParams, "user_name", userName);
    SetParameter(FParams, "password", password);
}

void TIBDatabase::BuildParameterBlockIfNeeded() {
    if (!FRebuildParameterBlock)
        return;
    // Built aside first: a failed build keeps the stored block and the rebuild mark.
    std::vector<std::uint8_t> block = BuildDatabaseParameterBlock(FParams);
    ResizeZeroed(FParameterBlock, 0);
    FParameterBlock.swap(block);
    FParameterBlockLength = static_cast<std::int16_t>(FParameterBlock.size());
    FRebuildParameterBlock = false;
}

void TIBDatabase::FireEvent(const TNotifyEvent& event) {
    if (event)
        event(this);
}

// ---- TIBTransaction ----

TIBTransaction::TIBTransaction(TComponent* owner) : TComponent(RequireClientLibraryFor(owner)) {}

// Clears both halves of every link, so no database is left pointing at this transaction.
TIBTransaction::~TIBTransaction() {
    RemoveDatabases();
}

bool TIBTransaction::Active() const {
    return FTransactionHandle != 0;
}

// Needs an active transaction. A failure without Force leaves the handle in place, so the
// transaction still counts as active and can be ended again.
void TIBTransaction::EndTransaction(TTransactionAction Action, bool Force) {
    if (!Active())
        RaiseClientError(ClientError::TransactionNotActive);
    // Forced, the transaction goes with its database whatever the library said.
    const auto failed = client::OnFailure([this, Force] {
        if (Force)
            FTransactionHandle = 0;
    });
    namespace entry = client::entry;
    bool retaining = false;
    switch (Action) {
    case TTransactionAction::TACommit:
        client::Call(failed, entry::isc_commit_transaction, &FTransactionHandle);
        break;
    case TTransactionAction::TARollback:
        client::Call(failed, entry::isc_rollback_transaction, &FTransactionHandle);
        break;
    case TTransactionAction::TACommitRetaining:
        client::Call(failed, entry::isc_commit_retaining, &FTransactionHandle);
        retaining = true;
        break;
    case TTransactionAction::TARollbackRetaining:
        client::Call(failed, entry::isc_rollback_retaining, &FTransactionHandle);
        retaining = true;
        break;
    }
    // The two retaining calls keep the transaction open under the same handle, so Active stays
    // true after them.
    if (!retaining)
        FTransactionHandle = 0;
}

TIBDatabase* TIBTransaction::DefaultDatabase() const {
    return FDefaultDatabase.Get();
}

// Links the new default on both sides. Unlike SetDefaultTransaction, it unlinks the previous
// database without asking whether that one has this transaction as its default.
void TIBTransaction::SetDefaultDatabase(TIBDatabase* value) {
    TIBDatabase* previous = FDefaultDatabase.Get();
    if (previous != nullptr && previous != value) {
        const int slot = previous->FindTransaction(this);
        // Also clears the previous database's default transaction if it was this one, and
        // FDefaultDatabase here, which is why the new value is stored last.
        if (slot >= 0)
            previous->RemoveTransaction(slot);
    }
    if (value != nullptr && value != previous) {
        value->AddTransaction(this);
        AddDatabase(value);
    }
    FDefaultDatabase = value;
}

std::int32_t TIBTransaction::IdleTimer() const {
    return FIdleTimer;
}

void TIBTransaction::SetIdleTimer(std::int32_t value) {
    if (value < 0)
        RaiseClientError(ClientError::TimeoutNegative);
    FIdleTimer = value;
}

TTransactionAction TIBTransaction::DefaultAction() const {
    return FDefaultAction;
}
void TIBTransaction::SetDefaultAction(TTransactionAction value) {
    // Only a generation-6 library can roll back and keep the transaction.
    if (value == TTransactionAction::TARollbackRetaining && ClientLibraryVersion() < 6)
        RaiseClientError(ClientError::InterBase6Function, {"isc_rollback_retaining"});
    FDefaultAction = value;
}

TStrings& TIBTransaction::Params() {
    return FParams;
}
const TStrings& TIBTransaction::Params() const {
    return FParams;
}

int TIBTransaction::LinkedDatabaseCount() const {
    return static_cast<int>(FLinkedDatabases.size());
}

TIBDatabase* TIBTransaction::LinkedDatabase(int index) const {
    if (index < 0 || index >= LinkedDatabaseCount())
        return nullptr;
    return FLinkedDatabases[static_cast<std::size_t>(index)].Get();
}

int TIBTransaction::FindDatabase(const TIBDatabase* database) const {
    return FindSlot(FLinkedDatabases, database);
}

// The transaction's half of a link, the counterpart of AddTransaction, with the same disregard for
// null and duplicates.
void TIBTransaction::AddDatabase(TIBDatabase* database) {
    if (database == nullptr || FindDatabase(database) >= 0)
        return;
    FreeNotification(database);
    AddToSlots(FLinkedDatabases, database);
}

// Mirrors RemoveTransaction from this side. Each of the two clears all four places itself and
// neither calls the other, so there is no recursion and either may start.
void TIBTransaction::RemoveDatabase(int index) {
    TIBDatabase* database = LinkedDatabase(index);
    if (database == nullptr)
        return;
    FLinkedDatabases[static_cast<std::size_t>(index)] = nullptr;
    const int slot = database->FindTransaction(this);
    if (slot >= 0)
        database->FLinkedTransactions[static_cast<std::size_t>(slot)] = nullptr;
    if (database->FDefaultTransaction.Get() == this)
        database->FDefaultTransaction = nullptr;
    if (FDefaultDatabase.Get() == database)
        FDefaultDatabase = nullptr;
}

void TIBTransaction::RemoveDatabases() {
    for (int i = 0; i < LinkedDatabaseCount(); ++i)
        RemoveDatabase(i);
}

// Forgets a destroyed database in the slots and as the default; a link left behind would later be
// followed by RemoveDatabases.
void TIBTransaction::Notification(TComponent* component, TOperation operation) {
    TComponent::Notification(component, operation);
    if (operation == TOperation::Remove)
        ForgetDestroyed(FLinkedDatabases, FDefaultDatabase, component);
}

} // namespace vantrel
