#pragma once

#include <vector>

#include "tools/host/HostKit.h"

namespace velmora_host
{

/** One check of the host test: its name, its group (both may be given to --only) and what it runs. */
struct HostCheck
{
    const char* name;
    const char* group;
    void (*run)(Checker& check, const CheckOptions& options);
};

/** Every check, in the order runChecks runs them. */
const std::vector<HostCheck>& hostChecks();

/** Runs every check (or those options.only names), prints each failure and a summary; answers the process exit
    code (2 for an --only that names no check or group). */
int runChecks(const CheckOptions& options);

} // namespace velmora_host
