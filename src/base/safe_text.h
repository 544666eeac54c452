// The one check every name from outside passes before it is shown: in a
// document (FCPXML, MLT), in a report or on a terminal. File and folder
// names are bytes: they may hold control characters that steer a terminal,
// bytes that are not UTF-8, or characters XML cannot carry. What opens the
// file keeps the name as it is; what shows it shows this.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

/// @brief `text` fit to show: strict UTF-8 (shortest forms, no surrogates,
/// nothing past U+10FFFF) holding only characters that XML 1.0 allows and
/// that a terminal prints rather than obeys. Each byte that is not part of a
/// valid character, and each control character (C0 with tab and line ends,
/// DEL, C1), U+FFFE, U+FFFF and each bidirectional override or isolate
/// (which would reorder the rest of a line), becomes U+FFFD. Text that needs
/// none of this comes back unchanged.
std::string safeText(std::string_view text);

/// @brief True when safeText() would give `text` back unchanged.
bool isSafeText(std::string_view text);

}  // namespace corvane
