#pragma once
// Network namespaces for tests that send to multicast groups or bind fixed
// ports: nothing they send can leave the machine or meet another test.

#include <string>

namespace oztest {

// Moves this test process into a new, private network namespace holding
// only the loopback interface, up and able to carry multicast (the group
// range is routed through it). Call before any thread starts; the namespace
// disappears with the process. False when that is not allowed (not root).
bool enter_private_netns();

// Two namespaces made for the test, joined by a veth pair, each with one
// address (with prefix, e.g. "192.0.2.1/24") and its default route through
// the pair; both removed on destruction.
class NetnsPair {
public:
    NetnsPair(const std::string &prefix, const std::string &a_ip, const std::string &b_ip);
    // The two namespaces with their loopback interface alone; link() joins
    // them later (a network that comes up after a program started).
    explicit NetnsPair(const std::string &prefix);
    bool link(const std::string &a_ip, const std::string &b_ip);
    ~NetnsPair();
    NetnsPair(const NetnsPair &) = delete;
    NetnsPair &operator=(const NetnsPair &) = delete;
    bool ok() const { return ok_; }
    const std::string &a() const { return a_; }
    const std::string &b() const { return b_; }

private:
    std::string a_, b_, id_;
    bool ok_ = false;
};

} // namespace oztest
