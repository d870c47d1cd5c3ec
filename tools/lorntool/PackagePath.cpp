/*
 * Resolves launcher paths, GBK text as a script or Start.ini gives them, to places in a game
 * folder the way Windows would. PlaceInGame splits a path at separators that are no trail byte,
 * folds "." and "..", trims trailing dots and blanks and rejects names Windows cannot hold. A
 * drive or share path is ABSOLUTE, and one that climbs above the folder is OUTSIDE. PlaceOfCopy
 * runs the same steps on a record's mirror path below PACKAGE_FOLDER and then requires the result
 * to stay below that folder and not be the script or the manifest. DescribePlace turns a kind into
 * a message, and PresentAt reports what lies on disk at a resolved path.
 */
#include "tools/lorntool/PackagePath.h"

#include <vector>

#include "base/Gbk.h"
#include "base/Unicode.h"
#include "deploy/PackageManifest.h"
#include "tools/lorntool/FileSys.h"
#include "tools/lorntool/Gbk.h"
#include "tools/lorntool/WinCase.h"

const char PACKAGE_LAUNCHER_NAME[] = "launcher.exe";

namespace {

const size_t kWindowsNameMax = 255;

// A lead byte that is the last byte of the text has no trail, so every caller treats it as a
// single byte.
bool IsLead(unsigned char c) {
    return c >= 0x81 && c <= 0xFE;
}

// Names that stand for a device in every folder, with or without an
// extension.
const char* const kDeviceNames[] = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3",
                                    "com4", "com5", "com6", "com7", "com8", "com9", "lpt1",
                                    "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8",
                                    "lpt9"};

// Why a name (trailing dots and blanks already dropped) is no file name on
// Windows; empty when it is one. The characters tested all lie below every
// GBK trail byte, so a byte cannot be mistaken for one.
std::string NameProblem(const std::string& name) {
    // Counts characters, not bytes: a lead byte and its trail count as one. For example, "a"
    // followed by one two-byte character is 3 bytes but 2 characters.
    size_t characters = 0;
    for (size_t i = 0; i < name.size(); ++i, ++characters) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (IsLead(c) && i + 1 < name.size()) {
            ++i;
            continue;
        }
        if (c < 0x20)
            return "'" + ShowText(name) + "' holds a control character";
        for (const char* bad = "<>:\"|?*"; *bad; ++bad) {
            if (c == static_cast<unsigned char>(*bad))
                return "'" + ShowText(name) + "' holds '" + *bad + "'";
        }
    }
    // Only the text before the first dot is tested, lowered, with trailing blanks dropped. So "CON
    // .txt" and "com1.log" are device names, but "console" is not.
    std::string base = LowerAscii(name.substr(0, name.find('.')));
    while (!base.empty() && base.back() == ' ')
        base.pop_back();
    for (const char* device : kDeviceNames) {
        if (base == device)
            return "'" + ShowText(name) + "' names a device";
    }
    // The length test runs after the character and device tests, so those reasons are reported
    // first.
    if (characters > kWindowsNameMax)
        return "a name of " + std::to_string(characters) + " characters (at most " +
               std::to_string(kWindowsNameMax) + ")";
    return std::string();
}

// The parts of a launcher path, split at separators that are no trail byte.
std::vector<std::string> SplitGbk(const std::string& text) {
    // Starts with one empty part, so a leading or doubled separator yields empty parts. For
    // example, "a\\\\b" gives "a", "", "b". PlaceInGame skips the empty parts.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // A lead byte always takes the next byte with it, so a trail byte equal to '\\' (0x5C) is
        // never taken for a separator.
        if (IsLead(c) && i + 1 < text.size()) {
            parts.back().append(text, i, 2);
            ++i;
        } else if (c == '\\' || c == '/') {
            parts.emplace_back();
        } else {
            parts.back().push_back(text[i]);
        }
    }
    return parts;
}

std::string Joined(const std::vector<std::string>& parts) {
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i)
        out += (i ? "\\" : "") + parts[i];
    return out;
}

int NoName(GamePlace& out, const std::string& reason) {
    out.reason = reason;
    return out.kind = PLACE_NO_NAME;
}

// The path of this system (UTF-8) for the GBK parts below dir: on Linux
// each part is found as Windows would find it, without regard to case.
bool SystemPath(const std::string& dir, const std::vector<std::string>& parts, GamePlace& out) {
    std::string path = fsys::Folder(dir);
    for (const std::string& part : parts) {
        std::string name;
        // A part that is not valid GBK fails the whole path as PLACE_NO_NAME, and out.path stays
        // unset.
        if (!Utf8FromGbkStrict(part, name)) {
            NoName(out, "'" + ShowText(part) + "' is no GBK text");
            return false;
        }
#ifdef _WIN32
        path += "\\" + name;
#else
        // When no entry matches without case, the name is used as given, so the path may name a
        // file that does not exist yet, such as a copy a build will write.
        const std::string found = fsys::FindNoCase(path, name);
        path += "/" + (found.empty() ? name : found);
#endif
    }
    out.path = path;
    return true;
}

}  // namespace

