/*
 * Percent-encodes UTF-8 text byte by byte for addresses and form bodies, with PassesUnchanged
 * choosing the bytes that stay as they are.
 */
#include "platform/http/UrlEncode.h"

namespace {
bool PassesUnchanged(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '*':
    case '@':
    case '.':
    case '_':
    case '-':
    case '$':
    case '!':
    case '\'':
    case '(':
    case ')':
        return true;
    default:
        return false;
    }
}
}  // namespace

// Reserving three bytes per input byte covers the worst case, in which every byte is escaped.
std::string UrlEncode(std::string_view utf8) {
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    out.reserve(utf8.size() * 3);
    for (const char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        if (PassesUnchanged(c)) {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            // High nibble first: byte 0xC3 becomes "%C3", so "é" becomes "%C3%A9" and "a b"
            // becomes "a+b".
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}
