#pragma once
// Paths built as text: folder, '/', name.
#include <string>

namespace quenvale {

// folder + '/' + name, without a second '/' when folder already ends in one
// (the root "/"); name alone when folder is empty.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace quenvale
