// The connection to a server's service manager and the server-properties queries.
#include "services/IBServices.h"

#include "base/Login.h"
#include "base/ScopeExit.h"
#include "client/ClientCall.h"
#include "client/IBIntf.h"
#include "client/LocalTransport.h"
#include "services/ServerReplies.h"
#include "services/ServiceItems.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>

namespace vantrel {

namespace {

// The call takes the request length as an unsigned short, so a text of 65536 items would be
// announced as 0 long; RunServiceQuery refuses anything above this bound before it casts.
constexpr std::size_t longestRequest = std::numeric_limits<unsigned short>::max();
// The reply area the call's 16-bit length allows at most.
constexpr std::size_t largestResultLength = std::numeric_limits<unsigned short>::max();

// The component reads its replies through the client library's own integer decoding.
class TResultBufferReader final : public TReplyReader {
public:
    explicit TResultBufferReader(const std::vector<std::uint8_t>& buffer) : TReplyReader(buffer) {}

protected:
    // isc_vax_integer takes the least significant byte first whatever the host's byte order: the
    // two bytes 0x10 0x27 give 10000.
    std::int32_t Decode(const std::uint8_t* bytes, int length) const override {
        return client::Call(client::entry::isc_vax_integer, reinterpret_cast<const char*>(bytes),
                            static_cast<short>(length));
    }
};

// The text after the first "=" of a parameter line; empty when it has none.
std::string ValueOf(const std::string& line) {
    const std::size_t equals = line.find('=');
    // Only the first "=" separates, so a value may hold more of them: "password=a=b" gives "a=b".
    return equals == std::string::npos ? std::string() : line.substr(equals + 1);
}

} // namespace

// For a server "alpha" this gives "alpha:service_mgr" over TCP, "alpha@service_mgr" over SPX and
// "\\alpha\service_mgr" over a named pipe.
std::string ServiceManagerNameFor(TProtocol protocol, const std::string& serverName) {
    switch (protocol) {
    case TProtocol::TCP:
        return serverName + ":service_mgr";
    case TProtocol::SPX:
        return serverName + "@service_mgr";
    case TProtocol::NamedPipe:
        return "\\\\" + serverName + "\\service_mgr";
    case TProtocol::Local:
        break;
    }
    // Local ends up here, and the server name plays no part in the result.
    return LocalServiceManagerName();
}

// ---- TIBCustomService ----

TIBCustomService::TIBCustomService(TComponent* owner)
    : TComponent(RequireClientLibraryFor(owner)) {}

TIBCustomService::~TIBCustomService() {
    if (Active()) {
        // A destructor cannot report; the releases below must happen regardless.
        try {
            DetachService();
        } catch (...) {
            FServiceHandle = 0;
        }
    }
    // This handle is separate from the one detached above: a failed query moves its handle to
    // FAbandonedHandle, so Active() is already false for it and the block above passes it by.
    ReleaseAbandonedHandle();
    ResizeZeroed(FParameterBlock, 0);
    ResizeZeroed(FResultBuffer, 0);
}

// The checks and the login step come before the block is built, because the login step may edit
// FParams and so mark the block for rebuilding. Any exception up to the library call leaves the
// component detached.
void TIBCustomService::AttachService() {
    RequireDetached();
    RequireServerName();
    if (FLoginPrompt && !PromptForLogin())
        RaiseClientError(ClientError::OperationCancelled);
    // The stored block is used again by later attaches for as long as FParams stays unchanged; the
    // list's watch sets this flag on a change.
    if (FRebuildParameterBlock) {
        // Built whole before it replaces the stored block, so a refused list changes nothing.
        std::vector<std::uint8_t> built = BuildServiceParameterBlock(FParams);
        ResizeZeroed(FParameterBlock, 0);
        FParameterBlock = std::move(built);
        // Cleared only once the new block is in place: if the build throws, the flag stays true
        // and the next attach builds again.
        FRebuildParameterBlock = false;
    }
    const std::string name = ServiceManagerName();
    // The failure action keeps the handle at 0 after a refused attach, so Active() stays false and
    // the setters guarded by RequireDetached still work.
    client::Call(client::OnFailure([this] { FServiceHandle = 0; }),
                 client::entry::isc_service_attach, static_cast<unsigned short>(name.size()),
                 name.c_str(), &FServiceHandle, static_cast<unsigned short>(FParameterBlock.size()),
                 reinterpret_cast<const char*>(FParameterBlock.data()));
    // The handler runs with the handle already set, so it may query at once. If it throws, the
    // caller gets the exception while the service remains attached.
    if (FOnAttach)
        FOnAttach(this);
}

void TIBCustomService::DetachService() {
    RequireAttached();
    // Detached whatever the library said.
    client::Call(client::OnFailure([this] { FServiceHandle = 0; }),
                 client::entry::isc_service_detach, &FServiceHandle);
    // The successful path ends at 0 here, the failing one through the action above; Active() is
    // false after both.
    FServiceHandle = 0;
}

bool TIBCustomService::Active() const {
    return FServiceHandle != 0;
}

void TIBCustomService::SetActive(bool value) {
    if (Loading()) {
        FActiveAtLoad = value;
        return;
    }
    // Asking for the present state does nothing, so SetActive(false) on a detached component does
    // not raise the error that DetachService would.
    if (value == Active())
        return;
    if (value)
        AttachService();
    else
        DetachService();
}

const std::string& TIBCustomService::ServerName() const {
    return FServerName;
}

void TIBCustomService::SetServerName(const std::string& value) {
    // The comparison comes before the check, so assigning the same name is accepted even while
    // attached.
    if (value == FServerName)
        return;
    RequireDetached();
    FServerName = value;
}

TProtocol TIBCustomService::Protocol() const {
    return FProtocol;
}

void TIBCustomService::SetProtocol(TProtocol value) {
    if (value == FProtocol)
        return;
    RequireDetached();
    FProtocol = value;
    // Order matters to callers: a server name set before switching to Local is lost, and switching
    // back to TCP does not restore it. RequireServerName lets Local attach without a name.
    if (value == TProtocol::Local)
        FServerName.clear();
}

// The caller may edit the list directly, since its two callbacks do the guarding: one refuses a
// change while attached, the other marks the parameter block for rebuilding.
TStrings& TIBCustomService::Params() {
    return FParams;
}

void TIBCustomService::SetParams(const TStrings& value) {
    FParams.Assign(value);
}

bool TIBCustomService::LoginPrompt() const {
    return FLoginPrompt;
}

void TIBCustomService::SetLoginPrompt(bool value) {
    FLoginPrompt = value;
}

TTraceFlags TIBCustomService::TraceFlags() const {
    return FTraceFlags;
}

void TIBCustomService::SetTraceFlags(TTraceFlags value) {
    FTraceFlags = value;
}

void TIBCustomService::SetOnAttach(TNotifyEvent handler) {
    FOnAttach = std::move(handler);
}

void TIBCustomService::SetOnLogin(TLoginEvent handler) {
    FOnLogin = std::move(handler);
}

std::uint32_t TIBCustomService::ServiceHandle() const {
    return FServiceHandle;
}

std::string TIBCustomService::ServiceManagerName() const {
    return ServiceManagerNameFor(FProtocol, FServerName);
}

// Needs SetRequestText before each call, as the text is emptied on every way out, including a
// refused request or a failed call. The reply stays in FResultBuffer until the next query or
// resize.
void TIBCustomService::RunServiceQuery() {
    // The request lives for this call only, and the next query starts from an empty text.
    const TScopeExit release([this] {
        ResizeZeroed(FRequestBlock, 0);
        FRequestText.clear();
    });
    if (FRequestText.empty() || FRequestText.size() > longestRequest)
        RaiseClientError(ClientError::QueryParametersMissing);
    ResizeZeroed(FRequestBlock, FRequestText.size());
    std::copy(FRequestText.begin(), FRequestText.end(), FRequestBlock.begin());
    // The first query allocates the standard 32000 bytes; later ones keep whatever size the buffer
    // has, which is how a ResizeResultBuffer call made beforehand takes effect.
    if (FResultBuffer.empty())
        ResizeZeroed(FResultBuffer, static_cast<std::size_t>(FResultCapacity));
    else
        // Bytes of an earlier, longer reply must not read as part of this one.
        std::fill(FResultBuffer.begin(), FResultBuffer.end(), std::uint8_t{0});

    // Moving the handle makes Active() false at once but keeps its value, so that
    // ReleaseAbandonedHandle can still detach it.
    const auto abandon = client::OnFailure([this] {
        FAbandonedHandle = FServiceHandle;
        FServiceHandle = 0;
    });
    client::Call(abandon, client::entry::isc_service_query, &FServiceHandle, nullptr,
                 static_cast<unsigned short>(0), nullptr,
                 static_cast<unsigned short>(FRequestBlock.size()),
                 reinterpret_cast<const char*>(FRequestBlock.data()),
                 static_cast<unsigned short>(FResultBuffer.size()),
                 reinterpret_cast<char*>(FResultBuffer.data()));
}

void TIBCustomService::ReleaseAbandonedHandle() noexcept {
    // The field is emptied before the call, so a second release finds 0 and returns without
    // detaching the same handle twice.
    std::uint32_t handle = std::exchange(FAbandonedHandle, 0);
    if (handle == 0)
        return;
    // Quietly reports into a status vector of its own: the failure that gave the handle up
    // stays readable.
    client::Call(client::Quietly, client::entry::isc_service_detach, &handle);
}

void TIBCustomService::ResizeResultBuffer(std::size_t bytes) {
    // Larger requests are cut to the limit, 70000 becoming 65535, so the size cast in
    // RunServiceQuery loses nothing. Earlier reply bytes are gone afterwards, so parse them first.
    ResizeZeroed(FResultBuffer, std::min(bytes, largestResultLength));
}

std::string TIBCustomService::ReadResultString(std::int32_t& position) {
    // The reader is made afresh for each call; only `position` carries the progress, so one
    // variable passed on from call to call walks through the reply.
    return TResultBufferReader(FResultBuffer).ReadString(position);
}

std::int32_t TIBCustomService::ReadResultInteger(std::int32_t& position) {
    return TResultBufferReader(FResultBuffer).ReadInteger(position);
}

void TIBCustomService::Loaded() {
    TComponent::Loaded();
    if (FActiveAtLoad && !Active())
        AttachService();
}

void TIBCustomService::RequireAttached() {
    // A component still waiting for its after-loading attach gets it here first, so the error
    // below is raised only if that is not the case; a failing attach raises its own error.
    if (FActiveAtLoad && !Active())
        Loaded();
    if (FServiceHandle == 0)
        RaiseClientError(ClientError::ServiceNotAttached);
}

void TIBCustomService::RequireDetached() const {
    if (FServiceHandle != 0)
        RaiseClientError(ClientError::ServiceAttached);
}

void TIBCustomService::RequireServerName() const {
    if (FServerName.empty() && FProtocol != TProtocol::Local)
        RaiseClientError(ClientError::ServerNameMissing);
}

bool TIBCustomService::PromptForLogin() {
    if (FOnLogin) {
        // The handler edits a copy, so if it throws, FParams is unchanged. It has no result to
        // cancel with: once it returns, the attach goes on.
        TStringList loginParams(FParams);
        FOnLogin(this, loginParams);
        FParams.Assign(loginParams);
        return true;
    }
    const int userIndex = FindParamLine("user_name");
    const int passwordIndex = FindParamLine("password");
    std::string userName = userIndex >= 0 ? ValueOf(FParams[userIndex]) : std::string();
    std::string password = passwordIndex >= 0 ? ValueOf(FParams[passwordIndex]) : std::string();
    // A false result leaves FParams as it was, and AttachService turns it into the cancelled
    // error.
    if (!RunLoginDialog(FServerName, userName, password))
        return false;
    if (userIndex >= 0)
        FParams.Put(userIndex, "user_name=" + userName);
    else
        FParams.Add("user_name=" + userName);
    if (passwordIndex >= 0)
        FParams.Put(passwordIndex, "password=" + password);
    else
        FParams.Add("password=" + password);
    return true;
}

// Gives the first line where the name's first occurrence is at offset 0 or 8, and -1 when there is
// none, which PromptForLogin takes as the sign to add a line instead of replacing one.
int TIBCustomService::FindParamLine(const std::string& name) const {
    for (int i = 0; i < FParams.Count(); ++i) {
        const std::size_t at = FParams[i].find(name);
        if (at == 0 || at == 8)
            return i;
    }
    return -1;
}

// ---- TIBServerProperties ----

TIBServerProperties::TIBServerProperties(TComponent* owner) : TIBCustomService(owner) {}

TIBServerProperties::~TIBServerProperties() = default;

TPropertyOptions TIBServerProperties::Options() const {
    return FOptions;
}

void TIBServerProperties::SetOptions(TPropertyOptions value) {
    FOptions = value;
}

// A query that is not selected leaves its record as the last fetch filled it.
void TIBServerProperties::FetchProperties() {
    if (FOptions.Contains(TPropertyOption::Database))
        QueryAttachedDatabases();
    // License and LicenseMask select queries this program never issues.
    if (FOptions.Contains(TPropertyOption::ConfigParameters))
        QueryConfiguration();
    if (FOptions.Contains(TPropertyOption::Version))
        QueryVersion();
}

const TDatabaseInfo& TIBServerProperties::DatabaseRecord() const {
    return FDatabaseRecord;
}

const TVersionInfo& TIBServerProperties::VersionRecord() const {
    return FVersionRecord;
}

const TConfigParams& TIBServerProperties::ConfigRecord() const {
    return FConfigRecord;
}

namespace {

// The request text of a query: its items, one character each.
template <class... Items> std::string RequestOf(Items... items) {
    // The braces build the string from the list of characters, one per item in the order given, so
    // five items make a text of length 5.
    return {static_cast<char>(items)...};
}

} // namespace

void TIBServerProperties::QueryAttachedDatabases() {
    SetRequestText(RequestOf(ServiceItem::SvrDbInfo));
    RunServiceQuery();
    FDatabasePathsComplete =
        ParseDatabaseReply(TResultBufferReader(ResultBuffer()), FDatabaseRecord);
    if (FDatabasePathsComplete)
        return;
    // A server with many databases can outgrow the first reply; the largest one the call
    // allows is asked for before a cut list is accepted. The next query starts small again.
    const TScopeExit standard([this] { ResizeResultBuffer(StandardResultLength()); });
    // RunServiceQuery passes the buffer's current size, so this raises the reply limit from 32000
    // to 65535 bytes for the second attempt. The scope exit above restores the standard size even
    // when that attempt throws.
    ResizeResultBuffer(largestResultLength);
    // The first run emptied the request text, so it has to be set again.
    SetRequestText(RequestOf(ServiceItem::SvrDbInfo));
    RunServiceQuery();
    // This result is final: a list that is still cut is kept, and DatabasePathsComplete() reports
    // it.
    FDatabasePathsComplete =
        ParseDatabaseReply(TResultBufferReader(ResultBuffer()), FDatabaseRecord);
}

void TIBServerProperties::QueryConfiguration() {
    // All five items travel in one request and come back in one reply, which must be parsed before
    // another query overwrites the buffer.
    SetRequestText(RequestOf(ServiceItem::GetConfig, ServiceItem::GetEnv, ServiceItem::GetEnvLock,
                             ServiceItem::GetEnvMsg, ServiceItem::UserDbPath));
    RunServiceQuery();
    ParseConfigurationReply(TResultBufferReader(ResultBuffer()), FConfigRecord);
}

void TIBServerProperties::QueryVersion() {
    SetRequestText(
        RequestOf(ServiceItem::Version, ServiceItem::ServerVersion, ServiceItem::Implementation));
    RunServiceQuery();
    ParseVersionReply(TResultBufferReader(ResultBuffer()), FVersionRecord);
}

} // namespace vantrel
