#include "logs/log_source.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "logs/log_list.h"
#include "logs/reader_helpers.h"
#include "support/test_support.h"

namespace tallowick::logs {
namespace {

namespace fs = std::filesystem;
using tallowick::test::TempDir;
using tallowick::test::read_file;
using tallowick::test::write_file;
using namespace tallowick::logs::test;

// Lines of varied length (some near and past the line limit), so that lines
// straddle every kind of block boundary; deterministic.
std::string varied_text(std::size_t lines, unsigned seed) {
    std::mt19937 rng(seed);
    std::string text;
    for (std::size_t i = 0; i < lines; ++i) {
        std::size_t length = rng() % 7 == 0 ? rng() % 12000 : rng() % 300;
        for (std::size_t k = 0; k < length; ++k) text.push_back(static_cast<char>('a' + (i + k) % 26));
        text += (rng() % 5 == 0) ? "\r\n" : "\n";
    }
    return text;
}

TEST(LogSource, DeliversLinesAsTheyAreWritten) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
    };
    const std::string long_line(20000, 'x');
    const std::vector<Case> cases = {
        {"empty file", "", {}},
        {"final line without end", "a\nb", {"a", "b"}},
        {"LF", "first\nsecond\n", {"first", "second"}},
        {"CR LF is one line end", "a\r\nb\r\n\r\nc", {"a", "b", "", "c"}},
        {"lone CR", "a\rb\n", {"a", "b"}},
        {"blank lines", "\n\nx\n", {"", "", "x"}},
        {"NUL bytes", std::string("a\0b\nc\n", 6), {std::string("a\0b", 3), "c"}},
        {"invalid UTF-8", "\xff\xfe\xc3(\n\x80z\n", {"\xff\xfe\xc3(", "\x80z"}},
        // The rest of an over-long line is never a line of its own.
        {"20000 characters", long_line + "\r\nend\n", {std::string(LogSource::kMaxLine, 'x'), "end"}},
        {"over-long last line", long_line, {std::string(LogSource::kMaxLine, 'x')}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSink sink;
        write_file(dir / "plain.log", c.content);
        write_gzip(dir / "packed.log.gz", c.content);
        for (const char* file : {"plain.log", "packed.log.gz"}) {
            ReadResult r = read_log((dir / file).string());
            EXPECT_TRUE(r.opened) << file;
            EXPECT_FALSE(r.failed) << file;
            EXPECT_EQ(r.lines, c.lines) << file;
            EXPECT_EQ(r.bytes_read, c.content.size()) << file;
        }
        EXPECT_TRUE(sink.errors.empty());
    }
}

TEST(LogSource, GzipAndPlainGiveTheSameLinesAcrossBlocks) {
    TempDir dir;
    const std::string text = varied_text(4000, 7);   // several blocks
    ASSERT_GT(text.size(), 4 * LogSource::kLocalBlock);
    write_file(dir / "a.log", text);
    write_gzip(dir / "a.log.gz", text);
    std::uint64_t plain_size = 0, gzip_size = 0;
    ASSERT_TRUE(OpenLog((dir / "a.log").string(), &plain_size));
    ASSERT_TRUE(OpenLog((dir / "a.log.gz").string(), &gzip_size));
    EXPECT_EQ(plain_size, text.size());
    EXPECT_EQ(gzip_size, text.size()) << "the size of a gzip log is that of its contents";

    ReadResult plain = read_log((dir / "a.log").string());
    ReadResult gzip = read_log((dir / "a.log.gz").string());
    EXPECT_EQ(plain.lines, expected_lines(text));
    EXPECT_EQ(gzip.lines, plain.lines);
    EXPECT_EQ(gzip.bytes_read, text.size());
}

// A plain log is read into two large windows in turn: the lines of the window
// before the present one stay readable. A log cut short while it is read ends
// where it was cut.
TEST(LogSource, PlainLogKeepsTheWindowBeforeAndEndsWhereItWasCut) {
    TempDir dir;
    // A 3 MB line in the middle spans whole windows that no line comes from.
    const std::string text =
        varied_text(12000, 5) + std::string(std::size_t{3} << 20, 'z') + "\n" + varied_text(12000, 6);
    ASSERT_GT(text.size(), std::size_t{12} << 20);
    const std::vector<std::string> all = expected_lines(text);
    const fs::path path = dir / "big.log";
    write_file(path, text);
    {
        auto source = OpenLog(path.string());
        ASSERT_TRUE(source);
        std::vector<std::pair<std::string_view, std::size_t>> kept;  // of the window before
        std::uint64_t window = 0;
        std::string_view line;
        std::size_t n = 0;
        while (ReadLogLine(*source, line)) {
            if (source->windows() != window) {
                for (const auto& [view, at] : kept) ASSERT_EQ(view, all[at]);
                kept.clear();
                window = source->windows();
            }
            kept.emplace_back(line, n++);
        }
        EXPECT_GE(window, 3u);
        EXPECT_EQ(n, all.size());
    }
    // Cut past what was read, and to nothing: what was read before stays.
    for (const std::uint64_t cut : {std::uint64_t{6000123}, std::uint64_t{0}}) {
        SCOPED_TRACE(cut);
        write_file(path, text);
        auto source = OpenLog(path.string());
        ASSERT_TRUE(source);
        std::vector<std::string> lines;
        std::string_view line;
        while (source->bytes_read() < 5000000 && ReadLogLine(*source, line)) lines.emplace_back(line);
        const std::size_t before = lines.size();
        ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(cut)), 0);
        while (ReadLogLine(*source, line)) lines.emplace_back(line);
        EXPECT_FALSE(source->failed());
        if (cut > 0) {
            EXPECT_EQ(lines, expected_lines(text.substr(0, cut)));
        } else {
            // The rest of the block in hand, its last line as far as it goes.
            ASSERT_GE(lines.size(), before);
            for (std::size_t i = 0; i + 1 < lines.size(); ++i) ASSERT_EQ(lines[i], all[i]);
            EXPECT_TRUE(all[lines.size() - 1].starts_with(lines.back()));
        }
    }
}

