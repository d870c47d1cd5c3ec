/*
 * Hands each LogMessage call's arguments to the process-wide logger, which GetLogger creates on
 * first use, and forwards LogFlush to its bounded Flush.
 */
#include "log/Log.h"

#include <cstdarg>

#include "log/Logger.h"

void LogMessage(int level, const char* format, ...) {
    CLogger* logger = GetLogger();
    va_list args;
    va_start(args, format);
    logger->LogV(level, format, args);
    va_end(args);
}

bool LogFlush(DWORD timeoutMs) {
    return GetLogger()->Flush(timeoutMs);
}
