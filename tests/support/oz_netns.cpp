/*
 * Isolates test traffic by running the ip program as a chain of commands in which the first
 * failure stops the rest. One way moves the test process itself into a new namespace; the other
 * leaves it where it is and makes two named namespaces, which link() then joins.
 */
#include "oz_netns.h"

#include <sched.h>
#include <unistd.h>

#include <atomic>

#include "oz_test.h"

namespace oztest {

namespace {

bool all_ok(std::initializer_list<std::vector<std::string>> cmds)
{
    for (const auto &c : cmds)
        if (run(c).exit_code != 0)
            return false;
    return true;
}

} // namespace

bool enter_private_netns()
{
    // Commands started after unshare inherit the new namespace, so "lo" below is the private one.
    // If one of them fails, the process stays in that namespace although the result is false.
    if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0)
        return false;
    return all_ok({{"ip", "link", "set", "lo", "up"},
                   {"ip", "link", "set", "lo", "multicast", "on"},
                   {"ip", "route", "add", "224.0.0.0/4", "dev", "lo"}});
}

NetnsPair::NetnsPair(const std::string &prefix)
{
    static std::atomic<int> seq{0};
    // The process id keeps parallel tests apart, the counter keeps pairs within one process apart:
    // process 4321 gets "4321_0", then "4321_1".
    id_ = std::to_string(getpid()) + "_" + std::to_string(seq++);
    a_ = prefix + "_a" + id_;
    b_ = prefix + "_b" + id_;
    if (geteuid() != 0)
        return;
    ok_ = all_ok({{"ip", "netns", "add", a_},
                  {"ip", "netns", "add", b_},
                  {"ip", "-n", a_, "link", "set", "lo", "up"},
                  {"ip", "-n", b_, "link", "set", "lo", "up"}});
}

NetnsPair::NetnsPair(const std::string &prefix, const std::string &a_ip, const std::string &b_ip)
    : NetnsPair(prefix)
{
    ok_ = ok_ && link(a_ip, b_ip);
}

bool NetnsPair::link(const std::string &a_ip, const std::string &b_ip)
{
    std::string va = "na" + id_, vb = "nb" + id_;   // interface names: at most 15 characters
    // Both ends are created directly inside their namespaces. The links must be up before the
    // routes, as the kernel refuses a route through an interface that is down.
    return ok_ && all_ok({{"ip", "link", "add", va, "netns", a_, "type", "veth", "peer", "name", vb, "netns", b_},
                          {"ip", "-n", a_, "addr", "add", a_ip, "dev", va},
                          {"ip", "-n", b_, "addr", "add", b_ip, "dev", vb},
                          {"ip", "-n", a_, "link", "set", va, "up"},
                          {"ip", "-n", b_, "link", "set", vb, "up"},
                          {"ip", "-n", a_, "route", "add", "default", "dev", va},
                          {"ip", "-n", b_, "route", "add", "default", "dev", vb}});
}

NetnsPair::~NetnsPair()
{
    // Run even when setup failed, to remove whatever was made; the veth ends go with their
    // namespaces.
    run({"ip", "netns", "del", a_});
    run({"ip", "netns", "del", b_});
}

} // namespace oztest