TEST(LogSource, ReadsPlainAndGzipLogsFromAPipe) {
    // A pipe cannot be looked into before it is read: zlib decides what it holds.
    TempDir dir;
    const std::string text = varied_text(600, 11);
    write_gzip(dir / "packed.gz", text);
    const std::string packed = read_file(dir / "packed.gz");
    for (const std::string* content : {&text, &packed}) {
        SCOPED_TRACE(content == &text ? "plain" : "gzip");
        const fs::path fifo = dir / "pipe.log";
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] {
            std::ofstream out(fifo, std::ios::binary);  // waits for the reader
            out.write(content->data(), static_cast<std::streamsize>(content->size()));
        });
        ReadResult r = read_log(fifo.string());
        writer.join();
        EXPECT_TRUE(r.opened);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.lines, expected_lines(text));
    }
}

TEST(LogSource, DamagedGzipGivesTheLinesBeforeTheDamageAndAnError) {
    TempDir dir;
    std::string text;
    std::mt19937 rng(3);
    // Random digits compress poorly, so the damage lands well inside the data.
    for (int i = 0; i < 60000; ++i) text += "line " + std::to_string(i) + " " + std::to_string(rng()) + "\n";
    const std::vector<std::string> all = expected_lines(text);
    write_gzip(dir / "whole.gz", text);
    const std::string packed = tallowick::test::read_file(dir / "whole.gz");

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string flipped = packed;
    for (std::size_t i = packed.size() / 2; i < packed.size() / 2 + 64; ++i) flipped[i] ^= 0x5a;
    const std::vector<Case> cases = {
        {"truncated", packed.substr(0, packed.size() / 2)},
        {"corrupt", flipped},
        {"trailer cut", packed.substr(0, packed.size() - 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path file = dir / (std::string(c.name) + ".log.gz");
        write_file(file, c.bytes);
        RecordingSink sink;
        ReadResult r = read_log(file.string());
        ASSERT_TRUE(r.opened);
        EXPECT_TRUE(r.failed);
        ASSERT_EQ(sink.errors.size(), 1u);
        EXPECT_NE(sink.errors[0].find(file.string()), std::string::npos) << sink.errors[0];
        EXPECT_EQ(sink.errors[0].find("<fd:"), std::string::npos) << sink.errors[0];
        // The lines before the damage are the original's. Corrupt data may decode
        // to garbage before zlib notices (at the latest by the checksum), so only
        // truncation promises every line up to the cut.
        ASSERT_FALSE(r.lines.empty());
        ASSERT_LE(r.lines.size(), all.size());
        std::size_t intact = std::string_view(c.name) == "corrupt" ? all.size() / 4 : r.lines.size() - 1;
        ASSERT_GE(r.lines.size(), intact);
        for (std::size_t i = 0; i < intact; ++i) ASSERT_EQ(r.lines[i], all[i]) << i;
        if (std::string_view(c.name) == "truncated") {
            EXPECT_GT(r.lines.size(), all.size() / 3);
            EXPECT_LT(r.lines.size(), all.size());
        }
        if (std::string_view(c.name) == "trailer cut") {
            EXPECT_EQ(r.lines, all);
        }
    }
}

TEST(LogSource, MissingFileIsReportedAndNotOpened) {
    TempDir dir;
    RecordingSink sink;
    std::string name = (dir / "absent.log").string();
    std::uint64_t size = 99;
    EXPECT_FALSE(OpenLog(name, &size));
    EXPECT_EQ(size, 0u);
    ASSERT_EQ(sink.errors.size(), 1u);
    EXPECT_EQ(sink.errors[0], "Cannot open log file '" + name + "'\n");

    EXPECT_FALSE(CanOpenLog(name));
    EXPECT_FALSE(CanOpenLog(dir.path().string())) << "a folder is not a log";
    write_file(dir / "there.log", "x\n");
    EXPECT_TRUE(CanOpenLog((dir / "there.log").string()));
    EXPECT_TRUE(CanOpenLog("ftp://nowhere.invalid/x.log")) << "remote logs are not checked";
}

TEST(LogSource, ClosedSourceGivesNoMoreLines) {
    TempDir dir;
    write_file(dir / "a.log", "one\ntwo\n");
    auto source = OpenLog((dir / "a.log").string());
    ASSERT_TRUE(source);
    std::string_view line;
    ASSERT_TRUE(ReadLogLine(*source, line));
    EXPECT_EQ(line, "one");
    CloseLog(*source);
    EXPECT_FALSE(source->is_open());
    EXPECT_FALSE(ReadLogLine(*source, line));
}

TEST(LogSource, OpensTheLogThatTheMacrosName) {
    TempDir dir;
    write_file(dir / "access-20000301.log", "hit\n");
    LogNameContext names;
    names.today = names.range_start = names.range_end = 2451604.5 + 0.5;   // 1 March 2000, noon
    auto source = OpenLog((dir / "access-{YYYY}{MM}{DD}.log").string(), nullptr, &names);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->name(), (dir / "access-20000301.log").string());
}

TEST(LogSource, GzipLogClosedPartReadOrUnreadStopsItsReader) {
    // A gzip log is unpacked ahead of the reader: closing it, or dropping it
    // unread, must end that work at once and leave nothing behind.
    TempDir dir;
    const std::string text = varied_text(4000, 11);
    write_gzip(dir / "a.log.gz", text);
    const std::string name = (dir / "a.log.gz").string();
    const std::vector<std::string> all = expected_lines(text);
    {
        auto unread = OpenLog(name);
        ASSERT_TRUE(unread);
    }
    auto source = OpenLog(name);
    ASSERT_TRUE(source);
    std::string_view line;
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(ReadLogLine(*source, line));
        EXPECT_EQ(line, all[i]);
    }
    CloseLog(*source);
    EXPECT_FALSE(source->is_open());
    EXPECT_FALSE(ReadLogLine(*source, line));
    EXPECT_FALSE(source->failed());
}

TEST(SplitFtpUrl, TakesTheUrlApart) {
    struct Case {
        const char* url;
        const char* host;
        const char* user;
        const char* password;
        const char* path;
    };
    const Case cases[] = {
        {"ftp://user:secret@ftp.example.com/logs/access.log", "ftp.example.com", "user", "secret", "/logs/access.log"},
        {"ftp://ftp.example.com:2121/access.log", "ftp.example.com:2121", "anonymous", "mossberry", "/access.log"},
        {"ftp://only@host/a", "host", "only", "", "/a"},
        {"ftp://me:p@ss@host/a@b.log", "host", "me", "p@ss", "/a@b.log"},
        {"FTP://host", "host", "anonymous", "mossberry", ""},
        {"ftp://host/dir/", "host", "anonymous", "mossberry", "/dir/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = SplitFtpUrl(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->user, c.user);
        EXPECT_EQ(url->password, c.password);
        EXPECT_EQ(url->path, c.path);
    }
    EXPECT_FALSE(SplitFtpUrl("http://host/a"));
    EXPECT_FALSE(SplitFtpUrl("/local/ftp://x"));
}

}  // namespace
}  // namespace tallowick::logs
