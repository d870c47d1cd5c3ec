/*
 * Undoes one ledger entry at a time, chosen by the entry's kind, and returns an UndoStep whose
 * text the line helpers at the end format for the launch log. With act_ true, each step checks the
 * machine and changes it. With act_ false nothing changes: each entry judged undone is remembered
 * in gone_. Keys and folders are undone after what lies below them, so in a plan Gone lets a
 * container count that content as already removed. When acting, the content really is gone by
 * then, so Gone is never consulted.
 */
#include "launch/Uninstall.h"

#include <algorithm>
#include <cstdlib>

#include "base/Handles.h"
#include "base/ShellStart.h"
#include "base/WinText.h"
#include "deploy/ActionResolution.h"
#include "deploy/ApplyStatus.h"
#include "deploy/DllActions.h"
#include "deploy/FileActions.h"
#include "fs/WinPath.h"
#include "launch/LaunchLog.h"
#include "launch/RegistrationRecord.h"

namespace {

// Caps how long an unregistration command may run: 60 s.
const DWORD kRegsvrWaitMs = 60000;

// The ledger keeps the root key's handle value as hex text, so it is parsed back with base 16.
HKEY RootOf(const LedgerEntry& entry) {
    return reinterpret_cast<HKEY>(
        static_cast<ULONG_PTR>(strtoul(entry.Get("root").c_str(), nullptr, 16)));
}

// The root's name as RootKeyToString gives it, a backslash, then the entry's path field, for
// display only.
std::string KeyText(const LedgerEntry& entry, const char* field) {
    return RootKeyToString(static_cast<unsigned>(strtoul(entry.Get("root").c_str(), nullptr, 16))) +
           "\\" + entry.Get(field);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Turns lower-case hex into bytes, two digits per byte: "0aff" gives 0x0A 0xFF. An upper-case or
// other character ends the conversion there, and an odd last digit is dropped.
std::string Unhex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        const int high = HexDigit(hex[i]), low = HexDigit(hex[i + 1]);
        if (high < 0 || low < 0)
            break;
        bytes += static_cast<char>(high * 16 + low);
    }
    return bytes;
}

UndoStep Step(const std::string& what, const std::string& result, bool left = false) {
    UndoStep step;
    step.what = what;
    step.result = result;
    step.left = left;
    return step;
}

// A change that could not be undone; left marks it to stay in the ledger.
UndoStep Left(const std::string& what, DWORD error) {
    return Step(what, "left: " + ErrorText(error), true);
}

// A file held so that nobody can change it while it is used (readers may
// share it), and whether it is still the one the ledger's digest names.
bool HoldIfSame(const std::string& path, const std::string& digest, FileHandle& held) {
    // Sharing only reads keeps writers and deleters out while the handle is open, so the digest
    // checked here is still the file's when the caller loads or runs it.
    std::wstring wide;
    if (!ShortPathW(path, wide, 32767))
        return false;
    held.reset(CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
    std::string now;
    return held && HashOpenFile(held.get(), now) && now == digest;
}

}  // namespace

bool Undoer::Gone(const std::string& identity) const {
    // Only a plan consults gone_: when acting, the machine itself shows what is gone.
    return !act_ && std::find(gone_.begin(), gone_.end(), identity) != gone_.end();
}

void Undoer::Went(const LedgerEntry& entry) {
    if (!act_)
        gone_.push_back(entry.Identity());
}

UndoStep Undoer::Undo(const LedgerEntry& entry) {
    const std::string kind = entry.Kind();
    // Another account's HKEY_CURRENT_USER or folders are not this one's.
    const std::string user = entry.Get("user");
    // An entry with no "user" field belongs to the machine and is undone by any account.
    if (!user.empty() && user != CurrentUserSid())
        return Step(kind + " " + entry.Get(kind == "value" ? "key" : kind == "service" ? "name" : "path"),
                    "left: it is in the profile of account " + user +
                        ": /uninstall run as that account undoes it",
                    true);
    if (kind == "key")
        return UndoKey(entry);
    if (kind == "value")
        return UndoValue(entry);
    if (kind == "file")
        return UndoFile(entry);
    if (kind == "dir")
        return UndoDir(entry);
    if (kind == "service")
        return UndoService(entry);
    if (kind == "dll")
        return UndoDll(entry);
    if (kind == "regsvr")
        return UndoRegsvr(entry);
    // A change of a kind this launcher does not know: kept for one that does.
    return Step(kind, "left: not a change this launcher knows", true);
}

