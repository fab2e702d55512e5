#include "logs/log_source.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "base/status.h"
#include "base/unique_fd.h"
#include "logs/log_list.h"

namespace tallowick::logs {

namespace {

// Redirects a remote log may take before the server counts as broken.
constexpr long kMaxRedirects = 10;

bool starts_with_nocase(std::string_view text, std::string_view word) {
    if (text.size() < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        char a = text[i], b = word[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (b >= 'a' && b <= 'z') b = static_cast<char>(b - 32);
        if (a != b) return false;
    }
    return true;
}

// Where the URL of a remote name begins ("ftp:", "http:" or "https:"), or npos.
std::size_t remote_scheme_at(std::string_view name) {
    std::size_t best = std::string_view::npos;
    for (std::string_view scheme : {"ftp:", "http:", "https:"}) {
        std::size_t at = name.find(scheme);
        if (at < best) best = at;
    }
    return best;
}

// A URL for messages: the password of "scheme://user:password@host" is hidden.
std::string display_url(std::string_view url) {
    std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    std::size_t host_start = scheme + 3;
    std::size_t slash = url.find('/', host_start);
    std::size_t at = url.substr(0, slash).rfind('@');
    if (at == std::string_view::npos || at < host_start) return std::string(url);
    std::size_t colon = url.substr(0, at).find(':', host_start);
    if (colon == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, colon + 1)) + "***" + std::string(url.substr(at));
}

std::string format(const char* templ, std::string_view a, std::string_view b = {}) {
    std::string out;
    for (const char* p = templ; *p; ++p) {
        if (p[0] == '%' && p[1] == 's') {
            out.append(a);
            a = b;
            ++p;
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

struct GzClose {
    void operator()(gzFile_s* f) const { gzclose(f); }
};
using GzFile = std::unique_ptr<gzFile_s, GzClose>;

struct EasyCleanup {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MultiCleanup {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Characters that may stand in a URL path as they are; the rest is %-encoded.
std::string encode_path(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::strchr("-._~/!$&'()*+,;=:@%", c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

// A remote log read through libcurl's multi interface on the reading thread:
// each read runs the transfer until data arrives, so the log is consumed as it
// comes in. What a transfer callback delivers beyond the caller's room waits in
// `pending_` (at most one callback's worth).
class RemoteStream {
public:
    ~RemoteStream() {
        if (gzip_) inflateEnd(&zs_);
        if (multi_ && easy_) curl_multi_remove_handle(multi_.get(), easy_.get());
    }
    RemoteStream(const RemoteStream&) = delete;
    RemoteStream& operator=(const RemoteStream&) = delete;

    // Starts the transfer and waits for its first data or its end. An empty
    // result with `error` set when the log cannot be fetched.
    static std::unique_ptr<RemoteStream> open(const std::string& url, const FtpUrl* ftp,
                                              std::string& error) {
        init_curl_once();
        auto s = std::unique_ptr<RemoteStream>(new RemoteStream);
        s->easy_.reset(curl_easy_init());
        s->multi_.reset(curl_multi_init());
        if (!s->easy_ || !s->multi_) {
            error = "cannot start a network transfer";
            return nullptr;
        }
        CURL* e = s->easy_.get();
        std::string target = url;
        if (ftp) {
            target = "ftp://" + ftp->host + encode_path(ftp->path);
            curl_easy_setopt(e, CURLOPT_USERNAME, ftp->user.c_str());
            curl_easy_setopt(e, CURLOPT_PASSWORD, ftp->password.c_str());
        }
        curl_easy_setopt(e, CURLOPT_URL, target.c_str());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &RemoteStream::on_data);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, s.get());
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, s->error_text_.data());
        curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        // A server that redirects in a circle would otherwise be followed for ever.
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, kMaxRedirects);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(LogSource::kRemoteBlock));
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, 30L);
        // A server that stalls for a minute counts as a broken connection.
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, 60L);
        curl_multi_add_handle(s->multi_.get(), e);

        // A cancelled run does not wait for a slow server.
        while (s->pending_.size() < 2 && !s->done_ && !cancel_requested()) s->pump();
        if (!s->done_ && s->pending_.size() < 2 && cancel_requested()) {
            error = "cancelled";
            return nullptr;
        }
        if (s->done_ && s->result_ != CURLE_OK) {
            error = s->error();
            return nullptr;
        }
        if (s->pending_.size() >= 2 && static_cast<unsigned char>(s->pending_[0]) == 0x1f &&
            static_cast<unsigned char>(s->pending_[1]) == 0x8b) {
            if (inflateInit2(&s->zs_, 15 + 16) != Z_OK) {
                error = "cannot start gzip decompression";
                return nullptr;
            }
            s->gzip_ = true;
            s->packed_.resize(LogSource::kRemoteBlock);
        }
        return s;
    }

    // Up to `room` bytes of the log into dst: the count, 0 at the end, -1 on
    // failure. A gzip-compressed log is unpacked as it arrives.
    long read(char* dst, std::size_t room) {
        if (!gzip_) return raw_read(dst, room);
        zs_.next_out = reinterpret_cast<Bytef*>(dst);
        zs_.avail_out = static_cast<uInt>(room);
        for (;;) {
            if (zs_.avail_in == 0) {
                long got = raw_read(packed_.data(), packed_.size());
                if (got < 0) return -1;
                if (got == 0) {
                    if (room - zs_.avail_out > 0) return static_cast<long>(room - zs_.avail_out);
                    if (member_done_) return 0;
                    inflate_error_ = "unexpected end of compressed data";
                    return -1;
                }
                zs_.next_in = reinterpret_cast<Bytef*>(packed_.data());
                zs_.avail_in = static_cast<uInt>(got);
            }
            if (member_done_) {
                // Concatenated gzip members make one log, as gunzip reads them.
                inflateReset(&zs_);
                member_done_ = false;
            }
            int rc = inflate(&zs_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                member_done_ = true;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                inflate_error_ = zs_.msg ? zs_.msg : "damaged compressed data";
                return -1;
            }
            std::size_t produced = room - zs_.avail_out;
            if (produced > 0 && (zs_.avail_out == 0 || zs_.avail_in == 0 || member_done_))
                return static_cast<long>(produced);
        }
    }

    long raw_read(char* dst, std::size_t room) {
        if (pending_pos_ < pending_.size()) {
            std::size_t n = std::min(room, pending_.size() - pending_pos_);
            std::memcpy(dst, pending_.data() + pending_pos_, n);
            pending_pos_ += n;
            if (pending_pos_ == pending_.size()) {
                pending_.clear();
                pending_pos_ = 0;
            }
            return static_cast<long>(n);
        }
        target_ = dst;
        room_ = room;
        got_ = 0;
        while (got_ == 0 && !done_ && !cancel_requested()) pump();
        target_ = nullptr;
        if (got_ > 0) return static_cast<long>(got_);
        if (!done_) return 0;   // cancelled: the log ends here
        return result_ == CURLE_OK ? 0 : -1;
    }

    std::string error() const {
        if (!inflate_error_.empty()) return inflate_error_;
        if (error_text_[0] != '\0') return error_text_.data();
        return curl_easy_strerror(result_);
    }

private:
    RemoteStream() = default;

    static std::size_t on_data(char* data, std::size_t size, std::size_t count, void* self) {
        auto* s = static_cast<RemoteStream*>(self);
        std::size_t n = size * count;
        std::size_t direct = 0;
        if (s->target_) {
            direct = std::min(n, s->room_ - s->got_);
            std::memcpy(s->target_ + s->got_, data, direct);
            s->got_ += direct;
        }
        s->pending_.insert(s->pending_.end(), data + direct, data + n);
        return n;
    }

    // One round of the transfer: run it, note its end, wait for the socket.
    void pump() {
        int running = 0;
        curl_multi_perform(multi_.get(), &running);
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
            if (msg->msg == CURLMSG_DONE) {
                done_ = true;
                result_ = msg->data.result;
            }
        }
        if (!done_ && got_ == 0 && pending_.empty())
            curl_multi_poll(multi_.get(), nullptr, 0, 1000, nullptr);
    }

