/*
 * Checks CServiceAction against the real service control manager. Each test uses a service name
 * unique to the process, installs or removes the service through the action, and reads the result
 * back with QueryService. TearDown removes the service whatever the test did, so a failed check
 * does not leave it installed. The file also checks the zero-separated dependency text built by
 * ServiceDependencyList.
 */
#include <windows.h>

#include <gtest/gtest.h>

#include <vector>

#include "base/ByteString.h"
#include "base/Handles.h"
#include "deploy/DeployAction.h"
#include "deploy/ServiceActions.h"

namespace {

struct ServiceConfig {
    bool exists = false;
    DWORD type = 0;
    DWORD start = 0;
    std::string path;
    std::string displayName;
};

// Returns exists false when the manager or the service cannot be opened, or when the configuration
// query fails.
ServiceConfig QueryService(const std::string& name) {
    ServiceConfig config;
    ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager)
        return config;
    ScHandle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_CONFIG));
    if (!service)
        return config;
    DWORD needed = 0;
    // This first query, with no buffer, only reports the size needed; the second fills a buffer
    // with a little room to spare.
    QueryServiceConfigA(service.get(), nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 16);
    QUERY_SERVICE_CONFIGA* q = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
    if (!QueryServiceConfigA(service.get(), q, static_cast<DWORD>(buffer.size()), &needed))
        return config;
    config.exists = true;
    config.type = q->dwServiceType;
    config.start = q->dwStartType;
    config.path = q->lpBinaryPathName ? q->lpBinaryPathName : "";
    config.displayName = q->lpDisplayName ? q->lpDisplayName : "";
    return config;
}

class ServiceActionsTest : public ::testing::Test {
protected:
    // The process id keeps the name distinct for each running test process.
    void SetUp() override { name_ = Format("LornTestSvc%lu", GetCurrentProcessId()); }
    void TearDown() override { RemoveService(name_); }

    void Fill(CServiceAction& action, const std::string& path, DWORD start) {
        action.serviceName = name_;
        // The test expects the registered display name to equal the service name, so this text
        // never reaches the system.
        action.displayName = "not used";
        action.serviceType = SERVICE_WIN32_OWN_PROCESS;
        action.startType = start;
        action.binaryPath = path;
    }
    std::string name_;
};

TEST_F(ServiceActionsTest, CreatedAsRecordedAndLeftAloneOnceItExists) {
    CServiceAction first;
    Fill(first, "%Windows%\\lorn\\svc.exe -service", SERVICE_DEMAND_START);
    EXPECT_EQ(0, first.Install("C:\\Game"));
    ServiceConfig config = QueryService(name_);
    ASSERT_TRUE(config.exists);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS), config.type);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), config.start);
    EXPECT_EQ("%Windows%\\lorn\\svc.exe -service", config.path);  // not expanded
    EXPECT_EQ(name_, config.displayName);

    CServiceAction second;
    Fill(second, "C:\\other.exe", SERVICE_AUTO_START);
    // Installing again with other settings still reports success, and neither this call nor
    // second.Install alters the service created first.
    EXPECT_TRUE(InstallService(second.binaryPath, name_, SERVICE_WIN32_OWN_PROCESS,
                               SERVICE_AUTO_START, ""));
    second.Install("C:\\Game");
    config = QueryService(name_);
    EXPECT_EQ("%Windows%\\lorn\\svc.exe -service", config.path);
    EXPECT_EQ(static_cast<DWORD>(SERVICE_DEMAND_START), config.start);

    first.Uninstall("C:\\Game");
    EXPECT_FALSE(QueryService(name_).exists);
}

TEST_F(ServiceActionsTest, RemovingAMissingServiceDoesNothing) {
    ASSERT_FALSE(QueryService(name_).exists);
    CServiceAction action;
    Fill(action, "C:\\svc.exe", SERVICE_DEMAND_START);
    // Uninstall returns 0 when there is nothing to remove.
    EXPECT_EQ(0, action.Uninstall("C:\\Game"));
    EXPECT_FALSE(QueryService(name_).exists);
}

TEST(ServiceDependencies, StoredTextEndsWithTwoZeros) {
    // An empty list stays empty rather than becoming two zeros; each name ends with a zero, and
    // the list ends with one more.
    EXPECT_TRUE(ServiceDependencyList("").empty());
    EXPECT_EQ(std::wstring(L"RpcSs\0\0", 7), ServiceDependencyList("RpcSs"));
    EXPECT_EQ(std::wstring(L"RpcSs\0Tcpip\0\0", 13),
              ServiceDependencyList(std::string("RpcSs\0Tcpip", 11)));
}

}  // namespace
