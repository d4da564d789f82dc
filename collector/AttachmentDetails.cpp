// Reading the monitoring table's rows into attachment details, and writing their times.
#include "collector/AttachmentDetails.h"

#include "client/IB.h"

#include <algorithm>
#include <cstdio>

namespace vantrel {

const char AttachmentDetailsQuery[] =
    "SELECT MON$ATTACHMENT_ID, MON$USER, MON$ROLE, MON$REMOTE_PROTOCOL, "
    "MON$REMOTE_ADDRESS, MON$REMOTE_PROCESS, MON$REMOTE_PID, MON$TIMESTAMP, MON$STATE, "
    "IIF(MON$ATTACHMENT_ID = CURRENT_CONNECTION, 1, 0) "
    "FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 ORDER BY MON$ATTACHMENT_ID";

// MON$TIMESTAMP carries a zone here. The cast gives the start in the session's zone, which is
// the server's own for a client that names none, as this one does not.
const char AttachmentDetailsQueryWithWire[] =
    "SELECT MON$ATTACHMENT_ID, MON$USER, MON$ROLE, MON$REMOTE_PROTOCOL, "
    "MON$REMOTE_ADDRESS, MON$REMOTE_PROCESS, MON$REMOTE_PID, CAST(MON$TIMESTAMP AS TIMESTAMP), "
    "MON$STATE, IIF(MON$ATTACHMENT_ID = CURRENT_CONNECTION, 1, 0), "
    "TRIM(MON$REMOTE_HOST), TRIM(MON$REMOTE_OS_USER), TRIM(MON$AUTH_METHOD), "
    "TRIM(MON$CLIENT_VERSION), MON$WIRE_ENCRYPTED, MON$WIRE_COMPRESSED, "
    "TRIM(MON$WIRE_CRYPT_PLUGIN) "
    "FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 ORDER BY MON$ATTACHMENT_ID";

const char* AttachmentDetailsQueryFor(std::int32_t odsMajor) {
    return odsMajor >= FirstOdsWithWireColumns ? AttachmentDetailsQueryWithWire
                                               : AttachmentDetailsQuery;
}

namespace {

std::int64_t IntegerOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return 0;
    if (const auto* number = std::get_if<std::int64_t>(&value))
        return *number;
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

std::string TextOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return {};
    if (const auto* text = std::get_if<std::string>(&value))
        return *text;
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

std::optional<std::string> OptionalTextOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return std::nullopt;
    return TextOf(value);
}

std::optional<bool> OptionalBoolOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return std::nullopt;
    if (const auto* flag = std::get_if<bool>(&value))
        return *flag;
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

TSqlTimestamp TimestampOf(const TSqlValue& value) {
    if (std::holds_alternative<std::monostate>(value))
        return {};
    if (const auto* stamp = std::get_if<TSqlTimestamp>(&value))
        return *stamp;
    RaiseClientError(ClientError::UnexpectedOutputBuffer);
}

// The civil date of a day count since 17 November 1858 (proleptic Gregorian calendar).
void CivilDate(std::int32_t days, std::int64_t& year, unsigned& month, unsigned& day) {
    // Days since 1 March of year 0, the start of a 400-year era's leap cycle.
    const std::int64_t z = std::int64_t{days} + 678881;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = std::int64_t{yearOfEra} + era * 400 + (month <= 2 ? 1 : 0);
}

} // namespace

std::vector<TAttachmentDetail> AttachmentDetailsOf(const std::vector<TSqlRow>& rows) {
    std::vector<TAttachmentDetail> details;
    details.reserve(rows.size());
    for (const TSqlRow& row : rows) {
        if (row.size() != 10 && row.size() != 17)
            RaiseClientError(ClientError::UnexpectedOutputBuffer);
        TAttachmentDetail& detail = details.emplace_back();
        detail.Id = IntegerOf(row[0]);
        detail.User = TextOf(row[1]);
        detail.Role = TextOf(row[2]);
        detail.Protocol = TextOf(row[3]);
        detail.Address = TextOf(row[4]);
        detail.Process = TextOf(row[5]);
        detail.Pid = IntegerOf(row[6]);
        detail.Since = TimestampOf(row[7]);
        detail.Active = IntegerOf(row[8]) == 1;
        detail.Own = IntegerOf(row[9]) == 1;
        if (row.size() == 17) {
            detail.RemoteHost = OptionalTextOf(row[10]);
            detail.RemoteOsUser = OptionalTextOf(row[11]);
            detail.AuthMethod = OptionalTextOf(row[12]);
            detail.ClientVersion = OptionalTextOf(row[13]);
            detail.WireEncrypted = OptionalBoolOf(row[14]);
            detail.WireCompressed = OptionalBoolOf(row[15]);
            detail.WireCryptPlugin = OptionalTextOf(row[16]);
        }
    }
    return details;
}

std::string Iso8601(const TSqlTimestamp& stamp) {
    std::int64_t year = 0;
    unsigned month = 0;
    unsigned day = 0;
    CivilDate(stamp.Days, year, month, day);
    char text[40];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%s", static_cast<long long>(year), month,
                  day, TimeOfDay(stamp).c_str());
    return text;
}

std::string TimeOfDay(const TSqlTimestamp& stamp) {
    // Ten-thousandths of a second; a value past midnight is not one the server writes.
    const std::uint32_t seconds = std::min<std::uint32_t>(stamp.Fraction / 10000, 86399);
    char text[16];
    std::snprintf(text, sizeof text, "%02u:%02u:%02u", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

} // namespace vantrel