    std::unique_ptr<CURL, EasyCleanup> easy_;
    std::unique_ptr<CURLM, MultiCleanup> multi_;
    std::array<char, CURL_ERROR_SIZE> error_text_{};
    std::vector<char> pending_;
    std::size_t pending_pos_ = 0;
    char* target_ = nullptr;
    std::size_t room_ = 0;
    std::size_t got_ = 0;
    bool done_ = false;
    CURLcode result_ = CURLE_OK;
    // Unpacking of a gzip-compressed remote log.
    bool gzip_ = false;
    bool member_done_ = false;
    z_stream zs_{};
    std::vector<char> packed_;
    std::string inflate_error_;
};

// The reason zlib gives for a failed read, without the file name it puts first
// (the caller's message names the file already).
std::string gz_error_text(gzFile_s* gz, const std::string& name) {
    int err = Z_OK;
    const char* text = gzerror(gz, &err);
    if (err == Z_ERRNO) return std::strerror(errno);
    std::string_view message = text ? text : "read error";
    // zlib puts the file's name in front: the path it was opened by, or "<fd:N>"
    // for a file opened as a descriptor. The caller names the file itself.
    if (message.starts_with(name) && message.substr(name.size()).starts_with(": ")) {
        message.remove_prefix(name.size() + 2);
    } else if (message.starts_with("<fd:")) {
        if (const std::size_t end = message.find(">: "); end != std::string_view::npos)
            message.remove_prefix(end + 3);
    }
    return std::string(message);
}

// Unpacking a gzip log costs about as much as analysing it, so a thread of its
// own inflates the next blocks while the run counts the lines of the current
// one. It owns every zlib call on the file from its start until it finishes.
class InflateAhead {
public:
    // zlib copies the last 32 KB of every read into its window: large reads
    // make that a small share of the work.
    static constexpr std::size_t kBlock = 262144;

