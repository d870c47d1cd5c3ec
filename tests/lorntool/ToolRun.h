// Helpers of lorntool's tests, for Linux and Windows alike: running the
// built tool as a child process, scratch files, and script images.
#pragma once

#include <map>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

#include "deploy/DeployAction.h"
#include "deploy/SerialList.h"

namespace tooltest {

struct ToolResult {
    int exitCode = -1;  // -1: the tool could not be started, or did not end within a minute
    std::string out;
    std::string err;
};

// Runs lorntool with args and collects its output.
ToolResult RunTool(const std::vector<std::string>& args);
#ifdef _WIN32
// Starts lorntool with args, its output to out and err (inheritable, or
// null); the process's handle, or null when it could not be started.
HANDLE StartTool(const std::vector<std::string>& args, HANDLE out, HANDLE err);
#endif

// A file of the source tree (a build-time path) as this system opens it.
std::string SourcePath(const char* path);

// A path for a scratch file or folder of this test run (not created).
std::string ScratchPath(const std::string& name);
bool WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);

// The script image of actions, in order, written by the product's encoder.
std::string ImageOf(std::vector<std::unique_ptr<CDeployAction>> actions);

// A record's bytes as the encoder writes them.
std::string RecordBytes(const CDeployAction& action);

// A script image around record bytes: total length and count in front.
std::string ImageAround(const std::string& records, int count);

void SetData(CDataBuf& buffer, const std::string& bytes);

// A UTF-8 name as this system's paths spell it (GBK on Windows).
std::string Native(const std::string& utf8);
// dir and name joined by this system's separator.
std::string Join(const std::string& dir, const std::string& name);

// Every regular file below dir by its path relative to dir ('/' between
// folders), with its bytes; every folder as "<folder>" when folders.
std::map<std::string, std::string> Tree(const std::string& dir, bool folders = false);

// Writes files below dir, name (UTF-8, '/' between folders) to bytes,
// making the folders; false when one cannot be written.
bool Lay(const std::string& dir, const std::vector<std::pair<std::string, std::string>>& files);

// The first ```toml block of the lorntool reference (docs/lorntool.md)
// after heading; the fence may carry more words after "toml".
std::string ReferenceToml(const char* heading);

}  // namespace tooltest
