// Private to the component layers: the client library's entry-point types and the slots calls go
// through.
#pragma once

#include "client/IB.h"

#include <cstdint>
#include <utility>

#if defined(_WIN32) && !defined(_WIN64)
// Describes the client library as typed function pointers and keeps one named slot for each
// routine, so calls go through a checked object. The macro lists drive the struct at the end:
// every name in them becomes a slot whose type is that name with _t appended. A caller fetches the
// struct through EntryPoints() for each call and uses the slot like a function; an empty slot
// raises instead. Routines that report a status take the status vector as their first argument,
// and their result is meant for CheckCallResult. The calling convention below is part of the
// pointer types: on 32-bit Windows a mismatch would corrupt the stack.
#define VANTREL_CLIENT_CALL __stdcall
#else
#define VANTREL_CLIENT_CALL
#endif

namespace vantrel::client {

using ISC_LONG = std::int32_t;
using ISC_ULONG = std::uint32_t;
/// Service, database, transaction, statement and blob handles: 32 bits on every target.
using isc_handle = std::uint32_t;

// One type per entry point, declared from the library's contract.
using BLOB_get_t = int(VANTREL_CLIENT_CALL*)(void* stream);
using BLOB_put_t = int(VANTREL_CLIENT_CALL*)(char byte, void* stream);
using isc_sqlcode_t = ISC_LONG(VANTREL_CLIENT_CALL*)(const ISC_STATUS* statusVector);
using isc_sql_interprete_t = void(VANTREL_CLIENT_CALL*)(short sqlCode, char* buffer, short length);
using isc_interprete_t = ISC_LONG(VANTREL_CLIENT_CALL*)(char* buffer, const ISC_STATUS** cursor);
using isc_vax_integer_t = ISC_LONG(VANTREL_CLIENT_CALL*)(const char* bytes, short length);
using isc_blob_info_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* blob,
                                                         short itemLength, const char* items,
                                                         short bufferLength, char* buffer);
using isc_open_blob2_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* database,
                                                          isc_handle* transaction, isc_handle* blob,
                                                          void* blobId, unsigned short bpbLength,
                                                          const unsigned char* bpb);
using isc_close_blob_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* blob);
using isc_get_segment_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* blob,
                                                           unsigned short* actualLength,
                                                           unsigned short bufferLength,
                                                           char* buffer);
using isc_put_segment_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* blob,
                                                           unsigned short length,
                                                           const char* buffer);
using isc_create_blob2_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* database,
                                                            isc_handle* transaction,
                                                            isc_handle* blob, void* blobId,
                                                            short bpbLength, const char* bpb);
using isc_decode_date_t = void(VANTREL_CLIENT_CALL*)(const void* quad, void* time);
using isc_encode_date_t = void(VANTREL_CLIENT_CALL*)(const void* time, void* quad);
using isc_dsql_free_statement_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*,
                                                                   isc_handle* statement,
                                                                   unsigned short option);
using isc_dsql_execute2_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* transaction,
                                                             isc_handle* statement,
                                                             unsigned short dialect, void* inSqlda,
                                                             void* outSqlda);
using isc_dsql_execute_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* transaction,
                                                            isc_handle* statement,
                                                            unsigned short dialect, void* sqlda);
using isc_dsql_set_cursor_name_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*,
                                                                    isc_handle* statement,
                                                                    const char* name,
                                                                    unsigned short type);
using isc_dsql_fetch_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* statement,
                                                          unsigned short dialect, void* sqlda);
using isc_dsql_sql_info_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* statement,
                                                             short itemLength, const char* items,
                                                             short bufferLength, char* buffer);
using isc_dsql_alloc_statement2_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*,
                                                                     isc_handle* database,
                                                                     isc_handle* statement);
using isc_dsql_prepare_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* transaction,
                                                            isc_handle* statement,
                                                            unsigned short length, const char* sql,
                                                            unsigned short dialect, void* sqlda);
using isc_dsql_describe_bind_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*,
                                                                  isc_handle* statement,
                                                                  unsigned short dialect,
                                                                  void* sqlda);
using isc_dsql_describe_t = isc_dsql_describe_bind_t;
using isc_dsql_execute_immediate_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(
    ISC_STATUS*, isc_handle* database, isc_handle* transaction, unsigned short length,
    const char* sql, unsigned short dialect, void* sqlda);
using isc_drop_database_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* database);
using isc_detach_database_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* database);
using isc_attach_database_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, short nameLength,
                                                               const char* name,
                                                               isc_handle* database,
                                                               short dpbLength, const char* dpb);
using isc_database_info_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* database,
                                                             short itemLength, const char* items,
                                                             short bufferLength, char* buffer);
using isc_start_multiple_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* transaction,
                                                              short count, void* vector);
using isc_commit_transaction_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*,
                                                                  isc_handle* transaction);
using isc_commit_retaining_t = isc_commit_transaction_t;
using isc_rollback_transaction_t = isc_commit_transaction_t;
using isc_rollback_retaining_t = isc_commit_transaction_t;
using isc_cancel_events_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* database,
                                                             ISC_LONG* eventId);
