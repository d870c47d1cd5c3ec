/*
 * Passes a filled SHELLEXECUTEINFOW straight to ShellExecuteExW and returns its result.
 */
#include "launch/Elevation.h"

BOOL ShellExecuteRunAs(SHELLEXECUTEINFOW* info) {
    return ShellExecuteExW(info);
}
