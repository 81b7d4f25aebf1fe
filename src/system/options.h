// The command-line options of the tools, each written once in a table that
// drives their parsing, the check of their values and their help lines.
#pragma once

#include <cstdint>
#include <cstdio>

struct OptionSpec {
  enum Kind : uint8_t { Flag, Number, Text };
  const char* name;    // "--min-elo"
  Kind kind;           //
  const char* value;   // as the help shows it ("N"); "" for a flag
  int64_t low, high;   // a Number's range; a Text's longest length in `high`
  const char* need;    // the error says "NAME needs NEED"
  const char* help;    // after the name and value; "\n" starts another line
};

// Applies one option taken from the words: `number` is a Number's value, `text`
// the word given (nullptr for a flag). False when the value is refused (the
// error then says what the option needs).
using OptionSetter = bool (*)(void* target, const OptionSpec& entry, int64_t number, const char* text);

// Takes the table's options and their values out of the words (in place;
// `count` becomes the number left). Other words starting with "--" are left
// in place, or refused with `strict`. False with the reason in `error`
// (room for 256 characters).
bool TakeOptions(const OptionSpec* specs, int specCount, int& count, char** words, void* target,
                 OptionSetter set, bool strict, char* error);
// "  --name VALUE       help" lines, as "zelmot help COMMAND" shows them.
void PrintOptions(FILE* out, const OptionSpec* specs, int specCount);
// A whole decimal number within [low, high].
bool ParseNumberIn(const char* text, int64_t low, int64_t high, int64_t& out);