int PlaceInGame(const std::string& dir, const std::string& gbkPath, GamePlace& out) {
    // Resets out so that no field from an earlier call survives.
    out = GamePlace();
    const std::string& t = gbkPath;
    if (t.find('\0') != std::string::npos)
        return NoName(out, "it holds a NUL");
    // "C:" or "c:x" counts as a drive path, and two leading separators count as a share. A single
    // leading separator is not absolute: the split gives an empty first part, which is skipped.
    const bool drive = t.size() >= 2 && t[1] == ':' &&
                       ((t[0] >= 'A' && t[0] <= 'Z') || (t[0] >= 'a' && t[0] <= 'z'));
    const bool share = t.size() >= 2 && (t[0] == '\\' || t[0] == '/') &&
                       (t[1] == '\\' || t[1] == '/');
    if (drive || share) {
        out.shown = t;
        return out.kind = PLACE_ABSOLUTE;
    }
    std::vector<std::string> parts;
    bool outside = false;
    for (std::string part : SplitGbk(t)) {
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            // Once a path climbs above the folder, further ".." parts are kept. For example,
            // "a\\..\\..\\b" leaves "..", "b", is shown as "..\\b" and is OUTSIDE.
            if (parts.empty() || parts.back() == "..") {
                outside = true;
                parts.push_back(part);
            } else {
                parts.pop_back();
            }
            continue;
        }
        // Windows drops trailing dots and blanks from every name.
        while (!part.empty() && (part.back() == '.' || part.back() == ' '))
            part.pop_back();
        if (part.empty())
            return NoName(out, "a name of dots and blanks alone");
        const std::string problem = NameProblem(part);
        if (!problem.empty())
            return NoName(out, problem);
        parts.push_back(part);
    }
    // For example, "." or "a\\.." leaves no parts at all.
    if (parts.empty())
        return NoName(out, "it names the folder itself");
    out.shown = Joined(parts);
    out.key = FoldGbkName(out.shown);
    // An OUTSIDE place has shown and key set but no system path.
    if (outside)
        return out.kind = PLACE_OUTSIDE;
    if (!SystemPath(dir, parts, out))
        return out.kind;
    return out.kind = PLACE_INSIDE;
}

int PlaceOfCopy(const std::string& dir, const std::string& scriptPath, GamePlace& out) {
    const int kind =
        PlaceInGame(dir, std::string(PACKAGE_FOLDER) + "\\" + MirrorOfScriptPath(scriptPath), out);
    // NO_NAME and ABSOLUTE results pass through unchanged.
    if (kind != PLACE_INSIDE && kind != PLACE_OUTSIDE)
        return kind;
    const std::string mirror = FoldGbkName(PACKAGE_FOLDER) + "\\";
    // The folded key must begin with the folded package folder and a backslash. A copy that
    // climbed out of that folder but stayed in the game folder has its path cleared and becomes
    // OUTSIDE.
    if (out.key.compare(0, mirror.size(), mirror) != 0) {
        out.path.clear();
        return out.kind = PLACE_OUTSIDE;
    }
    if (out.key == FoldGbkName(PACKAGE_SCRIPT_PATH) ||
        out.key == FoldGbkName(PACKAGE_MANIFEST_PATH))
        return out.kind = PLACE_PACKAGE_FILE;
    return kind;
}

std::string DescribePlace(const GamePlace& place, bool copy) {
    switch (place.kind) {
    case PLACE_NO_NAME: return "is no file name on Windows: " + place.reason;
    case PLACE_ABSOLUTE:
        return "names a drive or share: the launcher puts its own folder in front, so it names "
               "nothing";
    case PLACE_OUTSIDE:
        if (!copy)
            return "lies outside the game folder: the package does not hold it";
        // A key starting with "..\\" means the place also left the game folder.
        if (place.key.compare(0, 3, "..\\") == 0)
            return std::string("lies outside System32File_2 and the game folder");
        return std::string("lies outside System32File_2 (") + ShowText(place.shown) + ")";
    case PLACE_PACKAGE_FILE:
        if (place.key == FoldGbkName(PACKAGE_MANIFEST_PATH))
            return std::string("is the package manifest itself (") + PACKAGE_MANIFEST_PATH + ")";
        return std::string("is the deployment script itself (") + PACKAGE_SCRIPT_PATH + ")";
    default: return std::string();
    }
}

int PresentAt(const std::string& dir, const GamePlace& place) {
    // NONE covers both a place without a system path and a path where nothing exists.
    if (place.path.empty() || fsys::EntryAt(place.path) == fsys::ENTRY_NONE)
        return PRESENT_NONE;
    if (!fsys::StaysInside(dir, place.path))
        return PRESENT_LEAVES;
    return fsys::EntryAt(place.path, true) == fsys::ENTRY_FILE ? PRESENT_FILE : PRESENT_OTHER;
}
