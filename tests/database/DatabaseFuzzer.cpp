// Fuzz target: the parameter block builder, the answer parsers and the column value decoder.
#include "database/ChangeStatement.h"
#include "database/IBDatabase.h"
#include "database/IBDatabaseInfo.h"
#include "database/ReadOnlyQuery.h"

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

namespace {

// Lines split at line feeds, so the fuzzer can shape every line and value.
vantrel::TStringList LinesOf(const std::uint8_t* data, std::size_t size) {
    vantrel::TStringList lines;
    std::string line;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == '\n') {
            lines.Add(line);
            line.clear();
        } else {
            line.push_back(static_cast<char>(data[i]));
        }
    }
    lines.Add(line);
    return lines;
}

void BuildBlock(const std::uint8_t* data, std::size_t size) {
    try {
        const auto block = vantrel::BuildDatabaseParameterBlock(LinesOf(data, size));
        if (block.empty() || block[0] != 1 || block.size() > 32767)
            std::abort();
    } catch (const vantrel::EIBError&) {
    } catch (const vantrel::EConvertError&) {
    }
    // Anything else escapes and the fuzzer reports it.
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BuildBlock(data, size);
    const std::span<const std::uint8_t> answer(data, size);
    for (const auto& name : vantrel::ParseUserNamesAnswer(answer))
        if (name.size() > 255 || name.find('\0') != std::string::npos)
            std::abort();
    // The cut flag agrees with the plain parse.
    const vantrel::TUserNamesAnswer read = vantrel::ReadUserNamesAnswer(answer);
    if (read.Names != vantrel::ParseUserNamesAnswer(answer))
        std::abort();
    // A change statement's record counts: a sum of 32-bit counts, or client error 95.
    try {
        if (vantrel::ChangedRowsOf(answer) < 0)
            std::abort();
    } catch (const vantrel::EIBClientError&) {
    }
    const std::int32_t dialect = vantrel::ParseDialectAnswer(answer);
    if (size < 4 && dialect != 1)
        std::abort();
    // A column value as the library would hand it over: the first bytes pick type and scale.
    if (size >= 3) {
        try {
            // The top byte values pick the two types outside that range.
            const auto type = static_cast<std::int16_t>(
                data[0] >= 254 ? (data[0] == 254 ? 32754 : 32764) : 440 + data[0] % 160);
            const auto value = vantrel::DecodeSqlValue(type, data[1] % 5,
                                                       static_cast<std::int16_t>(data[2] % 3) - 1,
                                                       answer.subspan(3), false);
            if (const auto* text = std::get_if<std::string>(&value); text && text->size() > size)
                std::abort();
        } catch (const vantrel::EIBError&) {
        }
    }
    return 0;
}
