#include <gtest/gtest.h>

#include <cmath>

#include "vitrine/drawing.hpp"
#include "vitrine/widgets/widgets.hpp"

using vitrine::widgets::shake_offset_at;

TEST(Shake, DecayingSineForNearlyHalfASecond) {
    EXPECT_EQ(shake_offset_at(0.0), 0.0f);
    EXPECT_EQ(shake_offset_at(0.45), 0.0f);
    EXPECT_EQ(shake_offset_at(0.5), 0.0f);
    EXPECT_EQ(vitrine::widgets::shake_offset(std::nullopt), 0.0f);
    float t = 0.1f;
    EXPECT_FLOAT_EQ(shake_offset_at(t), (1 - t / 0.45f) * std::sin(48 * t) * 9);
    EXPECT_LT(shake_offset_at(0.1), 0.0f);  // sin(4.8) is negative: the field moves left first there
}

TEST(ProgressRing, ArcSegmentsFollowTheSweep) {
    ImVec2 centre(50, 50);
    EXPECT_TRUE(vitrine::progress_ring_arc(true, centre, 10, 0.001f, 0).empty());
    EXPECT_TRUE(vitrine::progress_ring_arc(true, centre, 10, -3.0f, 0).empty());
    EXPECT_EQ(vitrine::progress_ring_arc(true, centre, 10, 0.02f, 0).size(), 3u);
    auto full = vitrine::progress_ring_arc(true, centre, 10, 1.0f, 0);
    ASSERT_EQ(full.size(), 49u);
    EXPECT_EQ(vitrine::progress_ring_arc(true, centre, 10, 7.0f, 0).size(), 49u);  // clamped to one turn
    // It starts at the top and runs clockwise on screen (y grows downwards).
    EXPECT_NEAR(full.front().x, 50, 1e-4);
    EXPECT_NEAR(full.front().y, 40, 1e-4);
    EXPECT_GT(full[1].x, 50);
    EXPECT_NEAR(full.back().y, 40, 1e-4);
    // Indeterminate: 0.56 pi from time x 4 radians.
    auto spinner = vitrine::progress_ring_arc(false, centre, 10, 0, 0.5);
    EXPECT_EQ(spinner.size(), 15u);
    EXPECT_NEAR(spinner.front().x, 50 + 10 * std::cos(2.0), 1e-4);
}
