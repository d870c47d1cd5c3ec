/*
 * Writes, parses and checks the package manifest, and packs and unpacks the launcher's stamp.
 * WriteManifest sorts the entries, then emits the first line and one CR LF line per entry.
 * ParseManifest walks the bytes line by line and rejects the whole text at the first bad line; it
 * then refuses paths that match once ASCII case is folded. IsManifestPath is the path rule both
 * sides share. ReadStamp and StampBytes convert between the 32 raw digest bytes after STAMP_MAGIC
 * and 64 lower-case hex digits.
 */
#include "deploy/PackageManifest.h"

#include <algorithm>
#include <cstring>
#include <utility>

const char PACKAGE_MANIFEST_NAME[] = "manifest.txt";
const char PACKAGE_MANIFEST_PATH[] = "System32File_2\\manifest.txt";
const char MANIFEST_FIRST_LINE[] = "lorn-manifest 1";
// Twelve characters fill the front of the 16-byte array and the rest is zero, so the memcmp in
// ReadStamp and the copy in StampBytes both include the padding.
const char STAMP_MAGIC[STAMP_MAGIC_SIZE] = "lorn-stamp 1";
const char STAMP_RESOURCE_NAME[] = "LORNSTAMP";

ManifestEntry::ManifestEntry() = default;
ManifestEntry::ManifestEntry(std::string p, uint64_t s, std::string digest)
    : path(std::move(p)), size(s), sha256(std::move(digest)) {}
ManifestEntry::ManifestEntry(const ManifestEntry&) = default;
ManifestEntry::ManifestEntry(ManifestEntry&&) noexcept = default;
ManifestEntry& ManifestEntry::operator=(const ManifestEntry&) = default;
ManifestEntry& ManifestEntry::operator=(ManifestEntry&&) noexcept = default;
ManifestEntry::~ManifestEntry() = default;

namespace {

// Only lower-case hex passes, so a digest has one text spelling and StampBytes' nibble conversion
// can assume 'a'..'f'.
bool IsHexDigest(const std::string& text) {
    if (text.size() != 64)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// ASCII letters folded, GBK double-byte characters left whole: a trail byte
// in 0x40..0x7E is not a letter of its own.
std::string FoldAscii(const std::string& path) {
    std::string folded(path);
    for (size_t i = 0; i < folded.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(folded[i]);
        // A lead byte in 0x81..0xFE takes the next byte along unchanged, so a trail byte such as
        // 0x41 is never lowered; a lead byte at the very end stands alone. Example:
        // "Redist\Setup.EXE" folds to "redist\setup.exe".
        if (c >= 0x81 && c <= 0xFE && i + 1 < folded.size())
            ++i;
        else if (c >= 'A' && c <= 'Z')
            folded[i] = static_cast<char>(c - 'A' + 'a');
    }
    return folded;
}

// Stores where and why parsing stopped in whichever outputs the caller passed, and returns false
// so callers can return its result directly.
bool Fail(int line, const char* why, int* errorLine, std::string* reason) {
    if (errorLine)
        *errorLine = line;
    if (reason)
        *reason = why;
    return false;
}

}  // namespace

bool IsManifestPath(const std::string& path) {
    // Split at backslashes that are characters of their own: 0x5C can be a
    // GBK trail byte. A lead byte without a trail byte is no GBK text, and
    // would hide the byte after it ('/', a control character) from the
    // tests below.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        if (c >= 0x81 && c <= 0xFE) {
            const unsigned char trail =
                i + 1 < path.size() ? static_cast<unsigned char>(path[i + 1]) : 0;
            if (trail < 0x40 || trail > 0xFE || trail == 0x7F)
                return false;
            parts.back() += path.substr(i++, 2);
        } else if (c == '\\') {
            parts.emplace_back();
        } else {
            // ':' refuses drive forms such as "C:\x", '/' a second separator, and bytes below 0x20
            // control characters; only a backslash starts a new part.
            if (c < 0x20 || c == '/' || c == ':')
                return false;
            parts.back() += static_cast<char>(c);
        }
    }
    // A leading, trailing or doubled backslash leaves an empty part, so "\a", "a\" and "a\\b" fail
    // here, as does the empty path, whose single part is empty.
    for (const std::string& part : parts)
        if (part.empty() || part == "." || part == "..")
            return false;
    return true;
}

std::string WriteManifest(std::vector<ManifestEntry> entries) {
    // std::string's operator< compares as unsigned bytes, so this gives the byte-by-byte order of
    // the manifest form, GBK lead bytes after ASCII.
    std::sort(entries.begin(), entries.end(),
              [](const ManifestEntry& a, const ManifestEntry& b) { return a.path < b.path; });
    std::string text = std::string(MANIFEST_FIRST_LINE) + "\r\n";
    for (const ManifestEntry& e : entries)
        text += e.sha256 + " " + std::to_string(e.size) + " " + e.path + "\r\n";
    return text;
}

