// CLogger: the process-wide logger behind LogMessage. It formats each line
// under its log lock, prints it to the standard output, hands Trace lines to
// the debugger and queues the lines meant for the log file. Its worker is the
// writer; it is started unsupervised and without the manager.
// The logger is never destroyed while the process runs.
#pragma once

#include <cstdarg>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "thread/ThreadTA.h"

class CLogger : public CThreadTA {
public:
    // The longest prefix and text of a line; CR LF follow.
    static const int kMaxLine = 1496;

    CLogger();
    ~CLogger() override;

    void LogV(int level, const char* format, va_list args);

    // Moves the lines queued for the file into out (appended in the order
    // they were logged) and empties the queue.
    void TakePendingLines(StringList& out);

private:
    int fileOutputEnabled_;
    StringList pendingLines_;
    CritSec logLock_;  // pending lines, the line buffer and the formatting
};

// The logger, created with its worker on first use.
CLogger* GetLogger();
// The printed name of a level: empty for values without a name.
const char* LogLevelName(int level);
