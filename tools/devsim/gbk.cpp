/*
 * Converts text between UTF-8 and GBK through iconv. Bytes that cannot be converted are replaced,
 * so a conversion never fails partway. It also lists the offsets that fall inside two-byte GBK
 * characters, which are used to split replies inside a character.
 */
#include "gbk.hpp"

#include <iconv.h>

#include <cerrno>
#include <stdexcept>

namespace devsim {
namespace {

std::string convert(std::string_view in, const char* from, const char* to,
                    std::string_view replacement, std::size_t skip_on_error) {
    // A new descriptor is opened for every call and closed before returning, so no conversion
    // state carries over between calls.
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        throw std::runtime_error(std::string("iconv cannot convert ") + from + " to " + to);
    }
    std::string out;
    out.reserve(in.size() * 2 + 8);
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char buf[4096];
    while (src_left > 0) {
        char* dst = buf;
        std::size_t dst_left = sizeof buf;
        std::size_t rc = iconv(cd, &src, &src_left, &dst, &dst_left);
        out.append(buf, static_cast<std::size_t>(dst - buf));
        // A result other than -1 means all input was consumed.
        if (rc != static_cast<std::size_t>(-1)) break;
        // E2BIG only means buf is full. Its contents were already appended, so the loop simply
        // goes on.
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (truncated at the end): replace and move on.
        out.append(replacement);
        // The clamp keeps src inside the input when the bad sequence is shorter than
        // skip_on_error.
        std::size_t step = std::min(skip_on_error, src_left);
        src += step;
        src_left -= step;
    }
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    iconv_close(cd);
    return out;
}

}  // namespace

std::string utf8_to_gbk(std::string_view utf8) {
    // Skip a whole UTF-8 sequence when a character has no GBK form.
    std::string out;
    std::size_t i = 0;
    while (i < utf8.size()) {
        std::size_t j = i;
        while (j < utf8.size() && static_cast<unsigned char>(utf8[j]) < 0x80) ++j;
        out += std::string(utf8.substr(i, j - i));
        if (j >= utf8.size()) break;
        unsigned char lead = static_cast<unsigned char>(utf8[j]);
        // The lead byte gives the sequence length, so 0xE4 gives 3. A stray continuation byte
        // (0x80-0xBF) gets length 1.
        std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        len = std::min(len, utf8.size() - j);
        // Each sequence is converted on its own, with its whole length as the skip. A character
        // with no GBK form therefore becomes a single "?".
        out += convert(utf8.substr(j, len), "UTF-8", "GBK", "?", len);
        i = j + len;
    }
    return out;
}

std::string gbk_to_utf8(std::string_view gbk) {
    // Each undecodable byte becomes a separate U+FFFD.
    return convert(gbk, "GBK", "UTF-8", "\xEF\xBF\xBD", 1);
}

std::vector<std::size_t> gbk_char_midpoints(std::string_view gbk) {
    std::vector<std::size_t> mids;
    for (std::size_t i = 0; i < gbk.size();) {
        unsigned char c = static_cast<unsigned char>(gbk[i]);
        // For "A", a two-byte character and then "B", the bytes sit at 0..3 and the only midpoint
        // is 2. A lead byte in the last position yields nothing.
        if (c >= 0x81 && c <= 0xFE && i + 1 < gbk.size()) {
            mids.push_back(i + 1);
            i += 2;
        } else {
            ++i;
        }
    }
    return mids;
}

}  // namespace devsim
