// Window geometry of the three transcodes, the exported frame placement
// calSize and the frame-window intersection the frame loop uses.
#include "contact/contact_transcode.h"

#include <kavro_contact.h>

#include <algorithm>

namespace kavro_contact {

namespace {

// Narrows a 64-bit intermediate by clamping instead of wrapping. With a frame start of INT32_MAX
// and a window origin of -1 the difference is 2^31, which comes back as INT32_MAX.
int32_t saturate(int64_t v) {
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// One axis of calSize: `origin` the window's first column (rewritten to the
// region's offset in the frame), `start` the frame's first column (rewritten
// to the region's position in the window), `extent` the frame width (clipped).
void placeAxis(int32_t* origin, int32_t* start, int32_t window, int32_t* extent, int32_t decoded, int32_t* region) {
    int64_t wl = *origin, fl = *start, fw = *extent;
    // A frame running past the decoded picture is cut at its edge. A frame that starts beyond that
    // edge gets a negative width here, which is why the region is floored at zero further down.
    if (fl + fw > decoded) fw = static_cast<int64_t>(decoded) - fl;
    int64_t r;
    if (fl != 0) {
        // Moves both starts to a common origin so that at least one becomes 0. Window 50 and frame
        // 70 give a position of 20 in the window and offset 0 in the frame; window 50 and frame 30
        // give position 0 and offset 20.
        if (fl >= wl) {
            fl -= wl;
            wl = 0;
        } else {
            wl -= fl;
            fl = 0;
        }
        if (fw + fl - wl < window) {
            r = fw > wl ? fw - wl : fw;
        } else {
            // The frame reaches the window's far edge, so the region is what remains from its
            // position: window 100 at position 20 leaves 80.
            r = window - fl;
        }
    } else if (fw > window) {
        r = window;
    } else {
        r = fw > wl ? fw - wl : fw;
    }
    // A frame starting beyond the window's far edge, such as position 130 in a window of 100,
    // gives -30 above and ends as an empty region.
    if (r < 0) r = 0;
    *origin = saturate(wl);
    *start = saturate(fl);
    *extent = saturate(fw);
    *region = saturate(r);
}

}  // namespace

bool coverGeometry(int32_t imageWidth, int32_t imageHeight, int32_t size, Geometry* out) {
    // Sizes below 1 are refused before the divisions below; `out` is left untouched.
    if (size < 1 || imageWidth < 1 || imageHeight < 1) return false;
    const float w = static_cast<float>(static_cast<uint32_t>(imageWidth));
    const float h = static_cast<float>(static_cast<uint32_t>(imageHeight));
    // The larger ratio makes both sides reach the square. For 640 x 480 and size 100 it is
    // 100/480, about 0.208, giving a decoded picture of 133 x 100 and a window starting at column
    // 16.
    const float s = std::max(static_cast<float>(size) / w, static_cast<float>(size) / h);
    int32_t wd = imageWidth, hd = imageHeight;
    // Images are only scaled down. A 50 x 80 image with size 100 keeps its own size, and the
    // window shrinks to 50 x 80.
    if (s <= 1.0f) {
        wd = static_cast<int32_t>(0.5f + s * w);
        hd = static_cast<int32_t>(0.5f + s * h);
    }
    out->decodedWidth = wd;
    out->decodedHeight = hd;
    out->width = std::min(wd, size);
    out->height = std::min(hd, size);
    out->left = (wd - out->width) / 2;
    out->top = (hd - out->height) / 2;
    return true;
}

bool rectGeometry(int32_t imageWidth, int32_t imageHeight, const Request& r, Geometry* out) {
    if (r.x < 0 || r.y < 0 || r.w < 1 || r.h < 1) return false;
    int32_t wd = imageWidth, hd = imageHeight;
    if (r.shape == Shape::ResizeRect) {
        // Each zero falls back separately, so the aspect ratio may change: 200 x 0 on a 400 x 300
        // image decodes to 200 x 300.
        if (r.decodedWidth != 0) wd = r.decodedWidth;
        if (r.decodedHeight != 0) hd = r.decodedHeight;
    }
    // The product is taken in 64 bits, since two 32-bit sides can overflow before the pixel limit
    // is compared.
    if (wd < 1 || hd < 1 || static_cast<int64_t>(wd) * hd > KAVRO_CONTACT_MAX_PIXELS) return false;
    if (static_cast<int64_t>(r.x) + r.w > wd || static_cast<int64_t>(r.y) + r.h > hd) return false;
    out->decodedWidth = wd;
    out->decodedHeight = hd;
    out->left = r.x;
    out->top = r.y;
    out->width = r.w;
    out->height = r.h;
    return true;
}

bool planGeometry(int32_t imageWidth, int32_t imageHeight, const Request& request, Geometry* out) {
    if (request.shape == Shape::Cover) return coverGeometry(imageWidth, imageHeight, request.size, out);
    return rectGeometry(imageWidth, imageHeight, request, out);
}

Region frameRegion(const Geometry& g, int32_t frameLeft, int32_t frameTop, int32_t frameWidth, int32_t frameHeight) {
    const int64_t x0 = std::max<int64_t>(frameLeft, g.left);
    const int64_t y0 = std::max<int64_t>(frameTop, g.top);
    // Right and bottom edges are exclusive. A frame at 30 of width 60 against a window at 50 of
    // width 100 spans 50 to 90: region left 0, width 40.
    const int64_t x1 = std::min<int64_t>({static_cast<int64_t>(frameLeft) + frameWidth,
                                          static_cast<int64_t>(g.left) + g.width, g.decodedWidth});
    const int64_t y1 = std::min<int64_t>({static_cast<int64_t>(frameTop) + frameHeight,
                                          static_cast<int64_t>(g.top) + g.height, g.decodedHeight});
    Region region;
    // Missing on one axis is enough, and a frame that merely touches the window's edge counts as a
    // miss.
    if (x1 <= x0 || y1 <= y0) {
        region.width = g.width;
        region.height = g.height;
        region.whole = true;
        return region;
    }
    region.left = static_cast<int32_t>(x0 - g.left);
    region.top = static_cast<int32_t>(y0 - g.top);
    region.width = static_cast<int32_t>(x1 - x0);
    region.height = static_cast<int32_t>(y1 - y0);
    return region;
}

}  // namespace kavro_contact

// The window origin and frame rectangle are overwritten with results, so a caller must set them
// again before placing the next frame.
extern "C" void calSize(int32_t* windowLeft, int32_t* windowTop, int32_t* frameLeft, int32_t* frameTop,
                        int32_t* windowWidth, int32_t* windowHeight, int32_t* frameWidth, int32_t* frameHeight,
                        int32_t* decodedWidth, int32_t* decodedHeight, int32_t* regionWidth, int32_t* regionHeight) {
    if (windowLeft == nullptr || windowTop == nullptr || frameLeft == nullptr || frameTop == nullptr ||
        windowWidth == nullptr || windowHeight == nullptr || frameWidth == nullptr || frameHeight == nullptr ||
        decodedWidth == nullptr || decodedHeight == nullptr || regionWidth == nullptr || regionHeight == nullptr) {
        return;
    }
    // Both axes are clipped before either is placed; each axis only reads its own values.
    kavro_contact::placeAxis(windowLeft, frameLeft, *windowWidth, frameWidth, *decodedWidth, regionWidth);
    kavro_contact::placeAxis(windowTop, frameTop, *windowHeight, frameHeight, *decodedHeight, regionHeight);
}
