// "ozsvc -l" against what the system's own tools report.

#include "oz_desktop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

// What "ozsvc -l VALUE" prints; the lister always ends the process with -1.
std::string listing(const char *value)
{
    oztest::RunResult r = oztest::run({oztest::bin_dir() + "/ozsvc", "-l", value});
    EXPECT_EQ(r.exit_code, 255) << value;
    return r.out;
}

// "Description: X" lines of `pactl list sources`, in order.
std::string pactl_sources_as_listing()
{
    oztest::RunResult r = oztest::run({"pactl", "list", "sources"});
    std::string out = "\r\nAvailable audio capture device : \r\n\r\n";
    std::istringstream in(r.out);
    std::string line;
    int i = 0;
    while (std::getline(in, line)) {
        size_t p = line.find("Description: ");
        if (p != std::string::npos)
            out += "index : " + std::to_string(i++) + ", name : " + line.substr(p + 13) + "\r\n";
    }
    return out;
}

TEST(CaptureList, AudioEndpointsMatchPactlInOrderAndNumbering)
{
    oztest::PulseSink sink("ozcap_ls_");
    ASSERT_TRUE(sink.ok());
    // Other tests add and remove sinks meanwhile: take a moment when pactl
    // reports the same list before and after the lister ran.
    bool matched = false;
    std::string got, want;
    for (int attempt = 0; attempt < 5 && !matched; attempt++) {
        want = pactl_sources_as_listing();
        got = listing("audiodevice");
        matched = got == want && pactl_sources_as_listing() == want;
    }
    EXPECT_EQ(got, want);
    EXPECT_NE(got.find("name : Monitor of " + sink.name() + "\r\n"), std::string::npos);
}

TEST(CaptureList, WindowsAreListedTopFirstWithoutMinimisedOnes)
{
    oztest::Xvfb x("640x480x24");
    ASSERT_TRUE(x.ok());
    ASSERT_TRUE(x.start_window_manager());
    x.export_display();
    std::string env = "DISPLAY=" + x.display();
    auto open_term = [&](const std::string &title) {
        oztest::Child c({"xterm", "-T", title, "-geometry", "30x5"}, "", {env});
        EXPECT_TRUE(oztest::wait_until([&] {
            return oztest::run({"xdotool", "search", "--onlyvisible", "--name", "^" + title + "$"})
                       .exit_code == 0;
        }, oztest::scaled(std::chrono::seconds(20))));
        return c;
    };
    oztest::Child a = open_term("OzLsFirst");
    oztest::Child b = open_term("OzLsSecond");
    oztest::Child c = open_term("OzLsHidden");
    oztest::RunResult id = oztest::run({"xdotool", "search", "--name", "^OzLsHidden$"});
    ASSERT_EQ(oztest::run({"xdotool", "windowminimize", "--sync", id.out.substr(0, id.out.find('\n'))})
                  .exit_code, 0);

    // The window activated last is on top of the stacking order.
    oztest::RunResult first_id = oztest::run({"xdotool", "search", "--name", "^OzLsFirst$"});
    ASSERT_EQ(oztest::run({"xdotool", "windowactivate", "--sync",
                           first_id.out.substr(0, first_id.out.find('\n'))}).exit_code, 0);

    std::string got = listing("WINDOW");
    ASSERT_EQ(got.rfind("\r\nAvailable window name : \r\n\r\n", 0), 0u) << got;
    size_t first = got.find("OzLsFirst\r\n"), second = got.find("OzLsSecond\r\n");
    ASSERT_NE(first, std::string::npos) << got;
    ASSERT_NE(second, std::string::npos) << got;
    EXPECT_LT(first, second) << "the activated window is listed first";
    EXPECT_EQ(got.find("OzLsHidden"), std::string::npos);
    // Every listed title is one xdotool sees as a visible window.
    oztest::RunResult vis = oztest::run({"xdotool", "search", "--onlyvisible", "--name", "^OzLs"});
    EXPECT_EQ(std::count(vis.out.begin(), vis.out.end(), '\n'), 2);
}

TEST(CaptureList, DeviceListsVideoThenAudioAndUnknownValuesAreRejected)
{
    ASSERT_TRUE(oztest::pulse_ready());
    std::string dev = listing("Device");
    size_t video = dev.find("\r\nAvailable video capture device : \r\n\r\n");
    size_t audio = dev.find("\r\nAvailable audio capture device : \r\n\r\n");
    EXPECT_EQ(video, 0u);
    EXPECT_NE(audio, std::string::npos);
    EXPECT_EQ(listing("videodevice"), dev.substr(0, audio));
    EXPECT_EQ(listing("camera"), "Invalid options camera\r\n");
}

} // namespace