UndoStep Undoer::UndoKey(const LedgerEntry& entry) {
    const std::string what = "key " + KeyText(entry, "path");
    const std::string path = entry.Get("path");
    RegKey key;
    // Opened only to look inside: the deletion below goes through the root.
    const LONG opened = RegOpenKeyExW(RootOf(entry), Wide(path).c_str(), 0, KEY_READ, key.put());
    if (opened == ERROR_FILE_NOT_FOUND)
        return Step(what, "already gone");
    if (opened != ERROR_SUCCESS)
        return Left(what, static_cast<DWORD>(opened));
    // 16384 characters fit the longest value name the registry allows, with its terminator. The
    // length is reset each round because each enumeration call overwrites it.
    std::vector<wchar_t> name(16384);
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        if (RegEnumValueW(key.get(), index, name.data(), &length, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS)
            break;
        LedgerEntry value = MakeLedgerEntry("value", "root", entry.Get("root"));
        value.Add("key", path);
        value.Add("name", Utf8(name.data(), length));
        // When acting, Gone is always false, so any value still present keeps the key. In a plan,
        // values already judged deleted do not.
        if (!Gone(value.Identity()))
            return Step(what, "kept: another program's values are in it");
    }
    for (DWORD index = 0;; ++index) {
        DWORD length = static_cast<DWORD>(name.size());
        if (RegEnumKeyExW(key.get(), index, name.data(), &length, nullptr, nullptr, nullptr,
                          nullptr) != ERROR_SUCCESS)
            break;
        LedgerEntry subkey = MakeLedgerEntry("key", "root", entry.Get("root"));
        subkey.Add("path", path + "\\" + Utf8(name.data(), length));
        if (!Gone(subkey.Identity()))
            return Step(what, "kept: another program's keys are below it");
    }
    // The key is closed before it is deleted.
    key.reset();
    if (act_) {
        // RegDeleteKeyW removes only a key with no subkeys, which the loop above has checked for.
        const LONG deleted = RegDeleteKeyW(RootOf(entry), Wide(path).c_str());
        if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
            return Left(what, static_cast<DWORD>(deleted));
    }
    Went(entry);
    return Step(what, "deleted");
}

