// The hidden GL context, its software fallback, textures and the probes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "beauty_test_support.h"
#include "gl_context.h"
#include "rirada_log.h"
#include "st_mobile_testing.h"

using namespace beautytest;

namespace {

// TearDown runs even when an assertion ended the test early. It removes the context and the
// overrides, which are global and would otherwise decide the outcome of the next test.
class GlContext : public ::testing::Test {
protected:
    void SetUp() override {
        clearLog();
        st_mobile_test_reset();
    }
    void TearDown() override {
        rirada::unInitGL();
        rirada::testing::setReportedVersions("", "");
        rirada::testing::setProbeTimeoutMs(0);
    }
};

TEST_F(GlContext, NativeDriverAndSoftwareFallbackFollowTheProbe) {
    // A null line means that no particular error text is expected.
    struct Case {
        const char* what;
        std::string openglCheck;
        bool validLibGL;
        bool initOk;
        const char* line;
    };
    // The first two rows pair a broken library with success: had the fallback been tried, they
    // would fail. Only a probe that runs and says no leads to it; a missing one is logged and
    // counts as a yes.
    const Case cases[] = {
        // The built probe passes on llvmpipe: the native path, whatever the
        // software library of the folder is.
        {"real probe", "real", false, true, nullptr},
        {"probe missing", "missing", false, true, "CreateProcess failed or cannot find opengl_check.exe"},
        // The probe says no: the library of the resource folder is loaded.
        {"probe exits 1", "exit 1", true, true, nullptr},
        {"probe exits 1, broken library", "exit 1", false, false, "MESA OpenGL: fail to init gl3w"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        clearLog();
        Resources r;
        r.openglCheck = c.openglCheck;
        r.validLibGL = c.validLibGL;
        // Must exist before InitGL, which takes the probe and the library from this folder.
        HostFolder host(r);
        EXPECT_EQ(c.initOk, rirada::InitGL());
        EXPECT_EQ(c.initOk, rirada::testing::sharedWindowExists());
        if (c.line) {
            EXPECT_TRUE(hasLine(c.line, rirada::kLogError));
        }
        if (!c.validLibGL && !c.initOk) {
            EXPECT_TRUE(hasLine("gl3wInit error:-2", rirada::kLogError));
        }
        if (c.initOk) {
            EXPECT_TRUE(hasLine("OpenGL: Renderer:", rirada::kLogInfo));
        }
        // With the context still current, the next case would return early without running its
        // probe.
        rirada::unInitGL();
    }
}

TEST_F(GlContext, VersionsBelowTheMinimumAreRefused) {
    HostFolder host;
    // One version at a time is too low: here 2.0 fails while 1.20 would do, and in the next pair
    // 2.1 would do while 1.10 fails. The last pair sits exactly on both minimums and passes, so
    // the limits are inclusive and the words behind the numbers are ignored.
    rirada::testing::setReportedVersions("2.0 Mesa", "1.20");
    EXPECT_FALSE(rirada::InitGL());
    EXPECT_TRUE(hasLine("OpenGL version is too old, we only support above opengl2.1 and glsl1.2.0", rirada::kLogError));
    // A failed set-up leaves no window behind for the next call to trust.
    EXPECT_FALSE(rirada::testing::sharedWindowExists());

    rirada::testing::setReportedVersions("2.1 Mesa", "1.10");
    EXPECT_FALSE(rirada::InitGL());
    rirada::testing::setReportedVersions("2.1 Mesa 22", "1.20 NVIDIA");
    EXPECT_TRUE(rirada::InitGL());
}

TEST_F(GlContext, SecondInitWithTheContextCurrentRunsNoProbe) {
    HostFolder host;
    ASSERT_TRUE(rirada::InitGL());
    const int probes = rirada::testing::probeRuns();
    EXPECT_TRUE(rirada::InitGL());
    EXPECT_EQ(probes, rirada::testing::probeRuns());
}

TEST_F(GlContext, TexturesAreReplacedInPlaceAndReallocatedOnANewSize) {
    HostFolder host;
    ASSERT_TRUE(rirada::InitGL());
    // Both pictures take 8,192 bytes, so the second can only be told apart by its width and
    // height, not by its size in memory.
    std::vector<uint8_t> a(64 * 32 * 4, 10), b(128 * 16 * 4, 20);
    // All bits set marks a variable that holds no texture yet; PrepareTexture then creates one and
    // stores its name here.
    GLuint tex = static_cast<GLuint>(-1);
    ASSERT_TRUE(rirada::PrepareTexture(a.data(), 64, 32, tex));
    const GLuint first = tex;
    // Taken after the first call, so the checks below count differences and do not depend on
    // earlier tests.
    const int allocs = rirada::testing::textureAllocations(), uploads = rirada::testing::textureUploads();
    ASSERT_TRUE(rirada::PrepareTexture(a.data(), 64, 32, tex));
    EXPECT_EQ(first, tex);
    EXPECT_EQ(allocs, rirada::testing::textureAllocations());
    EXPECT_EQ(uploads + 1, rirada::testing::textureUploads());
    ASSERT_TRUE(rirada::PrepareTexture(b.data(), 128, 16, tex));
    // A new size gets new storage under the same name, so a name kept elsewhere stays valid.
    EXPECT_EQ(first, tex);
    EXPECT_EQ(allocs + 1, rirada::testing::textureAllocations());
    // Without data: allocated once, nothing uploaded later.
    GLuint empty = static_cast<GLuint>(-1);
    ASSERT_TRUE(rirada::PrepareTexture(nullptr, 32, 32, empty));
    EXPECT_NE(first, empty);
}

TEST_F(GlContext, RuntimeProbeAnswersSelectSseOnly) {
    // ran is the result of CheckRuntime, which is true even for a useless answer. sseOnly is what
    // CheckCpuFeatures must select: true unless both features are present.
    struct Case {
        const char* script;
        bool ran, fma, avx, sseOnly;
    };
    // The script runs once per feature and gets its name as $1. An answer counts only as "name:
    // true" with the space; anything else reads as false without failing the check.
    const Case cases[] = {
        {"echo \"$1: true\"", true, true, true, false},
        {"if [ \"$1\" = FMA ]; then echo 'FMA: true'; else echo 'AVX: false'; fi", true, true, false, true},
        {"echo \"$1:true\"", true, false, false, true},  // too short after the colon
        {"echo no colon here", true, false, false, true},
        {"exit 0", true, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        Resources r;
        r.runtimeCheck = c.script;
        HostFolder host(r);
        // Clears the SSE-only choice of the previous row, which could otherwise satisfy this one.
        st_mobile_test_reset();
        // Both start as true, so rows expecting false prove that the outputs are written.
        bool fma = true, avx = true;
        EXPECT_EQ(c.ran, rirada::CheckRuntime(&fma, &avx));
        EXPECT_EQ(c.fma, fma);
        EXPECT_EQ(c.avx, avx);
        rirada::CheckCpuFeatures();
        EXPECT_EQ(c.sseOnly ? 1 : 0, st_mobile_test_sse_only());
    }
    // The built probe reads this processor.
    HostFolder real;
    bool fma = false, avx = false;
    EXPECT_TRUE(rirada::CheckRuntime(&fma, &avx));
    // The builtin returns some non-zero number for a supported feature, not necessarily 1, hence
    // the comparison before the match with a bool.
    EXPECT_EQ(__builtin_cpu_supports("fma") != 0, fma);
    EXPECT_EQ(__builtin_cpu_supports("avx") != 0, avx);
    // A missing probe fails the check and selects SSE-only.
    Resources none;
    none.runtimeCheck = "missing";
    HostFolder missing(none);
    st_mobile_test_reset();
    EXPECT_FALSE(rirada::CheckRuntime(&fma, &avx));
    rirada::CheckCpuFeatures();
    EXPECT_EQ(1, st_mobile_test_sse_only());
    EXPECT_FALSE(rirada::CheckRuntime(nullptr, &avx));
}

TEST_F(GlContext, ProbesRunOnlyFromTheResourceFolderAndWithinTheirTimeOut) {
    // A probe planted in the current folder never runs.
    ytesting::TempDir cwd;
    const std::string planted = cwd.path() + "/yalorirada";
    ASSERT_EQ(0, ::mkdir(planted.c_str(), 0755));
    const std::string marker = cwd.path() + "/ran";
    // Either planted probe would leave the marker file and report success, so a lookup relative to
    // the current folder cannot go unnoticed.
    writeScript(planted + "/opengl_check", "touch '" + marker + "'; exit 0");
    writeScript(planted + "/runtime_check", "touch '" + marker + "'; echo \"$1: true\"");
    char old[4096];
    ASSERT_NE(nullptr, ::getcwd(old, sizeof old));
    ASSERT_EQ(0, ::chdir(cwd.path().c_str()));
    {
        Resources r;
        r.openglCheck = "missing";
        r.runtimeCheck = "missing";
        HostFolder host(r);
        EXPECT_TRUE(rirada::CheckOpenGL());  // missing counts as the native driver
        bool fma = false, avx = false;
        EXPECT_FALSE(rirada::CheckRuntime(&fma, &avx));
    }
    // Back before cwd is destroyed, so the process is not left in a folder that is being removed.
    ASSERT_EQ(0, ::chdir(old));
    EXPECT_FALSE(std::ifstream(marker).good());

    // Hanging and flooding probes end at the time-out and count as failed.
    rirada::testing::setProbeTimeoutMs(400);
    // One probe is silent and never ends in time, the other writes without end. Waiting for the
    // exit alone or reading to the end of the output would hang on one of them.
    for (const char* body : {"sleep 60", "yes"}) {
        SCOPED_TRACE(body);
        Resources r;
        r.openglCheck = body;
        r.runtimeCheck = body;
        HostFolder host(r);
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_FALSE(rirada::CheckOpenGL());
        bool fma = true, avx = true;
        EXPECT_FALSE(rirada::CheckRuntime(&fma, &avx));
        // One OpenGL run and at most two runtime runs of 400 ms make 1.2 s, well inside the limit
        // even on a slow machine.
        EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    }
}

TEST(GlHelpers, ParseFloatAndNarrowText) {
    float v = 0;
    EXPECT_TRUE(rirada::ParseFloat("4.5 (Compatibility Profile) Mesa 22.3.6", v));
    EXPECT_FLOAT_EQ(4.5f, v);
    EXPECT_TRUE(rirada::ParseFloat("1.20", v));
    EXPECT_FLOAT_EQ(1.2f, v);
    // The number must stand at the very start; it is not searched for further on.
    EXPECT_FALSE(rirada::ParseFloat("OpenGL ES 3.2", v));
    EXPECT_EQ("/tmp/\xE4\xB8\xAD/", rirada::WideToNarrow(u"/tmp/\u4E2D/"));
    // 1,024 letters need one byte more than allowed. The result is empty, since a shortened path
    // could name a different file.
    EXPECT_EQ("", rirada::WideToNarrow(std::u16string(1024, u'a')));
    const std::u16string dir = rirada::GetExeDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(u'/', dir.back());
}

}  // namespace