    InflateAhead(gzFile_s* gz, std::string name) : gz_(gz), name_(std::move(name)) {
        for (Block& b : blocks_) b.data.resize(kBlock);
        thread_ = std::thread([this] { run(); });
    }
    ~InflateAhead() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    InflateAhead(const InflateAhead&) = delete;
    InflateAhead& operator=(const InflateAhead&) = delete;

    // Up to `room` bytes of the unpacked log into dst: the count, 0 at the end,
    // -1 on failure (then error() tells why).
    long read(char* dst, std::size_t room) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ready_ > 0 || finished_; });
        if (ready_ == 0) return end_result_;
        Block& b = blocks_[head_];
        const std::size_t n = std::min(room, b.size - taken_);
        std::memcpy(dst, b.data.data() + taken_, n);
        taken_ += n;
        if (taken_ == b.size) {
            taken_ = 0;
            head_ = (head_ + 1) % blocks_.size();
            --ready_;
            lock.unlock();
            changed_.notify_all();
        }
        return static_cast<long>(n);
    }

    // Why the read failed; valid once read() returned -1.
    std::string error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    struct Block {
        std::vector<char> data;
        std::size_t size = 0;
    };

    void run() {
        for (;;) {
            std::size_t slot;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return stop_ || ready_ < blocks_.size(); });
                if (stop_) return;
                // Blocks head_ .. head_ + ready_ - 1 are the reader's; this one is free.
                slot = (head_ + ready_) % blocks_.size();
            }
            Block& b = blocks_[slot];
            const int got = gzread(gz_, b.data.data(), static_cast<unsigned>(b.data.size()));
            std::lock_guard lock(mutex_);
            if (got > 0) {
                b.size = static_cast<std::size_t>(got);
                ++ready_;
            } else {
                int err = Z_OK;
                gzerror(gz_, &err);
                // A gzip stream cut short reads as a quiet end; zlib flags it only here.
                if (got < 0 || (err != Z_OK && err != Z_STREAM_END)) {
                    end_result_ = -1;
                    error_ = gz_error_text(gz_, name_);  // errno is this thread's
                }
                finished_ = true;
            }
            changed_.notify_all();
            if (finished_) return;
        }
    }

    gzFile_s* gz_;  // owned by the log source, which ends this thread first
    const std::string name_;
    std::array<Block, 3> blocks_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t head_ = 0;   // the block the reader takes from
    std::size_t ready_ = 0;  // blocks filled and not yet taken
    std::size_t taken_ = 0;  // bytes of the head block already taken
    bool stop_ = false;
    bool finished_ = false;
    long end_result_ = 0;
    std::string error_;
    std::thread thread_;  // last: started when everything above is ready
};

// The uncompressed size that a gzip file records in its last four bytes (modulo
// 4 GiB): close enough for the progress report.
std::uint64_t content_size(int fd, std::uint64_t file_size, bool gzip) {
    unsigned char tail[4] = {0, 0, 0, 0};
    if (!gzip || file_size < 18 ||
        ::pread(fd, tail, 4, static_cast<off_t>(file_size - 4)) != 4)
        return file_size;
    return tail[0] | (tail[1] << 8) | (tail[2] << 16) | (static_cast<std::uint64_t>(tail[3]) << 24);
}

}  // namespace

