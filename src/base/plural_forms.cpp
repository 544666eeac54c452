/*
 * Reads a catalog's Plural-Forms rule, a C expression in n, and evaluates it for a count. parse()
 * cuts the number of forms and the expression out of the header, Parser turns the expression into
 * a tree of Nodes, and index() walks that tree on each call. A null NodePtr means unreadable text
 * and is passed up through the parser's levels until parse() returns nothing. Nodes copy what they
 * need, so the rule outlives the header text.
 */
#include "base/plural_forms.h"

#include <cctype>
#include <string>
#include <vector>

namespace corvane::l10n {

// One node of the rule: a number, n, or an operator over its children.
struct PluralForms::Node {
  std::string op;  // "0" a number, "n", "!", "?:", or a binary operator ("%", "==", "&&", …)
  int64_t value = 0;
  std::vector<std::shared_ptr<const Node>> children;

  // Comparisons and logical operators give 0 or 1, so "n != 1" alone picks a form. For n%10>=2 &&
  // n%10<=4 && (n%100<10 || n%100>=20), 22 gives 1, while 112 gives 0, since 112%100 is 12.
  int64_t eval(int64_t n) const {
    if (op == "0") return value;
    if (op == "n") return n;
    if (op == "!") return !children[0]->eval(n);
    if (op == "?:") return children[0]->eval(n) ? children[1]->eval(n) : children[2]->eval(n);
    const int64_t a = children[0]->eval(n);
    if (op == "&&") return a && children[1]->eval(n);
    if (op == "||") return a || children[1]->eval(n);
    const int64_t b = children[1]->eval(n);
    if (op == "==") return a == b;
    if (op == "!=") return a != b;
    if (op == "<") return a < b;
    if (op == ">") return a > b;
    if (op == "<=") return a <= b;
    if (op == ">=") return a >= b;
    if (op == "+") return a + b;
    if (op == "-") return a - b;
    if (op == "*") return a * b;
    // A zero divisor gives 0 here and for %, where C++ leaves the result undefined.
    if (op == "/") return b ? a / b : 0;
    if (op == "%") return b ? a % b : 0;
    return 0;
  }
};

namespace {

using NodePtr = std::shared_ptr<const PluralForms::Node>;

// A recursive descent over C's precedence levels, from the conditional down
// to the operands. Any text it cannot read makes the whole rule unreadable.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  NodePtr whole() {
    NodePtr rule = conditional();
    skipSpace();
    // Text left after a complete expression, such as a stray ")", refuses the rule.
    return rule && at_ == text_.size() ? rule : nullptr;
  }

 private:
  using Level = NodePtr (Parser::*)();

  NodePtr conditional() {
    NodePtr test = binary(0);
    if (!test || !take("?")) return test;
    NodePtr yes = conditional();
    if (!yes || !take(":")) return nullptr;
    // Recursing here groups chains to the right: a ? 0 : b ? 1 : 2 reads as a ? 0 : (b ? 1 : 2).
    NodePtr no = conditional();
    return no ? make("?:", {test, yes, no}) : nullptr;
  }

  // Binary operators, loosest first; each level's operands are the next's.
  NodePtr binary(size_t level) {
    static const std::vector<std::vector<const char*>> kLevels = {
        {"||"}, {"&&"}, {"==", "!="}, {"<=", ">=", "<", ">"}, {"+", "-"}, {"*", "/", "%"}};
    if (level == kLevels.size()) return unary();
    NodePtr left = binary(level + 1);
    while (left) {
      const char* found = nullptr;
      for (const char* op : kLevels[level])
        if (take(op)) {
          found = op;
          break;
        }
      if (!found) break;
      NodePtr right = binary(level + 1);
      // The tree so far becomes the left child, so n-2-1 is (n-2)-1; a null right operand ends the
      // loop and fails the rule.
      left = right ? make(found, {left, right}) : nullptr;
    }
    return left;
  }

  NodePtr unary() {
    if (take("!")) {
      NodePtr operand = unary();
      return operand ? make("!", {operand}) : nullptr;
    }
    if (take("(")) {
      NodePtr inner = conditional();
      return inner && take(")") ? inner : nullptr;
    }
    if (take("n")) return make("n", {});
    skipSpace();
    if (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
      auto number = std::make_shared<PluralForms::Node>();
      number->op = "0";
      // Stops once the value reaches 1000000000, so it cannot overflow; a digit left over fits no
      // operator and makes whole() refuse the rule.
      while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_])) && number->value < 1000000000)
        number->value = number->value * 10 + (text_[at_++] - '0');
      return number;
    }
    return nullptr;
  }

  static NodePtr make(const char* op, std::vector<NodePtr> children) {
    auto node = std::make_shared<PluralForms::Node>();
    node->op = op;
    node->children = std::move(children);
    return node;
  }

  void skipSpace() {
    while (at_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[at_]))) ++at_;
  }

  // Takes `token` when it comes next; "<" is not taken from "<=", nor "!"
  // from "!=".
  bool take(std::string_view token) {
    skipSpace();
    if (text_.substr(at_, token.size()) != token) return false;
    const size_t after = at_ + token.size();
    if (token.size() == 1 && std::string_view("<>!=").find(token[0]) != std::string_view::npos &&
        after < text_.size() && text_[after] == '=')
      return false;
    at_ = after;
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
};

// The value after "name=" in `text`, up to the next ';'.
std::optional<std::string_view> field(std::string_view text, std::string_view name) {
  // "plural=" is not found inside "nplurals=", where an s comes before the equals sign.
  const size_t at = text.find(name);
  if (at == std::string_view::npos) return std::nullopt;
  const size_t from = at + name.size(), to = text.find(';', from);
  return text.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from);
}

}  // namespace

std::optional<PluralForms> PluralForms::parse(std::string_view header) {
  const size_t line = header.find("Plural-Forms:");
  // Without a newline, npos less line is still at least what remains, and substr stops at the end.
  if (line != std::string_view::npos) header = header.substr(line, header.find('\n', line) - line);
  const std::optional<std::string_view> count = field(header, "nplurals="), rule = field(header, "plural=");
  if (!count || !rule) return std::nullopt;
  int forms = 0;
  for (char c : *count) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    // The bound is tested before the digit is added, so forms stays at 1009 or below.
    if (!std::isdigit(static_cast<unsigned char>(c)) || forms > 100) return std::nullopt;
    forms = forms * 10 + (c - '0');
  }
  NodePtr parsed = Parser(*rule).whole();
  if (forms < 1 || !parsed) return std::nullopt;
  return PluralForms(forms, std::move(parsed));
}

PluralForms PluralForms::english() { return *parse("nplurals=2; plural=(n != 1);"); }

int PluralForms::index(int64_t n) const {
  const int64_t i = rule_->eval(n);
  // Only values below count_ reach the conversion to int, so it cannot truncate.
  return i >= 0 && i < count_ ? int(i) : 0;
}

}  // namespace corvane::l10n
