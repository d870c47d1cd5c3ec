// A game folder laid out for one end-to-end run of the real launcher:
// launcher.exe, the fake installer in redist\, the fake game as game.exe,
// and whatever settings files the test writes. Texts are UTF-8, whatever
// the system's code page.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "base/WinText.h"

struct FixtureEvent {
    std::string event;             // "start" or "end"
    unsigned long long time = 0;   // 100 ns units
    unsigned long pid = 0;
    unsigned long parent = 0;      // the process that started it
    std::string cwd;
    std::string commandLine;
};

// The records a fixture program left in the file at path, in order.
std::vector<FixtureEvent> ReadFixtureEvents(const std::string& path);

class GameFolder {
public:
    explicit GameFolder(const std::string& name);
    ~GameFolder();

    const std::string& dir() const { return dir_; }

    // The settings files from UTF-8 texts, written as the GBK they are
    // stored in; WriteListBytes writes the bytes as they are.
    void WriteList(const std::string& text);
    void WriteListBytes(const std::string& bytes);
    void WriteStart(const std::string& exe, const std::string& cmd);

    // Starts launcher.exe with the game folder (or another folder) as the
    // current directory, and arguments after the program's name.
    bool Start(const std::string& cwd = std::string(),
               const std::string& arguments = std::string());
    // Waits for the launcher to end; false when it is still running.
    bool WaitForExit(DWORD timeoutMs);
    bool Running() const;
    // The launcher's exit code, or STILL_ACTIVE while it runs.
    DWORD ExitCode() const;
    DWORD Pid() const { return pid_; }

    // The launcher's dialog, once it exists (null before or after).
    HWND FindDialog() const;
    // Waits for the dialog to be shown, after its initialisation.
    HWND WaitForDialog(DWORD timeoutMs) const;
    // Reads the status line until the launcher ends or timeoutMs passes,
    // collecting each distinct text in the order seen.
    StringList WatchStatus(DWORD timeoutMs);

    // The records of a fixture program's file in the game folder.
    std::vector<FixtureEvent> Events(const std::string& file) const;
    std::vector<FixtureEvent> InstallerEvents() const { return Events("redist\\installer.log"); }
    std::vector<FixtureEvent> GameEvents() const { return Events("game.log"); }
    // Waits until the game has written its start record: its log appears
    // before the line is in it.
    bool WaitForGameStart(DWORD timeoutMs) const;
    // Waits until the game has written count start records.
    bool WaitForGameStarts(size_t count, DWORD timeoutMs) const;

    // The launch log's Info lines (of the day's file in Log\), each after
    // its time, level and thread: "rights: no work; ...".
    StringList LaunchLogLines() const;
    // Those of them that start with heading ("rights: ").
    StringList LaunchLogLines(const std::string& heading) const;
    // The same lines, each ended by a line feed, for messages.
    std::string LaunchLogText() const;

private:
    std::string dir_;
    Handle process_;
    DWORD pid_ = 0;
};

struct ToolOutput {
    DWORD exitCode = 0;
    std::string out;  // standard output and standard error, UTF-8
};

// A string value's text, or "<none>" when it cannot be read.
std::string RegTextOf(HKEY root, const std::string& key, const char* name);

// Runs lorntool.exe of the build with arguments and waits for it.
ToolOutput RunLorntool(const std::string& arguments);


// Reads a dialog item's or a window's text, as UTF-8 from its UTF-16.
std::string ItemText(HWND dialog, int id);
std::string WindowText(HWND hwnd);
