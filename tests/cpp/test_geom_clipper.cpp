// The polygon offsetting library through the run-time loader, as the zone
// outlines call it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>

#include "native/loader.hpp"

namespace fs = std::filesystem;
namespace native = nm::native;

namespace {

using InflatePaths = int (*)(const double*, size_t, double, int32_t, int32_t, double, int32_t, double, double**,
                             size_t*);
using FreePaths = void (*)(double**);

// The library beside the modules: <build>/api, seen from the build tree or from the test folder in it.
fs::path library_file() {
    for (const fs::path& base : {fs::current_path(), fs::current_path() / ".." / ".."}) {
        fs::path file = base / "api" / "CClipper2.dll";
        if (fs::exists(file)) return file;
    }
    return {};
}

struct Clipper : ::testing::Test {
    InflatePaths inflate = nullptr;
    FreePaths release = nullptr;

    void SetUp() override {
        fs::path file = library_file();
        if (file.empty()) GTEST_SKIP() << "CClipper2.dll is not built";
        void* library = native::load_library(file);
        inflate = native::function_of<InflatePaths>(library, "inflate_paths", file);
        release = native::function_of<FreePaths>(library, "free_paths", file);
    }
};

}  // namespace

TEST_F(Clipper, SquareGrowsByDelta) {
    const double square[] = {0, 0, 10, 0, 10, 10, 0, 10};
    double* out = nullptr;
    size_t count = 0;
    ASSERT_EQ(inflate(square, 8, 1.0, 0, 0, 2.0, 2, 0.0, &out, &count), 0);
    ASSERT_GT(count, 6u);
    EXPECT_EQ(count % 2, 0u);
    double lo = 1e9, hi = -1e9;
    for (size_t i = 0; i < count; ++i) lo = std::min(lo, out[i]), hi = std::max(hi, out[i]);
    EXPECT_DOUBLE_EQ(lo, -1.0);
    EXPECT_DOUBLE_EQ(hi, 11.0);
    release(&out);
    EXPECT_EQ(out, nullptr);
}

TEST_F(Clipper, NothingToOffsetOrUnusableArguments) {
    const double line[] = {0, 0, 1, 1, 2};
    struct Case { size_t count; int32_t join, end, precision; int rc; };
    const Case cases[] = {{0, 0, 0, 2, 0}, {2, 0, 0, 2, 0}, {5, 0, 0, 2, -1}, {4, 9, 0, 2, -1}, {4, 0, 9, 2, -1},
                          {4, 0, 0, 12, -1}};
    for (const Case& c : cases) {
        double* out = nullptr;
        size_t count = 7;
        EXPECT_EQ(inflate(line, c.count, 0.5, c.join, c.end, 2.0, c.precision, 0.0, &out, &count), c.rc) << c.count;
        EXPECT_EQ(count, 0u);
        release(&out);
    }
    release(nullptr);
}

TEST(NativeLoader, MissingFileNamesIt) {
    fs::path missing = fs::current_path() / "api" / "NoSuchLibrary.dll";
    try {
        native::load_library(missing);
        FAIL() << "loaded a missing file";
    } catch (const native::LoadError& e) {
        EXPECT_NE(std::string(e.what()).find("NoSuchLibrary.dll"), std::string::npos);
    }
}
