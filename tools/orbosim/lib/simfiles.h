// The board builder's file writer, shared by its parts.
#pragma once

#include <sys/types.h>
#include <string>

namespace orbo::sim {

// Writes `text` to `path` (making its folders) with `mode`. False with a message in *error.
bool WriteText(const std::string& path, const std::string& text, mode_t mode, std::string* error);

}  // namespace orbo::sim
