// Whole runs of the program that deliver their report: archive, gzip copy of
// the log, FTP upload and the e-mail notice against real servers; the same
// with the FTP server down; page titles in the report's URL rows.
#include <gtest/gtest.h>

#include <algorithm>

#include "delivery_fixture.h"
#include "support/loopback_server.h"
#include "support/test_support.h"

namespace tallowick::delivery {
namespace {

namespace fs = std::filesystem;
using tallowick::test::read_file;
using tallowick::test::run_process;
using tallowick::test::tallowick_binary;
using tallowick::test::TempDir;
using tallowick::test::write_file;

std::string sample_log(const std::vector<std::string>& paths) {
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += "10.1.0." + std::to_string(i % 40) + " - - [0" + std::to_string(1 + i % 7) +
                "/Nov/2026:1" + std::to_string(i % 10) + ":05:00 +0000] \"GET " +
                paths[static_cast<std::size_t>(i) % paths.size()] + " HTTP/1.1\" 200 " +
                std::to_string(500 + i) + " \"-\" \"Mozilla/5.0 (X11; Linux x86_64)\"\n";
    return text;
}

// Every file below `folder` but `except`, relative, sorted, one a line.
// The report's files: everything in its folder but the archive and the lock file
// that keeps two runs from writing into one folder at once.
std::string listing(const fs::path& folder, const fs::path& except) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder))
        if (e.is_regular_file() && e.path() != except && e.path().filename() != ".tallowick.lock")
            names.push_back(e.path().lexically_relative(folder).generic_string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const auto& n : names) text += n + "\n";
    return text;
}

class DeliveredRun : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir_ / "report");
        fs::create_directories(dir_ / "logs");
        fs::create_directories(dir_ / "served/stats");
        fs::create_directories(dir_ / "mail");
        log_text_ = sample_log({"/index.html", "/a/b.html", "/c.gif"});
        write_file(dir_ / "logs/access.log", log_text_);
    }
    std::vector<std::string> options(const std::string& ftp_port) const {
        return {"-l", (dir_ / "logs/access.log").string(), "-o", (dir_ / "report/index.html").string(),
                "+archive", "+compresslog", "+sendto", "-postproclocation",
                "ftp://putter:pa55@127.0.0.1:" + ftp_port + "/stats/"};
    }
    TempDir dir_;
    std::string log_text_;
};

TEST_F(DeliveredRun, ArchiveUploadedLogCompressedAndNoticeSent) {
    auto ftp = tallowick::test::start_upload_ftp_server(dir_ / "served", "putter", "pa55");
    auto smtp = tallowick::test::start_smtp_server(dir_ / "mail");
    ASSERT_TRUE(ftp->ready() && smtp->ready()) << ftp->output() << smtp->output();
    auto args = options(std::to_string(ftp->port()));
    args.insert(args.end(), {"-post_email", "mailto:ann@example.org,127.0.0.1:" +
                                                std::to_string(smtp->port())});
    const auto run = run_process(tallowick_binary(), args);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;

    const fs::path archive = dir_ / "served/stats/index.zip";
    ASSERT_TRUE(fs::exists(archive)) << run.out;
    const std::string files = listing(dir_ / "report", dir_ / "report/index.zip");
    EXPECT_NE(files.find("Files.html\n"), std::string::npos);
    EXPECT_EQ(test::zip_names(archive), files);
    EXPECT_EQ(test::gunzipped(dir_ / "logs/access.log.gz"), log_text_);
    EXPECT_TRUE(fs::exists(dir_ / "mail/1.eml"));
    EXPECT_FALSE(fs::exists(dir_ / "mail/2.eml"));
    EXPECT_NE(read_file(dir_ / "mail/1.eml").find(
                  "can access it at " + (dir_ / "report/index.html").string()),
              std::string::npos);
}

TEST_F(DeliveredRun, ServerDownFailsTheRunAndKeepsTheReport) {
    auto args = options(std::to_string(tallowick::test::free_port()));
    args.push_back("+delete_report");
    const auto run = run_process(tallowick_binary(), args);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("Error connecting to (putter@127.0.0.1:"), std::string::npos) << run.err;
    EXPECT_EQ((run.out + run.err).find("pa55"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir_ / "report/index.html"));
    EXPECT_TRUE(fs::exists(dir_ / "report/Files.html"));
    EXPECT_TRUE(fs::exists(dir_ / "report/index.zip"));
}

TEST(TitledRun, UrlRowsShowEscapedPageTitles) {
    TempDir dir;
    const std::uint16_t port = tallowick::test::free_port();
    tallowick::test::LoopbackServer pages(
        tallowick::test::system_python(),
        {(tallowick::test::source_dir() / "tests/delivery/page_server.py").string(),
         std::to_string(port)},
        port);
    ASSERT_TRUE(pages.ready()) << pages.output();
    write_file(dir / "access.log", sample_log({"/titled.html", "/page/7", "/gone.html"}));
    const auto run = run_process(
        tallowick_binary(), {"-l", (dir / "access.log").string(), "-o", (dir / "index.html").string(),
                             "+remotetitle", "-siteurl", "http://127.0.0.1:" + std::to_string(port)});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const std::string page = read_file(dir / "Files.html");
    EXPECT_NE(page.find("&amp; Bar"), std::string::npos);
    EXPECT_NE(page.find("&lt;Menu&gt;"), std::string::npos);
    EXPECT_EQ(page.find("<Menu>"), std::string::npos);
    EXPECT_NE(page.find(">Page 7<"), std::string::npos);
    EXPECT_NE(page.find("/gone.html"), std::string::npos);   // no title: the path
    // Fetched once, though several tables list the page.
    const std::string log = pages.output();
    EXPECT_EQ(log.find("GET /page/7\n"), log.rfind("GET /page/7\n")) << log;
}

}  // namespace
}  // namespace tallowick::delivery