struct LogSource::Impl {
    // A plain file is read into two windows of up to this size in turn (a small
    // file gets small ones), a block at a time at the end of the present one: the
    // lines cut from a window stay where they are until the reader comes back to
    // it, two windows later.
    static constexpr std::size_t kWindow = std::size_t{1} << 20;
    // The most bytes one search for CR looks at.
    static constexpr std::size_t kCrSearch = 65536;

    std::string name;
    UniqueFd plain;  // a local log that is not compressed
    std::string plain_error;
    GzFile gz;
    // Declared after gz, so that the thread has ended before the file closes.
    std::unique_ptr<InflateAhead> ahead;
    std::unique_ptr<RemoteStream> net;
    std::vector<char> buffer;
    // Lines are cut from data[pos..fill): the buffer, or a window of a plain file.
    char* data = nullptr;
    bool windowed = false;
    std::array<std::unique_ptr<char[]>, 2> window_buffers;  // not cleared: read over
    std::size_t window_size = 0;
    std::size_t window = 0;     // the one data is in
    std::uint64_t windows = 0;  // that lines came from
    bool lines_from_window = false;
    std::size_t block = 0;
    std::size_t pos = 0;
    std::size_t fill = 0;
    std::uint64_t bytes_read = 0;
    bool primed = false;
    bool first_read = false;
    bool at_end = false;
    bool failed = false;
    bool after_cr = false;     // the last line ended in CR: an LF next belongs to it
    bool skipping = false;     // passing over the rest of an over-long line
    // Most logs have no CR, so one search serves many lines: data[cr_from,
    // cr_to) was searched, and cr_at is its first CR, or cr_to when it has none.
    // Forgotten whenever the data moves.
    std::size_t cr_from = 0, cr_to = 0, cr_at = 0;
    bool cr_known = false;

    // The first CR or LF in [start, start + n), or null.
    const char* line_end(const char* start, std::size_t n) {
        auto* end = static_cast<const char*>(std::memchr(start, '\n', n));
        const auto from = static_cast<std::size_t>(start - data);
        const std::size_t limit = from + (end ? static_cast<std::size_t>(end - start) : n);
        const bool holds = cr_known && from >= cr_from &&
                           (cr_at < cr_to ? from <= cr_at : limit <= cr_to);
        if (!holds) {
            cr_from = from;
            cr_to = std::min(fill, from + std::max(kCrSearch, limit - from));
            auto* cr = static_cast<const char*>(std::memchr(start, '\r', cr_to - from));
            cr_at = cr ? static_cast<std::size_t>(cr - data) : cr_to;
            cr_known = true;
        }
        return cr_at < limit ? data + cr_at : end;
    }

    // Room for the next block after data[..fill): in the present window, or at
    // the start of the next one, where the unfinished line data[pos..fill) moves
    // to. A window no line came from (the middle of an over-long line) is used
    // again at once: the other one keeps the lines a reader may hold.
    void make_room(std::size_t want) {
        if (fill + want <= window_size) return;
        if (lines_from_window) window ^= 1;
        char* to = window_buffers[window].get();
        std::memmove(to, data + pos, fill - pos);
        fill -= pos;
        pos = 0;
        data = to;
        lines_from_window = false;
        cr_known = false;
    }

    // A line is handed out from data.
    void deliver() {
        if (windowed && !lines_from_window) {
            lines_from_window = true;
            ++windows;
        }
    }

    // The next block into data[fill..]: its size, 0 at the end, < 0 on failure.
    long read_block(std::size_t want) {
        char* dst = data + fill;
        if (net) return net->read(dst, want);
        if (ahead) return ahead->read(dst, want);
        if (plain) return read_plain(dst, want);
        int got = gzread(gz.get(), dst, static_cast<unsigned>(want));
        if (got > 0) return got;
        int err = Z_OK;
        gzerror(gz.get(), &err);
        // A gzip stream cut short reads as a quiet end; zlib flags it only here.
        return (got < 0 || (err != Z_OK && err != Z_STREAM_END)) ? -1 : 0;
    }

    long read_plain(char* dst, std::size_t want) {
        for (;;) {
            const ssize_t got = ::read(plain.get(), dst, want);
            if (got >= 0) return static_cast<long>(got);
            if (errno == EINTR) continue;
            plain_error = std::strerror(errno);
            return -1;
        }
    }

    std::string read_error() const {
        if (net) return net->error();
        if (ahead) return ahead->error();
        if (plain) return plain_error;
        return gz_error_text(gz.get(), name);
    }
};

LogSource::LogSource() = default;
LogSource::~LogSource() = default;
LogSource::LogSource(LogSource&&) noexcept = default;
LogSource& LogSource::operator=(LogSource&&) noexcept = default;

