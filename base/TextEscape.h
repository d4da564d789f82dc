// Text from outside for a terminal or a log: nothing in it acts as a control sequence.
#pragma once

#include <string>
#include <string_view>

namespace vantrel {

/// Text for a terminal or a log, one line: printable ASCII and valid UTF-8 beyond it as they
/// are, a backslash as \\, and every other byte (C0, DEL, C1 whether raw or UTF-8 encoded,
/// bytes outside valid UTF-8) as \xHH, so nothing reaches a terminal as a control sequence;
/// the characters of IsInvisibleFormatting (direction, zero width, separators) as \u{XXXX}.
std::string TextEscaped(std::string_view bytes);

/// A message for standard error: its lines (the client library parts them with CR LF) each
/// through TextEscaped, joined by line feeds.
std::string MessageEscaped(std::string_view message);

} // namespace vantrel