using isc_que_events_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* database,
                                                          ISC_LONG* eventId, unsigned short length,
                                                          const unsigned char* events,
                                                          void* callback, void* argument);
using isc_event_counts_t = void(VANTREL_CLIENT_CALL*)(ISC_ULONG* counts, short length,
                                                      unsigned char* before,
                                                      const unsigned char* after);
using isc_event_block_t = ISC_LONG (*)(unsigned char** eventBuffer, unsigned char** resultBuffer,
                                       unsigned short count, ...);
using isc_free_t = ISC_LONG(VANTREL_CLIENT_CALL*)(char* block);
using isc_add_user_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, void* userData);
using isc_delete_user_t = isc_add_user_t;
using isc_modify_user_t = isc_add_user_t;
using isc_service_attach_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*,
                                                              unsigned short nameLength,
                                                              const char* name, isc_handle* service,
                                                              unsigned short spbLength,
                                                              const char* spb);
using isc_service_detach_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* service);
using isc_service_query_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(
    ISC_STATUS*, isc_handle* service, isc_handle* reserved, unsigned short sendLength,
    const char* send, unsigned short requestLength, const char* request,
    unsigned short bufferLength, char* buffer);
using isc_service_start_t = ISC_STATUS(VANTREL_CLIENT_CALL*)(ISC_STATUS*, isc_handle* service,
                                                             isc_handle* reserved,
                                                             unsigned short length,
                                                             const char* request);
using isc_decode_sql_date_t = void(VANTREL_CLIENT_CALL*)(const ISC_LONG* date, void* time);
using isc_decode_sql_time_t = void(VANTREL_CLIENT_CALL*)(const ISC_ULONG* clock, void* time);
using isc_decode_timestamp_t = void(VANTREL_CLIENT_CALL*)(const void* stamp, void* time);
using isc_encode_sql_date_t = void(VANTREL_CLIENT_CALL*)(const void* time, ISC_LONG* date);
using isc_encode_sql_time_t = void(VANTREL_CLIENT_CALL*)(const void* time, ISC_ULONG* clock);
using isc_encode_timestamp_t = void(VANTREL_CLIENT_CALL*)(const void* time, void* stamp);

/// Raises client error 1, naming the file the loader looks for.
[[noreturn]] void RaiseLibraryNotFound();

/// Raises the error for a call through a slot that holds nothing (the library is not loaded).
[[noreturn]] void RaiseEmptySlot(const char* name);

/// One entry-point slot. A call through an empty slot raises instead of jumping to nothing. The
/// program calls through client::Call (client/ClientCall.h); only the loading's tests call a slot.
template <class Pointer> class EntryPointSlot {
public:
    // Stores the pointer to the name without copying the text, so the name must outlive the slot.
    // The slots of TClientEntryPoints pass string literals, which live as long as the program. A
    // new slot starts empty, and calling it raises until Set has given it a routine. Being
    // constexpr, the constructor allows slots with static storage to be initialised before any
    // code runs.
    explicit constexpr EntryPointSlot(const char* name) : name_(name) {}

    const char* Name() const { return name_; }
    bool Bound() const { return pointer_ != nullptr; }
    Pointer Get() const { return pointer_; }
    void Set(Pointer pointer) { pointer_ = pointer; }

    // Works for every signature: decltype(auto) returns exactly what the routine returns,
    // including nothing for void ones such as isc_decode_date. Arguments are deduced first and
    // converted at the inner call, which has two effects. A literal 0 arrives as an int and does
    // not compile for a pointer parameter, so pass nullptr. An int is narrowed silently: a length
    // of 40000 given to a short parameter arrives as -25536, so lengths must be checked against
    // the parameter's range before the call.
    template <class... Args> decltype(auto) operator()(Args&&... args) const {
        // Raising, rather than returning some default, matters because a status of 0 means
        // success: a missing library must not look like a call that worked. RaiseEmptySlot does
        // not return, so the call below is reached only with a non-null pointer. The arguments
        // have already been evaluated by then, so their side effects remain even when this raises.
        if (pointer_ == nullptr)
            RaiseEmptySlot(name_);
        // The result is passed back as it is, with no look at the status vector; checking it is
        // the caller's part. isc_event_block is variadic, which is why its type leaves out the
        // calling-convention macro: __stdcall has the callee clear the stack, and it cannot know
        // how much was passed. Arguments after its count get only the default promotions, so they
        // must already have the exact types the routine reads.
        return pointer_(std::forward<Args>(args)...);
    }

private:
    // Not owned and never freed. It has no default value, so a slot cannot be made without a name
    // and RaiseEmptySlot has one to report.
    const char* name_;
    // Null is the only mark of an empty slot; there is no separate flag to keep in step.
    // EntryPoints() returns a const struct, so code that gets its slots there can call and inspect
    // them, but cannot use Set or Clear.
    Pointer pointer_ = nullptr;
};

