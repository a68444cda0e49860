// The remote control's address and the checks every request passes before
// it can read or change anything.

#include <gtest/gtest.h>

#include <string>

#include "app/remote_server.h"

namespace {

// Tables of cases drive these tests, and a failing row is named by its own text. Address strings
// go through read_remote_address, which gives a host and port or a reason for refusing, and bare
// hosts go through is_loopback. Request headers go through refusal_status with the configured
// token and whether this request needs it. The functions are called directly, with no server
// started.
struct address_case {
    const char* text;
    bool read;
    // Compared only for texts that are read; refused rows hold "" and 0 as fillers.
    const char* host;
    int port;
};

TEST(RemoteAddress, BarePortIsLoopbackAndAnythingOddIsRefused)
{
    const address_case cases[] = {
        {"8555", true, "127.0.0.1", 8555},
        {"0.0.0.0:80", true, "0.0.0.0", 80},
        {"192.168.1.20:65535", true, "192.168.1.20", 65535},
        {"[::1]:8555", true, "::1", 8555},
        {"localhost:8555", true, "localhost", 8555},
        {"0", false, "", 0},
        {"65536", false, "", 0},
        {"-1", false, "", 0},
        {"85x5", false, "", 0},
        {"", false, "", 0},
        {":8555", false, "", 0},
        {"::1:8555", false, "", 0},  // IPv6 without brackets
        {"host:", false, "", 0},
        {"1", true, "127.0.0.1", 1},  // "-remote" as the last argument reads "1", as every option does
    };
    for (const address_case& c : cases) {
        remote_address address;
        std::string reason;
        // A wrong verdict ends the test here, since the checks below depend on it.
        ASSERT_EQ(read_remote_address(c.text, address, reason), c.read) << c.text;
        if (c.read) {
            EXPECT_EQ(address.host, c.host) << c.text;
            EXPECT_EQ(address.port, c.port) << c.text;
        } else {
            EXPECT_NE(reason.find("[ADDR:]PORT"), std::string::npos) << c.text;
        }
    }
}

TEST(RemoteAddress, OnlyThisMachinesOwnAddressesAreLoopback)
{
    for (const char* host : {"127.0.0.1", "127.1.2.3", "localhost", "::1"})
        EXPECT_TRUE(is_loopback(host)) << host;
    for (const char* host : {"0.0.0.0", "::", "192.168.1.20", "127.0.0.1.example.org", "127.0.0.256",
                             "localhost.example.org", "128.0.0.1", ""})
        EXPECT_FALSE(is_loopback(host)) << host;
}

struct request_case {
    const char* what;
    request_headers headers;
    const char* token;
    bool token_needed;
    // 0 lets the request through; anything else is the HTTP status of the refusal.
    int status;
};

TEST(RemoteRequests, TokenHostAndOriginDecide)
{
    // Headers stand in the order authorization, host, origin. With an empty token evil.example
    // gets 403 although its origin matches its host; with a token set, the host studio passes. The
    // last row has the right token yet gets 403, not 401, for its foreign origin.
    const request_case cases[] = {
        {"loopback, no token", {"", "127.0.0.1:8555", ""}, "", false, 0},
        {"the panel's own origin", {"", "localhost:8555", "http://localhost:8555"}, "", false, 0},
        {"another site's page", {"", "127.0.0.1:8555", "http://evil.example"}, "", false, 403},
        {"a sandboxed page", {"", "127.0.0.1:8555", "null"}, "", false, 403},
        {"a name pointed at 127.0.0.1", {"", "evil.example:8555", "http://evil.example:8555"}, "", false, 403},
        {"no Host at all", {"", "", ""}, "", false, 403},
        {"the right token", {"Bearer s3cret", "studio:8555", ""}, "s3cret", true, 0},
        {"no token", {"", "studio:8555", ""}, "s3cret", true, 401},
        {"a wrong token", {"Bearer s3creT", "studio:8555", ""}, "s3cret", true, 401},
        {"the token's start", {"Bearer s3cre", "studio:8555", ""}, "s3cret", true, 401},
        {"the token and more", {"Bearer s3cret2", "studio:8555", ""}, "s3cret", true, 401},
        {"the token without Bearer", {"s3cret", "studio:8555", ""}, "s3cret", true, 401},
        {"the page, which needs none", {"", "studio:8555", ""}, "s3cret", false, 0},
        {"the token from another site", {"Bearer s3cret", "studio:8555", "http://evil.example"}, "s3cret", true,
         403},
    };
    for (const request_case& c : cases)
        EXPECT_EQ(refusal_status(c.headers, c.token, c.token_needed), c.status) << c.what;
}

}  // namespace
