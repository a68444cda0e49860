/*
 * Draws the icon by asking, for 16 sample points in each pixel, what colour the picture has there,
 * and averaging the answers. draw_icon maps pixels to a unit square, and paint runs the coverage
 * tests from front to back, so the same shapes serve every size.
 */
#include "app/icon_image.h"

#include <algorithm>
#include <cmath>

namespace {

struct colour {
    float r, g, b, a;
};

const colour transparent = {0, 0, 0, 0};
const colour panel = {0.13f, 0.19f, 0.29f, 1};
const colour wave = {0.33f, 0.85f, 0.80f, 1};
const colour echo = {0.22f, 0.49f, 0.52f, 1};  // the wave, faded into the panel
const colour clock_face = {0.98f, 0.70f, 0.20f, 1};

// Coverage tests in a unit square: (0,0) is the top-left corner.
bool inside_rounded_square(float x, float y)
{
    const float margin = 0.04f, radius = 0.2f;
    // How far the point lies beyond the inner square from 0.24 to 0.76, or 0 within that span.
    // Only near a corner are both above 0: (0.1, 0.1) gives 0.14 twice, and 0.0392 is within 0.04,
    // so it is inside.
    float dx = std::max({margin + radius - x, 0.0f, x - (1 - margin - radius)});
    float dy = std::max({margin + radius - y, 0.0f, y - (1 - margin - radius)});
    if (x < margin || x > 1 - margin || y < margin || y > 1 - margin)
        return false;
    return dx * dx + dy * dy <= radius * radius;
}

// A sound wave that starts on the left; its fainter copy runs later, lower
// down: what goes in comes out a while after.
bool on_wave(float x, float y, float centre, float thickness)
{
    if (x < 0.12f || x > 0.88f)
        return false;
    // One and a half periods per unit of width. y grows downwards, so the minus makes the wave
    // rise first. The thickness counts on both sides of the line.
    float wave_y = centre - 0.11f * std::sin((x - 0.12f) * 6.2832f * 1.5f);
    return std::fabs(y - wave_y) < thickness;
}

bool on_clock(float x, float y)
{
    const float cx = 0.7f, cy = 0.7f, r = 0.2f;
    float dx = x - cx, dy = y - cy;
    float d = std::sqrt(dx * dx + dy * dy);
    if (d > r)
        return false;
    if (d > r - 0.05f)
        return true;  // rim
    // Negative dy is up: this hand reaches 0.13 up from the centre, the other 0.11 to the right.
    bool hour_hand = std::fabs(dx) < 0.025f && dy < 0 && dy > -r + 0.07f;
    bool minute_hand = std::fabs(dy) < 0.025f && dx > 0 && dx < r - 0.09f;
    return hour_hand || minute_hand;
}

colour paint(float x, float y)
{
    // The first match wins, so this test comes first to keep the shapes within the panel's
    // outline.
    if (!inside_rounded_square(x, y))
        return transparent;
    if (on_clock(x, y))
        return clock_face;
    if (on_wave(x, y, 0.34f, 0.045f))
        return wave;
    // Shifting x moves the whole curve 0.08 to the right, its ends included: it runs from 0.20 to
    // 0.96.
    if (on_wave(x - 0.08f, y, 0.56f, 0.035f))
        return echo;
    return panel;
}

}  // namespace

std::vector<unsigned char> draw_icon(int size)
{
    const int samples = 4;  // per axis, for smooth edges
    std::vector<unsigned char> pixels(static_cast<size_t>(size) * size * 4);
    for (int py = 0; py < size; ++py) {
        for (int px = 0; px < size; ++px) {
            float r = 0, g = 0, b = 0, a = 0;
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    float x = (px + (sx + 0.5f) / samples) / size;
                    float y = (py + (sy + 0.5f) / samples) / size;
                    colour c = paint(x, y);
                    // Weighted by alpha, so that transparent samples, which are black, do not
                    // darken the edges.
                    r += c.r * c.a;
                    g += c.g * c.a;
                    b += c.b * c.a;
                    a += c.a;
                }
            }
            unsigned char* out = &pixels[(static_cast<size_t>(py) * size + px) * 4];
            float coverage = a / (samples * samples);
            // Divided by the summed alpha, not by 16. With 8 of 16 samples on the panel, red is
            // 255 * 1.04 / 8 = 33, the panel's full red, and alpha is 127. A pixel with no
            // coverage would divide by zero, hence the test.
            out[0] = static_cast<unsigned char>(a > 0 ? 255 * r / a : 0);
            out[1] = static_cast<unsigned char>(a > 0 ? 255 * g / a : 0);
            out[2] = static_cast<unsigned char>(a > 0 ? 255 * b / a : 0);
            out[3] = static_cast<unsigned char>(255 * std::min(coverage, 1.0f));
        }
    }
    return pixels;
}