/// The mandatory entry points, in the order they are bound: the one list of their names. The
/// program calls fewer than half; each is bound all the same, so a library lacking one is
/// refused at load rather than failing later at a call.
#define VANTREL_MANDATORY_ENTRY_POINTS(X)                                                          \
    X(BLOB_get)                                                                                    \
    X(BLOB_put)                                                                                    \
    X(isc_sqlcode)                                                                                 \
    X(isc_sql_interprete)                                                                          \
    X(isc_interprete)                                                                              \
    X(isc_vax_integer)                                                                             \
    X(isc_blob_info)                                                                               \
    X(isc_open_blob2)                                                                              \
    X(isc_close_blob)                                                                              \
    X(isc_get_segment)                                                                             \
    X(isc_put_segment)                                                                             \
    X(isc_create_blob2)                                                                            \
    X(isc_decode_date)                                                                             \
    X(isc_encode_date)                                                                             \
    X(isc_dsql_free_statement)                                                                     \
    X(isc_dsql_execute2)                                                                           \
    X(isc_dsql_execute)                                                                            \
    X(isc_dsql_set_cursor_name)                                                                    \
    X(isc_dsql_fetch)                                                                              \
    X(isc_dsql_sql_info)                                                                           \
    X(isc_dsql_alloc_statement2)                                                                   \
    X(isc_dsql_prepare)                                                                            \
    X(isc_dsql_describe_bind)                                                                      \
    X(isc_dsql_describe)                                                                           \
    X(isc_dsql_execute_immediate)                                                                  \
    X(isc_drop_database)                                                                           \
    X(isc_detach_database)                                                                         \
    X(isc_attach_database)                                                                         \
    X(isc_database_info)                                                                           \
    X(isc_start_multiple)                                                                          \
    X(isc_commit_transaction)                                                                      \
    X(isc_commit_retaining)                                                                        \
    X(isc_rollback_transaction)                                                                    \
    X(isc_cancel_events)                                                                           \
    X(isc_que_events)                                                                              \
    X(isc_event_counts)                                                                            \
    X(isc_event_block)                                                                             \
    X(isc_free)                                                                                    \
    X(isc_add_user)                                                                                \
    X(isc_delete_user)                                                                             \
    X(isc_modify_user)

/// The entry point whose presence tells a generation-6 library from a generation-5 one.
#define VANTREL_GENERATION_PROBE(X) X(isc_rollback_retaining)

/// Bound, in this order, only when the probe is found; a generation-5 library lacks them. The
/// program calls the three service ones; the others are bound to refuse a library lacking them.
#define VANTREL_GENERATION6_ENTRY_POINTS(X)                                                        \
    X(isc_service_attach)                                                                          \
    X(isc_service_detach)                                                                          \
    X(isc_service_query)                                                                           \
    X(isc_service_start)                                                                           \
    X(isc_decode_sql_date)                                                                         \
    X(isc_decode_sql_time)                                                                         \
    X(isc_decode_timestamp)                                                                        \
    X(isc_encode_sql_date)                                                                         \
    X(isc_encode_sql_time)                                                                         \
    X(isc_encode_timestamp)

/// The optional entry points: the probe and the generation-6 ones, each of which gets a
/// substitute in a generation-5 library.
#define VANTREL_OPTIONAL_ENTRY_POINTS(X)                                                           \
    VANTREL_GENERATION_PROBE(X)                                                                    \
    VANTREL_GENERATION6_ENTRY_POINTS(X)

/// The slots of every entry point bound at load, in the order they are bound.
struct TClientEntryPoints {
// Builds one member from one name, so that type, member and text cannot drift apart: isc_sqlcode
// becomes EntryPointSlot<isc_sqlcode_t> isc_sqlcode{"isc_sqlcode"}. A name added to a list
// therefore needs a pointer type called name_t above, or the struct does not compile. A misspelled
// name whose type is misspelled the same way does compile, and shows up only when the routine is
// looked up in the library.
#define VANTREL_SLOT(name) EntryPointSlot<name##_t> name{#name};
    // Expands the lists in place, and each member brings its own semicolon. Members are declared
    // in list order: BLOB_get, BLOB_put, isc_sqlcode and so on, then isc_rollback_retaining as the
    // probe, then isc_service_attach and the rest of generation 6. To add a routine, extend the
    // list it belongs to instead of writing a member here, so that other code expanding the same
    // lists sees it too. A name may stand in only one list, since a second entry would declare the
    // same member twice.
    VANTREL_MANDATORY_ENTRY_POINTS(VANTREL_SLOT)
    VANTREL_OPTIONAL_ENTRY_POINTS(VANTREL_SLOT)
#undef VANTREL_SLOT
};

/// The slots. They hold routines only while the library is loaded. Reading them calls nothing;
/// calls go through client::Call.
const TClientEntryPoints& EntryPoints();

/// The code address of `name` in the loaded library; raises EWin32Error when it is missing.
/// Kept as the loading's binding step by name; the load itself binds a library not yet in use.
void* BindEntryPoint(const char* name);

} // namespace vantrel::client
