// The table-driven option parser and help of the tools (see options.h).
#include "system/options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

bool ParseNumberIn(const char* text, int64_t low, int64_t high, int64_t& out) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  // strtoll allows leading blanks and a sign. end == text means no digits; *end means trailing
  // characters, as in "12x". errno marks overflow.
  if (end == text || *end || errno || value < low || value > high) return false;
  out = value;
  return true;
}

namespace {

const OptionSpec* FindSpec(const OptionSpec* specs, int specCount, const char* word) {
  for (int i = 0; i < specCount; ++i)
    if (!std::strcmp(specs[i].name, word)) return &specs[i];
  return nullptr;
}

bool TakeValue(const OptionSpec& entry, const char* value, void* target, OptionSetter set, char* error) {
  int64_t number = 0;
  bool ok = true;
  // A Number must parse within [low, high]; a Text must be non-empty and at most high characters.
  // The setter runs only after these checks, yet may still refuse.
  if (entry.kind == OptionSpec::Number) ok = ParseNumberIn(value, entry.low, entry.high, number);
  else if (entry.kind == OptionSpec::Text) ok = *value && int64_t(std::strlen(value)) <= entry.high;
  ok = ok && set(target, entry, number, value);
  if (!ok) std::snprintf(error, 256, "%s needs %s", entry.name, entry.need);
  return ok;
}

}   // namespace

bool TakeOptions(const OptionSpec* specs, int specCount, int& count, char** words, void* target,
                 OptionSetter set, bool strict, char* error) {
  // Non-option words are moved down in order: "a --min-elo 2000 b" leaves "a b" with count 2.
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    const char* w = words[i];
    const OptionSpec* entry = FindSpec(specs, specCount, w);
    if (!entry) {
      if (strict && w[0] == '-' && w[1] == '-') {
        std::snprintf(error, 256, "unknown option %.200s", w);
        return false;
      }
      words[kept++] = words[i];
      continue;
    }
    if (entry->kind == OptionSpec::Flag) {
      set(target, *entry, 0, nullptr);
      continue;
    }
    // An option that is the last word has no value to take.
    if (i + 1 == count) {
      std::snprintf(error, 256, "%s needs a value", w);
      return false;
    }
    if (!TakeValue(*entry, words[++i], target, set, error)) return false;
  }
  count = kept;
  return true;
}

void PrintOptions(FILE* out, const OptionSpec* specs, int specCount) {
  for (int i = 0; i < specCount; ++i) {
    const OptionSpec& s = specs[i];
    char head[64];
    std::snprintf(head, sizeof head, "%s%s%s", s.name, *s.value ? " " : "", s.value);
    // Names pad to 18 columns after two spaces and one blank, so help starts at column 21. Each
    // "\n" in the help is followed by 21 spaces so continued lines align.
    std::fprintf(out, "  %-18s ", head);
    for (const char* p = s.help; *p; ++p) {
      std::fputc(*p, out);
      if (*p == '\n') std::fprintf(out, "%21s", "");
    }
    std::fputc('\n', out);
  }
}
