// Texts for screen readers.
#include "uikit/spoken_text.hpp"

#include <algorithm>

#include "common/strings.hpp"

namespace kestrava::uikit {
namespace {

// Only these four ASCII bytes count, so no byte of a multi-byte UTF-8 character can match.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string SpokenDigits(std::string_view shown) {
  std::string out;
  bool newGroup = false;
  for (std::size_t i = 0; i < shown.size();) {
    if (isSpace(shown[i])) {
      // A run of blanks gives one group break; leading blanks give none, as out is still empty.
      newGroup = !out.empty();
      ++i;
      continue;
    }
    // The separator goes in front, so trailing blanks add nothing: "12 3 " gives "1 2, 3".
    if (!out.empty()) out += newGroup ? ", " : " ";
    newGroup = false;
    // A sequence cut short by the end of the text is clamped, so i never passes shown.size().
    const std::size_t n = std::min(sequenceLength(static_cast<unsigned char>(shown[i])), shown.size() - i);
    out.append(shown.substr(i, n));
    i += n;
  }
  return out;
}

std::string SpokenLine(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& part : parts) {
    const std::string_view p = common::TrimSpace(part);
    if (p.empty()) continue;
    if (!out.empty()) out += ", ";
    out.append(p);
  }
  return out;
}

}  // namespace kestrava::uikit
