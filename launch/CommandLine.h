// The launcher's own words on its command line. Each is one blank-separated
// argument after the program's name (which may be quoted), without regard
// to case: "/log", "/asinvoker", and "/apply WINDOW" for the elevated
// process started to do the work.
#pragma once

#include <string>

// True when one argument is word.
bool HasSwitch(const char* commandLine, const char* word);

// The argument after the first one that is word; empty when there is none.
std::string ArgumentAfter(const char* commandLine, const char* word);
