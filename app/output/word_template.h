// app/output/word_template.h
// The shipped Word template: where it lies, the digest that pins it, and the check that it is intact.
#pragma once

#include "app/output/word_package.h"

#include <pugixml.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::output {

// SHA-256 of assets/templates/design_brief.docx as committed (scripts/make_word_template prints it).
inline constexpr std::string_view TEMPLATE_SHA256 = "48147fb6e4c6f04930104d20e64e7ab288523fc2d18715834a9c969ae3530d50";

// Program folder / "assets" / "templates" / "design_brief.docx".
std::filesystem::path default_template_path();

// A template file and the digest it must have; tests point the writer at their own pair.
struct WordTemplate {
    std::filesystem::path path;
    std::string sha256;
};

// The shipped pair: default_template_path() and TEMPLATE_SHA256.
WordTemplate shipped_template();

// Proves the template present, unchanged and of the structure the writer needs; returns its path.
// The default checks the shipped template. Refusals are UserErrors with complete sentences.
std::filesystem::path validate_template(std::optional<std::filesystem::path> path = std::nullopt);
std::filesystem::path validate_template(const WordTemplate& word_template);

// validate_template, returning the members of exactly the bytes that passed (read once, so the file cannot
// change between the check and its use).
Package read_checked_template(const WordTemplate& word_template);

// The direct w:p children of `body` whose text, joined and trimmed, is not empty: the four fixed clauses.
std::vector<pugi::xml_node> filled_paragraphs(const pugi::xml_node& body);

}  // namespace korvex::output
