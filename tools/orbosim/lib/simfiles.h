// The board builder's file writer and option helpers, shared by its parts.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace orbo::sim {

// Writes `text` to `path` (making its folders) with `mode`. False with a message in *error.
bool WriteText(const std::string& path, const std::string& text, mode_t mode, std::string* error);

// The comma-separated items of an option's value ("a,b,,c" gives four; "" gives none).
std::vector<std::string> SplitComma(const std::string& text);

}  // namespace orbo::sim