bool LogSource::is_open() const { return impl_ && (impl_->plain || impl_->gz || impl_->net); }
bool LogSource::remote() const { return impl_ && impl_->net; }
const std::string& LogSource::name() const {
    static const std::string none;
    return impl_ ? impl_->name : none;
}
std::uint64_t LogSource::bytes_read() const { return impl_ ? impl_->bytes_read : 0; }
bool LogSource::failed() const { return impl_ && impl_->failed; }
std::uint64_t LogSource::windows() const {
    return impl_ && impl_->windowed ? impl_->windows : 0;
}

bool is_remote_log_name(std::string_view name) {
    return remote_scheme_at(name) != std::string_view::npos;
}

std::optional<FtpUrl> SplitFtpUrl(std::string_view url) {
    constexpr std::string_view kScheme = "ftp://";
    if (!starts_with_nocase(url, kScheme)) return std::nullopt;
    std::string_view rest = url.substr(kScheme.size());
    FtpUrl out{.host = {}, .user = "anonymous", .password = "mossberry", .path = {}};
    // Credentials end at the last "@" before the path, so a password may hold "@".
    std::size_t slash = rest.find('/');
    std::size_t at = rest.substr(0, slash).rfind('@');
    if (at != std::string_view::npos) {
        std::string_view cred = rest.substr(0, at);
        std::size_t colon = cred.find(':');
        out.user = std::string(cred.substr(0, colon));
        out.password = colon == std::string_view::npos ? std::string() : std::string(cred.substr(colon + 1));
        rest = rest.substr(at + 1);
        slash = rest.find('/');
    }
    out.host = std::string(rest.substr(0, slash));
    if (slash != std::string_view::npos) out.path = std::string(rest.substr(slash));
    return out;
}

