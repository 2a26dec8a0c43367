// The message catalogue: locale files parsed lazily, fallback candidates, lookup and "{name}"
// placeholder formatting. Safe to use from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error.hpp"

namespace kestrava::locales {

// A named placeholder value: text is inserted as it is, an integer in decimal.
struct Arg {
  std::string_view name;
  std::variant<std::string_view, std::int64_t> value;
};

// One locale file: its file name ("zh-Hant.json") and its bytes.
struct LocaleFile {
  std::string name;
  std::string content;
};

class Catalog {
 public:
  // Fails when a file name is not a normalised language tag plus ".json", names a pseudo-locale,
  // appears twice, or when the source language has no file. Contents are not parsed here.
  static common::Result<std::unique_ptr<Catalog>> Create(std::vector<LocaleFile> files,
                                                         std::string_view sourceLanguage = "en");
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // The locale tags that have a file, in the order the files were given.
  const std::vector<std::string>& Locales() const;
  bool HasLocale(std::string_view tag) const;

  // The locales tried for a requested tag, in order and without repeats: the tag and its parents;
  // when the tag has no file, the closest available locale by language matching and its parents;
  // then the source language and its parents. Tags without a file may appear; lookup skips them.
  std::vector<std::string> Candidates(std::string_view tag) const;

  // The message of one locale file, without fallback.
  std::optional<std::string> Message(std::string_view fileTag, std::string_view key) const;
  // The message keys one locale file holds (after skipping "@" members and unusable messages).
  std::vector<std::string> Keys(std::string_view fileTag) const;

  // The first candidate's message for the key; the key itself when no candidate holds it.
  std::string Lookup(std::string_view tag, std::string_view key) const;
  std::string Format(std::string_view tag, std::string_view key, std::span<const Arg> args) const;
  std::string Format(std::string_view tag, std::string_view key, std::initializer_list<Arg> args = {}) const {
    return Format(tag, key, std::span<const Arg>(args.begin(), args.size()));
  }

 private:
  struct Impl;
  explicit Catalog(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Replaces each "{name}" that has an argument; other text, and placeholders without a value, stay.
std::string FormatText(std::string_view text, std::span<const Arg> args);

// False for text whose braces do not form "{name}" placeholders; such a message is never used.
bool IsUsableMessage(std::string_view text);

}  // namespace kestrava::locales
