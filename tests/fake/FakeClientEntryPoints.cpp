// The exported entry points of the fake client library; each records its call and acts as scripted.
#include "FakeClientControl.h"
#include "base/LittleEndian.h"
#include "client/SqlDescriptor.h"

#include <algorithm>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

using fakeclient::Call;
using fakeclient::Outcome;
using fakeclient::Status;
using Handle = std::uint32_t;

// Exported as the real library exports them: undecorated names (the link drops stdcall's "@N")
// and, on 32-bit Windows, __stdcall except for the one varargs entry point.
#if defined(_WIN32)
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
// Default visibility keeps these names in the library's symbol table even when the rest is built
// with hidden visibility, and extern "C" stops C++ name mangling, so a lookup by plain name finds
// them.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif
#if defined(_WIN32) && !defined(_WIN64)
#define FAKE_CALL __stdcall
#else
#define FAKE_CALL
#endif

namespace {

// Copies a caller's buffer into the record, because the caller may reuse its memory once the call
// returns. A null pointer or a length of zero or less gives an empty vector. The raw length is
// recorded separately by the callers, so a test can still see that, say, -1 was passed.
std::vector<std::uint8_t> Bytes(const char* data, int length) {
    if (data == nullptr || length <= 0)
        return {};
    // Each char converts modulo 256, so a char holding -1 is recorded as 255 whether or not char
    // is signed.
    return std::vector<std::uint8_t>(data, data + length);
}

// A statement descriptor of any size, reached the way the library reaches it: the header's
// fields, then as many columns as it says it has room for.
struct DescriptorView {
    // The two counts are references into the caller's descriptor, so assigning view.sqld changes
    // what the caller sees. sqln is the room the caller declares and sqld the number of columns in
    // use. A view is valid only while that descriptor is.
    std::int16_t& sqln;
    std::int16_t& sqld;
    vantrel::client::TSqlVar* columns;
};

// The one-column instantiation serves just for its field offsets. Columns past the first are
// reached by indexing from sqlvar, so this depends on the header and the start of the array lying
// at the same offsets for every descriptor size. The descriptor must not be null; the callers
// check that first.
DescriptorView View(void* descriptor) {
    using Header = vantrel::client::TSqlDescriptor<1>;
    auto* bytes = static_cast<char*>(descriptor);
    return {*reinterpret_cast<std::int16_t*>(bytes + offsetof(Header, sqln)),
            *reinterpret_cast<std::int16_t*>(bytes + offsetof(Header, sqld)),
            reinterpret_cast<vantrel::client::TSqlVar*>(bytes + offsetof(Header, sqlvar))};
}

// Starts a record with the handle's value before the call changes it. A null handle address is
// recorded as handleIn 0 plus handleAddressNull, which tells it apart from a valid address holding
// 0. Callers add their own arguments and then pass the record to Enter, which returns the outcome
// to act on.
Call Begin(const char* entryPoint, Handle* handle) {
    Call call;
    call.entryPoint = entryPoint;
    call.handleAddressNull = handle == nullptr;
    call.handleIn = handle == nullptr ? 0 : *handle;
    return call;
}

// Ends a call: writes a failure or the reply, and records the handle as it is left.
Status Complete(const Outcome& outcome, Status* status, Handle* handle, char* buffer = nullptr,
                int bufferLength = 0) {
    // Only results above 0 count as failures; zero and negative results take the success path. On
    // failure the result buffer is not touched, even if the outcome carries reply bytes.
    if (outcome.result > 0) {
        fakeclient::detail::WriteFailure(status, outcome);
    } else {
        // A null vector is accepted on success, which the entry points without a status argument
        // rely on. Otherwise the caller must supply room for at least 20 elements, since that many
        // are cleared.
        if (status != nullptr) {
            // As the real library leaves a successful call's vector: no error, end.
            std::fill(status, status + 20, 0);
            status[0] = 1;
        }
        if (buffer != nullptr && bufferLength > 0) {
            // The shorter of reply and buffer decides: a 10-byte reply into a 4-byte buffer writes
            // 4 bytes, while a 3-byte reply into an 8-byte buffer writes 3 and leaves the other 5
            // alone. No terminator is added.
            const auto count =
                std::min<std::size_t>(outcome.reply.size(), static_cast<std::size_t>(bufferLength));
            std::copy_n(outcome.reply.begin(), count, buffer);
        }
    }
    // The handle is read here, at the very end, so an entry point that sets or clears it must do
    // so before calling Complete; otherwise handleOut would show the old value.
    fakeclient::detail::Finish(handle == nullptr ? 0 : *handle);
    return outcome.result;
}

// Serves entry points whose other arguments are not recorded. It leaves the handle's value alone,
// so a handle scripted in the outcome has no effect here, and it passes no buffer, so reply bytes
// are not delivered either.
Status Generic(const char* entryPoint, Status* status, Handle* handle = nullptr) {
    const Outcome outcome = fakeclient::detail::Enter(Begin(entryPoint, handle));
    return Complete(outcome, status, handle);
}

// Shared by database and service attaches. The name it records is what ScriptFor matches, so it
// has to be filled in before Enter picks the outcome.
Status Attach(const char* entryPoint, Status* status, int nameLength, const char* name,
              Handle* handle, int blockLength, const char* block) {
    Call call = Begin(entryPoint, handle);
    // The name is taken by length and needs no terminator. A negative length is treated as 0,
    // because converting it to size_t would ask for an enormous string.
    call.name = name == nullptr
                    ? std::string()
                    : std::string(name, static_cast<std::size_t>(std::max(nameLength, 0)));
    call.blockLength = blockLength;
    call.block = Bytes(block, blockLength);
    const Outcome outcome = fakeclient::detail::Enter(std::move(call));
    // A failed attach leaves the caller's handle as it was. The argument of value_or is evaluated
    // first, so NextHandle is called even when the outcome supplies its own handle, and the handle
    // counter moves on in both cases.
    if (outcome.result <= 0 && handle != nullptr)
        *handle = outcome.handle.value_or(fakeclient::detail::NextHandle());
    return Complete(outcome, status, handle);
}

// Ends whatever the handle stands for, which is why committing and rolling back a transaction use
// it as well as detaching. Success zeroes the handle, so the record shows the old value in
// handleIn and 0 in handleOut. After a failure the handle keeps its value and the caller can try
// again.
Status Detach(const char* entryPoint, Status* status, Handle* handle) {
    const Outcome outcome = fakeclient::detail::Enter(Begin(entryPoint, handle));
    if (outcome.result <= 0 && handle != nullptr)
        *handle = 0;
    return Complete(outcome, status, handle);
}

} // namespace

