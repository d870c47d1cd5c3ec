// The service effects of the service record, on UTF-8 names. A service is
// created only when none of that name exists, and is never started or
// stopped here.
#pragma once

#include <string>

// Creates the service unless one of that name exists (which stays as it
// is). The service name is also its display name; it runs as the local
// system account with normal error control. True when the service exists
// afterwards because of this call or was there already; the last-error code
// is then ERROR_SERVICE_EXISTS when it was there, ERROR_SUCCESS when created.
bool InstallService(const std::string& binaryPath, const std::string& serviceName,
                    unsigned int serviceType, unsigned int startType,
                    const std::string& dependencies);

// Marks the service for deletion; a missing service is left alone.
void RemoveService(const std::string& serviceName);

// True when a service of that name exists.
bool ServiceExists(const std::string& serviceName);

// The dependency list as the service manager takes it: the stored names
// (separated by NUL characters) followed by two NUL characters. Empty for
// no dependencies.
std::wstring ServiceDependencyList(const std::string& dependencies);
