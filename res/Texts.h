// Every text the launcher shows, as UTF-8. They are kept here as escapes so
// that no source file depends on its own encoding; the Chinese text stands
// in the comment beside each. The dialog shows them through the W
// functions, so they read the same on a system of any code page.
#pragma once

namespace texts {

// 检测程序运行环境...  (dialog caption; the .rc file holds it as GBK)
const char kCaption[] = u8"\u68C0\u6D4B\u7A0B\u5E8F\u8FD0\u884C\u73AF\u5883...";

// 出现错误，请尝试用Vorlinth修复更新解决！
const char kListMissing[] =
    u8"\u51FA\u73B0\u9519\u8BEF\uFF0C\u8BF7\u5C1D\u8BD5\u7528Vorlinth\u4FEE\u590D\u66F4\u65B0"
    u8"\u89E3\u51B3\uFF01";

// 检测运行环境...
const char kChecking[] = u8"\u68C0\u6D4B\u8FD0\u884C\u73AF\u5883...";

// 检测%s安装已安装。  (%s: the component's display name)
const char kInstalledFormat[] = u8"\u68C0\u6D4B%s\u5B89\u88C5\u5DF2\u5B89\u88C5\u3002";

// 发现未安装%s必要组件，正在安装...  (%s: the component's display name)
const char kInstallingFormat[] =
    u8"\u53D1\u73B0\u672A\u5B89\u88C5%s\u5FC5\u8981\u7EC4\u4EF6\uFF0C\u6B63\u5728\u5B89\u88C5...";

// 运行游戏...
const char kRunningGame[] = u8"\u8FD0\u884C\u6E38\u620F...";

// 正在撤销对系统所做的更改...  (/uninstall)
const char kUninstalling[] =
    u8"\u6B63\u5728\u64A4\u9500\u5BF9\u7CFB\u7EDF\u6240\u505A\u7684\u66F4\u6539...";

// 应用程序向导生成的本地应用程序  (the application's settings key name)
const char kRegistryKey[] =
    u8"\u5E94\u7528\u7A0B\u5E8F\u5411\u5BFC\u751F\u6210\u7684\u672C\u5730\u5E94\u7528\u7A0B\u5E8F";

}  // namespace texts