UndoStep Undoer::UndoValue(const LedgerEntry& entry) {
    const std::string name = entry.Get("name");
    const std::string what =
        "value " + KeyText(entry, "key") + ", " + (name.empty() ? "(default)" : "\"" + name + "\"");
    const bool had = entry.Get("had") == "1";
    RegKey key;
    const LONG opened = RegOpenKeyExW(RootOf(entry), Wide(entry.Get("key")).c_str(), 0,
                                      KEY_QUERY_VALUE | KEY_SET_VALUE, key.put());
    if (opened == ERROR_FILE_NOT_FOUND)
        return Step(what, "already gone: its key is gone");
    if (opened != ERROR_SUCCESS)
        return Left(what, static_cast<DWORD>(opened));
    const std::wstring wideName = Wide(name);
    // "had" not "1": the launcher created the value, so undoing deletes it. Otherwise the recorded
    // type and hex data are written back.
    if (!had) {
        if (RegQueryValueExW(key.get(), wideName.c_str(), nullptr, nullptr, nullptr, nullptr) ==
            ERROR_FILE_NOT_FOUND)
            return Step(what, "already gone");
        if (act_) {
            const LONG deleted = RegDeleteValueW(key.get(), wideName.c_str());
            if (deleted != ERROR_SUCCESS && deleted != ERROR_FILE_NOT_FOUND)
                return Left(what, static_cast<DWORD>(deleted));
        }
        Went(entry);
        return Step(what, "deleted: it was not there before");
    }
    if (act_) {
        const std::string data = Unhex(entry.Get("data"));
        const LONG written = RegSetValueExW(
            key.get(), wideName.c_str(), 0, strtoul(entry.Get("type").c_str(), nullptr, 10),
            reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
        if (written != ERROR_SUCCESS)
            return Left(what, static_cast<DWORD>(written));
    }
    // A value put back stays, so it is not marked as gone.
    return Step(what, "put back as it was");
}

UndoStep Undoer::UndoFile(const LedgerEntry& entry) {
    const std::string path = entry.Get("path");
    const std::string what = "file " + path;
    const bool shared = entry.Get("shared") == "1";
    // A count is read only for a shared file; a file that is not shared gets 0, so rest is 0 too.
    const DWORD count = shared ? SharedCount(path) : 0;
    // This folder's count goes whatever becomes of the file.
    const DWORD rest = count > 0 ? count - 1 : 0;
    UndoStep step;
    std::string digest;
    if (!PathExists(path)) {
        step = Step(what, "already gone");
    } else if (shared && rest > 0) {
        step = Step(what, Format("kept: counted for %lu more in SharedDLLs",
                                 static_cast<unsigned long>(rest)));
    } else if (!shared && entry.Get("had") == "1") {
        step = Step(what, "kept: it replaced another program's file, which that program may need");
    } else if (!HashFile(path, digest)) {
        // An unreadable file returns before its SharedDLLs count is touched.
        return Left(what, GetLastError());
    } else if (digest != entry.Get("sha256")) {
        step = Step(what, "kept: changed since it was placed");
    } else {
        // A plan reports "deleted" here too, without touching the file.
        step = Step(what, "deleted");
        std::wstring wide;
        if (act_ && ShortPathW(path, wide, 32767)) {
            const DWORD attributes = GetFileAttributesW(wide.c_str());
            // DeleteFileW refuses read-only files, so that attribute is cleared first.
            if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
                SetFileAttributesW(wide.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
            if (!DeleteFileW(wide.c_str())) {
                const DWORD error = GetLastError();
                // In use: the system deletes it at the next restart.
                if (!MoveFileExW(wide.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
                    return Left(what, error);
                step.result = "deleted at the next restart: in use now";
            }
        }
        // A deletion deferred to the next restart still counts as undone.
        Went(entry);
    }
    // The decremented count is written even when the file was kept or already gone.
    if (act_ && shared && !SetSharedCount(path, rest))
        return Left(what + " (its SharedDLLs count)", GetLastError());
    return step;
}

UndoStep Undoer::UndoDir(const LedgerEntry& entry) {
    const std::string path = entry.Get("path");
    const std::string what = "directory " + path;
    if (!PathExists(path))
        return Step(what, "already gone");
    std::wstring pattern;
    // Enumeration uses the long-path form; a path that cannot be converted is left, reported as
    // too long.
    if (!ShortPathW(path + "\\*", pattern, 32767))
        return Left(what, ERROR_FILENAME_EXCED_RANGE);
    WIN32_FIND_DATAW found;
    FindHandle find(FindFirstFileW(pattern.c_str(), &found));
    for (bool more = find.valid(); more; more = FindNextFileW(find.get(), &found) != FALSE) {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const std::string inside = path + "\\" + Utf8(name);
        // An entry counts as gone if it was judged undone as either a file or a folder. When
        // acting, Gone is false, so any entry keeps the folder.
        if (!Gone(MakeLedgerEntry("file", "path", inside).Identity()) &&
            !Gone(MakeLedgerEntry("dir", "path", inside).Identity()))
            return Step(what, "kept: not empty");
    }
    // The search handle is closed before the folder is removed.
    find.reset();
    if (act_ && !RemoveEmptyDirectory(path))
        return Left(what, GetLastError());
    Went(entry);
    return Step(what, "removed");
}

UndoStep Undoer::UndoService(const LedgerEntry& entry) {
    const std::string name = entry.Get("name");
    const std::string what = "service " + name;
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return Left(what, GetLastError());
    // A plan asks only to query, so it needs no right to stop or delete.
    ScHandle service(OpenServiceW(manager.get(), Wide(name).c_str(),
                                  act_ ? SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE
                                       : SERVICE_QUERY_STATUS));
    if (!service) {
        const DWORD error = GetLastError();
        return error == ERROR_SERVICE_DOES_NOT_EXIST ? Step(what, "already gone")
                                                      : Left(what, error);
    }
    SERVICE_STATUS status = {};
    // A failed status query counts as not running.
    const bool running = QueryServiceStatus(service.get(), &status) &&
                         status.dwCurrentState != SERVICE_STOPPED;
    std::string result = running ? "stopped and deleted" : "deleted";
    if (act_ && running) {
        ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        const DWORD start = GetTickCount();
        // Polls every 200 ms until the service reports stopped, a query fails, or
        // SERVICE_STOP_WAIT_MS passes. Unsigned subtraction keeps the elapsed time right across a
        // GetTickCount wrap.
        while (QueryServiceStatus(service.get(), &status) &&
               status.dwCurrentState != SERVICE_STOPPED &&
               GetTickCount() - start < SERVICE_STOP_WAIT_MS)
            WaitPainting(nullptr, 200);
        if (status.dwCurrentState != SERVICE_STOPPED)
            result = Format("deleted once it stops: it did not stop within %lu s",
                            static_cast<unsigned long>(SERVICE_STOP_WAIT_MS / 1000));
    }
    // A service still running is only marked for deletion; a service already marked counts as
    // deleted.
    if (act_ && !DeleteService(service.get()) && GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE)
        return Left(what, GetLastError());
    return Step(what, result);
}

UndoStep Undoer::UndoDll(const LedgerEntry& entry) {
    const std::string path = entry.Get("path");
    const std::string what = "registration of " + path + " (DllUnregisterServer)";
    if (!PathExists(path))
        return Step(what, "left: the library is gone, its registration cannot be undone", true);
    FileHandle held;
    // The library stays held until return, so it cannot be swapped between the digest check and
    // the unregistration that loads it.
    if (!HoldIfSame(path, entry.Get("sha256"), held))
        return Step(what, "left: the library changed since it was registered, and is not loaded",
                    true);
    if (act_) {
        DWORD error = 0;
        if (UnregisterLibrary(path, error) != APPLY_DONE)
            return Step(what, "left: failed (" + ErrorText(error) + ")", true);
    }
    return Step(what, "unregistered");
}

UndoStep Undoer::UndoRegsvr(const LedgerEntry& entry) {
    const std::string program = entry.Get("program");
    const std::string parameters = entry.Get("parameters");
    const std::string what = "registration " + program + " " + parameters;
    std::vector<FileHandle> held;
    const std::string programDigest = entry.Get("programsha");
    // Slot 0 is for the program, even when it has no digest to check and stays empty.
    held.emplace_back();
    if (!programDigest.empty() && !HoldIfSame(program, programDigest, held.back()))
        return Step(what, "left: " + program + " changed since it registered, and is not run", true);
    // fields holds the entry's name=value pairs separated by NUL characters.
    for (size_t at = 0; at < entry.fields.size();) {
        const size_t end = entry.fields.find('\0', at);
        const std::string field = entry.fields.substr(at, end - at);
        at = end + 1;
        // A "lib=" field is the 64-digit digest, one separator character, then the path, so
        // anything shorter than 69 characters names no library and is skipped.
        if (field.compare(0, 4, "lib=") != 0 || field.size() < 4 + 65)
            continue;
        const std::string digest = field.substr(4, 64);
        const std::string library = field.substr(4 + 65);
        // Every held handle stays in held until return, so neither the program nor a library can
        // change before or while the command runs.
        held.emplace_back();
        if (!PathExists(library))
            return Step(what, "left: " + library + " is gone, its registration cannot be undone",
                        true);
        if (!HoldIfSame(library, digest, held.back()))
            return Step(what, "left: " + library +
                                  " changed since it was registered, and is not loaded",
                        true);
    }
    if (act_) {
        DWORD error = 0, exitCode = 0;
        // The command runs hidden. Failing to start it, or not finishing within kRegsvrWaitMs,
        // leaves the registration with that error.
        if (!RunThroughShellAndWait(program, parameters, SW_HIDE, kRegsvrWaitMs, exitCode, error))
            return Step(what, "left: failed (" + ErrorText(error) + ")", true);
        if (exitCode != 0)
            return Step(what, Format("left: failed (exit code %lu)",
                                     static_cast<unsigned long>(exitCode)),
                        true);
    }
    return Step(what, "unregistered");
}

std::string UndoLine(const LedgerEntry& entry, const UndoStep& step) {
    // Example: "undo <entry name>: file C:\Windows\system32\a.dll; result: deleted".
    return "undo " + entry.name + ": " + step.what + "; result: " + step.result;
}

std::string UninstallFirstLine(const std::string& gameDir, size_t changes) {
    if (changes == 0)
        return "uninstall: nothing in the ledger (the launcher never changed this machine with "
               "rights for this folder); nothing is undone; exit code 0";
    // The count is cast to unsigned to match %u in Format.
    return Format("uninstall: %u changes in the ledger HKEY_LOCAL_MACHINE\\%s, undone last first",
                  static_cast<unsigned>(changes), LedgerKeyPath(gameDir).c_str());
}

std::string UninstallLastLine(size_t left) {
    if (left == 0)
        return "uninstall: everything undone; the ledger is removed; exit code 0";
    // Any change left makes the exit code UNINSTALL_EXIT_LEFT.
    return Format("uninstall: %u changes left in the ledger for the next /uninstall; exit code %lu",
                  static_cast<unsigned>(left), static_cast<unsigned long>(UNINSTALL_EXIT_LEFT));
}
