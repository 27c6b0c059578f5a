// GBK <-> UTF-8 for the simulated device (it speaks GBK on the wire, keeps its
// profile and transcript in UTF-8).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace devsim {

// Converts; undecodable input becomes U+FFFD (to UTF-8) or "?" (to GBK).
std::string utf8_to_gbk(std::string_view utf8);
std::string gbk_to_utf8(std::string_view gbk);

// Offsets that fall inside a two-byte GBK character (between its two bytes).
std::vector<std::size_t> gbk_char_midpoints(std::string_view gbk);

}  // namespace devsim
