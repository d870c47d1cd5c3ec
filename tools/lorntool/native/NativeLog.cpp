// The log of the native builds (lorntool, the decoder's tests): what the
// shared code logs, such as a failed allocation of a buffer, goes to the
// standard error, one line each.
#include <cstdarg>
#include <cstdio>

#include "log/Log.h"

void LogMessage(int level, const char* format, ...) {
    va_list args;
    va_start(args, format);
    fprintf(stderr, "[%d] ", level);
    vfprintf(stderr, format, args);
    fputc('\n', stderr);
    va_end(args);
}
