// The principal classes of the extension, by plain name, for the host.
//
// Final Cut Pro's framework knows our view controller only by the name the
// bundle description gives, "AlderExtensionViewController". It reaches this
// registry through one C function that the executable exports, so that a
// framework loaded into the process finds it in the global namespace:
//
//   using Make = QWidget* (*)(const char* className);
//   auto make = reinterpret_cast<Make>(dlsym(RTLD_DEFAULT, "CorvaneMakePrincipalObject"));
//   QWidget* controller = make ? make("AlderExtensionViewController") : nullptr;
//
// See the README, "Hosting the extension".
#pragma once

#include <QtGlobal>

class QWidget;

namespace corvane::extension {

/// The exported function's name.
inline constexpr char makePrincipalObjectName[] = "CorvaneMakePrincipalObject";
/// The one principal class.
inline constexpr char viewControllerClassName[] = "AlderExtensionViewController";

}  // namespace corvane::extension

/// @brief A new instance of the principal class registered under the plain
/// name `className`, or null for a name not registered. The caller owns it
/// (giving it a parent hands it over). Call on the GUI thread, once a
/// QApplication exists.
extern "C" Q_DECL_EXPORT QWidget* CorvaneMakePrincipalObject(const char* className);