// Neither this nor BLOB_put goes through Enter, so they do not appear among the recorded calls and
// scripting or holding them has no effect.
FAKE_EXPORT int FAKE_CALL BLOB_get(void*) {
    return 0;
}
FAKE_EXPORT int FAKE_CALL BLOB_put(char, void*) {
    return 0;
}

// Enter is called for the record and its outcome is dropped. The answer comes from the status
// vector, so a test sets it through the sqlCode of the failure written there, not by scripting
// this entry point.
FAKE_EXPORT std::int32_t FAKE_CALL isc_sqlcode(const Status* status) {
    fakeclient::detail::Enter(Begin("isc_sqlcode", nullptr));
    return fakeclient::detail::SqlCodeOf(status);
}

// Gives an empty message whatever the code is. The buffer is written only when it has room for the
// terminator.
FAKE_EXPORT void FAKE_CALL isc_sql_interprete(short, char* buffer, short length) {
    fakeclient::detail::Enter(Begin("isc_sql_interprete", nullptr));
    if (buffer != nullptr && length > 0)
        buffer[0] = '\0';
}

// Works from the failure that the cursor points into and moves that cursor, so a caller repeats
// the call to collect the message line by line. An outcome scripted for this name does not change
// the text.
FAKE_EXPORT std::int32_t FAKE_CALL isc_interprete(char* buffer, const Status** cursor) {
    fakeclient::detail::Enter(Begin("isc_interprete", nullptr));
    return fakeclient::detail::Interprete(buffer, cursor);
}

