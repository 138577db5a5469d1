// The polygon offsetting library through the run-time loader, as the zone
// outlines call it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <vector>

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

// A square with one spur off the middle of a side: the square join goes delta
// beyond the spur's tip, whichever way the spur points.
TEST_F(Clipper, SpurTipsStayInside) {
    struct Case { const char* way; std::vector<double> ring; double tip_x, tip_y, dir_x, dir_y; };
    const Case cases[] = {
        {"up", {10, 0, 10, 10, 5, 10, 5, 15, 5, 10, 0, 10, 0, 0}, 5, 15, 0, 1},
        {"left", {0, 0, 10, 0, 10, 10, 0, 10, 0, 5, -5, 5, 0, 5}, -5, 5, -1, 0},
        {"down", {0, 0, 5, 0, 5, -5, 5, 0, 10, 0, 10, 10, 0, 10}, 5, -5, 0, -1},
        {"right", {0, 0, 10, 0, 10, 5, 15, 5, 10, 5, 10, 10, 0, 10}, 15, 5, 1, 0},
    };
    const double delta = 0.5;
    for (const Case& c : cases) {
        double* out = nullptr;
        size_t count = 0;
        ASSERT_EQ(inflate(c.ring.data(), c.ring.size(), delta, 0, 0, 2.0, 2, 0.0, &out, &count), 0) << c.way;
        std::vector<double> ring(out, out + count);
        release(&out);
        // The reach of the outline along the spur, and the tip inside it (an even-odd ray test).
        double reach = -1e9;
        bool inside = false;
        for (size_t i = 0, n = ring.size() / 2; i < n; ++i) {
            double x1 = ring[2 * i], y1 = ring[2 * i + 1], x2 = ring[2 * ((i + 1) % n)], y2 = ring[2 * ((i + 1) % n) + 1];
            reach = std::max(reach, x1 * c.dir_x + y1 * c.dir_y);
            if ((y1 > c.tip_y) != (y2 > c.tip_y) && c.tip_x < x1 + (c.tip_y - y1) * (x2 - x1) / (y2 - y1))
                inside = !inside;
        }
        EXPECT_DOUBLE_EQ(reach, c.tip_x * c.dir_x + c.tip_y * c.dir_y + delta) << c.way;
        EXPECT_TRUE(inside) << c.way;
    }
}

// Shrinking a dumbbell cuts its neck: of the two rings, the larger one is handed out.
TEST_F(Clipper, SeveralRingsGiveTheLargest) {
    const double dumbbell[] = {0, 0, 10, 0, 10, 4, 12, 4, 12, 0, 16, 0, 16, 4, 16, 6, 12, 6, 12, 5, 10, 5, 10, 10, 0, 10};
    double* out = nullptr;
    size_t count = 0;
    ASSERT_EQ(inflate(dumbbell, std::size(dumbbell), -1.0, 0, 0, 2.0, 2, 0.0, &out, &count), 0);
    double lo = 1e9, hi = -1e9;
    for (size_t i = 0; i < count; i += 2) lo = std::min(lo, out[i]), hi = std::max(hi, out[i]);
    release(&out);
    EXPECT_DOUBLE_EQ(lo, 1.0);
    EXPECT_LT(hi, 10.0);  // the smaller ring lies right of x = 12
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
