package android.graphics;

import java.nio.ByteBuffer;
import java.nio.ByteOrder;

/**
 * Desktop stand-in for the Android bitmap, read by the native bitmap stand-in.
 * Pixels live in a direct buffer; lock and unlock calls are counted so tests can
 * check that native code releases every lock it takes.
 */
public final class Bitmap {
    public static final int FORMAT_RGBA_8888 = 1;
    public static final int FORMAT_RGB_565 = 4;

    public int width;
    public int height;
    public int stride;
    public int format;
    public ByteBuffer pixels;
    public int lockCount;
    public int unlockCount;
    /** When set, the next lock fails (and clears the flag). */
    public boolean failNextLock;

    public Bitmap(int width, int height, int format, int stride) {
        this.width = width;
        this.height = height;
        this.format = format;
        this.stride = stride;
        this.pixels = ByteBuffer.allocateDirect(Math.max(1, stride * height)).order(ByteOrder.nativeOrder());
    }

    public static int bytesPerPixel(int format) {
        return format == FORMAT_RGB_565 ? 2 : 4;
    }

    public static Bitmap create(int width, int height, int format) {
        return new Bitmap(width, height, format, width * bytesPerPixel(format));
    }

    /** The 4 bytes of an RGBA_8888 pixel as R, G, B, A packed into 0xAARRGGBB. */
    public int getArgb(int x, int y) {
        int o = y * stride + x * 4;
        int r = pixels.get(o) & 0xff, g = pixels.get(o + 1) & 0xff;
        int b = pixels.get(o + 2) & 0xff, a = pixels.get(o + 3) & 0xff;
        return (a << 24) | (r << 16) | (g << 8) | b;
    }

    /** Stores 0xAARRGGBB as the RGBA_8888 bytes R, G, B, A. */
    public void setArgb(int x, int y, int argb) {
        int o = y * stride + x * 4;
        pixels.put(o, (byte) (argb >> 16));
        pixels.put(o + 1, (byte) (argb >> 8));
        pixels.put(o + 2, (byte) argb);
        pixels.put(o + 3, (byte) (argb >>> 24));
    }

    public int getRgb565(int x, int y) {
        return pixels.getShort(y * stride + x * 2) & 0xffff;
    }

    public void setRgb565(int x, int y, int value) {
        pixels.putShort(y * stride + x * 2, (short) value);
    }

    public boolean locksBalanced() {
        return lockCount == unlockCount;
    }
}
