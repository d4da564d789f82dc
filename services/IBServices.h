// The service manager components: the connection, the server-properties queries and their records.
#pragma once

#include "base/Component.h"
#include "base/Set.h"
#include "base/StringList.h"
#include "client/IB.h"
#include "services/ServerRecords.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantrel {

/// The network protocol that reaches the server (values 0 to 3).
enum class TProtocol : std::uint8_t { TCP, SPX, NamedPipe, Local };

class TIBCustomService;

/// Called before an attach with a copy of the parameter list that the handler may edit.
using TLoginEvent = std::function<void(TIBCustomService* Database, TStrings& LoginParams)>;

/// The service parameter block for a parameter list: "user_name" and "password" go in as
/// text, "connect_timeout" as a 4-byte integer. Raises client error 88 (another known name),
/// 89 (an unknown name), 119 (a value over 255 bytes, or a block too long for its 16-bit
/// count) and EConvertError for a time-out that is not valid integer text.
std::vector<std::uint8_t> BuildServiceParameterBlock(const TStrings& params);

/// The service manager's name for a protocol and server name.
std::string ServiceManagerNameFor(TProtocol protocol, const std::string& serverName);

/// One attachment to a server's service manager, with the query primitive its descendants use.
class TIBCustomService : public TComponent {
public:
    /// Loads the client library first; raises client error 1 when it cannot be loaded.
    explicit TIBCustomService(TComponent* owner = nullptr);
    /// Detaches when attached; a failing detach is swallowed so the releases still happen.
    ~TIBCustomService() override;

    /// Attaches to the service manager named by Protocol and ServerName.
    void AttachService();
    /// Detaches; raises client error 90 when not attached.
    void DetachService();
    /// A failed query gives its handle up, as every failed call does, though the server may
    /// still hold the attachment. This detaches such a handle quietly. Also when the connection
    /// is gone: the server freed its side, but the client library keeps its own (the socket)
    /// until the handle is detached, and that detach fails and frees it.
    void ReleaseAbandonedHandle() noexcept;

    /// True while the service handle is not 0.
    bool Active() const;
    /// Attaches for true and detaches for false; while loading only remembers the value. The
    /// program attaches and detaches by name; this stays as the component's published behaviour.
    void SetActive(bool value);

    const std::string& ServerName() const;
    /// Refused with client error 91 while attached, unless the value is unchanged.
    void SetServerName(const std::string& value);

    TProtocol Protocol() const;
    /// Refused with client error 91 while attached; Local empties ServerName.
    void SetProtocol(TProtocol value);

    /// The parameter list; every change of it is refused with client error 91 while attached.
    TStrings& Params();
    /// Copies the given list's lines into Params.
    void SetParams(const TStrings& value);

    /// Whether the login step runs before an attach. The program turns it off; the login step,
    /// its dialog and OnLogin stay as the component's published behaviour.
    bool LoginPrompt() const;
    void SetLoginPrompt(bool value);

    TTraceFlags TraceFlags() const;
    void SetTraceFlags(TTraceFlags value);

    /// Called with the component after every successful attach; the program sets none.
    void SetOnAttach(TNotifyEvent handler);
    /// Called by the login prompt instead of the login dialog.
    void SetOnLogin(TLoginEvent handler);

    /// The client library's service handle; 0 while detached.
    std::uint32_t ServiceHandle() const;

    /// The service manager's name for the current Protocol and ServerName.
    std::string ServiceManagerName() const;

protected:
    /// Sends the items in RequestText as one service query; the reply lands in ResultBuffer.
    /// Raises client error 93 for an empty request; a failed call zeroes the handle and raises.
    void RunServiceQuery();
    /// Reads a two-byte length and that many bytes at `position`, advancing it; client error
    /// 95 when they run past the result buffer. This and the next are kept for descendants: the
    /// program's own queries parse whole replies (services/ServerReplies.h) with the same reader.
    std::string ReadResultString(std::int32_t& position);
    /// Reads a four-byte integer at `position`, advancing it; client error 95 past the buffer.
    std::int32_t ReadResultInteger(std::int32_t& position);

    /// The reply area of every query; empty until the first query, zero-filled before each.
    const std::vector<std::uint8_t>& ResultBuffer() const { return FResultBuffer; }
    /// Gives the reply area `bytes` bytes (at most 65535, the call's limit), zero-filled.
    void ResizeResultBuffer(std::size_t bytes);
    /// The reply area's size for every first query.
    std::size_t StandardResultLength() const { return static_cast<std::size_t>(FResultCapacity); }
    /// The request items, one character per item code, that the next query sends.
    const std::string& RequestText() const { return FRequestText; }
    void SetRequestText(const std::string& value) { FRequestText = value; }

    /// The stored service parameter block and whether Params changed since it was built.
    const std::vector<std::uint8_t>& ParameterBlock() const { return FParameterBlock; }
    bool RebuildParameterBlock() const { return FRebuildParameterBlock; }

    /// The after-loading step: attaches when Active was read as true; the program loads no
    /// stored form.
    void Loaded() override;

private:
    void RequireAttached();
    void RequireDetached() const;
    void RequireServerName() const;
    bool PromptForLogin();
    int FindParamLine(const std::string& name) const;

    bool FRebuildParameterBlock = true;
    std::vector<std::uint8_t> FParameterBlock;
    std::vector<std::uint8_t> FRequestBlock;
    TTraceFlags FTraceFlags;
    TLoginEvent FOnLogin;
    bool FLoginPrompt = true;
    std::int32_t FResultCapacity = 32000;
    std::vector<std::uint8_t> FResultBuffer;
    std::string FRequestText;
    std::string FServerName;
    std::uint32_t FServiceHandle = 0;
    // The handle the last failed query gave up, until it is released.
    std::uint32_t FAbandonedHandle = 0;
    bool FActiveAtLoad = false;
    TNotifyEvent FOnAttach;
    TProtocol FProtocol = TProtocol::Local;
    // The owner's watch over its list is fixed when the list is built.
    TStringList FParams{[this] { RequireDetached(); }, [this] { FRebuildParameterBlock = true; }};
};

/// The queries that FetchProperties runs; License and LicenseMask are never issued.
enum class TPropertyOption { Database, License, LicenseMask, ConfigParameters, Version };
using TPropertyOptions = TSet<TPropertyOption>;

/// The service manager component that fetches the server's databases, configuration and version.
class TIBServerProperties : public TIBCustomService {
public:
    explicit TIBServerProperties(TComponent* owner = nullptr);
    ~TIBServerProperties() override;

    TPropertyOptions Options() const;
    void SetOptions(TPropertyOptions value);

    /// Runs the selected queries in the order Database, ConfigParameters, Version; the first
    /// failure ends it and what earlier queries stored stays.
    void FetchProperties();

    /// The owned result records; they live as long as the component.
    const TDatabaseInfo& DatabaseRecord() const;
    /// False when the server cut its list of databases even in the largest reply the call
    /// allows: DatabaseRecord then holds the reported count and the paths that arrived.
    bool DatabasePathsComplete() const { return FDatabasePathsComplete; }
    const TVersionInfo& VersionRecord() const;
    const TConfigParams& ConfigRecord() const;

private:
    void QueryAttachedDatabases();
    void QueryConfiguration();
    void QueryVersion();

    TPropertyOptions FOptions;
    TDatabaseInfo FDatabaseRecord;
    bool FDatabasePathsComplete = true;
    TVersionInfo FVersionRecord;
    TConfigParams FConfigRecord;
};

} // namespace vantrel