// The call is recorded before the arguments are checked, so a rejected one still shows up. A null
// pointer or a length outside 1 to 4 yields 0, because the result holds no more than four bytes.
// The single byte 0xFF gives -1.
FAKE_EXPORT std::int32_t FAKE_CALL isc_vax_integer(const char* bytes, short length) {
    fakeclient::detail::Enter(Begin("isc_vax_integer", nullptr));
    if (bytes == nullptr || length <= 0 || length > 4)
        return 0;
    // Sign-extended from the top byte given, as the real routine does.
    return vantrel::LittleEndianSigned(
        {reinterpret_cast<const std::uint8_t*>(bytes), static_cast<std::size_t>(length)});
}

FAKE_EXPORT Status FAKE_CALL isc_blob_info(Status* s, Handle* h, short, const char*, short, char*) {
    return Generic("isc_blob_info", s, h);
}
// The handle recorded is the blob's, the fourth argument. The database and transaction handles
// before it are ignored, and success does not assign a blob handle.
FAKE_EXPORT Status FAKE_CALL isc_open_blob2(Status* s, Handle*, Handle*, Handle* h, void*,
                                            unsigned short, const unsigned char*) {
    return Generic("isc_open_blob2", s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_close_blob(Status* s, Handle* h) {
    return Generic("isc_close_blob", s, h);
}
// Neither the segment length nor the buffer is written, so after a successful call both still hold
// what the caller put there.
FAKE_EXPORT Status FAKE_CALL isc_get_segment(Status* s, Handle* h, unsigned short*, unsigned short,
                                             char*) {
    return Generic("isc_get_segment", s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_put_segment(Status* s, Handle* h, unsigned short, const char*) {
    return Generic("isc_put_segment", s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_create_blob2(Status* s, Handle*, Handle*, Handle* h, void*, short,
                                              const char*) {
    return Generic("isc_create_blob2", s, h);
}
// Records the call without converting anything: the output structure keeps its previous contents.
// The other date and time conversions below behave the same way.
FAKE_EXPORT void FAKE_CALL isc_decode_date(const void*, void*) {
    Generic("isc_decode_date", nullptr);
}
FAKE_EXPORT void FAKE_CALL isc_encode_date(const void*, void*) {
    Generic("isc_encode_date", nullptr);
}
FAKE_EXPORT Status FAKE_CALL isc_dsql_free_statement(Status* s, Handle* h, unsigned short option) {
    Call call = Begin("isc_dsql_free_statement", h);
    call.option = option;
    const Outcome outcome = fakeclient::detail::Enter(std::move(call));
    // Only a successful drop discards the rows and clears the handle. With another option the
    // statement stays bound and its cursor is not rewound here, so a later fetch continues with
    // the next remaining row.
    if (outcome.result <= 0 && h != nullptr && option == vantrel::client::FreeStatementDrop) {
        // The rows are looked up by the handle's value, so they must be dropped before it becomes
        // 0.
        fakeclient::detail::DropStatement(*h);
        *h = 0;
    }
    return Complete(outcome, s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_dsql_execute2(Status* s, Handle*, Handle* h, unsigned short, void*,
                                               void*) {
    return Generic("isc_dsql_execute2", s, h);
}
// Copies the input parameters before Enter, so the record holds the values as they were when the
// call began, even if the call is then held or fails.
FAKE_EXPORT Status FAKE_CALL isc_dsql_execute(Status* s, Handle*, Handle* h, unsigned short,
                                              void* descriptor) {
    Call call = Begin("isc_dsql_execute", h);
    call.inputDescriptorNull = descriptor == nullptr;
    if (descriptor != nullptr) {
        // What the library reads from the caller's descriptor: no more than it says it holds.
        const DescriptorView view = View(descriptor);
        // The inner max keeps the upper bound from going below the lower one, which std::clamp
        // requires. With sqld 5 and sqln 3, three parameters are read; with sqld -1, none.
        const auto count = static_cast<std::size_t>(
            std::clamp<std::int16_t>(view.sqld, 0, std::max<std::int16_t>(view.sqln, 0)));
        for (std::size_t i = 0; i < count; ++i) {
            const vantrel::client::TSqlVar& column = view.columns[i];
            Call::Parameter parameter;
            parameter.sqltype = column.sqltype;
            parameter.scale = column.sqlscale;
            parameter.length = column.sqllen;
            // A value is NULL only if the type's lowest bit says it may be and the indicator is
            // negative. With an even type, an indicator of -1 is disregarded and the bytes are
            // recorded.
            parameter.isNull =
                (column.sqltype & 1) != 0 && column.sqlind != nullptr && *column.sqlind < 0;
            // The length is tested before the copy because a negative one would form an end
            // pointer in front of the start. A parameter without data is still recorded, with no
            // bytes, so later ones keep their positions.
            if (!parameter.isNull && column.sqldata != nullptr && column.sqllen > 0)
                parameter.bytes.assign(column.sqldata, column.sqldata + column.sqllen);
            call.parameters.push_back(std::move(parameter));
        }
    }
    const Outcome outcome = fakeclient::detail::Enter(std::move(call));
    return Complete(outcome, s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_dsql_set_cursor_name(Status* s, Handle* h, const char*,
                                                      unsigned short) {
    return Generic("isc_dsql_set_cursor_name", s, h);
}
// The result is decided before a row is taken. A scripted failure, a null handle address or a null
// descriptor therefore uses up no row, and the next good fetch returns the one that was due.
FAKE_EXPORT Status FAKE_CALL isc_dsql_fetch(Status* s, Handle* h, unsigned short,
                                            void* descriptor) {
    const Outcome outcome = fakeclient::detail::Enter(Begin("isc_dsql_fetch", h));
    if (outcome.result > 0 || h == nullptr || descriptor == nullptr)
        return Complete(outcome, s, h);
    const auto row = fakeclient::detail::NextRow(*h);
    // At the end of the cursor the vector is filled in as for a success, but the end-of-cursor
    // code replaces the scripted result. Callers have to test the return value, since the vector
    // shows no error.
    if (!row) {
        Complete(outcome, s, h);
        return vantrel::client::FetchEndOfCursor;
    }
    const DescriptorView view = View(descriptor);
    vantrel::client::TSqlVar* columns = view.columns;
    // The shorter of row and descriptor wins: three cells with sqld 2 fill two columns, and two
    // cells with sqld 3 leave the third column untouched.
    const std::size_t count = std::min<std::size_t>(
        row->size(), static_cast<std::size_t>(std::max<std::int16_t>(view.sqld, 0)));
    for (std::size_t i = 0; i < count; ++i) {
        vantrel::client::TSqlVar& column = columns[i];
        const fakeclient::Cell& cell = (*row)[i];
        // The indicator is written for non-NULL cells too, so a -1 left from the previous row does
        // not make this one look NULL.
        if (column.sqlind != nullptr)
            *column.sqlind = cell.isNull ? -1 : 0;
        // For a VARCHAR, sqllen does not count the two length bytes in front of the text, so a
        // column of length 10 has room for 12 bytes. Masking off the lowest bit makes the nullable
        // form of the type match as well.
        const std::size_t room =
            static_cast<std::size_t>(std::max<std::int16_t>(column.sqllen, 0)) +
            ((column.sqltype & ~1) == vantrel::client::SqlType::Varying ? 2 : 0);
        // Longer cells are cut to the room, shorter ones are not padded, and a NULL cell leaves
        // the data area with its old bytes.
        if (!cell.isNull && column.sqldata != nullptr)
            std::copy_n(cell.bytes.begin(), std::min(room, cell.bytes.size()), column.sqldata);
    }
    return Complete(outcome, s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_dsql_sql_info(Status* s, Handle* h, short itemLength,
                                               const char* items, short bufferLength,
                                               char* buffer) {
    Call call = Begin("isc_dsql_sql_info", h);
    call.itemLength = itemLength;
    call.items = Bytes(items, itemLength);
    call.bufferLength = bufferLength;
    const Outcome outcome = fakeclient::detail::Enter(std::move(call));
    return Complete(outcome, s, h, buffer, bufferLength);
}
FAKE_EXPORT Status FAKE_CALL isc_dsql_alloc_statement2(Status* s, Handle* database, Handle* h) {
    Call call = Begin("isc_dsql_alloc_statement2", h);
    // Replaces the statement handle's old value with the database handle, which is what links this
    // call to an attachment and its name. In this record handleIn is therefore the database and
    // handleOut the new statement, while handleAddressNull still refers to the statement.
    call.handleIn = database == nullptr ? 0 : *database;
    const Outcome outcome = fakeclient::detail::Enter(std::move(call));
    if (outcome.result <= 0 && h != nullptr)
        *h = outcome.handle.value_or(fakeclient::detail::NextHandle());
    return Complete(outcome, s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_dsql_prepare(Status* s, Handle*, Handle* h, unsigned short length,
                                              const char* sql, unsigned short, void*) {
    Call call = Begin("isc_dsql_prepare", h);
    if (sql != nullptr)
        call.text.assign(sql, length);
    const Outcome outcome = fakeclient::detail::Enter(std::move(call));
    // Binding only after success keeps a scripted result set for the next accepted prepare when
    // this one fails. The output descriptor is not filled in here, so columns are learned through
    // isc_dsql_describe.
    if (outcome.result <= 0 && h != nullptr)
        fakeclient::detail::BindResultSet(*h);
    return Complete(outcome, s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_dsql_describe_bind(Status* s, Handle* h, unsigned short,
                                                    void* descriptor) {
    const Outcome outcome = fakeclient::detail::Enter(Begin("isc_dsql_describe_bind", h));
    if (outcome.result <= 0 && h != nullptr && descriptor != nullptr) {
        const DescriptorView view = View(descriptor);
        const auto parameters = fakeclient::detail::ParametersOf(*h);
        // The full count is reported even if it exceeds the room, so the caller can tell that it
        // needs a larger descriptor. With 5 parameters and sqln 3, sqld becomes 5 and three
        // entries are filled.
        view.sqld = static_cast<std::int16_t>(parameters.size());
        const std::size_t room = static_cast<std::size_t>(std::max<std::int16_t>(view.sqln, 0));
        for (std::size_t i = 0; i < std::min(room, parameters.size()); ++i) {
            vantrel::client::TSqlVar& column = view.columns[i];
            column.sqltype = parameters[i].sqltype;
            column.sqlsubtype = parameters[i].subtype;
            column.sqlscale = parameters[i].scale;
            column.sqllen = parameters[i].length;
        }
    }
    return Complete(outcome, s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_dsql_describe(Status* s, Handle* h, unsigned short,
                                               void* descriptor) {
    const Outcome outcome = fakeclient::detail::Enter(Begin("isc_dsql_describe", h));
    if (outcome.result <= 0 && h != nullptr && descriptor != nullptr) {
        const DescriptorView view = View(descriptor);
        const auto columns = fakeclient::detail::ColumnsOf(*h);
        // This is also the count that isc_dsql_fetch later reads from the descriptor it is given.
        // The data and indicator pointers are not set, so the caller must point them at its own
        // storage before fetching.
        view.sqld = static_cast<std::int16_t>(columns.size());
        // As the library does: only as many columns as the descriptor has room for.
        const std::size_t room = static_cast<std::size_t>(std::max<std::int16_t>(view.sqln, 0));
        for (std::size_t i = 0; i < std::min(room, columns.size()); ++i) {
            vantrel::client::TSqlVar& column = view.columns[i];
            column.sqltype = columns[i].sqltype;
            column.sqlsubtype = columns[i].subtype;
            column.sqlscale = columns[i].scale;
            column.sqllen = columns[i].length;
        }
    }
    return Complete(outcome, s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_dsql_execute_immediate(Status* s, Handle*, Handle* h,
                                                        unsigned short, const char*, unsigned short,
                                                        void*) {
    return Generic("isc_dsql_execute_immediate", s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_drop_database(Status* s, Handle* h) {
    return Generic("isc_drop_database", s, h);
}

FAKE_EXPORT Status FAKE_CALL isc_detach_database(Status* s, Handle* h) {
    return Detach("isc_detach_database", s, h);
}

FAKE_EXPORT Status FAKE_CALL isc_attach_database(Status* s, short nameLength, const char* name,
                                                 Handle* h, short dpbLength, const char* dpb) {
    return Attach("isc_attach_database", s, nameLength, name, h, dpbLength, dpb);
}

// The reply is whatever bytes the outcome holds. The requested items are recorded but do not shape
// it, so a test has to script an answer that fits them.
FAKE_EXPORT Status FAKE_CALL isc_database_info(Status* s, Handle* h, short itemLength,
                                               const char* items, short bufferLength,
                                               char* buffer) {
    Call call = Begin("isc_database_info", h);
    call.itemLength = itemLength;
    call.items = Bytes(items, itemLength);
    call.bufferLength = bufferLength;
    const Outcome outcome = fakeclient::detail::Enter(std::move(call));
    return Complete(outcome, s, h, buffer, bufferLength);
}

FAKE_EXPORT Status FAKE_CALL isc_start_multiple(Status* s, Handle* h, short, void*) {
    const Outcome outcome = fakeclient::detail::Enter(Begin("isc_start_multiple", h));
    // A successful start gives the caller a transaction handle, scripted or new, which commit and
    // rollback clear again. The parameter vector is not recorded.
    if (outcome.result <= 0 && h != nullptr)
        *h = outcome.handle.value_or(fakeclient::detail::NextHandle());
    return Complete(outcome, s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_commit_transaction(Status* s, Handle* h) {
    return Detach("isc_commit_transaction", s, h);
}
// Unlike a plain commit this keeps the handle's value, since the transaction context lives on and
// the caller goes on using it.
FAKE_EXPORT Status FAKE_CALL isc_commit_retaining(Status* s, Handle* h) {
    return Generic("isc_commit_retaining", s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_rollback_transaction(Status* s, Handle* h) {
    return Detach("isc_rollback_transaction", s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_cancel_events(Status* s, Handle* h, std::int32_t*) {
    return Generic("isc_cancel_events", s, h);
}
FAKE_EXPORT Status FAKE_CALL isc_que_events(Status* s, Handle* h, std::int32_t*, unsigned short,
                                            const unsigned char*, void*, void*) {
    return Generic("isc_que_events", s, h);
}
FAKE_EXPORT void FAKE_CALL isc_event_counts(std::uint32_t*, short, unsigned char*,
                                            const unsigned char*) {
    Generic("isc_event_counts", nullptr);
}
// Returns a length of 0 and leaves both buffer pointers as the caller set them, so no event memory
// is handed out and isc_free has nothing to release.
FAKE_EXPORT std::int32_t isc_event_block(unsigned char**, unsigned char**, unsigned short, ...) {
    Generic("isc_event_block", nullptr);
    return 0;
}
FAKE_EXPORT std::int32_t FAKE_CALL isc_free(char*) {
    Generic("isc_free", nullptr);
    return 0;
}
FAKE_EXPORT Status FAKE_CALL isc_add_user(Status* s, void*) {
    return Generic("isc_add_user", s);
}
FAKE_EXPORT Status FAKE_CALL isc_delete_user(Status* s, void*) {
    return Generic("isc_delete_user", s);
}
FAKE_EXPORT Status FAKE_CALL isc_modify_user(Status* s, void*) {
    return Generic("isc_modify_user", s);
}

#ifndef FAKE_GENERATION_5

// This and the entry points after it are left out when FAKE_GENERATION_5 is defined, so a program
// resolving names at run time finds them absent from that build.
FAKE_EXPORT Status FAKE_CALL isc_rollback_retaining(Status* s, Handle* h) {
    return Generic("isc_rollback_retaining", s, h);
}

// The unsigned lengths widen to int without loss, so a block length of 40000 stays 40000 and does
// not turn negative.
FAKE_EXPORT Status FAKE_CALL isc_service_attach(Status* s, unsigned short nameLength,
                                                const char* name, Handle* h,
                                                unsigned short spbLength, const char* spb) {
    return Attach("isc_service_attach", s, nameLength, name, h, spbLength, spb);
}

FAKE_EXPORT Status FAKE_CALL isc_service_detach(Status* s, Handle* h) {
    return Detach("isc_service_detach", s, h);
}

#ifndef FAKE_WITHOUT_SERVICE_QUERY
// Has its own switch, so a build can offer service attach, detach and start while lacking just the
// query.
FAKE_EXPORT Status FAKE_CALL isc_service_query(Status* s, Handle* h, Handle* reserved,
                                               unsigned short sendLength, const char* send,
                                               unsigned short requestLength, const char* request,
                                               unsigned short bufferLength, char* buffer) {
    Call call = Begin("isc_service_query", h);
    // The reserved handle and the send block are recorded as null or not, plus the send length;
    // the bytes of the send block are not kept.
    call.reservedIsNull = reserved == nullptr;
    call.sendIsNull = send == nullptr;
    call.sendLength = sendLength;
    call.itemLength = requestLength;
    call.items = Bytes(request, requestLength);
    call.bufferLength = bufferLength;
    const Outcome outcome = fakeclient::detail::Enter(std::move(call));
    return Complete(outcome, s, h, buffer, bufferLength);
}
#endif

// Only the service handle is recorded. The request block is not, so a test can check that a
// service was started but not with which arguments.
FAKE_EXPORT Status FAKE_CALL isc_service_start(Status* s, Handle* h, Handle*, unsigned short,
                                               const char*) {
    return Generic("isc_service_start", s, h);
}
FAKE_EXPORT void FAKE_CALL isc_decode_sql_date(const std::int32_t*, void*) {
    Generic("isc_decode_sql_date", nullptr);
}
FAKE_EXPORT void FAKE_CALL isc_decode_sql_time(const std::uint32_t*, void*) {
    Generic("isc_decode_sql_time", nullptr);
}
FAKE_EXPORT void FAKE_CALL isc_decode_timestamp(const void*, void*) {
    Generic("isc_decode_timestamp", nullptr);
}
FAKE_EXPORT void FAKE_CALL isc_encode_sql_date(const void*, std::int32_t*) {
    Generic("isc_encode_sql_date", nullptr);
}
FAKE_EXPORT void FAKE_CALL isc_encode_sql_time(const void*, std::uint32_t*) {
    Generic("isc_encode_sql_time", nullptr);
}
FAKE_EXPORT void FAKE_CALL isc_encode_timestamp(const void*, void*) {
    Generic("isc_encode_timestamp", nullptr);
}

#endif
