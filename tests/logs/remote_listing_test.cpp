#include "logs/remote_listing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/loopback_server.h"
#include "support/test_support.h"

namespace tallowick::logs {
namespace {

class RemoteListing : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"access-1.log", "ACCESS-2.LOG", "access-3.log.gz", "notes.txt",
                                 "access 4.log"})
            test::write_file(dir_ / name, "x\n");
    }
    static std::vector<std::string> sorted(std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    }
    test::TempDir dir_;
};

TEST_F(RemoteListing, FtpNameListMatchedWithTheCredentialsKept) {
    auto server = test::start_ftp_server(dir_.path(), "loguser", "s3cret");
    ASSERT_TRUE(server->ready()) << server->output();
    const std::string folder = "ftp://loguser:s3cret@127.0.0.1:" + std::to_string(server->port()) + "/";
    std::string error;
    EXPECT_EQ(sorted(ListRemotePattern(folder + "access-?.log", error)),
              (std::vector<std::string>{folder + "ACCESS-2.LOG", folder + "access-1.log"}))
        << error;
    EXPECT_TRUE(error.empty());
    EXPECT_TRUE(ListRemotePattern(folder + "absent/*.log", error).empty());
    EXPECT_FALSE(error.empty());
}

TEST_F(RemoteListing, HttpIndexLinksMatchedOnceEach) {
    auto server = test::start_http_server(dir_.path());
    ASSERT_TRUE(server->ready()) << server->output();
    const std::string folder = "http://127.0.0.1:" + std::to_string(server->port()) + "/";
    std::string error;
    EXPECT_EQ(sorted(ListRemotePattern(folder + "*.log", error)),
              (std::vector<std::string>{folder + "ACCESS-2.LOG", folder + "access%204.log",
                                        folder + "access-1.log"}))
        << error;
    EXPECT_TRUE(ListRemotePattern(folder + "missing/*.log", error).empty());
    EXPECT_NE(error.find("404"), std::string::npos) << error;
}

}  // namespace
}  // namespace tallowick::logs
