#include "deploy/ServiceActions.h"

#include <windows.h>

#include "base/Handles.h"
#include "deploy/ActionResolution.h"
#include "deploy/DeployAction.h"

std::vector<char> ServiceDependencyList(const std::string& dependencies) {
    std::vector<char> list;
    if (dependencies.empty())
        return list;
    list.assign(dependencies.begin(), dependencies.end());
    list.push_back('\0');
    list.push_back('\0');
    return list;
}

bool InstallService(const std::string& binaryPath, const std::string& serviceName,
                    unsigned int serviceType, unsigned int startType,
                    const std::string& dependencies) {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return false;
    ScHandle existing(OpenServiceA(manager.get(), serviceName.c_str(), SERVICE_ALL_ACCESS));
    if (existing) {
        SetLastError(ERROR_SERVICE_EXISTS);
        return true;
    }
    if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST)
        return false;
    std::vector<char> dependencyList = ServiceDependencyList(dependencies);
    ScHandle created(CreateServiceA(manager.get(), serviceName.c_str(), serviceName.c_str(),
                                    SERVICE_ALL_ACCESS, serviceType, startType,
                                    SERVICE_ERROR_NORMAL, binaryPath.c_str(), nullptr, nullptr,
                                    dependencyList.empty() ? nullptr : dependencyList.data(),
                                    nullptr, nullptr));
    if (!created)
        return false;
    SetLastError(ERROR_SUCCESS);
    return true;
}

void RemoveService(const std::string& serviceName) {
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return;
    ScHandle service(OpenServiceA(manager.get(), serviceName.c_str(), SERVICE_ALL_ACCESS));
    if (!service)
        return;
    DeleteService(service.get());
}

int CServiceAction::Install(const std::string& workDir) {
    InstallAction(*this, workDir);
    return 0;
}

int CServiceAction::Uninstall(const std::string&) {
    RemoveService(serviceName);
    return 0;
}
