// Whether the game folder's files are the ones the publisher built: the
// launcher's own image carries the SHA-256 of the package manifest (its
// stamp, PackageManifest.h), and the manifest the size and SHA-256 of every
// file the launcher reads or runs with rights. The signature Windows shows
// in the consent prompt covers the stamp, so a verified file is one the
// publisher vouched for, wherever the game folder lies and whoever can
// write there.
//
// The stamp is read from the mapped image (the resource), not from the file
// on disk. Without a stamp (a package made by hand, an older launcher)
// nothing is verified and every file is taken as it is. With one, a file is
// taken only when the manifest is the stamped one and lists the file with
// its bytes; a missing or edited manifest lets no file through.
//
// Texts are UTF-8; paths are the launcher's own (absolute, in the game
// folder or not).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "deploy/ActionResolution.h"
#include "deploy/PackageManifest.h"

enum SealState {
    SEAL_UNSTAMPED = 1,  // nothing is verified
    SEAL_VALID = 2,      // the manifest is the stamped one
    SEAL_BROKEN = 3,     // stamped, but the manifest is missing, invalid or another
};

class PackageSeal {
public:
    // Reads this program's stamp and, when it carries one, gameDir's
    // manifest (the game folder without a trailing backslash).
    void Open(const std::string& gameDir);
    // The same for a stamp read elsewhere (a StampState and its digest).
    void OpenWithStamp(const std::string& gameDir, int stamp, const std::string& digest);

    int State() const { return state_; }
    bool Verifies() const { return state_ != SEAL_UNSTAMPED; }
    // The launch log's words: "verified against System32File_2\manifest.txt
    // (5 files)", "the payloads were not verified (the launcher carries no
    // stamp)", ...
    std::string Describe() const;

    // Whether the file at path is, now, the one the manifest lists. Always
    // true without a stamp. why gets "<path> does not match the package
    // (<reason>)" when not.
    bool Check(const std::string& path, std::string* why) const;
    // Reads the whole file at path into bytes and checks those bytes; the
    // caller uses only them. Without a stamp, the file as it is (false only
    // when it cannot be read; why then says so).
    bool Read(const std::string& path, std::string& bytes, std::string* why) const;
    // Opens the file at path for reading so that no one can write, replace
    // or delete it while the handle is held, and checks its bytes through
    // that handle: what the caller then loads or copies is what was checked.
    // An empty handle when it does not match or cannot be opened. Without a
    // stamp the file is held all the same, unchecked.
    FileHandle Hold(const std::string& path, std::string* why) const;
    // Checks the file at copyPath (a copy the caller made, in a folder only
    // administrators can write) against the manifest's entry for path.
    bool CheckCopy(const std::string& path, const std::string& copyPath, std::string* why) const;

private:
    // The manifest's entry for path; null when it lists none.
    const ManifestEntry* Find(const std::string& path) const;
    // The reason a file at path cannot be used as entry; empty when it can.
    // file is open for reading, or INVALID_HANDLE_VALUE with openError.
    std::string Judge(const ManifestEntry* entry, HANDLE file, DWORD openError,
                      std::string* bytes) const;
    bool Refuse(const std::string& path, const std::string& reason, std::string* why) const;

    int state_ = SEAL_UNSTAMPED;
    std::string problem_;  // SEAL_BROKEN: why
    std::string gameDir_;
    std::vector<ManifestEntry> entries_;
    std::vector<std::wstring> fullPaths_;  // of each entry, as the system resolves it
};

// True when path, as the system resolves it, lies below folder, without
// regard to case ("C:\GAME\x.dll" lies in "C:\Game").
bool LiesInFolder(const std::string& folder, const std::string& path);

// What a deployment record takes from the game folder: a file record's
// package copy and the libraries a registration loads from inside the game
// folder. Libraries elsewhere (a system folder, or where an earlier record
// placed a checked copy) are the machine's, not the package's.
//
// The files of the game folder the record would use, as resolved.
void PayloadFilesOf(const CDeployAction& action, const ActionResolution& resolved,
                    const std::string& gameDir, StringList& files);

// The first file of the record that does not match the package, as
// PackageSeal words it; empty when each matches (or nothing is verified).
std::string RecordMismatch(const PackageSeal& seal, const CDeployAction& action,
                           const ActionResolution& resolved, const std::string& gameDir);

// The stamp this program's image carries (a StampState); digest gets it
// when filled.
int ReadOwnStamp(std::string* digest);

// A folder for the verified copies the elevated process runs: a new folder
// below the machine's program data folder (CSIDL_COMMON_APPDATA, not the
// environment's ProgramData), made by this process with a protected access
// list that lets only SYSTEM and the Administrators group in. Made on first
// use; removed with what it holds when the object ends.
class PayloadCache {
public:
    PayloadCache() {}
    ~PayloadCache();
    PayloadCache(const PayloadCache&) = delete;
    PayloadCache& operator=(const PayloadCache&) = delete;

    // Copies the file at path into a folder of its own in the cache, keeping
    // its name, and checks the copy against seal. The copy's path, or empty
    // (why set) when it cannot be placed or does not match.
    std::string Place(const PackageSeal& seal, const std::string& path, std::string* why);
    // Removes the cache and everything in it.
    void Clear();
    const std::string& Folder() const { return dir_; }

private:
    bool Create(std::string* why);

    std::string dir_;
    int placed_ = 0;
};
