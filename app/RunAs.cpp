/*
 * Passes the request unchanged to ShellExecuteExW and returns its result.
 */
#include "app/Elevation.h"

BOOL ShellExecuteRunAs(SHELLEXECUTEINFOW* info) {
    return ShellExecuteExW(info);
}
