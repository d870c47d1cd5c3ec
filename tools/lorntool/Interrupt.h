// Ctrl+C, SIGINT and SIGTERM while a build writes: once caught, a signal
// only sets a flag, which the writing polls between chunks, so that the
// build takes back its temporary files and folders before it ends. A kill
// that cannot be caught (SIGKILL, a closed console) still leaves them;
// check names such leftovers.
#pragma once

// From now on an interrupt sets the flag instead of ending the process.
void CatchInterrupts();

// Whether an interrupt came since CatchInterrupts.
bool Interrupted();

// Ends the process as the interrupt would have ended it.
void EndAsInterrupted();
