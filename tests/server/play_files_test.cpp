// The browser build under /play/: which files a path reaches, and how they are served.
#include "play_files.hpp"
#include "server_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include <zlib.h>

namespace kumori::server::test {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

class PlayTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.path() / "web";
        write(root_ / "index.html", "<!doctype html>");
        write(root_ / "kumori.js", "var Module;");
        write(root_ / "kumori.wasm", std::string("\0asm", 4));
        write(root_ / "res" / "Images" / "a.png", "png");
        write(root_ / ".hidden", "x");
        write(dir_.path() / "secret.txt", "secret");
        fs::create_directory_symlink(dir_.path(), root_ / "out");
        fs::create_directory(root_ / "folder");
    }
    TempDir dir_;
    fs::path root_;
};

TEST_F(PlayTree, ResolvesFilesInsideTheRootOnly) {
    struct Case {
        std::string path;
        const char* file;  // relative to the root; nullptr: refused
        const char* type;
        const char* cache;
    };
    const Case cases[] = {
        {"", "index.html", "text/html; charset=utf-8", "no-cache"},
        {"index.html", "index.html", "text/html; charset=utf-8", "no-cache"},
        {"kumori.js", "kumori.js", "text/javascript; charset=utf-8", "no-cache"},
        {"kumori.wasm", "kumori.wasm", "application/wasm", "no-cache"},
        {"res/Images/a.png", "res/Images/a.png", "image/png", "public, max-age=3600"},
        {"../secret.txt", nullptr, nullptr, nullptr},
        {"res/../../secret.txt", nullptr, nullptr, nullptr},
        {"res/../index.html", nullptr, nullptr, nullptr},
        {"./index.html", nullptr, nullptr, nullptr},
        {"res//Images/a.png", nullptr, nullptr, nullptr},
        {"/etc/passwd", nullptr, nullptr, nullptr},
        {"..\\secret.txt", nullptr, nullptr, nullptr},
        {std::string("index.html\0.png", 15), nullptr, nullptr, nullptr},
        {".hidden", nullptr, nullptr, nullptr},
        {"out/secret.txt", nullptr, nullptr, nullptr},
        {"folder", nullptr, nullptr, nullptr},
        {"folder/", nullptr, nullptr, nullptr},
        {"missing.js", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto file = resolve_play_file(root_, c.path);
        if (!c.file) {
            EXPECT_FALSE(file.has_value());
            continue;
        }
        ASSERT_TRUE(file.has_value());
        EXPECT_EQ(file->path, fs::canonical(root_ / c.file));
        EXPECT_EQ(file->content_type, c.type);
        EXPECT_EQ(file->cache_control, c.cache);
    }
}

TEST(PlayContentType, KnowsTheBuildsFilesAndFallsBackToBytes) {
    EXPECT_EQ(play_content_type("a.MP3"), "audio/mpeg");
    EXPECT_EQ(play_content_type("kumori.data"), "application/octet-stream");
    EXPECT_EQ(play_content_type("Makefile"), "application/octet-stream");
    EXPECT_EQ(play_content_type("res/Images/bg.jpg.webp"), "image/webp");
    EXPECT_EQ(play_content_type("manifest.webmanifest"), "application/manifest+json; charset=utf-8");
    EXPECT_TRUE(play_compressible(play_content_type("manifest.webmanifest")));
    EXPECT_FALSE(play_compressible(play_content_type("a.webp")));
}

class PlayServer : public ServerFixture {
protected:
    void configure(Config& c) override {
        root_ = dir_.path() / "web";
        write(root_ / "index.html", "<!doctype html>");
        write(root_ / "kumori.wasm", std::string("\0asm", 4));
        write(dir_.path() / "secret.txt", "secret");
        c.play_dir = root_.string();
    }
    fs::path root_;
};

TEST_F(PlayServer, ServesTheBuildWithTypesAndRevalidation) {
    auto page = client().Get("/play/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->body, "<!doctype html>");
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page->get_header_value("Cache-Control"), "no-cache");

    auto wasm = client().Get("/play/kumori.wasm");
    ASSERT_TRUE(wasm);
    EXPECT_EQ(wasm->status, 200);
    EXPECT_EQ(wasm->get_header_value("Content-Type"), "application/wasm");
    const std::string etag = wasm->get_header_value("ETag");
    ASSERT_FALSE(etag.empty());
    auto again = client().Get("/play/kumori.wasm", httplib::Headers{{"If-None-Match", etag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_TRUE(again->body.empty());

    auto post = client().Post("/play/index.html", "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);

    auto bare = client().Get("/play");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 302);
    EXPECT_EQ(bare->get_header_value("Location"), "/play/");
}

TEST_F(PlayServer, AnswersConditionsAndRangesAsHttpSays) {
    auto first = client().Get("/play/index.html");
    ASSERT_TRUE(first);
    const std::string etag = first->get_header_value("ETag");
    ASSERT_FALSE(etag.empty());
    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
        std::string body;
        std::string content_range;
    };
    const std::string page = "<!doctype html>";
    const Case cases[] = {
        {"any version", {{"If-None-Match", "*"}}, 304, "", ""},
        {"one of a list", {{"If-None-Match", "\"other\", " + etag + ", \"x\""}}, 304, "", ""},
        {"the weak form of the tag", {{"If-None-Match", "W/" + etag}}, 304, "", ""},
        {"only other versions", {{"If-None-Match", "\"other\", W/\"x\""}}, 200, page, ""},
        {"the first bytes", {{"Range", "bytes=0-4"}}, 206, "<!doc", "bytes 0-4/15"},
        {"from an offset to the end", {{"Range", "bytes=9-"}}, 206, " html>", "bytes 9-14/15"},
        {"the last bytes", {{"Range", "bytes=-5"}}, 206, "html>", "bytes 10-14/15"},
        {"past the end", {{"Range", "bytes=15-"}}, 416, "", "bytes */15"},
        {"several ranges: the whole file", {{"Range", "bytes=0-1,3-4"}}, 200, page, ""},
        {"a range of this version", {{"Range", "bytes=0-4"}, {"If-Range", etag}}, 206, "<!doc", "bytes 0-4/15"},
        {"a range of another version", {{"Range", "bytes=0-4"}, {"If-Range", "\"old\""}}, 200, page, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto res = client().Get("/play/index.html", c.headers);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->body, c.body);
        EXPECT_EQ(res->get_header_value("Content-Range"), c.content_range);
        EXPECT_EQ(res->get_header_value("ETag"), etag);
    }
}

TEST_F(PlayTree, SharesOneCopyOfEachVersionOfAFile) {
    HttpRequest req;
    req.method = "GET";
    req.path = "/play/kumori.js";
    const HttpResponse a = play_answer(root_.string(), req);
    const HttpResponse b = play_answer(root_.string(), req);
    ASSERT_TRUE(a.shared_body);
    EXPECT_EQ(a.shared_body.get(), b.shared_body.get());
    EXPECT_EQ(a.body_view(), "var Module;");

    // A new build is read again; answers still sending the old bytes keep them.
    write(root_ / "kumori.js", "var Module = {};");
    fs::last_write_time(root_ / "kumori.js", fs::last_write_time(root_ / "kumori.js") + std::chrono::seconds(2));
    const HttpResponse c = play_answer(root_.string(), req);
    EXPECT_NE(c.shared_body.get(), a.shared_body.get());
    EXPECT_EQ(c.body_view(), "var Module = {};");
    EXPECT_EQ(a.body_view(), "var Module;");
}

TEST_F(PlayServer, RefusesPathsOutOfTheBuild) {
    for (const char* path :
         {"/play/../secret.txt", "/play/%2e%2e/secret.txt", "/play/..%2fsecret.txt", "/play/missing.js"}) {
        SCOPED_TRACE(path);
        auto res = client().Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
        EXPECT_EQ(res->body.find("secret"), std::string::npos);
    }
}

TEST(PlayGzip, ReadsWhatTheBrowserAccepts) {
    const std::pair<const char*, bool> cases[] = {
        {"", false},
        {"gzip", true},
        {"GZip", true},
        {"x-gzip", true},
        {"gzip, deflate, br, zstd", true},
        {"deflate, gzip;q=0.5", true},
        {" gzip ; q=1 ", true},
        {"gzip;q=0", false},
        {"gzip; q=0.000", false},
        {"gzip;q=abc", false},
        {"gzipx", false},
        {"identity", false},
        {"deflate, br", false},
        {"*", true},
        {"*;q=0", false},
        {"br, *;q=0.1", true},
        {"gzip;q=0, *", false},
    };
    for (const auto& [header, want] : cases) {
        SCOPED_TRACE(header);
        EXPECT_EQ(accepts_gzip(header), want);
    }
}

TEST(PlayGzip, CompressesTheProgramNotItsPictures) {
    for (const char* name : {"index.html", "kumori.js", "kumori.wasm", "kumori.data", "res/Json/story.json"})
        EXPECT_TRUE(play_compressible(play_content_type(name))) << name;
    for (const char* name : {"res/Images/a.png", "a.jpg", "res/Audio/b.mp3", "c.ogg", "d.woff2"})
        EXPECT_FALSE(play_compressible(play_content_type(name))) << name;
}

std::string gunzip(const std::string& in) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return "(no inflate)";
    std::string out(1 << 20, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_FINISH);
    out.resize(rc == Z_STREAM_END && z.avail_in == 0 ? z.total_out : 0);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : "(not a whole gzip stream)";
}

class PlayServerGzip : public ServerFixture {
protected:
    void configure(Config& c) override {
        root_ = dir_.path() / "web";
        for (int i = 0; i < 400; ++i) program_ += "Module.frame(" + std::to_string(i % 7) + ");\n";
        write(root_ / "kumori.js", program_);
        write(root_ / "index.html", "<!doctype html>");
        write(root_ / "res" / "Images" / "a.png", std::string(4000, 'p'));
        c.play_dir = root_.string();
    }
    // The raw answer (the client left to undo nothing).
    httplib::Result get(const std::string& path, const httplib::Headers& headers) {
        auto c = client();
        c.set_decompress(false);
        return c.Get(path, headers);
    }
    fs::path root_;
    std::string program_;
};

TEST_F(PlayServerGzip, SendsTheProgramGzippedToBrowsersThatTakeIt) {
    const httplib::Headers gzip{{"Accept-Encoding", "gzip, deflate, br"}};
    auto packed = get("/play/kumori.js", gzip);
    ASSERT_TRUE(packed);
    EXPECT_EQ(packed->status, 200);
    EXPECT_EQ(packed->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(packed->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_EQ(packed->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_LT(packed->body.size(), program_.size() / 4);
    EXPECT_EQ(gunzip(packed->body), program_);

    auto plain = get("/play/kumori.js", {{"Accept-Encoding", "identity"}});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 200);
    EXPECT_FALSE(plain->has_header("Content-Encoding"));
    EXPECT_EQ(plain->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_EQ(plain->body, program_);

    // Each form has its own ETag, and is current only as itself.
    const std::string packed_tag = packed->get_header_value("ETag"), plain_tag = plain->get_header_value("ETag");
    EXPECT_NE(packed_tag, plain_tag);
    httplib::Headers again = gzip;
    again.emplace("If-None-Match", packed_tag);
    auto current = get("/play/kumori.js", again);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->status, 304);
    EXPECT_TRUE(current->body.empty());
    httplib::Headers stale = gzip;
    stale.emplace("If-None-Match", plain_tag);
    auto other = get("/play/kumori.js", stale);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 200);
    EXPECT_EQ(gunzip(other->body), program_);
}

TEST_F(PlayServerGzip, SendsPicturesAndTinyFilesAsTheyAre) {
    const httplib::Headers gzip{{"Accept-Encoding", "gzip"}};
    auto picture = get("/play/res/Images/a.png", gzip);
    ASSERT_TRUE(picture);
    EXPECT_FALSE(picture->has_header("Content-Encoding"));
    EXPECT_FALSE(picture->has_header("Vary"));
    EXPECT_EQ(picture->body, std::string(4000, 'p'));
    // Compressed, the page would be longer than it is.
    for (int i = 0; i < 2; ++i) {
        auto page = get("/play/", gzip);
        ASSERT_TRUE(page);
        EXPECT_FALSE(page->has_header("Content-Encoding"));
        EXPECT_EQ(page->body, "<!doctype html>");
    }
}

TEST_F(PlayServerGzip, FollowsANewBuild) {
    const httplib::Headers gzip{{"Accept-Encoding", "gzip"}};
    auto first = get("/play/kumori.js", gzip);
    ASSERT_TRUE(first);
    ASSERT_EQ(gunzip(first->body), program_);
    const std::string rebuilt = program_ + "Module.rebuilt();\n";
    write(root_ / "kumori.js", rebuilt);
    fs::last_write_time(root_ / "kumori.js", fs::last_write_time(root_ / "kumori.js") + std::chrono::seconds(5));
    auto second = get("/play/kumori.js", gzip);
    ASSERT_TRUE(second);
    EXPECT_EQ(gunzip(second->body), rebuilt);
    EXPECT_NE(second->get_header_value("ETag"), first->get_header_value("ETag"));
}

TEST(PlayBrotli, ReadsWhatTheBrowserAcceptsAndPrefers) {
    struct Case {
        const char* header;
        bool accepts, prefers;  // brotli taken; taken over gzip
    };
    const Case cases[] = {
        {"", false, false},       {"gzip, deflate, br, zstd", true, true},
        {"BR", true, true},       {"br;q=0.5, gzip", true, false},
        {"br;q=0.5", true, true}, {"br;q=0, gzip", false, false},
        {"gzip", false, false},   {"bro", false, false},
        {"*", true, true},        {"gzip;q=0.2, *;q=0.5", true, true},
        {"*;q=0", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(accepts_brotli(c.header), c.accepts);
        EXPECT_EQ(prefers_brotli(c.header), c.prefers);
    }
}

// The build makes FILE.br beside each file worth it: sent as it is to a
// browser that takes brotli, while it is not older than the file.
TEST_F(PlayServerGzip, SendsTheBuildsBrotliStreamWhenItIsCurrent) {
    const std::string stream = "brotli bytes of kumori.js";
    write(root_ / "kumori.js.br", stream);
    const httplib::Headers browser{{"Accept-Encoding", "gzip, deflate, br"}};
    auto br = get("/play/kumori.js", browser);
    ASSERT_TRUE(br);
    EXPECT_EQ(br->status, 200);
    EXPECT_EQ(br->get_header_value("Content-Encoding"), "br");
    EXPECT_EQ(br->get_header_value("Vary"), "Accept-Encoding");
    EXPECT_EQ(br->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    EXPECT_EQ(br->body, stream);
    const std::string tag = br->get_header_value("ETag");
    httplib::Headers again = browser;
    again.emplace("If-None-Match", tag);
    auto current = get("/play/kumori.js", again);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->status, 304);

    // Gzip where that is what the browser takes, or prefers.
    for (const char* header : {"gzip", "br;q=0.4, gzip"}) {
        auto gz = get("/play/kumori.js", {{"Accept-Encoding", header}});
        ASSERT_TRUE(gz);
        EXPECT_EQ(gz->get_header_value("Content-Encoding"), "gzip") << header;
        EXPECT_EQ(gunzip(gz->body), program_) << header;
        EXPECT_NE(gz->get_header_value("ETag"), tag);
    }
    // A stream left from an older build: the file changed after it.
    write(root_ / "kumori.js", program_ + "Module.rebuilt();\n");
    fs::last_write_time(root_ / "kumori.js", fs::last_write_time(root_ / "kumori.js.br") + std::chrono::seconds(5));
    auto stale = get("/play/kumori.js", browser);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->get_header_value("Content-Encoding"), "gzip");
    EXPECT_EQ(gunzip(stale->body), program_ + "Module.rebuilt();\n");
    // Pictures have none, whatever lies beside them.
    write(root_ / "res" / "Images" / "a.png.br", "b");
    auto picture = get("/play/res/Images/a.png", browser);
    ASSERT_TRUE(picture);
    EXPECT_FALSE(picture->has_header("Content-Encoding"));
    EXPECT_EQ(picture->body, std::string(4000, 'p'));
}

// Changes no settings, so play_dir stays as Config::defaults() leaves it.
class PlayServerWithoutBuild : public ServerFixture {};

TEST_F(PlayServerWithoutBuild, AnswersNotFound) {
    auto res = client().Get("/play/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
}

}  // namespace
}  // namespace kumori::server::test
