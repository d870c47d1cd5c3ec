/*
 * Wraps the service manager for the service record. It installs a service only when none of that
 * name exists, marks one for deletion, or tests whether one exists. Each function opens its own
 * manager handle.
 */
#include "deploy/ServiceActions.h"

#include <windows.h>

#include "base/Handles.h"
#include "base/WinText.h"

// Example: the names a and b with a NUL between them become a, NUL, b, NUL, NUL, and the wide
// string's own terminator follows.
std::wstring ServiceDependencyList(const std::string& dependencies) {
    std::wstring list;
    if (dependencies.empty())
        return list;
    list = Wide(dependencies);
    list.push_back(L'\0');
    list.push_back(L'\0');
    return list;
}

bool InstallService(const std::string& binaryPath, const std::string& serviceName,
                    unsigned int serviceType, unsigned int startType,
                    const std::string& dependencies) {
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return false;
    const std::wstring name = Wide(serviceName);
    ScHandle existing(OpenServiceW(manager.get(), name.c_str(), SERVICE_ALL_ACCESS));
    if (existing) {
        SetLastError(ERROR_SERVICE_EXISTS);
        return true;
    }
    // Only a missing service goes on to creation; any other failure to open, such as denied
    // access, is reported as failure.
    if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
        return false;
    const std::wstring dependencyList = ServiceDependencyList(dependencies);
    // The null account makes the service run as the local system account.
    ScHandle created(CreateServiceW(manager.get(), name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                    serviceType, startType, SERVICE_ERROR_NORMAL,
                                    Wide(binaryPath).c_str(), nullptr, nullptr,
                                    dependencyList.empty() ? nullptr : dependencyList.c_str(),
                                    nullptr, nullptr));
    if (!created)
        return false;
    SetLastError(ERROR_SUCCESS);
    return true;
}

void RemoveService(const std::string& serviceName) {
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return;
    ScHandle service(OpenServiceW(manager.get(), Wide(serviceName).c_str(), SERVICE_ALL_ACCESS));
    if (!service)
        return;
    DeleteService(service.get());
}

bool ServiceExists(const std::string& serviceName) {
    ScHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager)
        return false;
    // Connect and query-status rights are enough for this test, so it needs no full access to the
    // manager or the service.
    ScHandle service(
        OpenServiceW(manager.get(), Wide(serviceName).c_str(), SERVICE_QUERY_STATUS));
    // A service that refuses the caller is there all the same.
    return service.valid() || GetLastError() == ERROR_ACCESS_DENIED;
}
