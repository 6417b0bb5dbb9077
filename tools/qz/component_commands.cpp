// "qz components" and "qz show": the component registry as the framework sees it.
#include "command_line.h"
#include "commands.h"
#include "component_directory.h"
#include "output.h"

#include <cstdio>

namespace qztool {
namespace {

std::string Join(const std::vector<std::string>& parts) {
    std::string joined;
    for (const std::string& part : parts) joined += (joined.empty() ? "" : ", ") + part;
    return joined;
}

std::string CountText(const ComponentInfo& info) {
    return info.counted ? std::to_string(info.registrationCount) : "";
}

}  // namespace

int RunComponents(const Arguments& arguments) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(arguments, {"json"}, {"category"}, &parsed, &error) || !parsed.positionals.empty()) {
        return Fail(kExitUsage, error.empty() ? "components takes no positional arguments" : error);
    }
    std::vector<GUID> components;
    if (parsed.Has("category")) {
        if (!ListCategoryMembers(parsed.Get("category"), &components)) {
            return Fail(kExitNotRegistered, "category \"" + parsed.Get("category") + "\" is not registered");
        }
    } else {
        components = ListComponents();
    }

    Table table({"clsid", "name", "module", "resolved", "count", "categories"});
    for (const GUID& clsid : components) {
        ComponentInfo info;
        if (!DescribeComponent(clsid, &info)) {
            // A membership without a component key: listed, but not activatable.
            table.AddRow({GuidText(clsid), "", "", "", "", parsed.Get("category")});
            continue;
        }
        table.AddRow({info.clsidText, info.friendlyName, info.modulePath, info.resolvedModulePath, CountText(info),
                      Join(info.categories)});
    }
    table.Print(parsed.Has("json"), "no components registered");
    return kExitOk;
}

int RunShow(const Arguments& arguments) {
    ParsedArguments parsed;
    std::string error;
    if (!ParseArguments(arguments, {"json"}, {}, &parsed, &error)) return Fail(kExitUsage, error);
    GUID clsid;
    if (parsed.positionals.size() != 1 || !ParseGuidText(parsed.positionals[0], &clsid)) {
        return Fail(kExitUsage, "show needs one class identifier, for example {58409000-133C-11D6-B95B-B0E5FCA41674}");
    }
    ComponentInfo info;
    if (!DescribeComponent(clsid, &info)) return Fail(kExitNotRegistered, parsed.positionals[0] + " is not registered");

    Table table({"clsid", "name", "module", "resolved", "count", "categories"});
    table.AddRow({info.clsidText, info.friendlyName, info.modulePath, info.resolvedModulePath, CountText(info),
                  Join(info.categories)});
    if (parsed.Has("json")) {
        table.PrintJson();
        return kExitOk;
    }
    std::printf("class identifier   %s\n", info.clsidText.c_str());
    std::printf("friendly name      %s\n", info.friendlyName.c_str());
    std::printf("module path        %s\n", info.modulePath.c_str());
    std::printf("resolved module    %s\n", info.resolvedModulePath.c_str());
    std::printf("registration count %s\n", info.counted ? CountText(info).c_str() : "(not counted)");
    std::printf("categories         %s\n", Join(info.categories).c_str());
    return kExitOk;
}

}  // namespace qztool
