/*
 * Turns a class name received as a C string into a new widget, by looking up its factory in a
 * table.
 */
#include "extension/principal_classes.h"

#include <cstring>
#include <functional>
#include <map>
#include <string_view>

#include <QWidget>

#include "extension/extension_panel.h"

namespace corvane::extension {
namespace {

// By plain name: the host knows neither our namespaces nor our types.
const std::map<std::string_view, std::function<QWidget*()>>& registry() {
  // Built on the first call. The string_view keys copy nothing, so a name added here must outlive
  // the table, as panelClassName does.
  static const std::map<std::string_view, std::function<QWidget*()>> classes = {
      {panelClassName, [] { return new ExtensionPanel; }},
  };
  return classes;
}

}  // namespace
}  // namespace corvane::extension

extern "C" QWidget* CorvaneMakePrincipalObject(const char* className) {
  using namespace corvane::extension;
  if (!className) return nullptr;
  const auto found = registry().find(std::string_view(className));
  return found == registry().end() ? nullptr : found->second();
}
