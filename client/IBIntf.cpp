// The loaded client library, its entry-point slots and the generation-5 substitutes.
#include "client/IBIntf.h"

#include "client/IB.h"
#include "client/IBExternals.h"
#include "client/SharedLibrary.h"

#include <string_view>

#ifndef VANTREL_CLIENT_LIBRARY_NAME
#error "VANTREL_CLIENT_LIBRARY_NAME must name the client library file"
#endif

namespace vantrel {

namespace client {
namespace {

struct LoadedLibrary {
    SharedLibrary library;
    std::int32_t version = 0;
    TClientEntryPoints slots;
    std::string fileName = VANTREL_CLIENT_LIBRARY_NAME;
};

LoadedLibrary& State() {
    static LoadedLibrary state;
    return state;
}

template <class Slot> void Bind(Slot& slot) {
    slot.Set(reinterpret_cast<decltype(slot.Get())>(BindEntryPoint(slot.Name())));
}

// A generation-5 library lacks these; whatever the arguments, the call raises client error 3.
template <class Pointer, const char* Name> struct Substitute;
template <class R, class... A, const char* Name>
struct Substitute<R(VANTREL_CLIENT_CALL*)(A...), Name> {
    static R VANTREL_CLIENT_CALL Call(A...) { RaiseClientError(ClientError::InterBase6Function, {Name}); }
};

constexpr char rollbackRetainingName[] = "isc_rollback_retaining";
constexpr char serviceAttachName[] = "isc_service_attach";
constexpr char serviceDetachName[] = "isc_service_detach";
constexpr char serviceQueryName[] = "isc_service_query";
constexpr char serviceStartName[] = "isc_service_start";
constexpr char decodeSqlDateName[] = "isc_decode_sql_date";
constexpr char decodeSqlTimeName[] = "isc_decode_sql_time";
constexpr char decodeTimestampName[] = "isc_decode_timestamp";
constexpr char encodeSqlDateName[] = "isc_encode_sql_date";
constexpr char encodeSqlTimeName[] = "isc_encode_sql_time";
constexpr char encodeTimestampName[] = "isc_encode_timestamp";

template <const char* Name, class Slot> void Substitute_(Slot& slot) {
    slot.Set(&Substitute<decltype(slot.Get()), Name>::Call);
}

void ClearSlots(TClientEntryPoints& slots) { slots = TClientEntryPoints{}; }

void BindAll(TClientEntryPoints& s) {
    Bind(s.BLOB_get);
    Bind(s.BLOB_put);
    Bind(s.isc_sqlcode);
    Bind(s.isc_sql_interprete);
    Bind(s.isc_interprete);
    Bind(s.isc_vax_integer);
    Bind(s.isc_blob_info);
    Bind(s.isc_open_blob2);
    Bind(s.isc_close_blob);
    Bind(s.isc_get_segment);
    Bind(s.isc_put_segment);
    Bind(s.isc_create_blob2);
    Bind(s.isc_decode_date);
    Bind(s.isc_encode_date);
    Bind(s.isc_dsql_free_statement);
    Bind(s.isc_dsql_execute2);
    Bind(s.isc_dsql_execute);
    Bind(s.isc_dsql_set_cursor_name);
    Bind(s.isc_dsql_fetch);
    Bind(s.isc_dsql_sql_info);
    Bind(s.isc_dsql_alloc_statement2);
    Bind(s.isc_dsql_prepare);
    Bind(s.isc_dsql_describe_bind);
    Bind(s.isc_dsql_describe);
    Bind(s.isc_dsql_execute_immediate);
    Bind(s.isc_drop_database);
    Bind(s.isc_detach_database);
    Bind(s.isc_attach_database);
    Bind(s.isc_database_info);
    Bind(s.isc_start_multiple);
    Bind(s.isc_commit_transaction);
    Bind(s.isc_commit_retaining);
    Bind(s.isc_rollback_transaction);
    Bind(s.isc_cancel_events);
    Bind(s.isc_que_events);
    Bind(s.isc_event_counts);
    Bind(s.isc_event_block);
    Bind(s.isc_free);
    Bind(s.isc_add_user);
    Bind(s.isc_delete_user);
    Bind(s.isc_modify_user);

    auto& state = State();
    s.isc_rollback_retaining.Set(reinterpret_cast<isc_rollback_retaining_t>(
        state.library.Find(s.isc_rollback_retaining.Name())));
    if (s.isc_rollback_retaining.Bound()) {
        state.version = 6;
        Bind(s.isc_service_attach);
        Bind(s.isc_service_detach);
        Bind(s.isc_service_query);
        Bind(s.isc_service_start);
        Bind(s.isc_decode_sql_date);
        Bind(s.isc_decode_sql_time);
        Bind(s.isc_decode_timestamp);
        Bind(s.isc_encode_sql_date);
        Bind(s.isc_encode_sql_time);
        Bind(s.isc_encode_timestamp);
    } else {
        state.version = 5;
        Substitute_<rollbackRetainingName>(s.isc_rollback_retaining);
        Substitute_<serviceAttachName>(s.isc_service_attach);
        Substitute_<serviceDetachName>(s.isc_service_detach);
        Substitute_<serviceQueryName>(s.isc_service_query);
        Substitute_<serviceStartName>(s.isc_service_start);
        Substitute_<decodeSqlDateName>(s.isc_decode_sql_date);
        Substitute_<decodeSqlTimeName>(s.isc_decode_sql_time);
        Substitute_<decodeTimestampName>(s.isc_decode_timestamp);
        Substitute_<encodeSqlDateName>(s.isc_encode_sql_date);
        Substitute_<encodeSqlTimeName>(s.isc_encode_sql_time);
        Substitute_<encodeTimestampName>(s.isc_encode_timestamp);
    }
}

} // namespace

void RaiseLibraryNotFound() {
    // The message names the file that was looked for, not the historical one.
    std::string message(ClientErrorMessages()[ClientError::LibraryNotFound]);
    constexpr std::string_view historicalName = "gds32.dll";
    if (const auto at = message.find(historicalName); at != std::string::npos)
        message.replace(at, historicalName.size(), State().fileName);
    throw EIBClientError(ClientError::LibraryNotFound, message);
}

const TClientEntryPoints& EntryPoints() { return State().slots; }

void* BindEntryPoint(const char* name) { return State().library.Require(name); }

void RaiseEmptySlot(const char*) { RaiseLibraryNotFound(); }

} // namespace client

void LoadClientLibrary() {
    auto& state = client::State();
    state.library = client::SharedLibrary::Open(state.fileName);
    if (!state.library.Loaded())
        return;
    try {
        client::BindAll(state.slots);
    } catch (...) {
        // Leave nothing half bound: the next attempt loads again and reports the same failure.
        client::ClearSlots(state.slots);
        state.version = 0;
        state.library.Close();
        throw;
    }
}

bool TryLoadClientLibrary() {
    if (!ClientLibraryLoaded())
        LoadClientLibrary();
    return ClientLibraryLoaded();
}

void RequireClientLibrary() {
    if (!TryLoadClientLibrary())
        client::RaiseLibraryNotFound();
}

void UnloadClientLibrary() {
    auto& state = client::State();
    client::ClearSlots(state.slots);
    state.version = 0;
    state.library.Close();
}

bool ClientLibraryLoaded() { return client::State().library.Loaded(); }

std::int32_t ClientLibraryVersion() {
    RequireClientLibrary();
    return client::State().version;
}

const std::string& ClientLibraryFileName() { return client::State().fileName; }

void SetClientLibraryFileName(const std::string& fileName) { client::State().fileName = fileName; }

} // namespace vantrel
