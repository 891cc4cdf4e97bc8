// app/model/text.h
// Rules for text typed by users, and the one rounding rule: every module calls these instead of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex::model {

// Trims characters with the Unicode White_Space property (U+3000 included) and U+001C..U+001F from both ends.
//   "\u3000 主视图 \n" -> "主视图"
std::string trim_text(std::string_view text);

// True when the text holds U+0000..U+0008, U+000B, U+000C or U+000E..U+001F (tab, LF and CR are allowed).
bool has_control_characters(std::string_view text);
// The text without the characters has_control_characters refuses: "水\x01杯\t" -> "水杯\t".
std::string without_control_characters(std::string_view text);

// The text without terminal escape sequences (colour codes "\x1b[31;1m", cursor moves, OSC titles) and without
// stray ESC characters: "\x1b[31;1m**** ERR\x1b[0m" -> "**** ERR".
std::string without_terminal_codes(std::string_view text);

// Length in Unicode code points. "主视图" -> 3
std::size_t code_point_length(std::string_view text);

// The first `count` code points of the text.
std::string first_code_points(std::string_view text, std::size_t count);

// Does the text hold a CJK ideograph (U+4E00..U+9FFF)? A message without one is a library's, not ours.
bool holds_ideograph(std::string_view text);

// Replaces every run of White_Space inside the text by one blank (the ends are expected trimmed already).
std::string collapse_white_space(std::string_view text);

// Is `c` a White_Space code point (or U+001C..U+001F, which trimming treats the same)?
bool is_trimmed_space(char32_t c);

// Full Unicode case folding, for comparing names without regard to case: "System32" -> "system32", "Straße" -> "strasse".
std::string fold_case(std::string_view text);

// UTF-8 <-> code points. Invalid bytes decode as U+FFFD.
std::u32string to_code_points(std::string_view text);
std::string to_utf8(std::u32string_view text);

// Nearest integer, an exact half to the even one: 102.5 -> 102, 103.5 -> 104, -2.5 -> -2.
std::int64_t round_half_even(double value);

// Rounds to `digits` decimal places with halves to even on the decimal value as written (Python's round()).
double round_half_even(double value, int digits);

// A decimal number as text, for messages: 1.0 -> "1.0", 0.5 -> "0.5", 15 -> "15.0" (shortest round trip).
std::string real_text(double value);

}  // namespace korvex::model
