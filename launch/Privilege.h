#pragma once

// Enables (enable true) or disables one named privilege in the process's own
// access token. False when the token cannot be opened or the privilege was
// not assigned (the account does not hold it).
bool SetPrivilege(bool enable, const char* privilegeName);
