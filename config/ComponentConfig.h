// The component list (lornRun.ini beside the executable) and the game start
// file (Start.ini in the current directory), both GBK files; every text
// here is UTF-8.
//
// lornRun.ini:
//   [ModuleName]   one key per component, in the order they are examined;
//                  each value names the component's own section
//   [<section>]    path, type (regread | filefind), exe, parameter
//   [ChineseName]  <section>=display name
//   [Option]       Log=1: the launch writes its log (a publisher's test build)
// Start.ini:
//   [Option]       exe (relative to the program's folder), cmd
#pragma once

#include <deque>
#include <string>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "config/IniText.h"

struct ComponentEntry {
    std::string section;  // the component's own section, named in ModuleName
    std::string path;
    std::string type;
    std::string exe;
    std::string parameter;
    std::string chineseName;
};

class ComponentConfig {
public:
    // The process-wide object, created on first call.
    static ComponentConfig* Instance();
    // Destroys the object if it exists; a later Instance() makes a new one.
    static void DestroyInstance();

    // Appends the keys of section ModuleName of gameDir's list (the game
    // folder without a trailing backslash) to the queue. False when the
    // component list does not exist; the queue is then unchanged.
    bool Load(const std::string& gameDir);
    // The same from the list's bytes, read (and checked) by the caller: the
    // components are then read from these bytes only, never from the file.
    void LoadBytes(const std::string& listPath, const std::string& bytes);
    // Takes the first key off the queue. False, key untouched, when empty.
    bool PopNext(std::string& key);
    // Settings of the component whose key in ModuleName of the loaded list
    // is key; missing settings read as empty strings.
    ComponentEntry GetComponent(const std::string& key) const;

    // True when the component list asks for a launch log: a non-zero number
    // as [Option] Log.
    static bool LogRequested(const std::string& gameDir);

    std::string GetStartExe() const;
    std::string GetStartCmd() const;
    // The start file the two above read: Start.ini in the current directory,
    // as an absolute path.
    static std::string StartFilePath();

    size_t QueueSize() const { return queue_.size(); }

    // The component list of the game folder gameDir.
    static std::string ListPath(const std::string& gameDir);

    // The same reads on a given list file, for tools that look at a game
    // folder from outside: the keys of ModuleName in file order, and one
    // component's settings.
    static void ReadKeys(const std::string& listPath, StringList& keys);
    static ComponentEntry ReadComponent(const std::string& listPath, const std::string& key);

private:
    ComponentConfig() {}
    ~ComponentConfig() {}

    CritSec lock_;
    std::string listPath_;  // the list Load read
    bool inMemory_ = false; // LoadBytes: list_ holds it
    IniDoc list_;
    std::deque<std::string> queue_;
};
