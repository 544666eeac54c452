// The principal classes of the extension, by plain name, for the host.
//
// Final Cut Pro's framework knows our panel only by the principal class name
// the bundle description gives, "AlderExtensionViewController": that name is
// the key of the registry, whatever the class is called here. It reaches this
// registry through one C function that the executable exports, so that a
// framework loaded into the process finds it in the global namespace:
//
//   using Make = QWidget* (*)(const char* className);
//   auto make = reinterpret_cast<Make>(dlsym(RTLD_DEFAULT, "CorvaneMakePrincipalObject"));
//   QWidget* panel = make ? make("AlderExtensionViewController") : nullptr;
//
// See the README, "Hosting the extension".
#pragma once

#include <QtGlobal>

class QWidget;

namespace corvane::extension {

/// The exported function's name.
inline constexpr char makePrincipalObjectName[] = "CorvaneMakePrincipalObject";
/// The one principal class: the ExtensionPanel, under the name the bundle
/// description registers.
inline constexpr char panelClassName[] = "AlderExtensionViewController";

}  // namespace corvane::extension

/// @brief A new instance of the principal class registered under the plain
/// name `className`, or null for a name not registered. The caller owns it
/// (giving it a parent hands it over). Call on the GUI thread, once a
/// QApplication exists.
extern "C" Q_DECL_EXPORT QWidget* CorvaneMakePrincipalObject(const char* className);