bool ParseManifest(const std::string& bytes, std::vector<ManifestEntry>& entries,
                   int* errorLine, std::string* reason) {
    // Cleared first and filled only by the final swap, so every failure leaves entries empty.
    entries.clear();
    std::vector<ManifestEntry> read;
    std::vector<std::string> folded;
    size_t pos = 0;
    int line = 0;
    // The last line needs its CR LF too: trailing bytes without one fail. Empty input yields no
    // line and is refused below; a first line alone is a valid manifest with no entries.
    while (pos < bytes.size()) {
        ++line;
        size_t end = bytes.find("\r\n", pos);
        if (end == std::string::npos)
            return Fail(line, "the line does not end in CR LF", errorLine, reason);
        std::string text = bytes.substr(pos, end - pos);
        pos = end + 2;
        if (line == 1) {
            if (text != MANIFEST_FIRST_LINE)
                return Fail(line, "not a manifest of this form", errorLine, reason);
            continue;
        }
        size_t space1 = text.find(' ');
        // Without two spaces the line is refused; the path keeps everything after the second
        // space, spaces included.
        size_t space2 = space1 == std::string::npos ? space1 : text.find(' ', space1 + 1);
        if (space2 == std::string::npos)
            return Fail(line, "not 'digest size path'", errorLine, reason);
        ManifestEntry e;
        e.sha256 = text.substr(0, space1);
        std::string size = text.substr(space1 + 1, space2 - space1 - 1);
        e.path = text.substr(space2 + 1);
        if (!IsHexDigest(e.sha256))
            return Fail(line, "the digest is not 64 lower-case hex digits", errorLine, reason);
        // At most 19 digits keeps the value below 10^19, within uint64_t (about 1.8 × 10^19), so
        // the loop below cannot overflow; a leading zero is refused so each size has one spelling.
        if (size.empty() || size.size() > 19 ||
            size.find_first_not_of("0123456789") != std::string::npos ||
            (size.size() > 1 && size[0] == '0'))
            return Fail(line, "the size is not a decimal number", errorLine, reason);
        for (char digit : size)
            e.size = e.size * 10 + static_cast<uint64_t>(digit - '0');
        if (!IsManifestPath(e.path))
            return Fail(line, "the path is not a relative path in the game folder", errorLine,
                        reason);
        // folded[i] belongs to read[i], which came from line i + 2.
        folded.push_back(FoldAscii(e.path));
        read.push_back(std::move(e));
    }
    if (line == 0)
        return Fail(1, "empty", errorLine, reason);
    // Each path once, without regard to the case of ASCII letters: sorted,
    // a twin stands next to its pair.
    std::vector<size_t> order(folded.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return folded[a] != folded[b] ? folded[a] < folded[b] : a < b;
    });
    for (size_t i = 1; i < order.size(); ++i)
        if (folded[order[i]] == folded[order[i - 1]])
            return Fail(static_cast<int>(order[i]) + 2, "the path is listed twice", errorLine,
                        reason);
    entries.swap(read);
    return true;
}

// Any size other than STAMP_SIZE, or a different magic, gives STAMP_NONE. The remaining 32 bytes
// become two hex digits each, high nibble first (0xA7 gives "a7"). All-zero bytes mean
// STAMP_EMPTY, and sha256 is written only for STAMP_FILLED.
StampState ReadStamp(const void* data, size_t size, std::string* sha256) {
    if (!data || size != STAMP_SIZE || std::memcmp(data, STAMP_MAGIC, STAMP_MAGIC_SIZE) != 0)
        return STAMP_NONE;
    const unsigned char* digest = static_cast<const unsigned char*>(data) + STAMP_MAGIC_SIZE;
    bool empty = true;
    std::string hex;
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i < STAMP_SIZE - STAMP_MAGIC_SIZE; ++i) {
        empty = empty && digest[i] == 0;
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 15];
    }
    if (empty)
        return STAMP_EMPTY;
    if (sha256)
        *sha256 = hex;
    return STAMP_FILLED;
}

// The 16 magic bytes, padding included, plus 32 packed digest bytes make exactly STAMP_SIZE, which
// ReadStamp accepts; each digit pair becomes one byte, "a7" giving 10 × 16 + 7 = 167.
std::string StampBytes(const std::string& sha256) {
    if (!IsHexDigest(sha256))
        return std::string();
    std::string bytes(STAMP_MAGIC, STAMP_MAGIC_SIZE);
    for (size_t i = 0; i < 64; i += 2) {
        auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
        bytes += static_cast<char>(nibble(sha256[i]) * 16 + nibble(sha256[i + 1]));
    }
    return bytes;
}
