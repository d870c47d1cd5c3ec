// Taking back what the ledger (Ledger.h) says the launcher changed, change
// by change, last made first undone:
//   key      deleted once nothing of another program is left under it
//   value    put back as it was, or deleted when it was not there
//   file     deleted when it is as it was placed (same SHA-256) and a file
//            was not there before; in a system folder, when its SharedDLLs
//            count falls to zero. A file that replaced another program's is
//            kept (that program may need it), and so is a changed one.
//   dir      removed when empty
//   service  stopped (waited for up to SERVICE_STOP_WAIT_MS) and deleted
//   dll      unregistered in process through DllUnregisterServer, under
//            the guard its registration ran under, when the library is
//            still the one that was registered (same SHA-256)
//   regsvr   its unregistration command run and waited for, when each
//            library it names, and its program when it is not the
//            system's, is still the one that was registered
// A library that changed since it was registered is never loaded: the
// ledger's digest is what vouches for loading it with rights.
#pragma once

#include <windows.h>

#include <string>

#include "base/ByteString.h"
#include "launch/Ledger.h"

const DWORD SERVICE_STOP_WAIT_MS = 30000;

// /uninstall's exit codes: everything was undone (or there was nothing);
// some changes could not be undone and stay in the ledger (the launch log
// names them); nothing was undone because rights were declined or the
// dialog was closed (the ledger holds the rest: running it again goes on).
const DWORD UNINSTALL_EXIT_DONE = 0;
const DWORD UNINSTALL_EXIT_LEFT = 1;
const DWORD UNINSTALL_EXIT_CANCELLED = ERROR_CANCELLED;

struct UndoStep {
    std::string what;    // "file C:\Windows\system32\a.dll"
    std::string result;  // "deleted", "kept: ...", "left: ..."
    bool left = false;   // not undone: it stays in the ledger
};

class Undoer {
public:
    // act false: judges what undoing would do on this machine and changes
    // nothing (a plan); the changes judged undone before count as undone.
    explicit Undoer(bool act) : act_(act) {}

    UndoStep Undo(const LedgerEntry& entry);

private:
    UndoStep UndoKey(const LedgerEntry& entry);
    UndoStep UndoValue(const LedgerEntry& entry);
    UndoStep UndoFile(const LedgerEntry& entry);
    UndoStep UndoDir(const LedgerEntry& entry);
    UndoStep UndoService(const LedgerEntry& entry);
    UndoStep UndoDll(const LedgerEntry& entry);
    UndoStep UndoRegsvr(const LedgerEntry& entry);
    // For a plan: whether an identity was judged undone.
    bool Gone(const std::string& identity) const;
    void Went(const LedgerEntry& entry);

    bool act_;
    StringList gone_;
};

// The lines of an undoing, as the launch log and lorntool's plan give them:
// the first (with changes the ledger's count; none says nothing is to be
// done), one per change, and the last (left, the changes not undone).
std::string UninstallFirstLine(const std::string& gameDir, size_t changes);
std::string UndoLine(const LedgerEntry& entry, const UndoStep& step);
std::string UninstallLastLine(size_t left);
