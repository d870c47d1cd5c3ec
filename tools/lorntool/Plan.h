// What the launcher would do on this machine, and the opposite copy that
// fills the package mirror from it. Windows only.
#pragma once

#include <string>

// Prints the plan for the game folder to standard output (UTF-8). Changes
// nothing on the machine. 0 when the plan could be made, 2 when the script
// would not load, 3 when the folder has no component list and no script.
int RunPlan(const std::string& gameDir);

// Prints what launcher.exe /uninstall would undo for the game folder on
// this machine, in the launch log's words, changing nothing. 0 when it
// could be said.
int RunUninstallPlan(const std::string& gameDir);

// Runs the Collect of every action of the folder's script. 0 when every
// file was collected, 1 when some were not, 2 when the script does not load.
int RunCollect(const std::string& gameDir);
