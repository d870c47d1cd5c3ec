// Reading back what a deployment left on the machine.
#pragma once

#include <windows.h>
#include <shlwapi.h>

#include <string>

#include "base/Handles.h"

// A string value below HKEY_CURRENT_USER, or "<absent>".
inline std::string ReadRegString(const std::string& key, const char* name) {
    char buffer[512] = {};
    DWORD size = sizeof(buffer);
    if (SHGetValueA(HKEY_CURRENT_USER, key.c_str(), name, nullptr, buffer, &size) != ERROR_SUCCESS)
        return "<absent>";
    return buffer;
}

// The program path of a service as the service manager keeps it, or
// "<absent>".
inline std::string ServiceBinaryPath(const std::string& name) {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    ScHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
    if (!service)
        return "<absent>";
    BYTE buffer[8192];
    DWORD needed = 0;
    QUERY_SERVICE_CONFIGA* config = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer);
    if (!QueryServiceConfigA(service.get(), config, sizeof(buffer), &needed))
        return "<unreadable>";
    return config->lpBinaryPathName;
}
