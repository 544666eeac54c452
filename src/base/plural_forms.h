// PluralForms: which of a catalog's plural forms a count takes, from the
// "Plural-Forms" line of its header ("nplurals=2; plural=(n > 1);"), a C
// expression in n as GNU gettext defines it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace corvane::l10n {

class PluralForms {
 public:
  /// @brief The rule of the header line `header` (the catalog's whole
  /// header, or just its "Plural-Forms" value); nothing when it holds no
  /// readable rule.
  static std::optional<PluralForms> parse(std::string_view header);
  /// @brief English's rule: the first form for one, the second otherwise.
  static PluralForms english();

  /// @brief The index of the form `n` takes, below count().
  int index(int64_t n) const;
  /// @brief How many forms the language has.
  int count() const noexcept { return count_; }

  struct Node;

 private:
  PluralForms(int count, std::shared_ptr<const Node> rule) : count_(count), rule_(std::move(rule)) {}
  int count_;
  std::shared_ptr<const Node> rule_;
};

}  // namespace corvane::l10n