std::optional<LogSource> OpenLog(std::string_view name, std::uint64_t* size,
                                 const LogNameContext* names) {
    if (size) *size = 0;
    std::string expanded = ExpandLogName(name, names ? *names : LogNameContext::now());
    if (auto target = resolve_log_shortcut(expanded)) {
        expanded = std::move(*target);
    } else {
        return std::nullopt;   // a damaged shortcut was reported
    }

    LogSource source;
    source.impl_ = std::make_unique<LogSource::Impl>();
    LogSource::Impl& s = *source.impl_;

    if (std::size_t scheme = remote_scheme_at(expanded); scheme != std::string::npos) {
        s.name = expanded.substr(scheme);
        std::size_t slash = s.name.rfind('/');
        ShowStatus(format("Downloading log %s", slash == std::string::npos
                                                    ? std::string_view(s.name)
                                                    : std::string_view(s.name).substr(slash)));
        std::optional<FtpUrl> ftp = SplitFtpUrl(s.name);
        std::string error;
        s.net = RemoteStream::open(s.name, ftp ? &*ftp : nullptr, error);
        if (!s.net) {
            ShowError(format("Cannot open log file '%s': %s\n", display_url(s.name), error));
            return std::nullopt;
        }
        s.block = LogSource::kRemoteBlock;
    } else {
        s.name = std::move(expanded);
        struct stat st {};
        UniqueFd fd(::open(s.name.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd || ::fstat(fd.get(), &st) != 0 || S_ISDIR(st.st_mode)) {
            ShowError(format("Cannot open log file '%s'\n", s.name));
            return std::nullopt;
        }
        s.block = LogSource::kLocalBlock;
        unsigned char magic[2] = {};
        const ssize_t head = ::pread(fd.get(), magic, 2, 0);
        const bool gzip = head == 2 && magic[0] == 0x1f && magic[1] == 0x8b;
        if (size) *size = content_size(fd.get(), static_cast<std::uint64_t>(st.st_size), gzip);
        if (head >= 0 && !gzip) {
            // Plain files are read straight into our block: zlib's transparent
            // reading would copy every byte through a buffer of its own.
            s.windowed = S_ISREG(st.st_mode);
            s.window_size = static_cast<std::size_t>(
                std::clamp<std::uint64_t>(static_cast<std::uint64_t>(st.st_size),
                                          LogSource::kLocalBlock, LogSource::Impl::kWindow));
            s.plain = std::move(fd);
        } else {
            // A gzip file, or one that cannot be looked into first (a pipe),
            // which zlib reads as it is when it is not compressed.
            s.gz.reset(gzdopen(fd.get(), "rb"));
            if (!s.gz) {
                ShowError(format("Cannot open log file '%s'\n", s.name));
                return std::nullopt;
            }
            fd.release();  // gzclose closes it
            // zlib inflates straight into our block only when a read asks for at
            // least twice its input size.
            gzbuffer(s.gz.get(), LogSource::kLocalBlock / 2);
            if (gzdirect(s.gz.get()) == 0) {
                try {
                    s.ahead = std::make_unique<InflateAhead>(s.gz.get(), s.name);
                } catch (const std::exception&) {
                    // No thread to be had: the file is unpacked as it is read.
                }
            }
        }
    }
    // Room for one block after the unfinished line that a block ends with.
    if (s.windowed) {
        s.window_size += LogSource::kMaxLine;
        for (auto& w : s.window_buffers) w = std::make_unique_for_overwrite<char[]>(s.window_size);
        s.data = s.window_buffers[0].get();
    } else {
        s.buffer.resize(s.block + LogSource::kMaxLine);
        s.data = s.buffer.data();
    }
    return source;
}

bool CanOpenLog(std::string_view name, const LogNameContext* names) {
    if (is_remote_log_name(name)) return true;
    auto source = OpenLog(name, nullptr, names);
    return source.has_value();
}

bool ReadLogLine(LogSource& source, std::string_view& line) {
    line = {};
    if (!source.is_open()) return false;
    LogSource::Impl& s = *source.impl_;
    if (!s.primed) {
        s.primed = true;
        s.pos = s.fill = 0;
        s.cr_known = false;
        s.bytes_read = 0;
        s.first_read = true;
    }
    for (;;) {
        const char* start = s.data + s.pos;
        std::size_t avail = s.fill - s.pos;
        // CR LF is one line end; a lone CR ends a line too.
        if (s.after_cr && avail > 0) {
            s.after_cr = false;
            if (*start == '\n') {
                ++start;
                ++s.pos;
                ++s.bytes_read;
                --avail;
            }
        }
        if (s.skipping) {
            // The rest of an over-long line is passed over up to its end, never
            // read as a line of its own: a crafted request could plant a hit.
            const char* end = s.line_end(start, avail);
            const std::size_t used = end ? static_cast<std::size_t>(end - start) + 1 : avail;
            s.pos += used;
            s.bytes_read += used;
            if (end) {
                s.skipping = false;
                s.after_cr = *end == '\r';
                continue;
            }
            avail = 0;
        } else {
            const std::size_t window = std::min(avail, LogSource::kMaxLine);
            const char* end = s.line_end(start, window);
            if (end) {
                const auto length = static_cast<std::size_t>(end - start);
                line = std::string_view(start, length);
                s.deliver();
                s.pos += length + 1;
                s.bytes_read += length + 1;
                s.after_cr = *end == '\r';
                return true;
            }
            if (window == LogSource::kMaxLine) {
                // Delivered at the full length, which no line that fits reaches:
                // the run counts it as a line not understood.
                line = std::string_view(start, window);
                s.deliver();
                s.pos += window;
                s.bytes_read += window;
                s.skipping = true;
                return true;
            }
        }
        if (s.at_end) {
            if (avail == 0) return false;
            line = std::string_view(start, avail);
            s.deliver();
            s.pos = s.fill;
            s.bytes_read += avail;
            return true;
        }
        // Keep the unfinished line and read the next block after it.
        const std::size_t want = s.first_read ? LogSource::kPrimeBlock : s.block;
        s.first_read = false;
        if (s.windowed) {
            s.make_room(want);
        } else {
            std::memmove(s.buffer.data(), start, avail);
            s.pos = 0;
            s.fill = avail;
        }
        s.cr_known = false;
        long got = s.read_block(want);
        if (got > 0) {
            s.fill += static_cast<std::size_t>(got);
            s.cr_known = false;
            continue;
        }
        s.at_end = true;
        if (got < 0) {
            s.failed = true;
            if (s.net) ShowStatus("failed reading bytes...");
            ShowError(format("Error reading log file '%s': %s\n",
                             s.net ? display_url(s.name) : s.name, s.read_error()));
        }
    }
}

void CloseLog(LogSource& source) {
    if (!source.impl_) return;
    source.impl_->net.reset();
    source.impl_->ahead.reset();
    source.impl_->gz.reset();
    source.impl_->plain.reset();
    source.impl_->buffer = {};
    for (auto& w : source.impl_->window_buffers) w.reset();
    source.impl_->data = nullptr;
    source.impl_->pos = source.impl_->fill = 0;
}

}  // namespace tallowick::logs
